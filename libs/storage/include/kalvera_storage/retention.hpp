#pragma once

// Retention by age, the size cap, and the pruning of old closed findings. Every
// operation runs on the writer's connection outside any transaction, so each
// statement commits on its own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"
#include "kalvera_storage/tables.hpp"

namespace kalvera_storage::retention {

inline constexpr std::int64_t day_ms = 86'400'000;
// Rows removed by one delete statement at most.
inline constexpr std::int64_t batch_rows = 5000;
// Free pages handed back by one vacuum call at most.
inline constexpr std::uint32_t vacuum_pages = 16384;

// Retention in whole days; 0 keeps for ever.
struct RetentionConfig {
    std::uint32_t event_log_days = 0;
    std::uint32_t connection_events_days = 0;
    std::uint32_t raw_samples_days = 0;
    std::uint32_t rollup_1m_days = 0;
    std::uint32_t rollup_1h_days = 0;

    // The start value the application opens the storage with.
    [[nodiscard]] static constexpr RetentionConfig defaults() noexcept { return {90, 90, 7, 90, 365}; }

    friend bool operator==(const RetentionConfig&, const RetentionConfig&) = default;
};

template <class Sink>
void write_json(Sink& sink, const RetentionConfig& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "eventLogDays", value.event_log_days);
    json::field(sink, "connectionEventsDays", value.connection_events_days);
    json::field(sink, "rawSamplesDays", value.raw_samples_days);
    json::field(sink, "rollup1mDays", value.rollup_1m_days);
    json::field(sink, "rollup1hDays", value.rollup_1h_days);
    sink.end_object();
}

// Joins the traffic and power retention of one kind: 0 (keep) when either is
// 0, otherwise the larger.
[[nodiscard]] constexpr std::uint32_t join_days(std::uint32_t traffic, std::uint32_t power) noexcept {
    if (traffic == 0 || power == 0) return 0;
    return traffic > power ? traffic : power;
}

// One table's age limit: rows whose time column lies below `cutoff_ms` are old.
struct Cutoff {
    tables::Table table;
    std::string_view column;
    std::int64_t cutoff_ms;
    friend bool operator==(const Cutoff&, const Cutoff&) = default;
};

// The cutoffs of the tables whose days are not 0, in the order they are applied:
// event_log, connection_events, traffic_samples, power_samples,
// traffic_rollup_1m, power_rollup_1m, traffic_rollup_1h, power_rollup_1h.
[[nodiscard]] std::vector<Cutoff> cutoffs(const RetentionConfig& config, std::int64_t now_ms);

struct RetentionReport {
    // (table, rows deleted) for each table that lost rows, in cutoff order.
    std::vector<std::pair<std::string_view, std::uint64_t>> deleted;
    [[nodiscard]] std::uint64_t total() const noexcept;
};

struct SizeCapOutcome {
    std::int64_t size_bytes = 0;  // the live size measured last
    std::uint32_t raw_samples_days = 0;
    bool reduced = false;
    bool still_over = false;
    friend bool operator==(const SizeCapOutcome&, const SizeCapOutcome&) = default;
};

// How a long deletion makes room for readers: the pause after every full batch
// and how to wait (tests count the pauses instead of sleeping).
struct Pacing {
    std::chrono::milliseconds pause{5};
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Deletes rows by age, at most 5000 per statement. Raw samples and minute
// rollups are deleted only where the rollup that consumes them has already
// covered them (below its watermark).
[[nodiscard]] std::expected<RetentionReport, StorageError> prune(db::Connection& conn, const RetentionConfig& config,
                                                                 std::int64_t now_ms, const Pacing& pacing = {});

// Deletes resolved and dismissed findings last seen more than `days` ago; 0
// deletes nothing. The result is the number of rows deleted.
[[nodiscard]] std::expected<std::uint64_t, StorageError> prune_findings(db::Connection& conn, std::uint32_t days,
                                                                        std::int64_t now_ms);

// The raw-sample retentions the size cap tries, in order: the configured days,
// then each of 7, 3 and 1 that is shorter than the one before (0 counts as
// longer than any number of days).
[[nodiscard]] std::vector<std::uint32_t> size_cap_candidates(std::uint32_t configured_days);

// Shortens the raw-sample retention step by step while the live size of the
// database stays above the cap.
[[nodiscard]] std::expected<SizeCapOutcome, StorageError> enforce_size_cap(db::Connection& conn,
                                                                           const RetentionConfig& config,
                                                                           std::int64_t now_ms,
                                                                           std::int64_t size_cap_bytes,
                                                                           const Pacing& pacing = {});

}  // namespace kalvera_storage::retention
