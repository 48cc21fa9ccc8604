// Registry capture: which entries become nodes, of which kind, with which
// properties, down to which depth.

#include "kalvera_macos/capture/capture.hpp"

#include <gtest/gtest.h>

#include "kalvera_macos/usb_access/fixture_device_access.hpp"
#include "test_support.hpp"

namespace kalvera_macos::capture {
namespace {
namespace capture_test_cases {

using testing::load_text;

// Turns a failed capture into a recorded test failure and an empty list. EXPECT is used because
// ASSERT cannot return from a function that has a result.
std::vector<RegistryNode> capture_all(registry::FixtureRegistry& reg) {
    auto usb = usb_access::make_fixture_device_access();
    auto nodes = capture_controllers(reg, *usb);
    EXPECT_TRUE(nodes);
    return nodes ? std::move(*nodes) : std::vector<RegistryNode>{};
}

// One tree covers the selection rules at once. Under the controller only the port is kept, not the
// device placed directly there; under the device only the interface is kept, not the driver entry;
// and nothing is kept below the interface.
TEST(Capture, KeepsTheExpectedKindsAndKeys) {
    auto reg = load_text(R"({"children": [{"class": "AppleUSBXHCIPCI", "name": "XHC1", "path": "IOService:/XHC1",
      "props": {"locationID": 335544320, "IOClass": "x", "port-status": 1},
      "children": [
        {"class": "AppleUSB20XHCIPort", "name": "HS01", "props": {"port": {"data": "01000000"}},
         "children": [{"class": "IOUSBHostDevice", "name": "Dev",
           "props": {"idVendor": 1, "sessionID": 7, "kalvera.bMaxPower": 99, "kUSBProductString": "P",
                     "big": {"data": "000102030405060708090a0b0c0d0e0f10"}},
           "usb": {"device": "12010002000000400100010000010000000001",
                   "configurations": ["09021200010100c0320904000000080650000000"]},
           "children": [{"class": "IOUSBHostInterface", "name": "IF", "props": {"bInterfaceClass": 8},
                         "children": [{"class": "IOUSBHostInterface", "name": "deeper"}]},
                        {"class": "AppleUSBHostCompositeDevice", "name": "driver"}]}]},
        {"class": "IOUSBHostDevice", "name": "not-a-port"}]}]})");
    const auto nodes = capture_all(*reg);
    ASSERT_EQ(nodes.size(), 1u);
    const auto& c = nodes[0];
    EXPECT_EQ(c.kind, NodeKind::Controller);
    EXPECT_EQ(c.class_name, "AppleUSBXHCIPCI");
    EXPECT_EQ(c.entry_name, "XHC1");
    EXPECT_EQ(c.registry_path, "IOService:/XHC1");
    EXPECT_EQ(c.properties.size(), 2u);  // locationID and port-status; IOClass is not a capture key
    ASSERT_EQ(c.children.size(), 1u);
    const auto& port = c.children[0];
    EXPECT_EQ(port.kind, NodeKind::Port);
    // The fixture gives a path only to the controller, so the port must report that it has none.
    EXPECT_FALSE(port.registry_path);
    ASSERT_EQ(port.children.size(), 1u);
    const auto& dev = port.children[0];
    EXPECT_EQ(dev.kind, NodeKind::Device);
    EXPECT_FALSE(dev.properties.contains("sessionID"));
    EXPECT_FALSE(dev.properties.contains("big"));
    // The fixture's configuration begins 09 02 12 00 01 01 00 c0 32, and bytes 7 and 8 are the two
    // values expected here and on the next line. 0x32 is 50, so it cannot be confused with the 99
    // in the registry properties.
    EXPECT_EQ(*dev.properties.at("kalvera.bmAttributes").as_int(), 0xC0);
    EXPECT_EQ(*dev.properties.at("kalvera.bMaxPower").as_int(), 0x32);  // replaces the registry's own value
    ASSERT_EQ(dev.children.size(), 1u);
    EXPECT_EQ(dev.children[0].kind, NodeKind::Interface);
    EXPECT_TRUE(dev.children[0].children.empty());
}

// Three ways to lack a usable configuration: no usb block at all, a copy of only two bytes, and a
// complete 9-byte header whose read fails. The last one would yield both keys if the fault were
// ignored.
TEST(Capture, DeviceWithoutReadableConfigurationHasNoSyntheticKeys) {
    auto reg = load_text(R"({"children": [{"class": "AppleUSBXHCI", "children": [{"class": "AppleUSB20XHCIPort",
        "children": [
          {"class": "IOUSBHostDevice", "name": "no-usb", "props": {"idVendor": 5}},
          {"class": "IOUSBHostDevice", "name": "short", "usb": {"configurations": ["0902"]}},
          {"class": "IOUSBHostDevice", "name": "failing", "usb": {"configurations": ["09021200010100c032"],
                                                              "faults": {"configurations": {"0": 1}}}}]}]}]})");
    const auto nodes = capture_all(*reg);
    const auto& devices = nodes.at(0).children.at(0).children;
    ASSERT_EQ(devices.size(), 3u);
    for (const auto& d : devices) {
        EXPECT_FALSE(d.properties.contains("kalvera.bmAttributes")) << d.entry_name;
        EXPECT_FALSE(d.properties.contains("kalvera.bMaxPower")) << d.entry_name;
    }
    // The missing power values must not cost the device its ordinary properties.
    EXPECT_EQ(*devices[0].properties.at("idVendor").as_int(), 5);
}

