/*
 * Checks how USB topology records are written as JSON and how a snapshot is walked. Test trees are
 * mostly built from the leaves up, so a hub already has its ports when it is handed to its parent
 * or controller. The hub walk goes depth-first, and the device walk takes the ports of one hub
 * after another in that order, so devices on a root hub come before those behind its child hubs.
 * Looking up a port by device id follows the device order, which decides the result when an id
 * occurs twice.
 */
#include "kalvera_platform/types/topology.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kalvera_platform/json/tree.hpp"
#include "kalvera_testing/snapshot_builder.hpp"

namespace {
namespace topology_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_testing;
using topo::BusSnapshot;
using topo::HubKind;
using topo::UsbHub;

// Reads an expected text as raw bytes, so no platform changes its line ends. One final newline is
// removed, because the writers' output is compared without one; any further newline would count as
// a difference. A file that cannot be opened fails the test here and yields an empty text.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(KALVERA_TEST_DATA_DIR) + "/data/topology/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    std::string out = text.str();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Controller → root hub → external USB 2.0 hub → keyboard and memory stick; the
// root hub's second port is empty.
BusSnapshot nested_snapshot() {
    // A position without ports stands for the controller's root hub. add_port() appends the port
    // number to the position it is given: port 1 here gets the chain [1], and port 3 under the
    // chain [1] gets [1, 3].
    const auto root_pos = at("XHCI-00");
    UsbHub root = hub("IOUSBHostRoot:00100000", HubKind::RootHub);
    root.is_bus_powered = q::Qualified<bool>::of(false, q::DataQuality::Derived, q::DataSource::IoRegistryUsb);
    // The same budget field appears with a note here and without one on the external hub, so the
    // expected files cover both forms.
    root.per_port_budget_ma = q::Qualified<std::uint32_t>::with_note(900, q::DataQuality::Estimated,
                                                                     q::DataSource::BudgetModel, "usb3_default");

    UsbHub ext = hub("IOUSB:00110000:05e3:0610", HubKind::Usb20Hub);
    ext.is_bus_powered = q::Qualified<bool>::of(true, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
    ext.per_port_budget_ma = q::Qualified<std::uint32_t>::of(100, q::DataQuality::Derived, q::DataSource::BudgetModel);
    // Has to match the root port that this hub is attached to further down. The keys of its ports
    // are built from this position, not from the finished tree, so a different number would give
    // keys that contradict the nesting.
    const auto ext_pos = at("XHCI-00", {1});

    auto keyboard = device("8c1d3e5f7a9b0c2d", 0x05ac, 0x024f, dev::Speed::FullSpeed, dev::DeviceCategory::Keyboard);
    keyboard.instance_id = "IOUSB:00111000:05ac:024f";
    keyboard.manufacturer = "Apple Inc.";
    keyboard.product = "Magic Keyboard";
    keyboard.vendor_name = "Apple, Inc.";
    keyboard.class_triple = {0, 0, 0};
    keyboard.device_address = 3;
    keyboard.current_configuration_value = 1;
    keyboard.power.declared_max_ma = q::Qualified<std::uint32_t>::with_note(
        100, q::DataQuality::Reported, q::DataSource::IoRegistryUsb, "declared_not_measured");
    // The reference is used up before the next port is added to this hub, which keeps the code
    // right even if adding a port moves the earlier ones.
    auto& kb_port = add_port(ext, ext_pos, 1, keyboard);
    kb_port.is_type_c = false;

    // No device is passed, so the port exists but is empty.
    add_port(ext, ext_pos, 2);

    auto stick = device("f00dfeed12345678", 0x0951, 0x1666, dev::Speed::HighSpeed, dev::DeviceCategory::Storage);
    stick.identity_confidence = idn::IdentityConfidence::Serial;
    stick.instance_id = "IOUSB:00113000:0951:1666";
    // The padding and the braces stay in the test value so that the expected files fix how such an
    // id is written.
    stick.container_id = "  {5A1C-0042}  ";
    stick.manufacturer = "Kingston";
    // The quotes must be escaped in JSON, and the dash and the umlaut lie outside ASCII, so this
    // one name covers both escaping and character encoding.
    stick.product = "DataTraveler \"3.0\" — Ä";
    stick.serial_number = "E0D55EA574B1F5A0";
    stick.vendor_name = "Kingston Technology";
    stick.product_name = "DataTraveler 100 G3/G4/SE9 G2/50";
    stick.usb4_tunneled = true;
    stick.device_address = 4;
    stick.current_configuration_value = 1;
    add_port(ext, ext_pos, 3, stick);

    // A hub plugged into a port is described twice: as a device with ids and speed, and as a hub
    // with ports. Both records carry the same instance id.
    auto hub_device = device("3f2a9c0d5e6b7a81", 0x05e3, 0x0610, dev::Speed::HighSpeed);
    hub_device.instance_id = "IOUSB:00110000:05e3:0610";
    hub_device.product = "USB2.1 Hub";
    hub_device.vendor_name = "Genesys Logic, Inc.";
    hub_device.product_name = "Hub";
    hub_device.device_address = 2;
    hub_device.current_configuration_value = 1;
    // Joins the two records of the external hub, which must have all its ports by now.
    auto& hub_port = add_port(root, root_pos, 1, with_child_hub(hub_device, ext));
    hub_port.is_type_c = true;
    hub_port.is_user_connectable = true;
    // A companion is only a key. Port 5 is not part of this snapshot, and nothing requires it to
    // be.
    hub_port.companion = at("XHCI-00", {5});

    add_port(root, root_pos, 2);

    BusSnapshot snap;
    snap.seq = 42;
    snap.taken_at_ms = 1718000000123;
    snap.controllers.push_back(controller("XHCI-00", root));
    return snap;
}

TEST(BusSnapshotJson, NestedSnapshotGoldenForms) {
    const auto snap = nested_snapshot();
    // The general writer and the topology's own function are held to one file, so their output
    // cannot drift apart unnoticed.
    EXPECT_EQ(json::to_compact(snap), golden("nested.compact.json"));
    EXPECT_EQ(topo::to_compact_json(snap), golden("nested.compact.json"));
    EXPECT_EQ(json::to_pretty(snap), golden("nested.pretty.json"));
    EXPECT_EQ(json::to_tree(snap).dump(), golden("nested.tree.json"));
}

TEST(BusSnapshotJson, EmptyParts) {
    // A negative time shows that the field is signed and written as it stands, and a missing
    // controller list comes out as [] instead of being left out.
    BusSnapshot empty;
    empty.seq = 7;
    empty.taken_at_ms = -1;
    EXPECT_EQ(json::to_compact(empty), R"({"seq":7,"takenAtMs":-1,"controllers":[]})");
    EXPECT_EQ(topo::to_compact_json(empty), R"({"seq":7,"takenAtMs":-1,"controllers":[]})");

    // Values that were not reported keep their full object, with a null value and a note giving
    // the reason. isMultiTt is a plain optional instead and becomes a bare null.
    auto portless = hub("IOUSB:00200000:2109:0817", HubKind::Unknown);
    EXPECT_EQ(
        json::to_compact(portless),
        R"({"instanceId":"IOUSB:00200000:2109:0817","kind":"unknown","highestPortNumber":0,)"
        R"("isBusPowered":{"value":null,"quality":"unavailable","source":"io_registry_usb","note":"not_reported"},)"
        R"("isMultiTt":null,"perPortBudgetMa":{"value":null,"quality":"unavailable","source":"budget_model",)"
        R"("note":"budget_unknown"},"ports":[]})");

    auto c = controller("C", portless);
    // JSON has no hexadecimal numbers, so the ids appear in decimal: 0x8086 is 32902 and 0xa36d is
    // 41837.
    c.pci_vendor_id = 0x8086;
    c.pci_device_id = 0xa36d;
    c.pci_revision = 16;
    const auto text = json::to_compact(c);
    // Cuts the text off before the nested root hub, whose form is checked above, so the expected
    // text has no closing brace.
    EXPECT_EQ(text.substr(0, text.find(R"(,"rootHub")")),
              R"({"controllerId":"C","name":"USB 3.1 xHCI-Controller","service":"AppleT8112USBXHCI",)"
              R"("pciVendorId":32902,"pciDeviceId":41837,"pciRevision":16,"isXhci":true)");
}

TEST(BusSnapshotJson, EmptyPortAndKnownCompanion) {
    UsbHub root = hub("R", HubKind::RootHub);
    // A single port with number 12 shows that the highest port number follows the port's number
    // and not the count of ports, which is 1.
    auto& port = add_port(root, at("C"), 12);
    port.companion = at("C", {3});
    // False and unset are different answers: this field is written as false, while the untouched
    // isTypeC stays null.
    port.is_user_connectable = false;
    EXPECT_EQ(json::to_compact(port), R"({"number":12,"portKey":{"controllerId":"C","portChain":[12]},"isTypeC":null,)"
                                      R"("isUserConnectable":false,"companion":{"controllerId":"C","portChain":[3]},)"
                                      R"("status":"noDeviceConnected","device":null})");
    EXPECT_EQ(root.highest_port_number, 12);
}

// The walk example: root port 1 holds hub H (keyboard on its port 1), root
// port 2 a mouse.
BusSnapshot hub_then_mouse(const std::string& controller_id = "C") {
    // The inner hub is filled before it is handed on. Device ids carry the controller id so that
    // two such snapshots can be told apart, whereas the hub id H is the same in each.
    UsbHub h = hub("H", HubKind::Usb20Hub);
    add_port(h, at(controller_id, {1}), 1, device(controller_id + "-keyboard", 1, 1));
    UsbHub root = hub(controller_id + "-root", HubKind::RootHub);
    add_port(root, at(controller_id), 1, with_child_hub(device(controller_id + "-hub", 2, 2), h));
    add_port(root, at(controller_id), 2, device(controller_id + "-mouse", 3, 3));
    BusSnapshot snap;
    snap.controllers.push_back(controller(controller_id, root));
    return snap;
}

// Copies the ids out of the walk, because hubs() returns pointers that are only good while the
// snapshot lives.
std::vector<std::string> hub_ids(const BusSnapshot& snap) {
    std::vector<std::string> out;
    for (const auto* h : snap.hubs()) out.push_back(h->instance_id);
    return out;
}

std::vector<std::string> device_ids(const BusSnapshot& snap) {
    std::vector<std::string> out;
    for (const auto* d : snap.devices()) out.push_back(d->stable_id);
    return out;
}

using Ids = std::vector<std::string>;

TEST(BusSnapshotWalks, DevicesGoHubByHub) {
    const auto snap = hub_then_mouse();
    EXPECT_EQ(hub_ids(snap), (Ids{"C-root", "H"}));
    // The root hub's own ports come first, the hub device and then the mouse; the keyboard follows
    // when the walk reaches H.
    EXPECT_EQ(device_ids(snap), (Ids{"C-hub", "C-mouse", "C-keyboard"}));
    // References point into the snapshot itself.
    EXPECT_EQ(snap.hubs()[0], &snap.controllers[0].root_hub);
    EXPECT_EQ(snap.devices()[1], snap.controllers[0].root_hub.ports[1].device.get());
}

TEST(BusSnapshotWalks, HubsArePreOrderDepthFirst) {
    // root: 1 → A (1 → A1 (1 → A1a), 2 → A2), 2 → B
    UsbHub a1 = hub("A1", HubKind::Usb20Hub);
    add_port(a1, at("C", {1, 1}), 1, with_child_hub(device("a1a-dev", 1, 1), hub("A1a", HubKind::Usb20Hub)));
    UsbHub a = hub("A", HubKind::Usb30Hub);
    add_port(a, at("C", {1}), 1, with_child_hub(device("a1-dev", 1, 1), a1));
    add_port(a, at("C", {1}), 2, with_child_hub(device("a2-dev", 1, 1), hub("A2", HubKind::Usb30Hub)));
    UsbHub root = hub("root", HubKind::RootHub);
    add_port(root, at("C"), 1, with_child_hub(device("a-dev", 1, 1), a));
    add_port(root, at("C"), 2, with_child_hub(device("b-dev", 1, 1), hub("B", HubKind::Usb20Hub)));
    BusSnapshot snap;
    snap.controllers.push_back(controller("C", root));

    // A's whole branch, A1 with A1a and then A2, comes before B, although B sits on the root hub
    // like A.
    EXPECT_EQ(hub_ids(snap), (Ids{"root", "A", "A1", "A1a", "A2", "B"}));
    // Each hub adds the devices on its own ports in the order above: root gives a-dev and b-dev, A
    // gives a1-dev and a2-dev, and A1 gives a1a-dev. The remaining hubs have no ports to add.
    EXPECT_EQ(device_ids(snap), (Ids{"a-dev", "b-dev", "a1-dev", "a2-dev", "a1a-dev"}));

    // collect_hubs appends to what the list already holds.
    std::vector<const UsbHub*> list{&snap.controllers[0].root_hub};
    // Starts at A, so its four hubs A, A1, A1a and A2 are added behind the root entry already
    // present, which gives 5 and puts A2 last.
    topo::collect_hubs(*snap.controllers[0].root_hub.ports[0].device->child_hub, list);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]->instance_id, "root");
    EXPECT_EQ(list[1]->instance_id, "A");
    EXPECT_EQ(list[4]->instance_id, "A2");
}

