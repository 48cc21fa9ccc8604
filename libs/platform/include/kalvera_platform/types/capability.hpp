#pragma once

// Which traffic capture tiers exist on this machine and why one cannot run.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_platform::types::capability {

// The capture tiers: system counters, a trace session through the capture
// helper, packet capture through an outside driver.
enum class TrafficCapability : std::uint8_t { Proxy, Etw, Pcap };

// Why a tier or a history source cannot be used.
enum class CapabilityBlocker : std::uint8_t {
    ElevationRequired,
    ElevationDenied,
    DriverNotInstalled,
    OsTooOld,
    GroupMembershipMissing,
    SessionLimitReached,
    NotSupportedByHardware,
    ChannelDisabled,
    PlatformUnsupported,
};

// Whether one tier can run.
struct TrafficAvailability {
    bool available = false;
    std::optional<CapabilityBlocker> reason;

    friend bool operator==(const TrafficAvailability&, const TrafficAvailability&) = default;
};

struct TierState {
    TrafficCapability tier = TrafficCapability::Proxy;
    TrafficAvailability availability;

    friend bool operator==(const TierState&, const TierState&) = default;
};

struct CaptureCapabilityState {
    std::optional<TrafficCapability> active_tier;
    std::vector<TierState> tiers;
    // The operating system's performance counters return no data.
    bool perf_counters_broken = false;

    friend bool operator==(const CaptureCapabilityState&, const CaptureCapabilityState&) = default;
};

// The capability state of this system: packet capture and the trace session are
// not offered here, the counter tier always is.
[[nodiscard]] CaptureCapabilityState local_capability_state(std::optional<TrafficCapability> active_tier,
                                                            bool perf_counters_broken);

template <class Sink>
void write_json(Sink& sink, const TrafficAvailability& value);
template <class Sink>
void write_json(Sink& sink, const TierState& value);
template <class Sink>
void write_json(Sink& sink, const CaptureCapabilityState& value);

}  // namespace kalvera_platform::types::capability

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::capability::TrafficCapability> {
    using E = kalvera_platform::types::capability::TrafficCapability;
    static constexpr std::string_view type_name = "TrafficCapability";
    static constexpr EnumWord<E> words[] = {
        {E::Proxy, "proxy", "Proxy"},
        {E::Etw, "etw", "Etw"},
        {E::Pcap, "pcap", "Pcap"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::capability::CapabilityBlocker> {
    using E = kalvera_platform::types::capability::CapabilityBlocker;
    static constexpr std::string_view type_name = "CapabilityBlocker";
    static constexpr EnumWord<E> words[] = {
        {E::ElevationRequired, "elevationRequired", "ElevationRequired"},
        {E::ElevationDenied, "elevationDenied", "ElevationDenied"},
        {E::DriverNotInstalled, "driverNotInstalled", "DriverNotInstalled"},
        {E::OsTooOld, "osTooOld", "OsTooOld"},
        {E::GroupMembershipMissing, "groupMembershipMissing", "GroupMembershipMissing"},
        {E::SessionLimitReached, "sessionLimitReached", "SessionLimitReached"},
        {E::NotSupportedByHardware, "notSupportedByHardware", "NotSupportedByHardware"},
        {E::ChannelDisabled, "channelDisabled", "ChannelDisabled"},
        {E::PlatformUnsupported, "platformUnsupported", "PlatformUnsupported"},
    };
};
