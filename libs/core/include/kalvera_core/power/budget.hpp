#pragma once

// Hub power budgets: for every hub of a snapshot, how much current it can give
// its ports (a model from the hub's kind, power source and the per-port limit
// the system reports), how much its devices declare they may draw, and how full
// that makes the hub. Nothing here is measured, and the module keeps no state.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/hub_power.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::power {

// One device on a port of a hub.
struct Consumer {
    // The device's declared maximum current in mA, whatever its quality.
    std::optional<std::uint32_t> declared_max_ma;
    // Overcurrent or NotEnoughPower from the port status, else None.
    kalvera_platform::types::power::PortPowerFault fault = kalvera_platform::types::power::PortPowerFault::None;

    friend bool operator==(const Consumer&, const Consumer&) = default;
};

// One report per hub, in the snapshot's hub order (each controller's root hub,
// then the child hubs in port order). A hub device's declared current is the
// upstream draw of the hub below it.
[[nodiscard]] std::vector<kalvera_platform::types::power::HubBudgetReport> snapshot_budget_reports(
    const kalvera_platform::types::topology::BusSnapshot& snapshot);

// The report of one hub; `upstream_draw_ma` is the declared current of the
// device that is this hub, absent for a root hub or when unknown.
[[nodiscard]] kalvera_platform::types::power::HubBudgetReport hub_budget_report(
    const kalvera_platform::types::topology::UsbHub& hub, std::optional<std::uint32_t> upstream_draw_ma);

// One consumer per port that has a device, in port order.
[[nodiscard]] std::vector<Consumer> consumers_of(const kalvera_platform::types::topology::UsbHub& hub);

// The arithmetic of one report. `usable_per_port` is the hub's own per-port
// budget when it is trustworthy (measured, reported or derived), else absent;
// `usb2_count` counts the ports with a Low-, Full- or High-Speed device.
[[nodiscard]] kalvera_platform::types::power::HubBudgetReport compute_report(
    std::string_view hub_id, kalvera_platform::types::topology::HubKind kind, std::optional<bool> bus_powered,
    std::uint8_t highest_port_number, std::span<const Consumer> consumers,
    const std::optional<kalvera_platform::quality::Qualified<std::uint32_t>>& usable_per_port,
    std::optional<std::uint32_t> upstream_draw_ma, std::uint32_t usb2_count);

}  // namespace kalvera_core::power
