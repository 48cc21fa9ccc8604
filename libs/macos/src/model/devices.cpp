/*
 * Turns captured registry nodes into the port and device model. build_port numbers a port, derives
 * its status and hands an attached device node to build_device, which fills in identity, speed and
 * power and passes the ports of a hub on to build_hub one tier deeper. The chain of port numbers
 * grows by one at each port and is what keys ports and devices by position. Values the registry
 * does not supply become none, a default or an explicit unavailable marker with a note.
 */
#include "kalvera_macos/model/devices.hpp"

#include "detail/log.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_macos/model/hubs.hpp"
#include "kalvera_macos/model/instance_id.hpp"

namespace kalvera_macos::model {
namespace {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;
using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::device::DeviceCategory;
using kalvera_platform::types::power::DState;

constexpr detail::logging::Logger kLog{"kalvera_macos::model"};
constexpr std::string_view kNotRead = "not_read_on_macos";
constexpr std::string_view kDeclared = "declared_not_measured";

// A text property that is not blank, kept as stored.
std::optional<std::string> text_property(const iokit::PropertyMap& props, std::string_view key) {
    auto it = props.find(key);
    if (it == props.end()) return std::nullopt;
    const auto* s = it->second.as_string();
    // Trimming only decides whether the text is blank; the caller receives it with its white space
    // intact.
    if (!s || kalvera_i18n::text::trim_white_space(*s).empty()) return std::nullopt;
    return *s;
}

// Sets decided when the key holds a value below 256, even if that value is zero. Zero thus means a
// definite "no number", while a missing or too large value leaves the question open for the next
// key.
std::optional<std::uint8_t> number_from(const iokit::PropertyMap& props, std::string_view key, bool& decided) {
    auto v = capture::unsigned_value(props, key);
    if (!v || *v >= 256) return std::nullopt;
    decided = true;
    if (*v == 0) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

std::optional<std::uint8_t> byte_value(const iokit::PropertyMap& props, std::string_view key) {
    auto v = capture::unsigned_value(props, key);
    if (!v || *v > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

}  // namespace

// Tries the two port keys in order and falls back to the location id if neither decides. A key
// that says zero ends the search with none.
std::optional<std::uint8_t> port_number(const iokit::PropertyMap& props, unsigned tier) {
    for (std::string_view key : {"port", "usb-port-number"}) {
        bool decided = false;
        auto n = number_from(props, key, decided);
        if (decided) return n;
    }
    auto loc = capture::narrow(props, "locationID", 32);
    if (!loc || tier > 5) return std::nullopt;
    // The location id holds one hex digit per tier, starting below the top two. For 0x14230000,
    // tier 0 shifts by 20 and gives 2, and tier 1 shifts by 16 and gives 3. Tier 5 uses the last
    // digit, so deeper tiers are refused above.
    const auto group = static_cast<std::uint8_t>((*loc >> (20 - 4 * tier)) & 0xF);
    if (group == 0) return std::nullopt;
    return group;
}

// Ports that share this value belong to the same physical connector; build_port uses it to find
// companions.
std::optional<std::uint64_t> usb_c_connector(const iokit::PropertyMap& props) {
    if (auto v = capture::unsigned_value(props, "usb-c-port-number")) return v;
    return capture::unsigned_value(props, "UsbCPortNumber");
}

DeviceDescriptorInfo device_descriptor_info(const RegistryNode& node) {
    return capture::descriptor_info_from(node.properties);
}

// The speed code takes precedence over the link speed, and an unknown code gives Unknown without
// trying the link speed.
Speed device_speed(const iokit::PropertyMap& props) {
    const auto link = capture::unsigned_value(props, "UsbLinkSpeed");
    if (auto code = capture::unsigned_value(props, "USBSpeed")) {
        switch (*code) {
            case 1:
                return Speed::FullSpeed;
            case 2:
                return Speed::LowSpeed;
            case 3:
                return Speed::HighSpeed;
            case 4:
                // Code 4 covers two link types, and only the link speed separates them. Without a
                // code, the same 10 Gbit/s is taken as Gen2x1 further down.
                return link == 10'000'000'000ULL ? Speed::SuperSpeedGen1x2 : Speed::SuperSpeedGen1;
            case 5:
                return Speed::SuperSpeedPlusGen2x1;
            case 6:
                return Speed::SuperSpeedPlusGen2x2;
            default:
                return Speed::Unknown;
        }
    }
    if (!link) return Speed::Unknown;
    switch (*link) {
        case 1'500'000ULL:
            return Speed::LowSpeed;
        case 12'000'000ULL:
            return Speed::FullSpeed;
        case 480'000'000ULL:
            return Speed::HighSpeed;
        case 5'000'000'000ULL:
            return Speed::SuperSpeedGen1;
        case 10'000'000'000ULL:
            return Speed::SuperSpeedPlusGen2x1;
        case 20'000'000'000ULL:
            return Speed::SuperSpeedPlusGen2x2;
        default:
            return Speed::Unknown;
    }
}

PowerInformation device_power(const iokit::PropertyMap& props) {
    PowerInformation p;
    // The unit of bMaxPower: 8 mA on SuperSpeed links, 2 mA otherwise.
    std::uint32_t unit = 2;
    // The link speed is consulted only when there is no speed code at all, as in device_speed.
    if (auto code = capture::unsigned_value(props, "USBSpeed")) {
        if (*code == 4 || *code == 5 || *code == 6) unit = 8;
    } else if (auto link = capture::unsigned_value(props, "UsbLinkSpeed")) {
        if (*link == 5'000'000'000ULL || *link == 10'000'000'000ULL || *link == 20'000'000'000ULL) unit = 8;
    }
    // The allocation is taken as milliamperes unchanged, whereas bMaxPower has to be scaled: 250
    // gives 500 mA at a unit of 2, and 112 gives 896 mA at a unit of 8.
    if (auto alloc = capture::narrow(props, "UsbPowerSinkAllocation", 32)) {
        p.declared_max_ma = Qualified<std::uint32_t>::with_note(
            static_cast<std::uint32_t>(*alloc), DataQuality::Reported, DataSource::IoRegistryUsb, kDeclared);
    } else if (auto max_power = byte_value(props, "kalvera.bMaxPower")) {
        p.declared_max_ma = Qualified<std::uint32_t>::with_note(*max_power * unit, DataQuality::Reported,
                                                                DataSource::ConfigDescriptor, kDeclared);
    } else {
        p.declared_max_ma = Qualified<std::uint32_t>::unavailable(DataSource::IoRegistryUsb, kNotRead);
    }
    if (auto attributes = byte_value(props, "kalvera.bmAttributes")) {
        // Bit 6 of bmAttributes marks a self-powered configuration in the USB standard. 0xE0 has
        // it set, 0x80 does not and so counts as bus powered.
        const bool self_powered = (*attributes & 0x40) != 0;
        p.is_bus_powered = Qualified<bool>::of(!self_powered, DataQuality::Reported, DataSource::ConfigDescriptor);
        p.is_self_powered = Qualified<bool>::of(self_powered, DataQuality::Reported, DataSource::ConfigDescriptor);
    } else {
        p.is_bus_powered = Qualified<bool>::unavailable(DataSource::ConfigDescriptor, kNotRead);
        p.is_self_powered = Qualified<bool>::unavailable(DataSource::ConfigDescriptor, kNotRead);
    }
    p.d_state = Qualified<DState>::unavailable(DataSource::IoRegistryUsb, kNotRead);
    p.pd_capability.reset();
    p.system_charge_rate_mw = Qualified<std::int32_t>::unavailable(DataSource::IoRegistryBattery, kNotRead);
    return p;
}

// The order matters in places: the ids and the serial number feed the stable id, and the speed and
// instance id must be set before the child hub is built. Each service may be empty, in which case
// its fields keep their defaults.
UsbDevice build_device(const RegistryNode& node, const PortKey& port_key, unsigned tier,
                       const std::string& controller_id, const DeviceModelServices& services) {
    const auto& props = node.properties;
    UsbDevice d;
    d.descriptor = device_descriptor_info(node);
    d.vid = d.descriptor.id_vendor;
    d.pid = d.descriptor.id_product;
    d.bcd_usb = d.descriptor.bcd_usb;
    d.bcd_device = d.descriptor.bcd_device;
    d.class_triple = {d.descriptor.b_device_class, d.descriptor.b_device_sub_class, d.descriptor.b_device_protocol};
    d.serial_number = text_property(props, "kUSBSerialNumberString");
    if (services.stable_device_id) {
        auto [id, confidence] = services.stable_device_id(d.vid, d.pid, d.serial_number, port_key);
        d.stable_id = std::move(id);
        d.identity_confidence = confidence;
    }
    // A missing location becomes 0, so the device still gets an instance id, but one that no
    // longer tells two equal devices apart.
    const auto loc = static_cast<std::uint32_t>(node.narrow("locationID", 32).value_or(0));
    d.instance_id = device_instance_id(loc, d.vid, d.pid);
    d.container_id = text_property(props, "kUSBContainerID");
    d.manufacturer = text_property(props, "kUSBVendorString");
    d.product = text_property(props, "kUSBProductString");
    if (services.usb_ids_vendor) d.vendor_name = services.usb_ids_vendor(d.vid);
    if (services.usb_ids_product) d.product_name = services.usb_ids_product(d.vid, d.pid);
    d.speed = device_speed(props);
    d.capable_speed = d.speed;
    if (auto it = props.find("UsbTunnel"); it != props.end()) {
        const auto* b = it->second.as_bool();
        // A value of another type counts as not tunneled.
        d.usb4_tunneled = b && *b;
    }
    d.is_hub = d.descriptor.b_device_class == 9;
    // Class 9 is the hub class, so the category is settled without asking the service or
    // collecting interfaces.
    if (d.is_hub) {
        d.category = DeviceCategory::Hub;
        d.is_composite = false;
    } else if (services.categorize) {
        std::vector<ClassTriple> interfaces;
        for (const auto* iface : node.children_with(NodeKind::Interface)) {
            auto c = byte_value(iface->properties, "bInterfaceClass");
            auto s = byte_value(iface->properties, "bInterfaceSubClass");
            auto p = byte_value(iface->properties, "bInterfaceProtocol");
            // An interface lacking one of its three numbers is left out, as a made-up zero could
            // change the category.
            if (c && s && p) interfaces.push_back({*c, *s, *p});
        }
        const auto result = services.categorize(d.class_triple, interfaces, {});
        d.category = result.primary;
        d.is_composite = result.is_composite;
    }
    d.device_address = byte_value(props, "kUSBAddress").value_or(0);
    d.current_configuration_value = byte_value(props, "kUSBCurrentConfiguration").value_or(0);
    d.problem_code.reset();
    d.power = device_power(props);

    // Limits the nesting: a hub at the last tier is still listed as a device, but without its
    // ports.
    if (d.is_hub && tier + 1 <= kMaxHubTier) {
        if (const auto* hub_node = node.first_child(NodeKind::Hub)) {
            // Depends on the order of the Speed values, with the SuperSpeed ones from Gen1
            // upwards.
            const auto kind = d.speed >= Speed::SuperSpeedGen1 ? HubKind::Usb30Hub : HubKind::Usb20Hub;
            const auto ports = hub_node->children_with(NodeKind::Port);
            d.child_hub = build_hub(*d.instance_id, kind, hub_bus_powered(*hub_node, node), ports, port_key.port_chain,
                                    tier + 1, controller_id, services);
        }
    }
    return d;
}

std::optional<UsbPort> build_port(const RegistryNode& node, std::span<const RegistryNode* const> all_ports,
                                  const std::vector<std::uint8_t>& parent_chain, unsigned tier,
                                  const std::string& controller_id, const DeviceModelServices& services) {
    const auto number = port_number(node.properties, tier);
    // Without a number no port key can be formed, so the port is dropped along with anything
    // attached to it.
    if (!number) {
        kLog.debug("Port ohne Nummer übersprungen", {{"port", node.entry_name}});
        return std::nullopt;
    }
    UsbPort port;
    port.number = *number;
    port.port_key.controller_id = controller_id;
    port.port_key.port_chain = parent_chain;
    port.port_key.port_chain.push_back(*number);

    const RegistryNode* device_node = node.first_child(NodeKind::Device);
    const auto s = node.unsigned_value("port-status");
    bool build = false;
    // The checks run by precedence. Overcurrent and reset win over an attached device node, so no
    // device is built in those states. The enumerating bits count only when no device node exists
    // yet.
    if (s && (*s & 0x4000) != 0) {
        port.status = ConnectionStatus::DeviceCausedOvercurrent;
    } else if (s && (*s & 0x0800) != 0) {
        port.status = ConnectionStatus::DeviceReset;
    } else if (device_node) {
        port.status = ConnectionStatus::DeviceConnected;
        build = true;
    } else if (s && (*s & 0x0700) != 0) {
        port.status = ConnectionStatus::DeviceEnumerating;
    } else {
        port.status = ConnectionStatus::NoDeviceConnected;
    }

    // The low four bits of the status are used only for values 0 to 5; otherwise both flags keep
    // their defaults. A status of 0x0105 without a device node means enumerating, and its 5 sets
    // is_type_c.
    if (s && (*s & 0xF) < 6) {
        const auto t = *s & 0xF;
        port.is_type_c = t == 5;
        port.is_user_connectable = t != 1 && t != 2;
    }

    if (auto connector = usb_c_connector(node.properties)) {
        for (const auto* other : all_ports) {
            // Compares addresses, so node must be the same object that all_ports points to, or the
            // port could become its own companion.
            if (other == &node || usb_c_connector(other->properties) != connector) continue;
            if (auto other_number = port_number(other->properties, tier)) {
                PortKey companion{controller_id, parent_chain};
                companion.port_chain.push_back(*other_number);
                port.companion = std::move(companion);
                // The first port on the same connector that has a number wins; one without a
                // number is passed over and the search goes on.
                break;
            }
        }
    }

    // Comes after the port key is complete, since the device's stable id and the chain of its
    // child ports are built from it.
    if (build) port.device = build_device(*device_node, port.port_key, tier, controller_id, services);
    return port;
}

}  // namespace kalvera_macos::model
