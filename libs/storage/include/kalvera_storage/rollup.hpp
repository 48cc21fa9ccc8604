#pragma once

// Minute and hour rollups of the raw traffic and power samples, each behind its
// watermark in settings_kv. They run on the writer's connection outside any
// transaction, so every statement commits on its own.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"

namespace kalvera_storage::rollup {

inline constexpr std::int64_t minute_ms = 60'000;
inline constexpr std::int64_t hour_ms = 3'600'000;
// How long writers get before a bucket is closed.
inline constexpr std::int64_t minute_settle_ms = 600'000;
inline constexpr std::int64_t hour_settle_ms = 172'800'000;

// Rows written (inserted or replaced) into each rollup table by one run.
struct RollupReport {
    std::uint64_t minutes = 0;
    std::uint64_t hours = 0;
    std::uint64_t power_minutes = 0;
    std::uint64_t power_hours = 0;
    friend bool operator==(const RollupReport&, const RollupReport&) = default;
};

// One run of all four rollups: the rows of those that succeeded and the
// failure of each that did not, in rollup order.
struct RollupRun {
    RollupReport report;
    std::vector<StorageError> failures;
};

// The four rollups in the order traffic per minute, traffic per hour, power per
// minute, power per hour. Every rollup runs even when an earlier one failed.
[[nodiscard]] RollupRun run_all(db::Connection& conn, std::int64_t now_ms);

// run_all, with every failure logged as a warning; the result is the report, or
// the first failure when any rollup failed.
[[nodiscard]] std::expected<RollupReport, StorageError> run(db::Connection& conn, std::int64_t now_ms);

// One rollup each; the result is the number of rows written.
[[nodiscard]] std::expected<std::uint64_t, StorageError> rollup_minutes(db::Connection& conn, std::int64_t now_ms);
[[nodiscard]] std::expected<std::uint64_t, StorageError> rollup_hours(db::Connection& conn, std::int64_t now_ms);
[[nodiscard]] std::expected<std::uint64_t, StorageError> rollup_power_minutes(db::Connection& conn,
                                                                              std::int64_t now_ms);
[[nodiscard]] std::expected<std::uint64_t, StorageError> rollup_power_hours(db::Connection& conn, std::int64_t now_ms);

// The watermark under `key`; 0 when it is missing, does not parse as a signed
// 64-bit decimal, or cannot be read. Works on any connection.
[[nodiscard]] std::int64_t read_watermark(db::Connection& conn, std::string_view key);
// Stores a watermark (step "rollup watermark").
[[nodiscard]] std::expected<void, StorageError> write_watermark(db::Connection& conn, std::string_view key,
                                                                std::int64_t value);

// The last bucket boundary at or before now_ms − settle_ms (floor division).
[[nodiscard]] std::int64_t bucket_end(std::int64_t now_ms, std::int64_t settle_ms, std::int64_t width_ms) noexcept;

}  // namespace kalvera_storage::rollup
