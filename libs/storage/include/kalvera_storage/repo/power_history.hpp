/*
 * Defines the value types of one power query, their JSON form and the functions that fill them
 * from the history database. PowerHistory is the root: it holds the curve, the runs, the changes
 * and the device names as separate lists, and writing it writes the elements of each list too. The
 * parts take a connection from the caller, and read_power_devices needs the results of
 * read_d_states and read_declared_changes, so it comes after both. Runs and changes carry only a
 * device id; the name is looked up in the device list.
 */
#pragma once

// The power view's history of one time range: the system charge curve in
// buckets, the power-state runs and declared-current changes of the devices,
// their display names, and the oldest raw power sample.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/repo/history_resolution.hpp"

namespace kalvera_storage::repo {

struct ChargePoint {
    std::int64_t ts_ms = 0;
    std::int64_t avg_mw = 0;
    std::int64_t min_mw = 0;
    std::int64_t max_mw = 0;
    std::int64_t sample_count = 0;
    // Kept as text, as in PowerSampleRow, so the word goes into the JSON as it stands.
    std::string quality;
    std::string source;
    // Defaulted, so a new field joins the comparison by itself, while write_json has to be
    // extended by hand.
    friend bool operator==(const ChargePoint&, const ChargePoint&) = default;
};

// A run also ends where samples lie more than run_gap_ms apart: with samples at 0, 60000 and
// 300000 ms the last distance is 240000, above 150000, so one device can have two segments of the
// same state with a hole between them.
struct DStateSegment {
    std::string device_id;
    std::string state;
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
    std::string quality;
    std::string source;
    friend bool operator==(const DStateSegment&, const DStateSegment&) = default;
};

// A step from 100 to 500 mA has from_ma 100 and to_ma 500. Both are plain numbers although
// declared_max_ma of a sample is optional, so an unknown current has no form here.
struct DeclaredChange {
    std::string device_id;
    std::int64_t ts_ms = 0;
    std::int64_t from_ma = 0;
    std::int64_t to_ma = 0;
    std::string quality;
    std::string source;
    friend bool operator==(const DeclaredChange&, const DeclaredChange&) = default;
};

struct PowerHistoryDevice {
    std::string device_id;
    std::string name;
    friend bool operator==(const PowerHistoryDevice&, const PowerHistoryDevice&) = default;
};

struct PowerHistory {
    HistoryResolution resolution = HistoryResolution::Raw;
    std::int64_t width_ms = 0;
    // Raw and minute buckets (1000 and 60000 ms) are both raised to 150000; hour buckets keep
    // their 3600000.
    std::int64_t gap_ms = 0;
    std::vector<ChargePoint> charge;
    // Concerns the charge curve, for which read_charge may return one point more than 10 000,
    // enough to tell a cut curve from one that just fits. At the resolution the span gives, raw
    // covers about 7200 buckets and minute about 5760, so only hourly ranges beyond roughly 416
    // days get there.
    bool truncated = false;
    std::vector<DStateSegment> d_states;
    std::vector<DeclaredChange> declared_changes;
    std::vector<PowerHistoryDevice> devices;
    // Optional because 0 would read as a real time.
    std::optional<std::int64_t> raw_since_ms;
    friend bool operator==(const PowerHistory&, const PowerHistory&) = default;
};

// The keys are literals: renaming a member leaves the JSON unchanged, while editing a key changes
// what its reader receives.
template <class Sink>
void write_json(Sink& sink, const ChargePoint& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "tsMs", value.ts_ms);
    json::field(sink, "avgMw", value.avg_mw);
    json::field(sink, "minMw", value.min_mw);
    json::field(sink, "maxMw", value.max_mw);
    json::field(sink, "sampleCount", value.sample_count);
    json::field(sink, "quality", value.quality);
    json::field(sink, "source", value.source);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const DStateSegment& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "deviceId", value.device_id);
    json::field(sink, "state", value.state);
    json::field(sink, "fromMs", value.from_ms);
    json::field(sink, "toMs", value.to_ms);
    json::field(sink, "quality", value.quality);
    json::field(sink, "source", value.source);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const DeclaredChange& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "deviceId", value.device_id);
    json::field(sink, "tsMs", value.ts_ms);
    // Here from and to are currents; in DStateSegment they are times.
    json::field(sink, "fromMa", value.from_ma);
    json::field(sink, "toMa", value.to_ma);
    json::field(sink, "quality", value.quality);
    json::field(sink, "source", value.source);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const PowerHistoryDevice& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    // The same id as in dStates and declaredChanges, by which a reader joins the name to them.
    json::field(sink, "deviceId", value.device_id);
    json::field(sink, "name", value.name);
    sink.end_object();
}

// The element overloads share the namespace of their structs, so argument-dependent lookup can
// find them from the json helpers; moving one elsewhere would break that.
template <class Sink>
void write_json(Sink& sink, const PowerHistory& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "resolution", value.resolution);
    json::field(sink, "widthMs", value.width_ms);
    json::field(sink, "gapMs", value.gap_ms);
    json::field(sink, "charge", value.charge);
    json::field(sink, "truncated", value.truncated);
    json::field(sink, "dStates", value.d_states);
    json::field(sink, "declaredChanges", value.declared_changes);
    json::field(sink, "devices", value.devices);
    json::field(sink, "rawSinceMs", value.raw_since_ms);
    sink.end_object();
}

// The whole history of [from_ms, to_ms) on one pooled reader.
[[nodiscard]] std::expected<PowerHistory, StorageError> power_history(const read_pool::ReadPool& pool,
                                                                      std::int64_t from_ms, std::int64_t to_ms);

// The parts, each on the given connection.
// The charge buckets of "system-power", at most 10 001 in ascending time.
[[nodiscard]] std::expected<std::vector<ChargePoint>, StorageError> read_charge(db::Connection& conn,
                                                                                HistoryResolution resolution,
                                                                                std::int64_t from_ms,
                                                                                std::int64_t to_ms);
// Runs of one power state per device (by device, then start), at most 10 000.
[[nodiscard]] std::expected<std::vector<DStateSegment>, StorageError> read_d_states(db::Connection& conn,
                                                                                    std::int64_t from_ms,
                                                                                    std::int64_t to_ms);
// Changes of a device's declared maximum current, by time, at most 10 000.
[[nodiscard]] std::expected<std::vector<DeclaredChange>, StorageError> read_declared_changes(db::Connection& conn,
                                                                                             std::int64_t from_ms,
                                                                                             std::int64_t to_ms);
// The devices of both lists with their display names, sorted by name.
[[nodiscard]] std::expected<std::vector<PowerHistoryDevice>, StorageError> read_power_devices(
    db::Connection& conn, const std::vector<DStateSegment>& d_states,
    const std::vector<DeclaredChange>& declared_changes);

}  // namespace kalvera_storage::repo
