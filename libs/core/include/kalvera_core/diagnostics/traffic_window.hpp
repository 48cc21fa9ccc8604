#pragma once

// The last half minute of sealed traffic windows per device, with the capture
// tier that produced them: what the traffic-saturation rule reads.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_platform/types/capability.hpp"
#include "kalvera_platform/types/traffic.hpp"

namespace kalvera_core::diagnostics::facts {

class TrafficWindow {
public:
    // Windows kept per device.
    static constexpr std::size_t kMaxPerDevice = 30;
    // How far from the prune time a kept window may start, either way.
    static constexpr std::int64_t kReachMs = 30'000;

    using Samples = std::map<std::string, std::vector<kalvera_platform::types::traffic::TrafficMetrics>, std::less<>>;

    // Prunes at the window's start, then appends it to its device's list,
    // keeping the newest 30.
    void push(kalvera_platform::types::traffic::TrafficMetrics window);

    // Keeps the windows that start within 30 s of `now_ms`, before or after,
    // and drops devices left without windows.
    void prune(std::int64_t now_ms);

    // A different tier (or none instead of one) empties the window first;
    // the same tier changes nothing.
    void set_tier(std::optional<kalvera_platform::types::capability::TrafficCapability> tier);

    // Per device key (the stable id text), its windows in push order; never an
    // empty list.
    [[nodiscard]] const Samples& samples() const noexcept { return samples_; }
    [[nodiscard]] std::optional<kalvera_platform::types::capability::TrafficCapability> tier() const noexcept {
        return tier_;
    }
    // True when no device has a window.
    [[nodiscard]] bool empty() const noexcept { return samples_.empty(); }

private:
    Samples samples_;
    std::optional<kalvera_platform::types::capability::TrafficCapability> tier_;
};

}  // namespace kalvera_core::diagnostics::facts
