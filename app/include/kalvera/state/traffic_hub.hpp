#pragma once

// The traffic hub: the aggregator of per-device traffic windows behind its
// lock "Aggregator". Polling, capture status and the overview join it with
// the traffic work.

#include "kalvera_core/traffic/aggregate.hpp"
#include "kalvera_platform/sync/guarded.hpp"

namespace kalvera::traffic {

class TrafficHub {
public:
    using Aggregator = kalvera_core::traffic::aggregate::TrafficAggregator;

    TrafficHub() = default;
    TrafficHub(const TrafficHub&) = delete;
    TrafficHub& operator=(const TrafficHub&) = delete;

    [[nodiscard]] auto aggregator() { return lock_or_recover(aggregator_, "Aggregator"); }

private:
    kalvera_platform::sync::Guarded<Aggregator> aggregator_{Aggregator{}};
};

}  // namespace kalvera::traffic
