/*
 * Computes battery and contract power figures and writes the power types as JSON. The calculations
 * take raw integers and guard against overflow and impossible input. The battery ones return a
 * Qualified value, which carries its quality and source or is marked unavailable, while the
 * contract one returns a plain clamped number.
 */
#include "kalvera_platform/types/power.hpp"

#include <limits>

#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree_sink.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_platform::types::power {

namespace {

// One note for both battery functions: it covers negative or zero capacities as well as a charge
// rate that does not fit the result type.
constexpr std::string_view kNotReported = "battery_value_not_reported";

}  // namespace

// Gives each listed field the same source and note, so a reader of any one of them learns why it
// is absent. A field added to PdContract needs its own line here to carry them too.
PdContract PdContract::unavailable(quality::DataSource source, std::string_view note) {
    return PdContract{
        .voltage_mv = quality::Qualified<std::uint32_t>::unavailable(source, note),
        .current_ma = quality::Qualified<std::uint32_t>::unavailable(source, note),
        .power_mw = quality::Qualified<std::uint32_t>::unavailable(source, note),
        .selected_pdo_index = quality::Qualified<std::uint8_t>::unavailable(source, note),
        .source_pdos = quality::Qualified<std::vector<std::uint32_t>>::unavailable(source, note),
    };
}

quality::Qualified<std::uint8_t> battery_percent(std::int64_t current_capacity, std::int64_t max_capacity) {
    using Q = quality::Qualified<std::uint8_t>;
    // Refusing max_capacity of 0 prevents a division by zero below, and refusing negatives keeps
    // the unsigned casts from turning them into huge values. A current capacity of 0 is valid and
    // gives 0 percent.
    if (current_capacity < 0 || max_capacity <= 0)
        return Q::unavailable(quality::DataSource::IoRegistryBattery, kNotReported);
    // Stays at 100 when the current capacity equals or exceeds the maximum, so the result is never
    // above 100.
    std::uint8_t percent = 100;
    if (current_capacity < max_capacity) {
        // Below 100 then; the product is formed in 128 bits so that no capacity
        // can overflow it.
        __extension__ using u128 = unsigned __int128;
        const u128 product = static_cast<u128>(current_capacity) * 100u;
        // Rounds down: 4999 of 5000 is 499900 / 5000 = 99, so 100 appears only when the maximum is
        // reached.
        percent = static_cast<std::uint8_t>(product / static_cast<u128>(max_capacity));
    }
    return Q::of(percent, quality::DataQuality::Measured, quality::DataSource::IoRegistryBattery);
}

quality::Qualified<std::int32_t> battery_charge_rate_mw(std::int64_t voltage_mv, std::int64_t amperage_ma) {
    using Q = quality::Qualified<std::int32_t>;
    // The sign follows the current: 12000 mV at -1500 mA gives -18000 mW. A product that saturates
    // is still far outside the 32-bit range after the division, so the check below rejects it.
    const std::int64_t milliwatts = sat_mul(voltage_mv, amperage_ma) / 1000;  // truncates toward zero
    if (milliwatts < std::numeric_limits<std::int32_t>::min() || milliwatts > std::numeric_limits<std::int32_t>::max())
        return Q::unavailable(quality::DataSource::IoRegistryBattery, kNotReported);
    return Q::of(static_cast<std::int32_t>(milliwatts), quality::DataQuality::Derived,
                 quality::DataSource::IoRegistryBattery);
}

std::uint32_t contract_power_mw(std::uint32_t voltage_mv, std::uint32_t current_ma) noexcept {
    // Widening one factor first makes the multiplication 64-bit, where two 32-bit values cannot
    // overflow. 20000 mV at 3250 mA gives 65000 mW.
    const std::uint64_t milliwatts = static_cast<std::uint64_t>(voltage_mv) * current_ma / 1000;
    // The quotient can still exceed 32 bits; it is then clamped to the largest value instead of
    // losing its high bits.
    return sat_cast<std::uint32_t>(milliwatts);
}

template <class Sink>
void write_json(Sink& sink, const PowerInformation& value) {
    sink.begin_object();
    json::field(sink, "declaredMaxMa", value.declared_max_ma);
    json::field(sink, "isBusPowered", value.is_bus_powered);
    json::field(sink, "isSelfPowered", value.is_self_powered);
    json::field(sink, "dState", value.d_state);
    json::field(sink, "pdCapability", value.pd_capability);
    json::field(sink, "systemChargeRateMw", value.system_charge_rate_mw);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const PdContract& value) {
    sink.begin_object();
    json::field(sink, "voltageMv", value.voltage_mv);
    json::field(sink, "currentMa", value.current_ma);
    json::field(sink, "powerMw", value.power_mw);
    json::field(sink, "selectedPdoIndex", value.selected_pdo_index);
    json::field(sink, "sourcePdos", value.source_pdos);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const SystemPowerFacts& value) {
    sink.begin_object();
    json::field(sink, "takenAtMs", value.taken_at_ms);
    json::field(sink, "batteryPresent", value.battery_present);
    json::field(sink, "chargeRateMw", value.charge_rate_mw);
    json::field(sink, "batteryVoltageMv", value.battery_voltage_mv);
    json::field(sink, "batteryPercent", value.battery_percent);
    json::field(sink, "batteryStatus", value.battery_status);
    json::field(sink, "powerSupplyStatus", value.power_supply_status);
    json::field(sink, "acOnline", value.ac_online);
    json::field(sink, "powerAdapter", value.power_adapter);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(PowerInformation);
KALVERA_JSON_INSTANTIATE(PdContract);
KALVERA_JSON_INSTANTIATE(SystemPowerFacts);

}  // namespace kalvera_platform::types::power
