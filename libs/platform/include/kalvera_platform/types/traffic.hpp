#pragma once

// The traffic of one device in one sealed window, and the telemetry message
// that carries the latest windows to the page.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/capability.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/power.hpp"

namespace kalvera_platform::types::traffic {

// Whether a device showed traffic in a window; Unknown when the source cannot tell.
enum class ActivityLevel : std::uint8_t { Unknown, Idle, Active };

struct TrafficMetrics {
    identity::StableDeviceId device_id;
    std::int64_t window_start_ms = 0;
    // Device to host (read from a disk, received on a network interface).
    std::uint64_t rx_bytes = 0;
    // Host to device (written to a disk, sent on a network interface).
    std::uint64_t tx_bytes = 0;
    // Traffic relative to the nominal signalling rate of the device's link.
    quality::Qualified<float> utilization_pct;
    quality::DataQuality quality = quality::DataQuality::Unavailable;
    quality::DataSource source = quality::DataSource::Computed;
    ActivityLevel activity = ActivityLevel::Unknown;
    capability::TrafficCapability tier = capability::TrafficCapability::Proxy;
    // The counts come from a nominal stream format, not from counted bytes.
    bool nominal = false;

    friend bool operator==(const TrafficMetrics&, const TrafficMetrics&) = default;
};

// One message of the telemetry channel.
struct TelemetryFrame {
    std::uint64_t seq = 0;
    std::int64_t sent_at_ms = 0;
    std::vector<TrafficMetrics> traffic;
    std::vector<power::DevicePower> power;
    std::optional<capability::TrafficCapability> tier_active;

    friend bool operator==(const TelemetryFrame&, const TelemetryFrame&) = default;
};

// The sequence number after `seq`; stays at the largest value instead of wrapping.
[[nodiscard]] std::uint64_t next_frame_seq(std::uint64_t seq) noexcept;

template <class Sink>
void write_json(Sink& sink, const TrafficMetrics& value);
template <class Sink>
void write_json(Sink& sink, const TelemetryFrame& value);

}  // namespace kalvera_platform::types::traffic

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::traffic::ActivityLevel> {
    using E = kalvera_platform::types::traffic::ActivityLevel;
    static constexpr std::string_view type_name = "ActivityLevel";
    static constexpr EnumWord<E> words[] = {
        {E::Unknown, "unknown", "Unknown"},
        {E::Idle, "idle", "Idle"},
        {E::Active, "active", "Active"},
    };
};
