// The bus model: controllers, hubs, ports and devices from captured nodes, and
// the instance ids.

#include <gtest/gtest.h>

#include "kalvera_macos/model/devices.hpp"
#include "kalvera_macos/model/hubs.hpp"
#include "kalvera_macos/model/instance_id.hpp"
#include "kalvera_platform/json/write.hpp"
#include "test_support.hpp"

namespace kalvera_macos::model {
namespace {
namespace model_test_cases {

using capture::NodeKind;
using capture::RegistryNode;
using iokit::PropValue;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;
using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::device::DeviceCategory;
using kalvera_platform::types::identity::IdentityConfidence;

// Integers are held as signed 64 bits, which lets the tests pass values too large for the field
// they are meant for.
PropValue num(std::int64_t v) { return PropValue{PropValue::Int{v}}; }
PropValue str(std::string v) { return PropValue{PropValue::String{std::move(v)}}; }
// Raw data, for the properties that a registry may store as bytes instead of a number.
PropValue bytes(std::vector<std::uint8_t> v) { return PropValue{PropValue::Data{std::move(v)}}; }

// Class name and registry path keep their defaults; tests that need them set them on the returned
// node.
RegistryNode node(NodeKind kind, iokit::PropertyMap props = {}, std::vector<RegistryNode> children = {},
                  std::string name = {}) {
    RegistryNode n;
    n.kind = kind;
    n.properties = std::move(props);
    n.children = std::move(children);
    n.entry_name = std::move(name);
    return n;
}

RegistryNode port_node(std::int64_t number, iokit::PropertyMap extra = {}, std::vector<RegistryNode> children = {}) {
    // emplace does not overwrite, so a "port" already in the extra properties wins over the number
    // argument.
    extra.emplace("port", num(number));
    return node(NodeKind::Port, std::move(extra), std::move(children));
}

const DeviceModelServices& services() {
    // Built on first use and then shared, so the returned reference stays valid in all tests.
    static const DeviceModelServices s = core_services();
    return s;
}

// The pointers borrow from the given vector, which must outlive them and must not grow meanwhile.
std::vector<const RegistryNode*> ptrs(const std::vector<RegistryNode>& nodes) {
    std::vector<const RegistryNode*> out;
    out.reserve(nodes.size());
    for (const auto& n : nodes) out.push_back(&n);
    return out;
}

// ---- controllers -----------------------------------------------------------

TEST(Controllers, OrderNameIdAndXhci) {
    std::vector<RegistryNode> nodes;
    nodes.push_back(node(NodeKind::Controller, {{"locationID", num(0x14000000)}}));
    nodes.push_back(node(NodeKind::Controller, {{"locationID", num(0x01000000)}}));
    // A controller without a location counts as location 0 and therefore sorts first.
    nodes.push_back(node(NodeKind::Controller, {}));
    // A port among the controllers, which the builder must pass over: four nodes give three
    // controllers.
    nodes.push_back(node(NodeKind::Port, {}));
    nodes[0].registry_path = "IOService:/a";
    nodes[1].registry_path = "IOService:/b";
    nodes[0].class_name = "AppleUSBXHCIPCI";
    const auto controllers = build_controllers(nodes, services());
    ASSERT_EQ(controllers.size(), 3u);
    // The registry path is the id where there is one. This node has none, so the id is built from
    // its location.
    EXPECT_EQ(controllers[0].controller_id, "IOUSB:controller:00000000");
    EXPECT_EQ(controllers[0].name, "USB-Bus 0");
    EXPECT_EQ(controllers[0].root_hub.instance_id, "IOUSB:00000000:roothub");
    EXPECT_EQ(controllers[1].controller_id, "IOService:/b");
    // The bus number is the top byte of the location: 0x01000000 >> 24 = 1.
    EXPECT_EQ(controllers[1].name, "USB-Bus 1");
    EXPECT_EQ(controllers[2].controller_id, "IOService:/a");
    EXPECT_EQ(controllers[2].root_hub.instance_id, "IOUSB:14000000:roothub");
    EXPECT_EQ(controllers[2].service, "AppleUSBXHCIPCI");
    EXPECT_TRUE(controllers[2].is_xhci);
    // Derived, not reported: no property of the node says that a root hub has its own power.
    EXPECT_EQ(controllers[2].root_hub.is_bus_powered,
              Qualified<bool>::of(false, DataQuality::Derived, DataSource::IoRegistryUsb));
    EXPECT_FALSE(controllers[2].pci_vendor_id || controllers[2].pci_device_id || controllers[2].pci_revision);
}

TEST(Controllers, NameWithRevisionInBothLanguages) {
    // The top byte 0x14 is 20 in decimal, hence bus 20 in the name.
    auto n = node(NodeKind::Controller,
                  {{"locationID", num(0x14000000)}, {"UsbHostControllerProtocolRevision", str("3.10")}});
    EXPECT_EQ(build_controller(n, services()).name, "USB-Bus 20 (USB 3.10)");
    {
        // The scope ends with this block, so the checks after it see German names again.
        testing::LanguageScope en(kalvera_i18n::UiLanguage::English);
        EXPECT_EQ(build_controller(n, services()).name, "USB bus 20 (USB 3.10)");
    }
    // A revision made of blanks, or one that is not a string, leaves the name without the
    // bracketed part.
    n.properties["UsbHostControllerProtocolRevision"] = str(" \t ");
    EXPECT_EQ(build_controller(n, services()).name, "USB-Bus 20");
    n.properties["UsbHostControllerProtocolRevision"] = num(3);
    EXPECT_EQ(build_controller(n, services()).name, "USB-Bus 20");
}

// The class name is searched for "xhci" without regard to case, anywhere in the text. "XHC" lacks
// the last letter and does not count.
TEST(Controllers, XhciFromTheClassNameInAnyCase) {
    for (auto [cls, xhci] : {std::pair{"AppleUSBXHCIPCI", true},
                             {"AppleT8103usbXhCi", true},
                             {"AppleUSBEHCI", false},
                             {"", false},
                             {"XHC", false}}) {
        auto n = node(NodeKind::Controller);
        n.class_name = cls;
        EXPECT_EQ(build_controller(n, services()).is_xhci, xhci) << cls;
    }
}

// ---- hubs ------------------------------------------------------------------

TEST(Hubs, PortsSortedAndHighestNumber) {
    // Given out of order on purpose: the hub sorts its ports by number, so index 1 below is port
    // 2.
    std::vector<RegistryNode> ports{port_node(3), port_node(1), port_node(2)};
    auto hub = build_hub("h", HubKind::RootHub, {}, ptrs(ports), {}, 0, "C", services());
    ASSERT_EQ(hub.ports.size(), 3u);
    EXPECT_EQ(hub.ports[0].number, 1);
    EXPECT_EQ(hub.ports[2].number, 3);
    EXPECT_EQ(hub.highest_port_number, 3);
    // A port key is the controller id, "#" and the chain of port numbers. At the root hub the
    // chain is the port alone.
    EXPECT_EQ(hub.ports[1].port_key.text(), "C#2");

    // Ports without a number are left out, and with none remaining the highest number is 0.
    std::vector<RegistryNode> unnumbered{node(NodeKind::Port), node(NodeKind::Port)};
    auto empty = build_hub("h", HubKind::RootHub, {}, ptrs(unnumbered), {}, 0, "C", services());
    EXPECT_TRUE(empty.ports.empty());
    EXPECT_EQ(empty.highest_port_number, 0);
    EXPECT_FALSE(empty.is_multi_tt);
}

// The hub's budget is the lowest limit among its ports, here 900 of 1500, 900 and 1500. It is
// given only if each port node states a limit.
TEST(Hubs, PerPortBudget) {
    const auto wake = [](std::int64_t ma) { return iokit::PropertyMap{{"kUSBWakePortCurrentLimit", num(ma)}}; };
    std::vector<RegistryNode> all{port_node(1, wake(1500)), port_node(2, wake(900)), port_node(3, wake(1500))};
    EXPECT_EQ(build_hub("h", HubKind::Usb20Hub, {}, ptrs(all), {}, 1, "C", services()).per_port_budget_ma,
              Qualified<std::uint32_t>::of(900, DataQuality::Reported, DataSource::IoRegistryUsb));
    const auto unknown = Qualified<std::uint32_t>::unavailable(DataSource::IoRegistryUsb, "hub_power_source_unknown");
    // The port without the key is also the one left out for lack of a number.
    std::vector<RegistryNode> gap{port_node(1, wake(500)), node(NodeKind::Port)};
    EXPECT_EQ(build_hub("h", HubKind::Usb20Hub, {}, ptrs(gap), {}, 1, "C", services()).per_port_budget_ma, unknown);
    // Without ports there is no minimum to take, so the budget is unavailable, not 0.
    EXPECT_EQ(build_hub("h", HubKind::Usb20Hub, {}, {}, {}, 1, "C", services()).per_port_budget_ma, unknown);
}

// A hub device (class 9) with one hub node below it.
RegistryNode hub_device(std::int64_t speed_code, iokit::PropertyMap hub_props = {}, iokit::PropertyMap extra = {}) {
    // The extras are filled by emplace, so a caller's own value for one of these keys is kept.
    extra.emplace("bDeviceClass", num(9));
    extra.emplace("USBSpeed", num(speed_code));
    extra.emplace("idVendor", num(0x2109));
    extra.emplace("idProduct", num(0x0817));
    extra.emplace("locationID", num(0x01200000));
    std::vector<RegistryNode> ports{port_node(1), port_node(2)};
    return node(NodeKind::Device, std::move(extra), {node(NodeKind::Hub, std::move(hub_props), std::move(ports))});
}

TEST(Hubs, ExternalHubKindTierAndId) {
    // The device sits on port 2 of the controller's root hub; ports of its own hub append to this
    // chain.
    const PortKey key{"C", {2}};
    auto ss = build_device(hub_device(4), key, 0, "C", services());
    ASSERT_TRUE(ss.child_hub);
    EXPECT_EQ(ss.child_hub->kind, HubKind::Usb30Hub);
    // The hub has no id of its own and takes that of the device it belongs to.
    EXPECT_EQ(ss.child_hub->instance_id, *ss.instance_id);
    EXPECT_EQ(ss.child_hub->instance_id, "IOUSB:01200000:2109:0817");
    // Port 2 of a hub that is itself on port 2.
    EXPECT_EQ(ss.child_hub->ports[1].port_key.text(), "C#2.2");
    EXPECT_EQ(ss.category, DeviceCategory::Hub);
    EXPECT_FALSE(ss.is_composite);
    EXPECT_EQ(build_device(hub_device(3), key, 0, "C", services()).child_hub->kind, HubKind::Usb20Hub);
    // Speed code 0 is an unknown speed, and the hub then falls back to the USB 2.0 kind.
    EXPECT_EQ(build_device(hub_device(0), key, 0, "C", services()).child_hub->kind, HubKind::Usb20Hub);

    // Hubs are followed down to a limit: a device at tier 5 still gets its child hub, one at tier
    // 6 does not. This bounds the recursion through nested hubs.
    EXPECT_TRUE(build_device(hub_device(3), key, 5, "C", services()).child_hub);
    EXPECT_FALSE(build_device(hub_device(3), key, 6, "C", services()).child_hub);
    // The device class alone is not enough; without a hub node below it there are no ports to
    // build.
    auto no_hub_node = hub_device(3);
    no_hub_node.children.clear();
    EXPECT_FALSE(build_device(no_hub_node, key, 0, "C", services()).child_hub);
}

// The sources are asked in order: supply type on the hub node, supply type on the device node,
// then the attributes of the configuration descriptor. 1 means self-powered and 2 bus-powered.
TEST(Hubs, BusPoweredRules) {
    const auto reported = [](bool v, DataSource s) { return Qualified<bool>::of(v, DataQuality::Reported, s); };
    struct Case {
        iokit::PropertyMap hub;
        iokit::PropertyMap device;
        Qualified<bool> expected;
    };
    // In the attributes, bit 6 means self-powered: it is set in 0xE0 and clear in 0x80. 256 does
    // not fit the byte and counts as absent, which leaves nothing to decide by.
    const Case cases[] = {
        {{{"kUSBHubPowerSupplyType", num(1)}}, {}, reported(false, DataSource::IoRegistryUsb)},
        {{{"kUSBHubPowerSupplyType", num(2)}}, {}, reported(true, DataSource::IoRegistryUsb)},
        {{}, {{"kUSBHubPowerSupplyType", num(2)}}, reported(true, DataSource::IoRegistryUsb)},
        // The hub node's 3 is final: the device node's 2 is not consulted.
        {{{"kUSBHubPowerSupplyType", num(3)}},
         {{"kUSBHubPowerSupplyType", num(2)}, {"kalvera.bmAttributes", num(0xE0)}},
         reported(false, DataSource::ConfigDescriptor)},
        {{}, {{"kalvera.bmAttributes", num(0x80)}}, reported(true, DataSource::ConfigDescriptor)},
        {{},
         {{"kalvera.bmAttributes", num(256)}},
         Qualified<bool>::unavailable(DataSource::IoRegistryUsb, "hub_power_source_unknown")},
        {{}, {}, Qualified<bool>::unavailable(DataSource::IoRegistryUsb, "hub_power_source_unknown")},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto hub = node(NodeKind::Hub, cases[i].hub);
        const auto dev = node(NodeKind::Device, cases[i].device);
        EXPECT_EQ(hub_bus_powered(hub, dev), cases[i].expected) << "case " << i;
    }
}

// ---- ports -----------------------------------------------------------------

TEST(Ports, NumberFromPortKeysOrLocation) {
    struct Case {
        iokit::PropertyMap props;
        unsigned tier;
        std::optional<std::uint8_t> number;
    };
    // The keys come before the location. A key of 0 ends the search without a number, while 300,
    // which does not fit 8 bits, or a string passes on to the next source. From the location the
    // tier picks one hex digit, shifted by 20 - 4 × tier: 0x14200000 at tier 0 gives 2, 0x14130000
    // at tier 1 gives 3. Tier 6 has no digit left, and a digit of 0 is no port.
    const Case cases[] = {
        {{{"port", num(0)}, {"locationID", num(0x14200000)}}, 0, std::nullopt},
        {{{"port", num(300)}, {"locationID", num(0x14200000)}}, 0, 2},
        {{{"port", bytes({3, 0, 0, 0})}}, 0, 3},
        {{{"port", str("4")}, {"usb-port-number", num(7)}}, 0, 7},
        {{{"usb-port-number", num(0)}, {"locationID", num(0x14200000)}}, 0, std::nullopt},
        {{{"locationID", num(0x14130000)}}, 1, 3},
        {{{"locationID", num(0x14130000)}}, 6, std::nullopt},
        {{{"locationID", num(0x14100005)}}, 5, 5},
        {{{"locationID", num(0x1'0000'0000)}}, 0, std::nullopt},
        {{{"locationID", num(0x14000000)}}, 0, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(port_number(cases[i].props, cases[i].tier), cases[i].number) << "case " << i;
}

TEST(Ports, PortWithoutNumberIsLeftOutWithADebugRecord) {
    // The capture has to exist before the port is built, or the record is missed.
    testing::LogCapture log;
    auto n = node(NodeKind::Port, {}, {}, "HS09");
    std::vector<const RegistryNode*> all{&n};
    EXPECT_FALSE(build_port(n, all, {}, 0, "C", services()));
    std::vector<std::string> records;
    // Records of other targets are passed over, so that unrelated logging cannot break the
    // comparison.
    for (const auto& record : log.entries()) {
        if (record.target == "kalvera_macos::model") records.push_back(record.line());
    }
    // The entry name is the only way to tell which port was skipped, so it belongs in the record.
    EXPECT_EQ(records, std::vector<std::string>{"debug Port ohne Nummer übersprungen port=HS09"});
}

// A device record is built only for a connected port. During overcurrent or reset the device node
// may still be there, but its data is not used.
TEST(Ports, StatusAndDeviceRecord) {
    struct Case {
        std::optional<std::int64_t> status;
        bool device_below;
        ConnectionStatus expected;
        bool record;
    };
    // The bits have an order: 0x4800 holds both 0x4000 and 0x0800 and reports overcurrent, 0x0800
    // alone a reset. 0x0100 without a device node means the device is still enumerating. With no
    // status at all, the presence of a device node decides.
    const Case cases[] = {
        {0x4800, true, ConnectionStatus::DeviceCausedOvercurrent, false},
        {0x0800, true, ConnectionStatus::DeviceReset, false},
        {0x0100, true, ConnectionStatus::DeviceConnected, true},
        {0x0100, false, ConnectionStatus::DeviceEnumerating, false},
        {0x0000, false, ConnectionStatus::NoDeviceConnected, false},
        {std::nullopt, true, ConnectionStatus::DeviceConnected, true},
        {std::nullopt, false, ConnectionStatus::NoDeviceConnected, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        iokit::PropertyMap props;
        if (cases[i].status) props.emplace("port-status", num(*cases[i].status));
        std::vector<RegistryNode> below;
        if (cases[i].device_below) below.push_back(node(NodeKind::Device));
        auto n = port_node(1, props, below);
        std::vector<const RegistryNode*> all{&n};
        // The chain {4} is that of the parent hub, and the port's own number 1 is appended to it.
        auto port = build_port(n, all, {4}, 1, "C", services());
        ASSERT_TRUE(port);
        EXPECT_EQ(port->status, cases[i].expected) << "case " << i;
        EXPECT_EQ(port->device.has_value(), cases[i].record) << "case " << i;
        EXPECT_EQ(port->port_key.text(), "C#4.1");
        if (!cases[i].status) {
            // These are optionals, so this asks whether either has a value, not whether it is
            // true.
            EXPECT_FALSE(port->is_type_c || port->is_user_connectable);
        }
    }
}

// The connector type sits in the low bits of the status word. 0x4805 gives the same answer as 5,
// so the state bits above must be masked off first. The unlisted type 7 leaves both flags empty
// instead of guessing false.
TEST(Ports, ConnectorFlags) {
    struct Case {
        std::int64_t status;
        std::optional<bool> type_c;
        std::optional<bool> user;
    };
    for (const auto& c : {Case{5, true, true}, Case{2, false, false}, Case{1, false, false}, Case{3, false, true},
                          Case{7, std::nullopt, std::nullopt}, Case{0x4805, true, true}}) {
        auto n = port_node(1, {{"port-status", num(c.status)}});
        std::vector<const RegistryNode*> all{&n};
        auto port = build_port(n, all, {}, 0, "C", services());
        EXPECT_EQ(port->is_type_c, c.type_c) << c.status;
        EXPECT_EQ(port->is_user_connectable, c.user) << c.status;
    }
}

TEST(Ports, CompanionIsTheFirstOtherNumberedPortOfTheConnector) {
    const auto conn = [](std::int64_t c) { return iokit::PropertyMap{{"usb-c-port-number", num(c)}}; };
    // The two ports name the connector by different keys, and both spellings have to lead to the
    // same number.
    std::vector<RegistryNode> pair{port_node(1, conn(1)), port_node(5, {{"UsbCPortNumber", num(1)}})};
    auto hub = build_hub("h", HubKind::RootHub, {}, ptrs(pair), {}, 0, "C", services());
    // Each port of the pair points at the other, by its full key.
    EXPECT_EQ(hub.ports[0].companion, (PortKey{"C", {5}}));
    EXPECT_EQ(hub.ports[1].companion, (PortKey{"C", {1}}));

    // Three numbered ports share connector 1 with one unnumbered node, which comes first and so
    // would be the first match if it counted.
    std::vector<RegistryNode> three{node(NodeKind::Port, conn(1)), port_node(7, conn(1)), port_node(8, conn(1)),
                                    port_node(9, conn(1)), port_node(4, conn(2))};
    auto h3 = build_hub("h", HubKind::Usb20Hub, {}, ptrs(three), {3}, 1, "C", services());
    // Sorted by number the ports are 4, 7, 8 and 9, which is the order of the indexes below.
    ASSERT_EQ(h3.ports.size(), 4u);
    EXPECT_EQ(h3.ports[0].companion, std::nullopt);            // port 4: alone on connector 2
    EXPECT_EQ(h3.ports[1].companion, (PortKey{"C", {3, 8}}));  // A → B (the unnumbered node is passed over)
    EXPECT_EQ(h3.ports[2].companion, (PortKey{"C", {3, 7}}));  // B → A
    // With three on one connector the relation is not mutual: 9 names 7, but 7 names 8.
    EXPECT_EQ(h3.ports[3].companion, (PortKey{"C", {3, 7}}));  // C → A
}

// ---- devices ---------------------------------------------------------------

TEST(Devices, SpeedRule) {
    struct Case {
        std::optional<std::int64_t> code;
        std::optional<std::int64_t> link;
        Speed speed;
    };
    // A speed code decides on its own if present: 0 gives Unknown even beside a link speed of 480
    // Mbit/s. The link speed only refines code 4, where 10 Gbit/s means two lanes of Gen 1.
    // Without a code, the same 10 Gbit/s is read as Gen 2 on one lane. A rate not in the list
    // stays Unknown.
    const Case cases[] = {
        {1, std::nullopt, Speed::FullSpeed},
        {2, std::nullopt, Speed::LowSpeed},
        {3, std::nullopt, Speed::HighSpeed},
        {4, std::nullopt, Speed::SuperSpeedGen1},
        {4, 10'000'000'000, Speed::SuperSpeedGen1x2},
        {5, std::nullopt, Speed::SuperSpeedPlusGen2x1},
        {6, std::nullopt, Speed::SuperSpeedPlusGen2x2},
        {0, 480'000'000, Speed::Unknown},
        {9, std::nullopt, Speed::Unknown},
        {std::nullopt, 1'500'000, Speed::LowSpeed},
        {std::nullopt, 12'000'000, Speed::FullSpeed},
        {std::nullopt, 480'000'000, Speed::HighSpeed},
        {std::nullopt, 5'000'000'000, Speed::SuperSpeedGen1},
        {std::nullopt, 10'000'000'000, Speed::SuperSpeedPlusGen2x1},
        {std::nullopt, 20'000'000'000, Speed::SuperSpeedPlusGen2x2},
        {std::nullopt, 1'000, Speed::Unknown},
        {std::nullopt, std::nullopt, Speed::Unknown},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        iokit::PropertyMap p;
        // A key is added only when the case has a value, since a missing key and a key of 0 lead
        // to different results.
        if (cases[i].code) p.emplace("USBSpeed", num(*cases[i].code));
        if (cases[i].link) p.emplace("UsbLinkSpeed", num(*cases[i].link));
        EXPECT_EQ(device_speed(p), cases[i].speed) << "case " << i;
    }
}

// The descriptor states the current in units that depend on the speed: 8 mA from SuperSpeed on and
// 2 mA below, so 112 is 896 mA or 224 mA.
TEST(Devices, DeclaredCurrentAndPowerFlags) {
    const auto declared = [](const iokit::PropertyMap& p) { return device_power(p).declared_max_ma; };
    EXPECT_EQ(declared({{"USBSpeed", num(4)}, {"kalvera.bMaxPower", num(112)}}),
              Qualified<std::uint32_t>::with_note(896, DataQuality::Reported, DataSource::ConfigDescriptor,
                                                  "declared_not_measured"));
    EXPECT_EQ(declared({{"USBSpeed", num(3)}, {"kalvera.bMaxPower", num(112)}}).value, 224u);
    // Without a speed code the unit follows from the link speed.
    EXPECT_EQ(declared({{"UsbLinkSpeed", num(10'000'000'000)}, {"kalvera.bMaxPower", num(112)}}).value, 896u);
    EXPECT_EQ(declared({{"UsbLinkSpeed", num(480'000'000)}, {"kalvera.bMaxPower", num(112)}}).value, 224u);
    // An allocation in the registry goes before the descriptor value and is taken as mA, without a
    // unit factor. The source changes with it.
    EXPECT_EQ(declared({{"USBSpeed", num(4)}, {"kalvera.bMaxPower", num(112)}, {"UsbPowerSinkAllocation", num(1500)}}),
              Qualified<std::uint32_t>::with_note(1500, DataQuality::Reported, DataSource::IoRegistryUsb,
                                                  "declared_not_measured"));
    // This allocation needs 33 bits and is ignored. The descriptor value is used instead, and as
    // the speed is unknown the unit is 2 mA: 50 × 2 = 100.
    EXPECT_EQ(declared({{"UsbPowerSinkAllocation", num(0x1'0000'0000)}, {"kalvera.bMaxPower", num(50)}}).value, 100u);
    EXPECT_EQ(declared({}), Qualified<std::uint32_t>::unavailable(DataSource::IoRegistryUsb, "not_read_on_macos"));

    // Bit 6 is set in 0xC0 and clear in 0x80; both flags come from that one bit and are each
    // other's opposite.
    const auto self = device_power({{"kalvera.bmAttributes", num(0xC0)}});
    EXPECT_EQ(self.is_bus_powered, Qualified<bool>::of(false, DataQuality::Reported, DataSource::ConfigDescriptor));
    EXPECT_EQ(self.is_self_powered, Qualified<bool>::of(true, DataQuality::Reported, DataSource::ConfigDescriptor));
    const auto bus = device_power({{"kalvera.bmAttributes", num(0x80)}});
    EXPECT_EQ(bus.is_bus_powered.value, true);
    EXPECT_EQ(bus.is_self_powered.value, false);
    // With no properties the fields are marked unavailable with a note, so that "not read" cannot
    // be taken for false or 0.
    const auto none = device_power({});
    EXPECT_EQ(none.is_bus_powered, Qualified<bool>::unavailable(DataSource::ConfigDescriptor, "not_read_on_macos"));
    EXPECT_EQ(none.d_state.note, "not_read_on_macos");
    EXPECT_EQ(none.system_charge_rate_mw.source, DataSource::IoRegistryBattery);
    EXPECT_FALSE(none.pd_capability);
}

TEST(Devices, FieldsFromProperties) {
    // One device with good, oversized, blank and wrongly typed values together, to show that a bad
    // property affects its own field and not the record.
    auto n =
        node(NodeKind::Device,
             {{"idVendor", bytes({0x81, 0x07})},
              {"idProduct", num(0x5581)},
              {"bcdUSB", num(0x0320)},
              {"bcdDevice", num(0x1'0000)},
              {"bDeviceClass", num(0)},
              {"bMaxPacketSize0", num(9)},
              {"iSerialNumber", num(3)},
              {"bNumConfigurations", num(1)},
              {"locationID", num(0x14600000)},
              {"kUSBSerialNumberString", str("  4C53  ")},
              {"kUSBVendorString", str(" ")},
              {"kUSBProductString", str("Stick")},
              {"kUSBContainerID", num(5)},
              {"kUSBAddress", num(300)},
              {"kUSBCurrentConfiguration", num(1)},
              {"UsbTunnel", PropValue{PropValue::Bool{true}}},
              {"USBSpeed", num(4)}},
             {node(NodeKind::Interface,
                   {{"bInterfaceClass", num(8)}, {"bInterfaceSubClass", num(6)}, {"bInterfaceProtocol", num(0x50)}}),
              node(NodeKind::Interface, {{"bInterfaceClass", num(3)}, {"bInterfaceSubClass", num(0)}}),
              node(NodeKind::Interface,
                   {{"bInterfaceClass", num(3)}, {"bInterfaceSubClass", num(0)}, {"bInterfaceProtocol", num(256)}})});
    const PortKey key{"C", {6}};
    const auto d = build_device(n, key, 0, "C", services());
    EXPECT_EQ(d.vid, 0x0781);  // data bytes read little-endian
    EXPECT_EQ(d.pid, 0x5581);
    EXPECT_EQ(d.bcd_usb, 0x0320);
    EXPECT_EQ(d.bcd_device, 0);  // does not fit 16 bits
    // The 18 bytes are put together from the single properties: length 18, type 1, then two-byte
    // fields with the low byte first, so 0x0320 becomes 20 03. The refused device release shows up
    // as two zeros, and the last two bytes are serial index 3 and one configuration.
    EXPECT_EQ(d.descriptor.raw,
              (std::vector<std::uint8_t>{18, 1, 0x20, 0x03, 0, 0, 0, 9, 0x81, 0x07, 0x81, 0x55, 0, 0, 0, 0, 3, 1}));
    EXPECT_EQ(d.instance_id, "IOUSB:14600000:0781:5581");
    EXPECT_EQ(d.serial_number, "  4C53  ");  // kept as stored
    EXPECT_EQ(d.identity_confidence, IdentityConfidence::Serial);
    // The stored string is a single blank, which counts as no text.
    EXPECT_EQ(d.manufacturer, std::nullopt);
    EXPECT_EQ(d.product, "Stick");
    // The container id is stored as a number here, and only text is accepted.
    EXPECT_EQ(d.container_id, std::nullopt);
    // Looked up from the vendor number, so it is there although the device's own vendor string is
    // blank.
    EXPECT_EQ(d.vendor_name, "SanDisk Corp.");
    EXPECT_EQ(d.speed, Speed::SuperSpeedGen1);
    // Nothing here tells of a higher capability, so the current speed is repeated.
    EXPECT_EQ(d.capable_speed, d.speed);
    EXPECT_TRUE(d.usb4_tunneled);
    // 300 does not fit the address byte and becomes 0 instead of being cut to 44.
    EXPECT_EQ(d.device_address, 0);
    EXPECT_EQ(d.current_configuration_value, 1);
    EXPECT_EQ(d.category, DeviceCategory::Storage);  // the interface lacking a protocol byte is skipped
    // The third interface has protocol 256, which does not fit a byte, so it does not make the
    // device composite either.
    EXPECT_FALSE(d.is_composite);
    EXPECT_FALSE(d.problem_code);
    EXPECT_TRUE(d.configurations.empty());
    EXPECT_FALSE(d.bos);
    EXPECT_FALSE(d.is_hub);
    EXPECT_FALSE(d.child_hub);
}

TEST(Devices, BlankSerialGivesAPortBoundIdentity) {
    // The middle character is a no-break space, so trimming has to know more than the ASCII
    // blanks.
    auto n = node(NodeKind::Device, {{"kUSBSerialNumberString", str(" \u00a0 ")}});
    const auto d = build_device(n, {"C", {1}}, 0, "C", services());
    EXPECT_FALSE(d.serial_number);
    EXPECT_EQ(d.identity_confidence, IdentityConfidence::PortBound);
    // Without a serial number the port key goes into the id, so the same device on another port
    // counts as a different one. Vendor and product are 0 because the node has neither.
    EXPECT_EQ(d.stable_id, services().stable_device_id(0, 0, std::nullopt, {"C", {1}}).first);
}

// A device whose properties cannot be read must still appear in the tree, with zeros in its id and
// its speed unknown.
TEST(Devices, UnreadablePropertiesStillGiveARecord) {
    const auto d = build_device(node(NodeKind::Device), {"C", {1}}, 0, "C", services());
    EXPECT_EQ(d.instance_id, "IOUSB:00000000:0000:0000");
    // Length and type are constants of the descriptor, so they are set even when each property is
    // missing.
    EXPECT_EQ(d.descriptor.raw, (std::vector<std::uint8_t>{18, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.power.declared_max_ma.quality, DataQuality::Unavailable);
    EXPECT_EQ(d.speed, Speed::Unknown);
}

// The audio and HID interfaces would otherwise decide the category or make the device composite.
// The device class 9 is checked ahead of them.
TEST(Devices, HubDeviceIsAHubWhateverItsInterfaces) {
    auto n = hub_device(3);
    n.children.push_back(
        node(NodeKind::Interface,
             {{"bInterfaceClass", num(1)}, {"bInterfaceSubClass", num(1)}, {"bInterfaceProtocol", num(0)}}));
    n.children.push_back(
        node(NodeKind::Interface,
             {{"bInterfaceClass", num(3)}, {"bInterfaceSubClass", num(1)}, {"bInterfaceProtocol", num(1)}}));
    const auto d = build_device(n, {"C", {1}}, 0, "C", services());
    EXPECT_TRUE(d.is_hub);
    EXPECT_EQ(d.category, DeviceCategory::Hub);
    EXPECT_FALSE(d.is_composite);
}

// ---- instance ids ----------------------------------------------------------

TEST(InstanceIds, TextForms) {
    // Location has eight hex digits, vendor and product four each, in lower case and padded with
    // zeros; the values are never shortened.
    EXPECT_EQ(device_instance_id(0x00100000, 0x05ac, 0x003c), "IOUSB:00100000:05ac:003c");
    EXPECT_EQ(device_instance_id(0xFFFFFFFF, 0xFFFF, 0), "IOUSB:ffffffff:ffff:0000");
    EXPECT_EQ(root_hub_instance_id(0x14000000), "IOUSB:14000000:roothub");
    EXPECT_EQ(controller_fallback_id(0x1), "IOUSB:controller:00000001");
}

// The reader is more lenient than the writer: it takes a leading "+", extra zeros and upper-case
// digits. Compare parsed values, not texts, where an id may come from elsewhere.
TEST(InstanceIds, Parsing) {
    using Parsed = std::optional<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>>;
    const Parsed canonical{{0x14600000, 0x0781, 0x5581}};
    struct Case {
        const char* text;
        Parsed result;
    };
    // The limit is on the value, not on the number of digits: 000781 is fine, but 10000 exceeds 16
    // bits and 100000000 exceeds 32. There must be exactly three fields after the prefix, each
    // with at least one digit, so a lone "+" fails. Root hub and controller ids are not device ids
    // and give nothing.
    const Case cases[] = {
        {"IOUSB:14600000:0781:5581", canonical},
        {"IOUSB:14600000:0781:5581", canonical},
        {"IOUSB:14600000:0781:5581", canonical},
        {"IOUSB:+14600000:+781:5581", canonical},
        {"IOUSB:0014600000:000781:05581", canonical},
        {"IOUSB:14600000:0781:558A", Parsed{{0x14600000, 0x0781, 0x558a}}},
        {"iousb:14600000:0781:5581", std::nullopt},
        {"IOUSB:14600000:0781", std::nullopt},
        {"IOUSB:14600000:0781:5581:1", std::nullopt},
        {"IOUSB:14600000::5581", std::nullopt},
        {"IOUSB:-1:0781:5581", std::nullopt},
        {"IOUSB:14600000:10000:5581", std::nullopt},
        {"IOUSB:14600000:0781:1ffff", std::nullopt},
        {"IOUSB:100000000:0781:5581", std::nullopt},
        {"IOUSB:14600000:0781:55 81", std::nullopt},
        {"IOUSB:14600000:+:5581", std::nullopt},
        {"IOUSB:14000000:roothub", std::nullopt},
        {"IOUSB:controller:14000000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_device_instance_id(c.text), c.result) << c.text;
}

}  // namespace model_test_cases
}  // namespace
}  // namespace kalvera_macos::model
