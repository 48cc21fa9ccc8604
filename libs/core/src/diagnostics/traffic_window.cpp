/*
 * Keeps the recent traffic samples of each device, bounded by age and by number. Each push first
 * prunes all devices against the new sample's start time.
 */
#include "kalvera_core/diagnostics/traffic_window.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::diagnostics::facts {

void TrafficWindow::push(kalvera_platform::types::traffic::TrafficMetrics window) {
    // Pruning can erase map entries, so it has to run before the lookup below.
    prune(window.window_start_ms);
    auto found = samples_.find(window.device_id);
    if (found == samples_.end()) found = samples_.emplace(window.device_id, std::vector<decltype(window)>{}).first;
    auto& list = found->second;
    list.push_back(std::move(window));
    if (list.size() > kMaxPerDevice) {
        // Drops from the front, so the samples added last survive.
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxPerDevice));
    }
}

void TrafficWindow::prune(std::int64_t now_ms) {
    for (auto it = samples_.begin(); it != samples_.end();) {
        std::erase_if(it->second, [now_ms](const auto& w) {
            const std::int64_t d = kalvera_platform::sat_sub(now_ms, w.window_start_ms);
            // Works in both directions, so samples far in the future go too, as after a clock set
            // back.
            return d < -kReachMs || d > kReachMs;
        });
        it = it->second.empty() ? samples_.erase(it) : std::next(it);
    }
}

void TrafficWindow::set_tier(std::optional<kalvera_platform::types::capability::TrafficCapability> tier) {
    if (tier == tier_) return;
    // Samples of different tiers are never mixed, so a change starts empty; setting the same tier
    // again keeps them.
    samples_.clear();
    tier_ = tier;
}

}  // namespace kalvera_core::diagnostics::facts
