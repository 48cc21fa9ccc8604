/*
 * Checks how storage rows are built and how they turn into text. Devices become DeviceRow values,
 * rows are written as JSON, and port chains and finding states become key strings. The quality
 * ranking is tested both as SQL text and by running that SQL in an in-memory database, which also
 * shows that the schema accepts the event words. The tests share no state and can run in any
 * order.
 */
#include "kalvera_storage/rows.hpp"

#include <gtest/gtest.h>

#include "kalvera_platform/events.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/provenance.hpp"
#include "kalvera_storage/writer/plain_word.hpp"
#include "support.hpp"

namespace {
namespace rows_test_cases {

using namespace storage_test;
namespace rows = kalvera_storage::rows;
namespace provenance = kalvera_storage::provenance;
namespace json = kalvera_platform::json;
using kalvera_platform::types::device::DeviceCategory;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::device::UsbDevice;
using kalvera_platform::types::identity::IdentityConfidence;
using kalvera_platform::types::identity::PortKey;

// Nearly every input differs from the others, so two fields swapped in from_device would show up
// as a mismatch.
TEST(DeviceRow, FromADeviceOnItsPort) {
    UsbDevice dev;
    dev.stable_id = "0123456789abcdef";
    dev.identity_confidence = IdentityConfidence::Serial;
    dev.vid = 0x05ac;
    dev.pid = 0x12a8;
    dev.bcd_usb = 0x0320;
    dev.bcd_device = 0x1001;
    dev.class_triple = {0xef, 0x02, 0x01};
    dev.category = DeviceCategory::CardReader;
    dev.serial_number = "SN1";
    dev.manufacturer = "Maker";
    dev.product = "Reader";
    dev.vendor_name = "Vendor Inc.";
    dev.product_name = "Card Reader";
    dev.container_id = "{c}";
    dev.instance_id = "USB\\1";
    dev.speed = Speed::SuperSpeedGen1;

    // The controller and port chain come from the PortKey, not from the device. The one timestamp
    // fills both first_seen_ms and last_seen_ms.
    const auto row = rows::DeviceRow::from_device(dev, PortKey{"XHC1", {12, 3}}, 5000);
    EXPECT_EQ(row.device_id, "0123456789abcdef");
    EXPECT_EQ(row.identity_confidence, IdentityConfidence::Serial);
    EXPECT_EQ(row.vid, 0x05ac);
    EXPECT_EQ(row.pid, 0x12a8);
    EXPECT_EQ(row.bcd_usb, 0x0320);
    EXPECT_EQ(row.bcd_device, 0x1001);
    EXPECT_EQ(row.class_code, 0xef);
    EXPECT_EQ(row.subclass_code, 0x02);
    EXPECT_EQ(row.protocol_code, 0x01);
    EXPECT_EQ(row.category, DeviceCategory::CardReader);
    EXPECT_EQ(row.serial_number, "SN1");
    EXPECT_EQ(row.manufacturer, "Maker");
    EXPECT_EQ(row.product, "Reader");
    EXPECT_EQ(row.vendor_name, "Vendor Inc.");
    EXPECT_EQ(row.product_name, "Card Reader");
    EXPECT_EQ(row.container_id, "{c}");
    EXPECT_EQ(row.last_instance_id, "USB\\1");
    EXPECT_EQ(row.last_controller_id, "XHC1");
    EXPECT_EQ(row.last_port_chain, "12.3");
    EXPECT_EQ(row.last_speed, Speed::SuperSpeedGen1);
    EXPECT_EQ(row.first_seen_ms, 5000);
    EXPECT_EQ(row.last_seen_ms, 5000);

    // With just a stable id set, the optional texts must stay unset rather than become empty
    // strings. The port columns are filled all the same, since they do not depend on the device.
    UsbDevice bare;
    bare.stable_id = "fedcba9876543210";
    const auto plain = rows::DeviceRow::from_device(bare, PortKey{"XHC1", {7}}, 1);
    EXPECT_FALSE(plain.serial_number || plain.manufacturer || plain.product || plain.vendor_name ||
                 plain.product_name || plain.container_id || plain.last_instance_id);
    EXPECT_EQ(plain.last_controller_id, "XHC1");
    EXPECT_EQ(plain.last_port_chain, "7");
}

// Both rows stand for something that is not a real USB device, so they have fixed ids, no port and
// no speed.
TEST(DeviceRow, PseudoDevices) {
    const auto power = rows::DeviceRow::system_power(5000);
    const auto lost = rows::DeviceRow::uncorrelated(5000);
    EXPECT_EQ(power.device_id, "system-power");
    EXPECT_EQ(lost.device_id, "etw-uncorrelated");
    for (const auto& row : {power, lost}) {
        EXPECT_EQ(row.identity_confidence, IdentityConfidence::PortBound);
        EXPECT_EQ(row.category, DeviceCategory::Unknown);
        EXPECT_EQ(row.first_seen_ms, 5000);
        EXPECT_EQ(row.last_seen_ms, 5000);
        EXPECT_FALSE(row.last_speed.has_value());
        EXPECT_FALSE(row.last_controller_id || row.last_port_chain || row.serial_number);
        EXPECT_FALSE(row.is_hub);
        // One sum stands for five separate zero checks.
        EXPECT_EQ(row.vid + row.pid + row.bcd_usb + row.bcd_device + row.class_code, 0);
    }
    // Once the id is copied over the rows must be equal, which shows that the two differ in
    // nothing but the id.
    auto same = lost;
    same.device_id = power.device_id;
    EXPECT_EQ(same, power);
}

// Port numbers are joined with dots, and an empty chain gives an empty text.
TEST(Rows, PortChainsAndFindingKeys) {
    EXPECT_EQ(rows::port_chain_text(PortKey{"c", {1, 4, 2}}), "1.4.2");
    EXPECT_EQ(rows::port_chain_text(PortKey{"c", {255}}), "255");
    EXPECT_EQ(rows::port_chain_text(PortKey{"c", {}}), "");

    rows::StoredFindingState state;
    state.rule_id = "D-003";
    state.device_id = "a1b2c3d4e5f60718";
    // The key is rule, device and port chain. A missing part stays empty but keeps its separator,
    // so a port chain such as 1.2 cannot land in the device position: D-010||1.2.
    EXPECT_EQ(state.key(), "D-003|a1b2c3d4e5f60718|");
    state.device_id.reset();
    state.rule_id = "D-010";
    EXPECT_EQ(state.key(), "D-010||");
    state.port_chain = "1.2";
    EXPECT_EQ(state.key(), "D-010||1.2");
}

// These are the words the JSON writer uses for the same enum values, so a renamed JSON word
// changes this text too.
TEST(Rows, PlainWordsAreTheJsonWordsWithoutQuotes) {
    using kalvera_storage::writer::plain_word;
    EXPECT_EQ(plain_word(Speed::HighSpeed), "highSpeed");
    EXPECT_EQ(plain_word(Speed::SuperSpeedPlusGen2x2), "superSpeedPlusGen2x2");
    EXPECT_EQ(plain_word(IdentityConfidence::PortBound), "portBound");
    EXPECT_EQ(plain_word(DeviceCategory::CardReader), "cardReader");
}

TEST(Rows, RecordsWriteEveryKeyInOrder) {
    // The values are given by position, so reordering the members of ObservationRow would change
    // their meaning here. The nullopt is the disconnect time.
    rows::ObservationRow obs{
        7, "0123456789abcdef", "XHC1", "1.2", 1000, std::nullopt, Speed::HighSpeed, "live", true, "XHC0", "3"};
    EXPECT_EQ(json::to_compact(obs),
              R"({"observationId":7,"deviceId":"0123456789abcdef","controllerId":"XHC1","portChain":"1.2",)"
              R"("connectedAtMs":1000,"disconnectedAtMs":null,"speed":"highSpeed","origin":"live",)"
              R"("portChanged":true,"previousControllerId":"XHC0","previousPortChain":"3"})");
    // Fields left alone show their defaults in the output: portBound, false and 0. Unset optionals
    // are written as null, so a reader finds every key present.
    rows::RecordedDeviceRow dev;
    dev.device_id = "0123456789abcdef";
    dev.vid = 1;
    dev.pid = 2;
    dev.category = DeviceCategory::Storage;
    dev.open_since_ms = 5;
    EXPECT_EQ(json::to_compact(dev),
              R"({"deviceId":"0123456789abcdef","identityConfidence":"portBound","vid":1,"pid":2,)"
              R"("serialNumber":null,"manufacturer":null,"product":null,"vendorName":null,"productName":null,)"
              R"("category":"storage","customName":null,"isHub":false,"lastControllerId":null,)"
              R"("lastPortChain":null,"lastSpeed":null,"firstSeenMs":0,"lastSeenMs":0,"totalConnections":0,)"
              R"("totalConnectedMs":0,"observationCount":0,"openSinceMs":5})");
}

// Ranks are text from 0 to 4, strongest to weakest. quality_of reads just the first character, so
// a rank has to stay one digit long.
TEST(Provenance, RanksAndWordsInSql) {
    EXPECT_EQ(provenance::rank_of("quality"),
              "CASE quality WHEN 'measured' THEN '0' WHEN 'reported' THEN '1' WHEN 'derived' THEN '2' "
              "WHEN 'estimated' THEN '3' WHEN 'unavailable' THEN '4' ELSE '4' END");
    EXPECT_EQ(provenance::quality_of("weakest"),
              "CASE substr(weakest, 1, 1) WHEN '0' THEN 'measured' WHEN '1' THEN 'reported' WHEN '2' THEN 'derived' "
              "WHEN '3' THEN 'estimated' WHEN '4' THEN 'unavailable' ELSE 'unavailable' END");

    auto conn = open_memory();
    // The input appears under both column names, so one helper serves both expressions. It is
    // spliced in as an SQL literal, which is why the cases bring their own quotes and can also
    // pass NULL.
    auto eval = [&](const std::string& expr, std::string_view input) {
        return text_of(conn, "SELECT " + expr + " FROM (SELECT " + std::string(input) + " AS quality, " +
                                 std::string(input) + " AS weakest)");
    };
    struct Case {
        const char* input;
        const char* rank;
    };
    // The match is case-sensitive, so 'Measured' is an unknown word. NULL equals no WHEN value and
    // also falls to ELSE, so anything unrecognised counts as the weakest quality.
    for (const Case c : {Case{"'measured'", "0"}, Case{"'estimated'", "3"}, Case{"'unavailable'", "4"},
                         Case{"'Measured'", "4"}, Case{"NULL", "4"}}) {
        EXPECT_EQ(eval(provenance::rank_of("quality"), c.input), c.rank) << c.input;
    }
    struct Word {
        const char* input;
        const char* word;
    };
    // The text after the first character is ignored: '2:battery_gauge' gives derived. A digit
    // without a rank, such as 9, reads as unavailable.
    for (const Word w : {Word{"'0'", "measured"}, Word{"'2:battery_gauge'", "derived"}, Word{"'9'", "unavailable"},
                         Word{"''", "unavailable"}, Word{"NULL", "unavailable"}}) {
        EXPECT_EQ(eval(provenance::quality_of("weakest"), w.input), w.word) << w.input;
    }
}

TEST(Schema, ConnectionEventKindsAreTheEventWordsAndPortChange) {
    auto conn = open_memory();
    // Walking the enum's own word list means that a kind added there but refused by the table
    // fails here, with the word in the message.
    for (const auto& word : json::enum_words<kalvera_platform::events::DeviceEventKind>()) {
        auto stmt = conn.prepare("INSERT INTO connection_events (ts_ms, kind) VALUES (0, ?1)");
        EXPECT_TRUE(stmt->execute(word.json).has_value()) << word.json;
    }
    // The count pins the size of the list: a new event kind changes it even if the table accepts
    // the word.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM connection_events"), 12);
}

}  // namespace rows_test_cases
}  // namespace
