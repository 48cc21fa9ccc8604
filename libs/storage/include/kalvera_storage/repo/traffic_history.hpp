#pragma once

// The traffic view's history: bytes, peaks and weakest quality bucket by bucket
// for all devices or one, and the devices with the most traffic.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/error.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/repo/history_resolution.hpp"

namespace kalvera_storage::repo {

struct TrafficHistoryPoint {
    std::int64_t ts_ms = 0;
    std::int64_t rx_bytes = 0;
    std::int64_t tx_bytes = 0;
    std::int64_t max_rx_bps = 0;
    std::int64_t max_tx_bps = 0;
    // The peaks of several devices were added: an upper bound, not a measurement.
    bool peak_upper_bound = false;
    std::int64_t sample_count = 0;
    std::string quality;
    std::string source;
    friend bool operator==(const TrafficHistoryPoint&, const TrafficHistoryPoint&) = default;
};

struct TrafficHistory {
    HistoryResolution resolution = HistoryResolution::Raw;
    std::int64_t width_ms = 0;
    std::vector<TrafficHistoryPoint> points;
    bool truncated = false;
    friend bool operator==(const TrafficHistory&, const TrafficHistory&) = default;
};

template <class Sink>
void write_json(Sink& sink, const TrafficHistoryPoint& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "tsMs", value.ts_ms);
    json::field(sink, "rxBytes", value.rx_bytes);
    json::field(sink, "txBytes", value.tx_bytes);
    json::field(sink, "maxRxBps", value.max_rx_bps);
    json::field(sink, "maxTxBps", value.max_tx_bps);
    json::field(sink, "peakUpperBound", value.peak_upper_bound);
    json::field(sink, "sampleCount", value.sample_count);
    json::field(sink, "quality", value.quality);
    json::field(sink, "source", value.source);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const TrafficHistory& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "resolution", value.resolution);
    json::field(sink, "widthMs", value.width_ms);
    json::field(sink, "points", value.points);
    json::field(sink, "truncated", value.truncated);
    sink.end_object();
}

// The history of [from_ms, to_ms), for one device when `device_id` is given:
// the older time from the rollups, the time after their watermarks from the
// raw samples. Each bucket adds up, per device first, the rows of that bucket;
// a device's peak is its own largest, and peaks of several devices are added
// (an upper bound). The result is that of traffic_history_sql; it is computed
// by reading each device's rows in key order and adding them up here, which
// costs a fraction of SQLite's grouping over the same rows. With several
// devices, up to four readers of the pool (each on a thread of its own, the
// caller's among them) read them at once.
[[nodiscard]] std::expected<TrafficHistory, StorageError> traffic_history(const read_pool::ReadPool& pool,
                                                                          const std::optional<std::string>& device_id,
                                                                          std::int64_t from_ms, std::int64_t to_ms);

// The same at a resolution the caller chooses instead of the one the span
// gives.
[[nodiscard]] std::expected<TrafficHistory, StorageError> traffic_history_at(
    const read_pool::ReadPool& pool, const std::optional<std::string>& device_id, std::int64_t from_ms,
    std::int64_t to_ms, HistoryResolution resolution);

// The history as one SQL statement (the reference that traffic_history
// computes). With `by_device` every part carries "AND device_id = ?1", the
// statement's only placeholder.
[[nodiscard]] std::string traffic_history_sql(HistoryResolution resolution, std::int64_t from_ms, std::int64_t to_ms,
                                              std::int64_t minute_mark, std::int64_t hour_mark, bool by_device);

// At most 100 (device id, received plus sent bytes) of [from_ms, to_ms),
// largest first.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::int64_t>>, StorageError> traffic_devices(
    const read_pool::ReadPool& pool, std::int64_t from_ms, std::int64_t to_ms);

}  // namespace kalvera_storage::repo
