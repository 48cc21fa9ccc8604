/*
 * Holds the two mutators that fill a hub budget report and the JSON writers for the report and for
 * the hub facts around it. The facts object nests the report under "budget", so a key added to the
 * report also shows up there.
 */
#include "kalvera_platform/types/hub_power.hpp"

#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree_sink.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_platform::types::power {

void HubBudgetReport::count_unknown_consumer() noexcept {
    // Saturates, so a count of 65535 stays there; wrapping to 0 would report that no consumer is
    // unknown.
    unknown_consumers = sat_add(unknown_consumers, std::uint16_t{1});
}

void HubBudgetReport::add_hard_signal(PortPowerFault fault) {
    // None is dropped, so callers can pass a check's result straight in. Repeated faults are kept,
    // in order of arrival.
    if (fault != PortPowerFault::None) hard_signals.push_back(fault);
}

template <class Sink>
void write_json(Sink& sink, const HubBudgetReport& value) {
    sink.begin_object();
    json::field(sink, "hubId", value.hub_id);
    json::field(sink, "perPortBudgetMa", value.per_port_budget_ma);
    json::field(sink, "totalBudgetMa", value.total_budget_ma);
    json::field(sink, "declaredLoadMa", value.declared_load_ma);
    json::field(sink, "utilizationPct", value.utilization_pct);
    json::field(sink, "unknownConsumers", value.unknown_consumers);
    json::field(sink, "hardSignals", value.hard_signals);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const HubPowerFacts& value) {
    sink.begin_object();
    json::field(sink, "hub", value.hub);
    json::field(sink, "isBusPowered", value.is_bus_powered);
    json::field(sink, "hubType", value.hub_type);
    json::field(sink, "highestPortNumber", value.highest_port_number);
    json::field(sink, "budget", value.budget);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(HubBudgetReport);
KALVERA_JSON_INSTANTIATE(HubPowerFacts);

}  // namespace kalvera_platform::types::power