TEST(BusSnapshotWalks, ControllersInListOrder) {
    auto snap = hub_then_mouse("C1");
    // The controller is copied out of a temporary snapshot, with its whole tree.
    snap.controllers.push_back(hub_then_mouse("C2").controllers[0]);
    // Controllers are finished one after another, and the walk does not merge equal ids: H is
    // listed once per controller.
    EXPECT_EQ(hub_ids(snap), (Ids{"C1-root", "H", "C2-root", "H"}));
    EXPECT_EQ(device_ids(snap), (Ids{"C1-hub", "C1-mouse", "C1-keyboard", "C2-hub", "C2-mouse", "C2-keyboard"}));
}

TEST(BusSnapshotWalks, EmptyPortsAndUnwalkedHubsContributeNothing) {
    UsbHub root = hub("root", HubKind::RootHub);
    add_port(root, at("C"), 1);
    // A hub device whose ports were not walked: the walk ends at it.
    auto unwalked = device("hub-dev", 1, 1);
    // The walk goes by the attached child hub and not by this flag. Marked as a hub but without a
    // hub record, it is listed among the devices and missing from the hubs.
    unwalked.is_hub = true;
    unwalked.class_triple = {9, 0, 0};
    add_port(root, at("C"), 2, unwalked);
    BusSnapshot snap;
    snap.controllers.push_back(controller("C", root));
    EXPECT_EQ(hub_ids(snap), (Ids{"root"}));
    EXPECT_EQ(device_ids(snap), (Ids{"hub-dev"}));

    const BusSnapshot none;
    EXPECT_TRUE(none.hubs().empty());
    EXPECT_TRUE(none.devices().empty());
    EXPECT_EQ(none.find_device_port("hub-dev"), nullptr);
}

