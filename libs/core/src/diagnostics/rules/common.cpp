/*
 * Shared helpers for the rules: they flatten a bus snapshot into lists of ports, turn ports,
 * devices and speeds into display text, and build finished drafts for rules that look for one
 * connection status. The lists hold raw pointers into the snapshot, which must therefore outlive
 * them. from_status() combines the helpers, walking ports() and labelling what it finds.
 */
#include "kalvera_core/diagnostics/rules/common.hpp"

#include "kalvera_platform/json/enum_words.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::device::UsbDevice;

std::vector<HubPort> ports(const kalvera_platform::types::topology::BusSnapshot& snapshot) {
    std::vector<HubPort> out;
    for (const auto* hub : snapshot.hubs()) {
        for (const auto& port : hub->ports) out.push_back({hub, &port});
    }
    return out;
}

// Ports without a device are left out, so callers can use the device pointer without a null check.
std::vector<OccupiedPort> occupied(const kalvera_platform::types::topology::BusSnapshot& snapshot) {
    std::vector<OccupiedPort> out;
    for (const auto* hub : snapshot.hubs()) {
        for (const auto& port : hub->ports) {
            if (port.device) out.push_back({hub, &port, port.device.get()});
        }
    }
    return out;
}

std::string port_label(const kalvera_platform::types::identity::PortKey& key) {
    return "Port " + key.port_chain_dotted();
}

// Prefers product_name, then product, then the ids padded to four hex digits: vid 0x1a2b and pid
// 0x3c give "VID_1A2B&PID_003C".
std::string device_label(const UsbDevice& device) {
    if (device.product_name) return *device.product_name;
    if (device.product) return *device.product;
    return fmt::format("VID_{:04X}&PID_{:04X}", device.vid, device.pid);
}

std::string_view speed_label(Speed speed) {
    switch (speed) {
        case Speed::Unknown:
            return kalvera_i18n::pick("unbekannt", "unknown");
        case Speed::LowSpeed:
            // Needs two texts because German writes the decimal sign as a comma; the whole-number
            // speeds read the same in both languages.
            return kalvera_i18n::pick("Low-Speed (1,5 Mbit/s)", "Low-Speed (1.5 Mbit/s)");
        case Speed::FullSpeed:
            return "Full-Speed (12 Mbit/s)";
        case Speed::HighSpeed:
            return "High-Speed (480 Mbit/s)";
        case Speed::SuperSpeedGen1:
            return "SuperSpeed (5 Gbit/s)";
        case Speed::SuperSpeedGen1x2:
            return "SuperSpeed Gen 1x2 (10 Gbit/s)";
        case Speed::SuperSpeedPlusGen2x1:
            return "SuperSpeed+ Gen 2x1 (10 Gbit/s)";
        case Speed::SuperSpeedPlusGen2x2:
            return "SuperSpeed+ Gen 2x2 (20 Gbit/s)";
    }
    // Reached by a value outside the listed enumerators. As the switch has no default, compilers
    // can warn when a new speed lacks a label.
    return kalvera_i18n::pick("unbekannt", "unknown");
}

std::string_view status_name(ConnectionStatus status) { return kalvera_platform::json::enumerator_name(status); }

// Walks ports() rather than occupied(), because a port may carry the status with no device behind
// it. Such a draft has no device id and is told apart by rule and port alone.
std::vector<rule::FindingDraft> from_status(const kalvera_platform::types::topology::BusSnapshot& snapshot,
                                            ConnectionStatus status, rule::RuleId rule_id,
                                            kalvera_platform::types::diagnostics::FindingSeverity severity,
                                            std::string_view recommendation_key, std::string_view reason_de,
                                            std::string_view reason_en) {
    std::vector<rule::FindingDraft> drafts;
    for (const auto& [hub, port] : ports(snapshot)) {
        if (port->status != status) continue;
        const UsbDevice* device = port->device.get();
        const std::string where = port_label(port->port_key);
        // Without a device the port label stands in, so the evidence then names the port twice.
        const std::string what = device != nullptr ? device_label(*device) : where;

        rule::FindingDraft draft;
        draft.rule_id = rule_id;
        draft.severity = severity;
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::High;
        draft.recommendation_key = recommendation_key;
        if (device != nullptr) draft.device_id = device->stable_id;
        draft.port_key = port->port_key;
        draft.evidence.push_back({text("ConnectionStatus = {} an {} ({}): {}", "ConnectionStatus = {} at {} ({}): {}",
                                       status_name(status), where, what, kalvera_i18n::pick(reason_de, reason_en)),
                                  kalvera_platform::quality::DataQuality::Reported,
                                  kalvera_platform::quality::DataSource::ConnectionStatus});
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
