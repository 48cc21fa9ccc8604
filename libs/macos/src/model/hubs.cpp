/*
 * Turns registry nodes of USB host controllers into the controller and hub model.
 * build_controllers picks and orders the controller nodes, build_controller fills one and hands
 * its port nodes to build_hub, which calls build_port for each and derives figures for the hub as
 * a whole. Readings that may be missing travel as Qualified values, so a reported one can be told
 * from a derived or unavailable one. hub_bus_powered works out the power flag of a hub from its
 * own node and its device node.
 */
#include "kalvera_macos/model/hubs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_macos/model/devices.hpp"
#include "kalvera_macos/model/instance_id.hpp"

namespace kalvera_macos::model {
namespace {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;

constexpr std::string_view kHubPowerUnknown = "hub_power_source_unknown";

}  // namespace

std::vector<UsbController> build_controllers(std::span<const capture::RegistryNode> nodes,
                                             const DeviceModelServices& services) {
    std::vector<const capture::RegistryNode*> controllers;
    for (const auto& n : nodes)
        if (n.kind == NodeKind::Controller) controllers.push_back(&n);
    // A missing locationID compares below every number, so such controllers come first; the stable
    // sort keeps equal ones in input order.
    std::stable_sort(controllers.begin(), controllers.end(), [](const auto* a, const auto* b) {
        return a->unsigned_value("locationID") < b->unsigned_value("locationID");
    });
    std::vector<UsbController> out;
    out.reserve(controllers.size());
    for (const auto* n : controllers) out.push_back(build_controller(*n, services));
    return out;
}

UsbController build_controller(const capture::RegistryNode& node, const DeviceModelServices& services) {
    const auto loc = static_cast<std::uint32_t>(node.narrow("locationID", 32).value_or(0));
    UsbController c;
    // Has to be set before build_hub runs below, since every port of the root hub is built with
    // this id.
    c.controller_id = node.registry_path ? *node.registry_path : controller_fallback_id(loc);

    // The top byte of the location is the bus number: 0x14200000 gives 0x14, shown as "USB bus
    // 20".
    const unsigned bus = loc >> 24;
    std::optional<std::string> revision;
    if (auto it = node.properties.find("UsbHostControllerProtocolRevision"); it != node.properties.end()) {
        // A value that is no string, or only white space, counts as absent, so the name never ends
        // in an empty "(USB )".
        const auto* s = it->second.as_string();
        if (s && !kalvera_i18n::text::trim_white_space(*s).empty()) revision = *s;
    }
    const bool en = kalvera_i18n::is_english();
    c.name = revision ? fmt::format("{} {} (USB {})", en ? "USB bus" : "USB-Bus", bus, *revision)
                      : fmt::format("{} {}", en ? "USB bus" : "USB-Bus", bus);

    const auto ports = node.children_with(NodeKind::Port);
    // The root hub starts the tree with an empty parent chain at tier 0. That it is not bus
    // powered follows from its kind and is not read from a property, hence Derived.
    c.root_hub = build_hub(root_hub_instance_id(loc), HubKind::RootHub,
                           Qualified<bool>::of(false, DataQuality::Derived, DataSource::IoRegistryUsb), ports, {}, 0,
                           c.controller_id, services);
    c.service = node.class_name;
    c.pci_vendor_id.reset();
    c.pci_device_id.reset();
    c.pci_revision.reset();
    std::string upper = node.class_name;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c.is_xhci = upper.find("XHCI") != std::string::npos;
    return c;
}

UsbHub build_hub(std::string instance_id, HubKind kind, Qualified<bool> is_bus_powered,
                 std::span<const capture::RegistryNode* const> port_nodes,
                 const std::vector<std::uint8_t>& parent_chain, unsigned tier, const std::string& controller_id,
                 const DeviceModelServices& services) {
    UsbHub hub;
    hub.ports.reserve(port_nodes.size());
    for (const auto* node : port_nodes) {
        // build_port also gets all sibling nodes. A node it returns nothing for is left out of the
        // hub.
        if (auto port = build_port(*node, port_nodes, parent_chain, tier, controller_id, services))
            hub.ports.push_back(std::move(*port));
    }
    std::stable_sort(hub.ports.begin(), hub.ports.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
    // Relies on the ascending sort above. It is the highest number, not the count: ports 1, 2 and
    // 5 give 5.
    hub.highest_port_number = hub.ports.empty() ? 0 : hub.ports.back().number;

    std::optional<std::uint64_t> budget;
    // The budget is the smallest limit over all port nodes, even those that became no port: 900
    // and 500 give 500. One node without a limit makes it unavailable, as does an empty list, so
    // budget holds a value whenever `all` is true.
    bool all = !port_nodes.empty();
    for (const auto* node : port_nodes) {
        auto v = node->narrow("kUSBWakePortCurrentLimit", 32);
        if (!v) {
            all = false;
            break;
        }
        budget = budget ? std::min(*budget, *v) : *v;
    }
    hub.per_port_budget_ma = all ? Qualified<std::uint32_t>::of(static_cast<std::uint32_t>(*budget),
                                                                DataQuality::Reported, DataSource::IoRegistryUsb)
                                 : Qualified<std::uint32_t>::unavailable(DataSource::IoRegistryUsb, kHubPowerUnknown);
    hub.is_multi_tt.reset();
    hub.instance_id = std::move(instance_id);
    hub.kind = kind;
    hub.is_bus_powered = std::move(is_bus_powered);
    return hub;
}

Qualified<bool> hub_bus_powered(const capture::RegistryNode& hub_node, const capture::RegistryNode& device_node) {
    auto supply = hub_node.unsigned_value("kUSBHubPowerSupplyType");
    // The device node is asked only when the hub node has no value at all; a hub value other than
    // 1 or 2 goes on to the descriptor.
    if (!supply) supply = device_node.unsigned_value("kUSBHubPowerSupplyType");
    if (supply == 1u) return Qualified<bool>::of(false, DataQuality::Reported, DataSource::IoRegistryUsb);
    if (supply == 2u) return Qualified<bool>::of(true, DataQuality::Reported, DataSource::IoRegistryUsb);
    // Bit 6 of bmAttributes means self-powered, so 0xE0 gives false and 0x80 gives true. A value
    // beyond one byte is ignored.
    if (auto attributes = device_node.unsigned_value("kalvera.bmAttributes"); attributes && *attributes < 256)
        return Qualified<bool>::of((*attributes & 0x40) == 0, DataQuality::Reported, DataSource::ConfigDescriptor);
    return Qualified<bool>::unavailable(DataSource::IoRegistryUsb, kHubPowerUnknown);
}

}  // namespace kalvera_macos::model