// An empty match is a successful capture without nodes, while a failed match is an error. The two
// must stay distinguishable for the caller.
TEST(Capture, NoControllersAndMatchingFailure) {
    auto reg = load_text(R"({"children": [{"class": "IOUSBHostDevice"}]})");
    EXPECT_TRUE(capture_all(*reg).empty());
    auto usb = usb_access::make_fixture_device_access();
    reg->fail_matching("AppleUSBHostController", registry::kReturnNotResponding);
    EXPECT_EQ(capture_controllers(*reg, *usb).error(),
              error::MacError::io_kit("IOServiceGetMatchingServices", registry::kReturnNotResponding));
}

// Controller, port, device, hub, port, … : hub k sits at depth 3k, its ports at 3k + 1.
std::string hub_chain(int hubs) {
    std::string leaf = R"({"class": "IOUSBHostDevice", "name": "leaf"})";
    std::string below = leaf;
    // Builds the text from the inside out, starting with the last hub, so hub 1 ends up outermost.
    // Doubled braces are literal JSON braces for fmt; {0} is the hub number and {1} is everything
    // below it.
    for (int k = hubs; k >= 1; --k) {
        below = fmt::format(R"({{"class": "IOUSBHostDevice", "name": "hubdev{0}", "children": [
            {{"class": "AppleUSB20Hub", "name": "hub{0}", "children": [
              {{"class": "AppleUSB20HubPort", "name": "port{0}", "children": [{1}]}}]}}]}})",
                            k, below);
    }
    return fmt::format(R"({{"children": [{{"class": "AppleUSBXHCI", "children": [
        {{"class": "AppleUSB20XHCIPort", "name": "root-port", "children": [{}]}}]}}]}})",
                       below);
}

// The controller is depth 0, the root port 1, the first hub device 2 and the first hub 3. The
// ninth hub is therefore at 27 and its port at 28. An entry at 27 still gets its children, one at
// 28 does not, so the leaf device at 29 is missing.
TEST(Capture, StopsBelowDepth27) {
    auto reg = load_text(hub_chain(9));
    const auto nodes = capture_all(*reg);
    const RegistryNode* n = &nodes.at(0);
    unsigned depth = 0;
    // Each node in this chain has at most one child, so following the first one reaches the
    // deepest node captured.
    while (!n->children.empty()) {
        n = &n->children.front();
        ++depth;
    }
    EXPECT_EQ(depth, 28u);  // the ports of the ninth hub
    EXPECT_EQ(n->kind, NodeKind::Port);
    EXPECT_EQ(n->entry_name, "port9");
}

// Only non-negative integers and byte data count as numbers. Text and booleans do not, even when
// the text looks like a number, and an absent key gives the same empty result.
TEST(PropertyReadings, UnsignedValueAndNarrowing) {
    iokit::PropertyMap p;
    p.emplace("neg", iokit::PropValue{iokit::PropValue::Int{-1}});
    p.emplace("int", iokit::PropValue{iokit::PropValue::Int{0x1'0000'0000}});
    p.emplace("d2", iokit::PropValue{iokit::PropValue::Data{{0x34, 0x12}}});
    p.emplace("d9", iokit::PropValue{iokit::PropValue::Data{std::vector<std::uint8_t>(9, 1)}});
    p.emplace("d0", iokit::PropValue{iokit::PropValue::Data{{}}});
    p.emplace("txt", iokit::PropValue{iokit::PropValue::String{"5"}});
    p.emplace("b", iokit::PropValue{iokit::PropValue::Bool{true}});
    EXPECT_EQ(unsigned_value(p, "neg"), std::nullopt);
    EXPECT_EQ(unsigned_value(p, "int"), 0x1'0000'0000u);
    // The value needs 33 bits. narrow() refuses a value that does not fit instead of cutting it,
    // which would give 0 here.
    EXPECT_EQ(narrow(p, "int", 32), std::nullopt);
    EXPECT_EQ(narrow(p, "int", 64), 0x1'0000'0000u);
    // Bytes 34 12 are read with the lowest byte first.
    EXPECT_EQ(unsigned_value(p, "d2"), 0x1234u);
    EXPECT_EQ(narrow(p, "d2", 8), std::nullopt);
    // Nine bytes are more than a 64-bit value can hold, and zero bytes hold no value; both are
    // refused.
    EXPECT_EQ(unsigned_value(p, "d9"), std::nullopt);
    EXPECT_EQ(unsigned_value(p, "d0"), std::nullopt);
    EXPECT_EQ(unsigned_value(p, "txt"), std::nullopt);
    EXPECT_EQ(unsigned_value(p, "b"), std::nullopt);
    EXPECT_EQ(unsigned_value(p, "absent"), std::nullopt);
}

}  // namespace capture_test_cases
}  // namespace
}  // namespace kalvera_macos::capture
