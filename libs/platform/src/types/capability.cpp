/*
 * Builds the fixed statement of which capture tiers can be used here, and writes it and its parts
 * as JSON.
 */
#include "kalvera_platform/types/capability.hpp"

#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_platform::types::capability {

// Only Proxy is reported as available, whatever the arguments say; Pcap and Etw share the
// PlatformUnsupported blocker. Both arguments are copied through unchecked, so active_tier may
// name a tier that the list marks as unavailable.
CaptureCapabilityState local_capability_state(std::optional<TrafficCapability> active_tier, bool perf_counters_broken) {
    const TrafficAvailability unsupported{false, CapabilityBlocker::PlatformUnsupported};
    return CaptureCapabilityState{
        .active_tier = active_tier,
        .tiers =
            {
                {TrafficCapability::Pcap, unsupported},
                {TrafficCapability::Etw, unsupported},
                {TrafficCapability::Proxy, {true, std::nullopt}},
            },
        .perf_counters_broken = perf_counters_broken,
    };
}

// An available tier carries no reason: local_capability_state pairs true with nullopt and false
// with a blocker.
template <class Sink>
void write_json(Sink& sink, const TrafficAvailability& value) {
    sink.begin_object();
    json::field(sink, "available", value.available);
    json::field(sink, "reason", value.reason);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const TierState& value) {
    sink.begin_object();
    json::field(sink, "tier", value.tier);
    json::field(sink, "availability", value.availability);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const CaptureCapabilityState& value) {
    sink.begin_object();
    json::field(sink, "activeTier", value.active_tier);
    json::field(sink, "tiers", value.tiers);
    json::field(sink, "perfCountersBroken", value.perf_counters_broken);
    sink.end_object();
}

// Needed per type, since the writers' bodies can't be seen from other source files.
KALVERA_JSON_INSTANTIATE(TrafficAvailability);
KALVERA_JSON_INSTANTIATE(TierState);
KALVERA_JSON_INSTANTIATE(CaptureCapabilityState);

}  // namespace kalvera_platform::types::capability
