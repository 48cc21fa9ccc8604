/*
 * Supplies the bundled profiles and works out the traffic tier in force from two inputs: the tier
 * the active profile asks for and the switches in the traffic section.
 */
#include "kalvera_core/config/model.hpp"

namespace kalvera_core::config {

std::vector<Profile> builtin_profiles() {
    return {
        Profile{"default", TrafficTier::A, true, true},
        Profile{"quiet", TrafficTier::Off, false, false},
        Profile{"analysis", TrafficTier::B, true, true},
    };
}

Profile AppConfig::active_profile() const {
    for (const Profile& profile : profiles.list) {
        if (profile.name == profiles.active) return profile;
    }
    // No listed name matches: the caller gets a default-constructed profile, not a failure.
    return Profile{};
}

TrafficTier AppConfig::effective_tier() const {
    // Each step down is taken only when the switch of the tier asked for is off.
    switch (active_profile().traffic_tier) {
        // With C asked for, its switch off and B's on, the result is B; with both off, A's switch
        // decides between A and Off.
        case TrafficTier::C:
            if (traffic.tier_c_opt_in) return TrafficTier::C;
            [[fallthrough]];
        case TrafficTier::B:
            if (traffic.tier_b_opt_in) return TrafficTier::B;
            [[fallthrough]];
        case TrafficTier::A:
            return traffic.tier_a_enabled ? TrafficTier::A : TrafficTier::Off;
        case TrafficTier::Off:
            break;
    }
    return TrafficTier::Off;
}

}  // namespace kalvera_core::config