TEST(BusSnapshotWalks, FindDevicePortFollowsDeviceOrder) {
    // The clone behind the hub comes first depth-first, but second hub by hub.
    UsbHub h = hub("H", HubKind::Usb20Hub);
    add_port(h, at("C", {1}), 4, device("clone", 1, 1));
    UsbHub root = hub("root", HubKind::RootHub);
    add_port(root, at("C"), 1, with_child_hub(device("hub", 2, 2), h));
    add_port(root, at("C"), 2, device("clone", 3, 3));
    add_port(root, at("C"), 3, device("Clone", 4, 4));
    BusSnapshot snap;
    snap.controllers.push_back(controller("C", root));
    // The second controller is stored while its root hub is still empty, so the port is added to
    // the hub inside the snapshot; filling the original afterwards would not reach a stored copy.
    snap.controllers.push_back(controller("D", hub("D-root", HubKind::RootHub)));
    add_port(snap.controllers[1].root_hub, at("D"), 1, device("only-on-d", 5, 5));

    // The root hub's ports are searched before those of H, so C#2 with vendor id 3 wins over the
    // clone behind the hub, even though that hub sits on the lower port.
    const auto* clone = snap.find_device_port("clone");
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->port_key.text(), "C#2");
    EXPECT_EQ(clone->device->vid, 3);
    // Ids must match in full and in case: "Clone" is a device of its own, and "clon" finds
    // nothing.
    EXPECT_EQ(snap.find_device_port("Clone")->port_key.text(), "C#3");
    EXPECT_EQ(snap.find_device_port("only-on-d")->port_key.text(), "D#1");
    EXPECT_EQ(snap.find_device_port("hub")->port_key.text(), "C#1");
    EXPECT_EQ(snap.find_device_port("clon"), nullptr);
    EXPECT_EQ(snap.find_device_port(""), nullptr);

    // Once the first clone is gone, the one behind the hub is found.
    snap.controllers[0].root_hub.ports[1].device.reset();
    ASSERT_NE(snap.find_device_port("clone"), nullptr);
    // Port 4 of the hub on root port 1: the text joins the chain with dots after the controller
    // id.
    EXPECT_EQ(snap.find_device_port("clone")->port_key.text(), "C#1.4");
}

