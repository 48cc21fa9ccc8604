/*
 * Builds small bus snapshots by hand, passes them to flatten_devices and checks the list that
 * comes back, one row for each attached device. A snapshot is put together from the inside out:
 * ports and devices go into a hub, a hub with its device goes onto a port of its parent, and the
 * finished root hub goes into a controller. Rows are compared by index, so their order is tested
 * along with their content. The larger snapshot from sample() serves both the order test and the
 * JSON test, while the other tests build their own.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kalvera_core/flatten.hpp"
#include "views_snapshot.hpp"

namespace {
namespace views_flatten_test_cases {

using namespace views_test;
using kalvera_core::categorize::CategoryEvidence;
using kalvera_core::flatten::FlatDevice;
using kalvera_core::flatten::flatten_devices;
using C = dev::DeviceCategory;

// Takes the list by value and moves it in, so callers can pass a braced list. The configuration
// value is fixed at 1 because no test here gives a device a second configuration.
desc::ConfigurationInfo configuration(std::vector<desc::UsbInterface> interfaces) {
    desc::ConfigurationInfo c;
    c.b_configuration_value = 1;
    c.interfaces = std::move(interfaces);
    return c;
}

// The triple holds the USB class, subclass and protocol codes in that order. The other fields keep
// their defaults.
desc::UsbInterface interface(std::uint8_t number, std::uint8_t alternate, std::array<std::uint8_t, 3> triple) {
    desc::UsbInterface i;
    i.b_interface_number = number;
    i.b_alternate_setting = alternate;
    i.class_triple = triple;
    return i;
}

// Controller A: root ports listed 4, 2, 3; an external hub on port 4 with
// devices on its ports 3 and 1, a keyboard on port 2, port 3 empty.
// Controller B: one device on root port 1.
topo::BusSnapshot sample() {
    // The ports go in as 3, 2, 1, so a walk in stored order would meet c3 before c1. The first
    // argument after the hub is the key of the hub itself: chain {4} plus port 1 gives the mouse
    // the key {4, 1}.
    topo::UsbHub ext = hub("IOUSB:00140000:05e3:0610", topo::HubKind::Usb20Hub);
    add_port(ext, at("A", {4}), 3, device("00000000000000c3", 0x0951, 0x1666, dev::Speed::HighSpeed, C::Storage));
    add_port(ext, at("A", {4}), 2);
    auto mouse = device("00000000000000c1", 0x046D, 0xC077, dev::Speed::LowSpeed, C::Mouse);
    mouse.product = "USB Optical Mouse";
    add_port(ext, at("A", {4}), 1, mouse);

    topo::UsbHub root = hub("IOUSBHostRoot:A", topo::HubKind::RootHub);
    // add_port returns a reference to the new port, which lets optional fields be set after the
    // call.
    add_port(root, at("A"), 4, with_child_hub(device("00000000000000b4", 0x05E3, 0x0610), ext)).is_type_c = true;
    auto keyboard = device("00000000000000b2", 0x05AC, 0x024F, dev::Speed::FullSpeed, C::Keyboard);
    keyboard.product = "Magic Keyboard";
    auto& port2 = add_port(root, at("A"), 2, keyboard);
    // The reference is used before the next add_port call, since growing the port list may move
    // its elements.
    port2.companion = at("A", {6});
    add_port(root, at("A"), 3);

    topo::UsbHub root_b = hub("IOUSBHostRoot:B", topo::HubKind::RootHub);
    // Vendor 0xFFFF has no entry in the USB id list, so this device's row must have no vendor
    // name.
    add_port(root_b, at("B"), 1, device("00000000000000d1", 0xFFFF, 0x0001));

    topo::BusSnapshot s;
    s.seq = 7;
    s.controllers.push_back(controller("A", root));
    s.controllers.push_back(controller("B", root_b));
    // The name is set apart from the id "B" so that a row mixing up the two would be noticed.
    s.controllers[1].name = "Second controller";
    return s;
}

TEST(ViewsFlatten, RowsAreDepthFirstInPortOrder) {
    const auto rows = flatten_devices(sample());
    // Two devices on root A, two behind its hub and one on B make five. The empty ports, A 3 and A
    // 4.2, add no row. The assertion stops the test before expected[] could be read past its end.
    ASSERT_EQ(rows.size(), 5U);

    struct Expected {
        std::string_view stable_id;
        std::string_view controller;
        std::string_view hub;
        std::uint8_t port;
        std::uint64_t depth;
        std::string_view path;
    };
    // A device comes before the devices behind it, and siblings go by port number: b2 on port 2,
    // b4 on port 4, then b4's children c1 and c3, and only then controller B. Depth equals the
    // length of the port chain, so "Port 4.1" has depth 2. The path does not name the controller,
    // which is why B's row reads just "Port 1".
    const Expected expected[] = {
        {"00000000000000b2", "A", "IOUSBHostRoot:A", 2, 1, "Port 2"},
        {"00000000000000b4", "A", "IOUSBHostRoot:A", 4, 1, "Port 4"},
        {"00000000000000c1", "A", "IOUSB:00140000:05e3:0610", 1, 2, "Port 4.1"},
        {"00000000000000c3", "A", "IOUSB:00140000:05e3:0610", 3, 2, "Port 4.3"},
        {"00000000000000d1", "B", "IOUSBHostRoot:B", 1, 1, "Port 1"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FlatDevice& row = rows[i];
        EXPECT_EQ(row.device.stable_id, expected[i].stable_id) << i;
        EXPECT_EQ(row.controller_id, expected[i].controller) << i;
        EXPECT_EQ(row.hub_instance_id, expected[i].hub) << i;
        EXPECT_EQ(row.port_number, expected[i].port) << i;
        EXPECT_EQ(row.depth, expected[i].depth) << i;
        EXPECT_EQ(row.port_path(), expected[i].path) << i;
    }
    // The kind belongs to the hub the device is plugged into: the keyboard sits on the root hub,
    // the mouse on the external one.
    EXPECT_EQ(rows[0].hub_kind, topo::HubKind::RootHub);
    EXPECT_EQ(rows[2].hub_kind, topo::HubKind::Usb20Hub);
    EXPECT_EQ(rows[4].controller_name, "Second controller");
    EXPECT_EQ(rows[0].companion, at("A", {6}));
    EXPECT_EQ(rows[1].is_type_c, true);
    // A flag that was not set on the port stays unset and does not turn into false.
    EXPECT_EQ(rows[0].is_type_c, std::nullopt);
    // The hub's row carries its whole subtree.
    ASSERT_TRUE(rows[1].device.child_hub);
    // Three ports, because the empty port 2 stays in the subtree even though it gives no row.
    EXPECT_EQ(rows[1].device.child_hub->ports.size(), 3U);

    EXPECT_EQ(rows[0].display_name, "Magic Keyboard");
    EXPECT_EQ(rows[0].vendor_name, "Apple, Inc.");
    EXPECT_EQ(rows[4].vendor_name, std::nullopt);
}

// Covers both ways to have no devices: no controllers, and a controller whose one port is empty.
TEST(ViewsFlatten, EmptySnapshotsGiveNoRows) {
    EXPECT_TRUE(flatten_devices(topo::BusSnapshot{}).empty());
    topo::BusSnapshot s;
    topo::UsbHub root = hub("root", topo::HubKind::RootHub);
    add_port(root, at("A"), 1);
    s.controllers.push_back(controller("A", root));
    EXPECT_TRUE(flatten_devices(s).empty());
}

TEST(ViewsFlatten, RowCategoryComesFromTheDescriptors) {
    // A composite device: the record says "other", its interfaces say audio and HID.
    auto composite = device("00000000000000e1", 0x0D8C, 0x0014, dev::Speed::FullSpeed, C::Other);
    // 0xEF is the USB miscellaneous class, so the useful evidence has to come from the interfaces.
    composite.descriptor.b_device_class = 0xEF;
    // Classes 0x01 and 0x03 are audio and HID. 0x0E is video; if alternate settings were counted,
    // it would show up as a second sub-category in the exact comparison below.
    composite.configurations.push_back(
        configuration({interface(0, 0, {0x01, 0x01, 0x00}), interface(1, 0, {0x03, 0x00, 0x00}),
                       interface(1, 1, {0x0E, 0x01, 0x00})}));  // alternate 1: ignored
    auto stored = device("00000000000000e2", 0x1234, 0x0001, dev::Speed::HighSpeed, C::Printer);
    auto unknown = device("00000000000000e3", 0x1234, 0x0002, dev::Speed::HighSpeed, C::Unknown);
    auto by_class = device("00000000000000e4", 0x1234, 0x0003, dev::Speed::HighSpeed, C::Unknown);
    // 0x08 is the USB mass storage class, here set on the device itself with no configurations to
    // look at.
    by_class.descriptor.b_device_class = 0x08;

    topo::UsbHub root = hub("root", topo::HubKind::RootHub);
    add_port(root, at("A"), 1, composite);
    add_port(root, at("A"), 2, stored);
    add_port(root, at("A"), 3, unknown);
    add_port(root, at("A"), 4, by_class);
    topo::BusSnapshot s;
    s.controllers.push_back(controller("A", root));

    const auto rows = flatten_devices(s);
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].category, C::Audio);
    // The main category is not repeated among the sub-categories.
    EXPECT_EQ(rows[0].sub_categories, std::vector<C>{C::Hid});
    EXPECT_EQ(rows[0].category_evidence, CategoryEvidence::InterfaceClasses);
    EXPECT_EQ(rows[0].device.category, C::Other);  // the record is left as it was

    // Without usable classes in the descriptors the category stored in the record is taken, with
    // CompatibleIds as evidence. If that is Unknown too, the evidence is None.
    EXPECT_EQ(rows[1].category, C::Printer);
    EXPECT_EQ(rows[1].category_evidence, CategoryEvidence::CompatibleIds);
    EXPECT_EQ(rows[2].category, C::Unknown);
    EXPECT_EQ(rows[2].category_evidence, CategoryEvidence::None);
    EXPECT_EQ(rows[3].category, C::Storage);
    EXPECT_EQ(rows[3].category_evidence, CategoryEvidence::DeviceClass);
}

// Uses ordered_json because the plain json type sorts its keys, which would hide a change in the
// order written.
TEST(ViewsFlatten, JsonRowHasEveryKeyInOrder) {
    const auto rows = flatten_devices(sample());
    const auto array = nlohmann::ordered_json::parse(kalvera_core::flatten::to_compact_json(rows));
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), rows.size());
    // Row 2 is the mouse at Port 4.1, whose type C flag and companion were left unset.
    const auto& row = array[2];
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"device", "controllerId", "controllerName", "hubInstanceId", "hubKind",
                                              "portNumber", "portKey", "depth", "isTypeC", "companion", "displayName",
                                              "vendorName", "category", "subCategories", "categoryEvidence"}));
    EXPECT_EQ(row["device"]["stableId"], "00000000000000c1");
    EXPECT_EQ(row["hubKind"], "usb20Hub");
    // The library reads a braced list of pairs that start with strings as an object, and {4, 1} as
    // an array of numbers.
    EXPECT_EQ(row["portKey"], (nlohmann::ordered_json{{"controllerId", "A"}, {"portChain", {4, 1}}}));
    // Unset values are written as null and keep their key.
    EXPECT_EQ(row["isTypeC"], nullptr);
    EXPECT_EQ(row["companion"], nullptr);
    EXPECT_EQ(row["displayName"], "USB Optical Mouse");
    EXPECT_EQ(row["vendorName"], "Logitech, Inc.");
    EXPECT_EQ(row["category"], "mouse");
    // An empty list is written as [], not as null.
    EXPECT_EQ(row["subCategories"], nlohmann::ordered_json::array());
    // sample() gives the mouse no interfaces, so its category comes from the record.
    EXPECT_EQ(row["categoryEvidence"], "compatibleIds");
}

}  // namespace views_flatten_test_cases
}  // namespace
