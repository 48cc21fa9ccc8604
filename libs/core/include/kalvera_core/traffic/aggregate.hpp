#pragma once

// Turns per-device traffic readings into one-second windows: a bounded history
// of sealed windows and running totals per device, and the top talkers of the
// last ten seconds. Platform-independent; no lock of its own (the owner keeps
// it behind one mutex).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_platform/types/capability.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/traffic.hpp"

namespace kalvera_core::traffic::aggregate {

// One reading of one device: a rate in bytes per second at a moment.
struct ProxySample {
    kalvera_platform::types::identity::StableDeviceId device;
    std::int64_t time_ms = 0;
    std::uint64_t rx = 0;  // device to computer, bytes per second
    std::uint64_t tx = 0;  // computer to device, bytes per second
    kalvera_platform::quality::DataQuality quality = kalvera_platform::quality::DataQuality::Measured;
    kalvera_platform::quality::DataSource source = kalvera_platform::quality::DataSource::Computed;
    // The rate comes from a nominal media format, not from counted bytes.
    bool nominal = false;
    kalvera_platform::types::traffic::ActivityLevel activity = kalvera_platform::types::traffic::ActivityLevel::Unknown;
    // The speed of the device's link.
    kalvera_platform::types::device::Speed speed = kalvera_platform::types::device::Speed::Unknown;

    friend bool operator==(const ProxySample&, const ProxySample&) = default;
};

// One device among the top talkers, with its average over the last windows.
struct TopTalker {
    kalvera_platform::types::identity::StableDeviceId device_id;
    std::uint64_t bytes_per_s = 0;
    std::uint64_t rx_bytes_per_s = 0;
    std::uint64_t tx_bytes_per_s = 0;

    friend bool operator==(const TopTalker&, const TopTalker&) = default;
};

template <class Sink>
void write_json(Sink& sink, const TopTalker& value) {
    sink.begin_object();
    kalvera_platform::json::field(sink, "deviceId", value.device_id);
    kalvera_platform::json::field(sink, "bytesPerS", value.bytes_per_s);
    kalvera_platform::json::field(sink, "rxBytesPerS", value.rx_bytes_per_s);
    kalvera_platform::json::field(sink, "txBytesPerS", value.tx_bytes_per_s);
    sink.end_object();
}

// The sums over the windows sealed since the last reset.
struct Totals {
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    std::uint32_t windows = 0;

    friend bool operator==(const Totals&, const Totals&) = default;
};

// The window that is still filling.
struct OpenWindow {
    std::int64_t start_ms = 0;  // a multiple of 1000
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    kalvera_platform::quality::DataSource source = kalvera_platform::quality::DataSource::Computed;
    kalvera_platform::types::device::Speed speed = kalvera_platform::types::device::Speed::Unknown;
    kalvera_platform::quality::DataQuality quality = kalvera_platform::quality::DataQuality::Unavailable;
    kalvera_platform::types::traffic::ActivityLevel activity = kalvera_platform::types::traffic::ActivityLevel::Unknown;
    bool nominal = false;

    friend bool operator==(const OpenWindow&, const OpenWindow&) = default;
};

// Everything kept of one device; created by its first sample, never removed.
struct DeviceSeries {
    std::optional<std::int64_t> last_sealed_start_ms;
    std::deque<kalvera_platform::types::traffic::TrafficMetrics> history;  // oldest first
    std::optional<OpenWindow> open;
    Totals totals;
};

// The start of the one-second window of a time: ⌊t / 1000⌋ × 1000.
[[nodiscard]] constexpr std::int64_t window_of(std::int64_t t_ms) noexcept {
    std::int64_t q = t_ms / 1000;
    if (t_ms % 1000 < 0) --q;
    return kalvera_platform::sat_mul(q, std::int64_t{1000});  // the lowest window stops at the smallest value
}

// The sealed window of an open one.
[[nodiscard]] kalvera_platform::types::traffic::TrafficMetrics seal(
    const kalvera_platform::types::identity::StableDeviceId& device, const OpenWindow& window,
    kalvera_platform::types::capability::TrafficCapability tier);

// Appends the window and drops the oldest while more than `capacity` are kept.
void push_history(DeviceSeries& series, kalvera_platform::types::traffic::TrafficMetrics window, std::size_t capacity);

// Spreads the samples of one poll over the whole seconds since the previous
// poll (at most `max_slots` of them, ending at `now_ms`), each copy at least
// "estimated". Every copy keeps the sample's full rate: a rate in bytes per
// second is the byte count of each one-second window it covers.
[[nodiscard]] std::vector<ProxySample> spread_over_windows(std::span<const ProxySample> samples,
                                                           std::optional<std::int64_t> previous_poll_ms,
                                                           std::int64_t now_ms, std::uint32_t max_slots);

class TrafficAggregator {
public:
    using SeriesMap = std::map<kalvera_platform::types::identity::StableDeviceId, DeviceSeries, std::less<>>;

    // A clock step back of more than this drops or forgets windows.
    static constexpr std::int64_t kClockStepMs = 5'000;
    // Top talkers look back this far and at no more than ten windows.
    static constexpr std::int64_t kTopTalkerSpanMs = 10'000;
    static constexpr std::size_t kTopTalkerWindows = 10;

    explicit TrafficAggregator(std::size_t history_capacity = 300,
                               kalvera_platform::types::capability::TrafficCapability tier =
                                   kalvera_platform::types::capability::TrafficCapability::Proxy)
        : capacity_(history_capacity), tier_(tier) {}

    // Folds one sample into its device's window; gives the window it sealed.
    std::optional<kalvera_platform::types::traffic::TrafficMetrics> ingest(const ProxySample& sample);

    // Ingests the samples in order, then seals what the clock has closed; every
    // sealed window sorted by start, then device.
    std::vector<kalvera_platform::types::traffic::TrafficMetrics> ingest_all(std::span<const ProxySample> samples,
                                                                             std::int64_t now_ms);

    // Seals every open window whose second is over at `now_ms`, sorted by start,
    // then device; drops open windows more than 5 s ahead of it.
    std::vector<kalvera_platform::types::traffic::TrafficMetrics> seal_open_before(std::int64_t now_ms);

    // The newest sealed window of a device; none for a device never seen.
    [[nodiscard]] std::optional<kalvera_platform::types::traffic::TrafficMetrics> latest(
        std::string_view device_id) const;
    // The totals of a device; all zero for a device never seen.
    [[nodiscard]] Totals totals(std::string_view device_id) const;
    // Zeroes the totals of one device, or of every device without an id.
    void reset_totals(std::optional<std::string_view> device_id = std::nullopt);

    // The devices with the highest average counted rate over their last (at
    // most ten) windows of the last ten seconds; nominal and unavailable
    // windows do not count, a rate of zero is left out.
    [[nodiscard]] std::vector<TopTalker> top_talkers(std::size_t limit, std::int64_t now_ms) const;

    [[nodiscard]] const SeriesMap& series() const noexcept { return series_; }
    [[nodiscard]] std::size_t history_capacity() const noexcept { return capacity_; }
    [[nodiscard]] kalvera_platform::types::capability::TrafficCapability tier() const noexcept { return tier_; }
    // The tier stamped on the windows sealed from now on.
    void set_tier(kalvera_platform::types::capability::TrafficCapability tier) noexcept { tier_ = tier; }

private:
    kalvera_platform::types::traffic::TrafficMetrics seal_series(const std::string& device, DeviceSeries& series);

    SeriesMap series_;
    std::size_t capacity_;
    kalvera_platform::types::capability::TrafficCapability tier_;
};

}  // namespace kalvera_core::traffic::aggregate
