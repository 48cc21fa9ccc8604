/*
 * Pins the JSON form of a USB device and the words of its enums, in both directions. Devices come
 * from the shared snapshot builder and are adjusted per test, then written as compact text or as a
 * sorted tree. The enum tests walk the word tables, so they tie together the table order, the
 * numeric values and the words, and then read the words back. The last test fixes the exact error
 * messages for input that is not an accepted word.
 */
#include "kalvera_platform/types/device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/tree.hpp"
#include "kalvera_testing/snapshot_builder.hpp"

namespace {
namespace device_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_testing;
using dev::ConnectionStatus;
using dev::DeviceCategory;
using dev::Speed;

// The power part expected for a builder device to which no readings were added. The notes separate
// values that were not reported from those not read on macOS. Kept apart to keep the device text
// below readable.
const std::string kUnreadPower =
    R"({"declaredMaxMa":{"value":null,"quality":"unavailable","source":"io_registry_usb","note":"not_reported"},)"
    R"("isBusPowered":{"value":null,"quality":"unavailable","source":"io_registry_usb","note":"not_reported"},)"
    R"("isSelfPowered":{"value":null,"quality":"unavailable","source":"io_registry_usb","note":"not_reported"},)"
    R"("dState":{"value":null,"quality":"unavailable","source":"io_registry_usb","note":"not_read_on_macos"},)"
    R"("pdCapability":null,)"
    R"("systemChargeRateMw":{"value":null,"quality":"unavailable","source":"io_registry_battery",)"
    R"("note":"not_read_on_macos"}})";

TEST(UsbDeviceJson, ScannedDeviceWritesEveryKeyInOrder) {
    // A device that names nothing and is not in the ID list: every optional
    // text is null, never "".
    auto d = device("00112233aabbccdd", 0x1234, 0xabcd, Speed::SuperSpeedPlusGen2x1, DeviceCategory::Vendor);
    // The device's own fields and its descriptor are set apart: bcdUsb becomes 800 (0x0320) at the
    // top level while the descriptor keeps 512, and classTriple changes while the descriptor's
    // class bytes stay 0.
    d.class_triple = {255, 66, 1};
    d.bcd_usb = 0x0320;
    d.device_address = 255;
    // The ids show up in two forms: 0x1234 is 4660 as a number and 52, 18 in the raw bytes, low
    // byte first; 0xabcd is 43981 and 205, 171.
    EXPECT_EQ(json::to_compact(d),
              R"({"stableId":"00112233aabbccdd","identityConfidence":"portBound","instanceId":null,)"
              R"("containerId":null,"vid":4660,"pid":43981,"bcdUsb":800,"bcdDevice":256,"classTriple":[255,66,1],)"
              R"("category":"vendor","isComposite":false,"manufacturer":null,"product":null,"serialNumber":null,)"
              R"("vendorName":null,"productName":null,"speed":"superSpeedPlusGen2x1",)"
              R"("capableSpeed":"superSpeedPlusGen2x1","usb4Tunneled":false,"isHub":false,"deviceAddress":255,)"
              R"("currentConfigurationValue":0,"problemCode":null,)"
              R"("descriptor":{"bcdUsb":512,"bDeviceClass":0,"bDeviceSubClass":0,"bDeviceProtocol":0,)"
              R"("bMaxPacketSize0":64,"idVendor":4660,"idProduct":43981,"bcdDevice":256,"iManufacturer":0,)"
              R"("iProduct":0,"iSerialNumber":0,"bNumConfigurations":1,"raw":[18,1,0,2,0,0,0,64,52,18,205,171,0,1,0,0,)"
              R"(0,1]},"configurations":[],"bos":null,"power":)" +
                  kUnreadPower + R"(,"childHub":null})");
}

TEST(UsbDeviceJson, OptionalMembersWhenPresent) {
    auto d = device("a", 1, 2);
    d.problem_code = 0;  // present but "no problem": still written as the number
    // Default-made entries are enough here. Their inner lists must be written as [] and not as
    // null.
    d.configurations.emplace_back();
    d.bos.emplace();
    d.child_hub = kalvera_platform::Box<topo::UsbHub>(hub("H", topo::HubKind::Usb30Hub));
    const auto tree = json::to_tree(d);
    EXPECT_EQ(tree.at("problemCode"), 0);
    EXPECT_EQ(tree.at("configurations").size(), 1u);
    EXPECT_EQ(tree.at("configurations")[0].at("interfaces"), nlohmann::json::array());
    EXPECT_EQ(tree.at("bos").at("raw"), nlohmann::json::array());
    EXPECT_EQ(tree.at("childHub").at("kind"), "usb30Hub");
    // The key count is the same whether the optional members are set or not, as absent ones are
    // written as null. A new field on the device has to be counted here too.
    EXPECT_EQ(tree.size(), 28u);
}

TEST(UsbDeviceJson, TreeKeepsKeysSorted) {
    const auto tree = json::to_tree(device("a", 1, 2));
    std::vector<std::string> keys;
    for (const auto& [k, v] : tree.items()) keys.push_back(k);
    // The first and last key are named as well, since a sorted check alone would also pass on an
    // empty list.
    EXPECT_EQ(keys.front(), "bcdDevice");
    EXPECT_EQ(keys.back(), "vid");
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(DeviceEnums, WordsAndNamesInOrder) {
    std::vector<Speed> speeds;
    // The values come from the word table and are then written through the normal path, so the
    // text below pins order and spelling and shows a missing or extra entry at once.
    for (const auto& w : json::enum_words<Speed>()) speeds.push_back(w.value);
    EXPECT_EQ(json::to_compact(speeds),
              R"(["unknown","lowSpeed","fullSpeed","highSpeed","superSpeedGen1","superSpeedGen1x2",)"
              R"("superSpeedPlusGen2x1","superSpeedPlusGen2x2"])");
    std::vector<DeviceCategory> categories;
    for (const auto& w : json::enum_words<DeviceCategory>()) categories.push_back(w.value);
    EXPECT_EQ(json::to_compact(categories),
              R"(["storage","cardReader","audio","video","camera","hid","keyboard","mouse","network","serial",)"
              R"("printer","bluetooth","hub","billboard","vendor","other","unknown"])");
    std::vector<ConnectionStatus> statuses;
    for (const auto& w : json::enum_words<ConnectionStatus>()) statuses.push_back(w.value);
    EXPECT_EQ(json::to_compact(statuses),
              R"(["noDeviceConnected","deviceConnected","deviceFailedEnumeration","deviceGeneralFailure",)"
              R"("deviceCausedOvercurrent","deviceNotEnoughPower","deviceNotEnoughBandwidth",)"
              R"("deviceHubNestedTooDeeply","deviceInLegacyHub","deviceEnumerating","deviceReset"])");

    // The table order is the value order (the numbering the status values share
    // with the hub interface; speeds from the slowest up).
    for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(statuses[i]), i);
    for (std::size_t i = 0; i < speeds.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(speeds[i]), i);
    for (std::size_t i = 0; i < categories.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(categories[i]), i);
    // Speeds can be compared with < because of this numbering, so a new speed must go in at its
    // rank.
    EXPECT_LT(Speed::LowSpeed, Speed::SuperSpeedGen1);

    // enumerator_name gives the C++ spelling with a capital first letter, while the JSON words
    // start with a small one. The two must not be swapped.
    EXPECT_EQ(json::enumerator_name(Speed::SuperSpeedGen1x2), "SuperSpeedGen1x2");
    EXPECT_EQ(json::enumerator_name(DeviceCategory::CardReader), "CardReader");
    EXPECT_EQ(json::enumerator_name(ConnectionStatus::DeviceHubNestedTooDeeply), "DeviceHubNestedTooDeeply");

    // A set of categories iterates, and is written, in declaration order.
    const std::set<DeviceCategory> set{DeviceCategory::Unknown, DeviceCategory::Hub, DeviceCategory::Storage};
    EXPECT_EQ(json::to_compact(std::vector<DeviceCategory>(set.begin(), set.end())), R"(["storage","hub","unknown"])");
}

// Walking the tables means a newly added word is covered without touching this test.
TEST(DeviceEnums, EveryWordReadsBack) {
    for (const auto& w : json::enum_words<Speed>()) {
        EXPECT_EQ(dev::read_speed(nlohmann::json(std::string(w.json))).value(), w.value) << w.json;
        // read_speed takes a parsed value, read_speed_text the JSON text with its quotes, so the
        // writer's output can be fed straight back in.
        EXPECT_EQ(dev::read_speed_text(json::to_compact(w.value)).value(), w.value) << w.json;
    }
    for (const auto& w : json::enum_words<DeviceCategory>()) {
        EXPECT_EQ(dev::read_device_category(nlohmann::json(std::string(w.json))).value(), w.value) << w.json;
    }
    // Whitespace around the JSON string is allowed by JSON itself; inside the quotes it would be
    // part of the word and be refused, as the next test shows.
    EXPECT_EQ(dev::read_speed_text(" \n\t\"highSpeed\"\r\n ").value(), Speed::HighSpeed);
}

TEST(DeviceEnums, ReadingRefusesAnythingButTheExactWord) {
    // The message lists the words in table order, so a new speed must be added here as well.
    const std::string speeds =
        "one of `unknown`, `lowSpeed`, `fullSpeed`, `highSpeed`, `superSpeedGen1`, `superSpeedGen1x2`, "
        "`superSpeedPlusGen2x1`, `superSpeedPlusGen2x2`";
    struct Case {
        nlohmann::json value;
        std::string message;
    };
    const Case speed_cases[] = {
        {"SuperSpeedPlusGen2x2", "unknown variant `SuperSpeedPlusGen2x2`, expected " + speeds},
        {"superspeedplusgen2x2", "unknown variant `superspeedplusgen2x2`, expected " + speeds},
        {" highSpeed", "unknown variant ` highSpeed`, expected " + speeds},
        {"highSpeed ", "unknown variant `highSpeed `, expected " + speeds},
        {"", "unknown variant ``, expected " + speeds},
        {7, "invalid type: integer `7`, expected enum Speed"},
        {-1, "invalid type: integer `-1`, expected enum Speed"},
        {nullptr, "invalid type: null, expected enum Speed"},
        {true, "invalid type: boolean `true`, expected enum Speed"},
        {nlohmann::json::array({"highSpeed"}), "invalid type: sequence, expected enum Speed"},
        {nlohmann::json::object({{"highSpeed", nullptr}}), "invalid type: map, expected enum Speed"},
    };
    for (const auto& c : speed_cases) {
        const auto r = dev::read_speed(c.value);
        // ASSERT, because asking for the error of a successful result is not valid.
        ASSERT_FALSE(r.has_value()) << c.value.dump();
        EXPECT_EQ(r.error().message, c.message);
    }

    EXPECT_EQ(dev::read_device_category(nlohmann::json("card_reader")).error().message,
              "unknown variant `card_reader`, expected one of `storage`, `cardReader`, `audio`, `video`, `camera`, "
              "`hid`, `keyboard`, `mouse`, `network`, `serial`, `printer`, `bluetooth`, `hub`, `billboard`, "
              "`vendor`, `other`, `unknown`");
    // The first 26 characters end right after the comma, which is enough to show that case
    // matters; the word list is covered by the check above.
    EXPECT_EQ(dev::read_device_category(nlohmann::json("Storage")).error().message.substr(0, 26),
              "unknown variant `Storage`,");
    EXPECT_EQ(dev::read_device_category(nlohmann::json(12)).error().message,
              "invalid type: integer `12`, expected enum DeviceCategory");
    EXPECT_EQ(dev::read_device_category(nlohmann::json::object({{"hub", nullptr}})).error().message,
              "invalid type: map, expected enum DeviceCategory");

    // From text: the text must be one JSON string and nothing more.
    for (const char* text :
         {"highSpeed", "\"highSpeed\" x", "\"HighSpeed\"", "3", "", "\"highSpeed", R"({"highSpeed":null})"}) {
        // Covers a missing quote, text after the string, an empty text, a wrong capital and JSON
        // of another type. Just the refusal is checked, as parser messages may differ.
        EXPECT_FALSE(dev::read_speed_text(text).has_value()) << text;
    }
    // Text that parses but holds the wrong type gives the same message as read_speed does for that
    // type.
    EXPECT_EQ(dev::read_speed_text("3").error().message, "invalid type: integer `3`, expected enum Speed");
}

}  // namespace device_test_cases
}  // namespace
