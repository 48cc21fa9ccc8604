#pragma once

// Power per hub: the bus-power budget of one hub and the per-hub power view
// that pairs each hub of a snapshot with its budget.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_platform::types::power {

// A port's hard power signal.
enum class PortPowerFault : std::uint8_t { None, Overcurrent, NotEnoughPower };

// The hard power signal of a port status: Overcurrent for
// DeviceCausedOvercurrent, NotEnoughPower for DeviceNotEnoughPower, None otherwise.
[[nodiscard]] constexpr PortPowerFault port_power_fault(device::ConnectionStatus status) noexcept {
    switch (status) {
        case device::ConnectionStatus::DeviceCausedOvercurrent:
            return PortPowerFault::Overcurrent;
        case device::ConnectionStatus::DeviceNotEnoughPower:
            return PortPowerFault::NotEnoughPower;
        default:
            return PortPowerFault::None;
    }
}

// The bus-power budget of one hub.
struct HubBudgetReport {
    // The hub's instance id.
    std::string hub_id;
    quality::Qualified<std::uint32_t> per_port_budget_ma;
    quality::Qualified<std::uint32_t> total_budget_ma;
    // Sum of the declared maximum currents of the devices on the hub's ports.
    quality::Qualified<std::uint32_t> declared_load_ma;
    // declared load / total budget × 100; may exceed 100.
    quality::Qualified<float> utilization_pct;
    // Devices whose declared current is unknown; stops at 65535.
    std::uint16_t unknown_consumers = 0;
    // One entry per device-bearing port that reports a power fault, in port
    // order; never None.
    std::vector<PortPowerFault> hard_signals;

    // Counts one more consumer of unknown current, saturating.
    void count_unknown_consumer() noexcept;
    // Appends the port's fault when it has one; None is never listed.
    void add_hard_signal(PortPowerFault fault);

    friend bool operator==(const HubBudgetReport&, const HubBudgetReport&) = default;
};

// The per-hub power view.
struct HubPowerFacts {
    // The hub's instance id.
    std::string hub;
    quality::Qualified<bool> is_bus_powered;
    quality::Qualified<topology::HubKind> hub_type;
    quality::Qualified<std::uint8_t> highest_port_number;
    std::optional<HubBudgetReport> budget;

    friend bool operator==(const HubPowerFacts&, const HubPowerFacts&) = default;
};

template <class Sink>
void write_json(Sink& sink, const HubBudgetReport& value);
template <class Sink>
void write_json(Sink& sink, const HubPowerFacts& value);

}  // namespace kalvera_platform::types::power

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::power::PortPowerFault> {
    using E = kalvera_platform::types::power::PortPowerFault;
    static constexpr std::string_view type_name = "PortPowerFault";
    static constexpr EnumWord<E> words[] = {
        {E::None, "none", "None"},
        {E::Overcurrent, "overcurrent", "Overcurrent"},
        {E::NotEnoughPower, "notEnoughPower", "NotEnoughPower"},
    };
};