TEST(BusSnapshotRecords, CopiesAreDeep) {
    const auto original = nested_snapshot();
    auto copy = original;
    EXPECT_EQ(copy, original);
    // Reaches the keyboard through the copy's own pointers. If the copy shared its devices or
    // child hubs with the original, the change would show up in both.
    auto& keyboard = *copy.controllers[0].root_hub.ports[0].device->child_hub->ports[0].device;
    keyboard.product = "Changed";
    // Comparison looks at the contents behind the pointers, so it finds a difference this deep in
    // the tree.
    EXPECT_NE(copy, original);
    // Index 1 is the keyboard: the root hub gives only the external hub, as its second port is
    // empty, and then come that hub's own devices.
    EXPECT_EQ(original.devices()[1]->product, "Magic Keyboard");
    EXPECT_NE(copy.devices()[1], original.devices()[1]);
}

TEST(HubKindWords, JsonWordsAndEnumeratorNames) {
    // The JSON word and the enumerator's name are separate texts that differ in the first letter,
    // so neither can stand in for the other.
    const std::vector<HubKind> all{HubKind::RootHub, HubKind::Usb20Hub, HubKind::Usb30Hub, HubKind::Unknown};
    EXPECT_EQ(json::to_compact(all), R"(["rootHub","usb20Hub","usb30Hub","unknown"])");
    EXPECT_EQ(json::enumerator_name(HubKind::Usb30Hub), "Usb30Hub");
    EXPECT_EQ(json::enumerator_name(HubKind::RootHub), "RootHub");
}

}  // namespace topology_test_cases
}  // namespace
