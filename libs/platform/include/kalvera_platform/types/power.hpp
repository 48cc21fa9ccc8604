#pragma once

// Power facts of one device and of the machine: the declared current and power
// state of a device, the battery and power-adapter facts, and the USB Power
// Delivery contract between a source and a sink.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/bos.hpp"
#include "kalvera_platform/types/identity.hpp"

namespace kalvera_platform::types::power {

// A device power state; the discriminant is the position.
enum class DState : std::uint8_t { D0, D1, D2, D3, Unknown };

enum class BatteryStatus : std::uint8_t { Charging, Discharging, Idle, NotPresent };

enum class PowerSupplyStatus : std::uint8_t { NotPresent, Inadequate, Adequate };

// The power facts of one device ("power" of a device record).
struct PowerInformation {
    // Declared maximum current in mA: a declaration, never a measurement.
    quality::Qualified<std::uint32_t> declared_max_ma;
    quality::Qualified<bool> is_bus_powered;
    quality::Qualified<bool> is_self_powered;
    quality::Qualified<DState> d_state;
    std::optional<bos::BosPdCapability> pd_capability;
    // Charge power the operating system reports for the device, mW, signed.
    quality::Qualified<std::int32_t> system_charge_rate_mw;

    friend bool operator==(const PowerInformation&, const PowerInformation&) = default;
};

// A USB Power Delivery contract between a source and a sink.
struct PdContract {
    quality::Qualified<std::uint32_t> voltage_mv;
    quality::Qualified<std::uint32_t> current_ma;
    quality::Qualified<std::uint32_t> power_mw;
    // Position of the selected power data object in source_pdos, counted from 1.
    quality::Qualified<std::uint8_t> selected_pdo_index;
    // Raw 32-bit power data objects in the producer's order.
    quality::Qualified<std::vector<std::uint32_t>> source_pdos;

    // All five members null, quality "unavailable", with the given source and note.
    [[nodiscard]] static PdContract unavailable(quality::DataSource source, std::string_view note);

    friend bool operator==(const PdContract&, const PdContract&) = default;
};

// Battery and external-power facts of the machine at one moment.
struct SystemPowerFacts {
    std::int64_t taken_at_ms = 0;
    bool battery_present = false;
    // Battery power in mW: positive while charging, negative while discharging.
    quality::Qualified<std::int32_t> charge_rate_mw;
    quality::Qualified<std::uint32_t> battery_voltage_mv;
    quality::Qualified<std::uint8_t> battery_percent;
    quality::Qualified<BatteryStatus> battery_status;
    quality::Qualified<PowerSupplyStatus> power_supply_status;
    quality::Qualified<bool> ac_online;
    PdContract power_adapter;

    friend bool operator==(const SystemPowerFacts&, const SystemPowerFacts&) = default;
};

// (stable id, power facts) of one device; a list of them is written as an array
// of two-element arrays.
using DevicePower = std::pair<identity::StableDeviceId, PowerInformation>;

// Charge level from the battery's current and maximum capacity: current × 100 /
// maximum, truncated, at most 100; quality "measured", source
// "io_registry_battery". A negative current or a maximum of zero or less gives
// no level (quality "unavailable", note "battery_value_not_reported").
[[nodiscard]] quality::Qualified<std::uint8_t> battery_percent(std::int64_t current_capacity,
                                                               std::int64_t max_capacity);

// Battery power from its voltage (mV) and signed current (mA): the saturating
// 64-bit product divided by 1000, truncated toward zero; quality "derived",
// source "io_registry_battery". A result outside the signed 32-bit range gives
// no value (quality "unavailable", note "battery_value_not_reported").
[[nodiscard]] quality::Qualified<std::int32_t> battery_charge_rate_mw(std::int64_t voltage_mv,
                                                                      std::int64_t amperage_ma);

// Contract power from voltage and current: voltage × current / 1000, truncated,
// limited to the largest unsigned 32-bit value.
[[nodiscard]] std::uint32_t contract_power_mw(std::uint32_t voltage_mv, std::uint32_t current_ma) noexcept;

template <class Sink>
void write_json(Sink& sink, const PowerInformation& value);
template <class Sink>
void write_json(Sink& sink, const PdContract& value);
template <class Sink>
void write_json(Sink& sink, const SystemPowerFacts& value);

}  // namespace kalvera_platform::types::power

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::power::DState> {
    using E = kalvera_platform::types::power::DState;
    static constexpr std::string_view type_name = "DState";
    static constexpr EnumWord<E> words[] = {
        {E::D0, "d0", "D0"},
        {E::D1, "d1", "D1"},
        {E::D2, "d2", "D2"},
        {E::D3, "d3", "D3"},
        {E::Unknown, "unknown", "Unknown"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::power::BatteryStatus> {
    using E = kalvera_platform::types::power::BatteryStatus;
    static constexpr std::string_view type_name = "BatteryStatus";
    static constexpr EnumWord<E> words[] = {
        {E::Charging, "charging", "Charging"},
        {E::Discharging, "discharging", "Discharging"},
        {E::Idle, "idle", "Idle"},
        {E::NotPresent, "notPresent", "NotPresent"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::power::PowerSupplyStatus> {
    using E = kalvera_platform::types::power::PowerSupplyStatus;
    static constexpr std::string_view type_name = "PowerSupplyStatus";
    static constexpr EnumWord<E> words[] = {
        {E::NotPresent, "notPresent", "NotPresent"},
        {E::Inadequate, "inadequate", "Inadequate"},
        {E::Adequate, "adequate", "Adequate"},
    };
};
