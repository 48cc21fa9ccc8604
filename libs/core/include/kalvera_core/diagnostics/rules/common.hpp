#pragma once

// What the diagnostics rules share: walks over the ports of a snapshot, the
// labels they write into evidence, and the one-call port-status rule.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/diagnostics.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::diagnostics::rules {

// A port of a hub, borrowed from the snapshot.
struct HubPort {
    const kalvera_platform::types::topology::UsbHub* hub = nullptr;
    const kalvera_platform::types::topology::UsbPort* port = nullptr;
};

// A port that carries a device, with the device.
struct OccupiedPort {
    const kalvera_platform::types::topology::UsbHub* hub = nullptr;
    const kalvera_platform::types::topology::UsbPort* port = nullptr;
    const kalvera_platform::types::device::UsbDevice* device = nullptr;
};

// Every port once, hub by hub in the snapshot's hub order, each hub's ports in
// list order.
[[nodiscard]] std::vector<HubPort> ports(const kalvera_platform::types::topology::BusSnapshot& snapshot);

// The ports of `ports` that carry a device, same order.
[[nodiscard]] std::vector<OccupiedPort> occupied(const kalvera_platform::types::topology::BusSnapshot& snapshot);

// "Port 1.4.2" (the controller is not named).
[[nodiscard]] std::string port_label(const kalvera_platform::types::identity::PortKey& key);

// The product name from the ID list, else the product string, else
// "VID_001A&PID_00FF".
[[nodiscard]] std::string device_label(const kalvera_platform::types::device::UsbDevice& device);

// The speed with its rate, in the UI language.
[[nodiscard]] std::string_view speed_label(kalvera_platform::types::device::Speed speed);

// The upper-camel name of a port status ("DeviceCausedOvercurrent").
[[nodiscard]] std::string_view status_name(kalvera_platform::types::device::ConnectionStatus status);

// One draft per port whose status equals `status` (with or without a device),
// confidence high, one evidence line naming the status, the port, the device
// and the reason in the UI language.
[[nodiscard]] std::vector<rule::FindingDraft> from_status(
    const kalvera_platform::types::topology::BusSnapshot& snapshot,
    kalvera_platform::types::device::ConnectionStatus status, rule::RuleId rule_id,
    kalvera_platform::types::diagnostics::FindingSeverity severity, std::string_view recommendation_key,
    std::string_view reason_de, std::string_view reason_en);

// Formats the German or the English template by the UI language of this moment.
template <class... Args>
[[nodiscard]] std::string text(fmt::format_string<Args...> de, fmt::format_string<Args...> en, Args&&... args) {
    return kalvera_i18n::is_english() ? fmt::format(en, std::forward<Args>(args)...)
                                      : fmt::format(de, std::forward<Args>(args)...);
}

}  // namespace kalvera_core::diagnostics::rules
