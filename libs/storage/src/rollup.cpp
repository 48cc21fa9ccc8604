/*
 * Condenses traffic and power samples into one-minute rows and those into one-hour rows, one row
 * per device and bucket. Every rollup is a Definition run by roll, which reads its watermark from
 * settings_kv, finds the end of the last settled bucket, upserts the range between the two and
 * then moves the watermark there. The hour rollups read the minute tables and stop at the minute
 * watermark, so minutes have to run first for fresh ones to count. Upserts replace a bucket's
 * values, so a range can be rolled again when storing its watermark failed.
 */
#include "kalvera_storage/rollup.hpp"

#include <optional>
#include <string>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/provenance.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "log.hpp"
#include "text.hpp"

namespace kalvera_storage::rollup {

namespace {

// The weakest quality of a bucket with a source: the rank digit, ':' and the
// source word, of which the text maximum is the largest rank.
std::string minute_weakest() { return "MAX((" + provenance::rank_of("quality") + ") || ':' || source)"; }
// A minute row already holds its rank as quality_min, so the same rank, colon and source text is
// rebuilt from it. Text order follows rank order only while a rank has one digit: "10:" would sort
// before "2:".
constexpr std::string_view hour_weakest = "MAX(quality_min || ':' || source)";

// The inner SELECT groups and the outer one splits weakest, so aggregates must alias its results
// to the names in columns and also supply weakest. One columns list serves both INSERT and SELECT,
// which keeps values and targets in the same order. ?1 is the bucket width, ?2 the inclusive start
// and ?3 the exclusive end.
std::string rollup_sql(std::string_view target, std::string_view source, std::string_view aggregates,
                       std::string_view columns, std::string_view updates) {
    std::string sql;
    sql += "INSERT INTO ";
    sql += target;
    sql += " (device_id, window_start_ms, ";
    sql += columns;
    sql += ", quality_min, source) SELECT device_id, bucket, ";
    sql += columns;
    // Rank and source word are cut apart again: "2:abc" gives 2 and "abc". Integer division moves
    // a time to its bucket start: 125000 / 60000 * 60000 is 120000.
    sql +=
        ", CAST(substr(weakest, 1, 1) AS INTEGER), substr(weakest, 3) FROM (SELECT device_id, "
        "(window_start_ms / ?1) * ?1 AS bucket, ";
    sql += aggregates;
    sql += " FROM ";
    sql += source;
    // SQLite needs the WHERE true: without it the parser could take the ON of ON CONFLICT for a
    // join condition of the SELECT.
    sql +=
        " WHERE window_start_ms >= ?2 AND window_start_ms < ?3 GROUP BY device_id, bucket) WHERE true "
        "ON CONFLICT (device_id, window_start_ms) DO UPDATE SET ";
    sql += updates;
    sql += ", quality_min = excluded.quality_min, source = excluded.source";
    return sql;
}

constexpr std::string_view traffic_columns =
    "rx_bytes, tx_bytes, max_rx_bps, max_tx_bps, avg_rx_bps, avg_tx_bps, sample_count";
constexpr std::string_view traffic_updates =
    "rx_bytes = excluded.rx_bytes, tx_bytes = excluded.tx_bytes, max_rx_bps = excluded.max_rx_bps, "
    "max_tx_bps = excluded.max_tx_bps, avg_rx_bps = excluded.avg_rx_bps, avg_tx_bps = excluded.avg_tx_bps, "
    "sample_count = excluded.sample_count";
constexpr std::string_view power_columns =
    "avg_declared_ma, max_declared_ma, min_charge_mw, max_charge_mw, avg_charge_mw, sample_count";
constexpr std::string_view power_updates =
    "avg_declared_ma = excluded.avg_declared_ma, max_declared_ma = excluded.max_declared_ma, "
    "min_charge_mw = excluded.min_charge_mw, max_charge_mw = excluded.max_charge_mw, "
    "avg_charge_mw = excluded.avg_charge_mw, sample_count = excluded.sample_count";

const std::string& traffic_minutes_sql() {
    // Built on the first call and kept for the life of the program. saturating_sum is not an
    // SQLite built-in, so the connection must have it registered before this text can be prepared.
    // The rates are bytes per sample, which are per-second figures only where a sample spans one
    // second.
    static const std::string sql = rollup_sql(
        "traffic_rollup_1m", "traffic_samples",
        "saturating_sum(rx_bytes) AS rx_bytes, saturating_sum(tx_bytes) AS tx_bytes, MAX(rx_bytes) AS max_rx_bps, "
        "MAX(tx_bytes) AS max_tx_bps, saturating_sum(rx_bytes) / COUNT(*) AS avg_rx_bps, "
        "saturating_sum(tx_bytes) / COUNT(*) AS avg_tx_bps, "
        "COUNT(*) AS sample_count, " +
            minute_weakest() + " AS weakest",
        traffic_columns, traffic_updates);
    return sql;
}

const std::string& traffic_hours_sql() {
    // The average is total bytes over total samples, not a mean of the minute averages. Minutes of
    // 600 bytes in 60 samples and 300 bytes in 10 give 900 / 70 = 12, where the mean of 10 and 30
    // would be 20.
    static const std::string sql =
        rollup_sql("traffic_rollup_1h", "traffic_rollup_1m",
                   "saturating_sum(rx_bytes) AS rx_bytes, saturating_sum(tx_bytes) AS tx_bytes, "
                   "MAX(max_rx_bps) AS max_rx_bps, MAX(max_tx_bps) AS max_tx_bps, "
                   "saturating_sum(rx_bytes) / saturating_sum(sample_count) AS avg_rx_bps, "
                   "saturating_sum(tx_bytes) / saturating_sum(sample_count) AS avg_tx_bps, "
                   "saturating_sum(sample_count) AS sample_count, " +
                       std::string(hour_weakest) + " AS weakest",
                   traffic_columns, traffic_updates);
    return sql;
}

const std::string& power_minutes_sql() {
    static const std::string sql = rollup_sql(
        "power_rollup_1m", "power_samples",
        "CAST(ROUND(AVG(declared_max_ma)) AS INTEGER) AS avg_declared_ma, MAX(declared_max_ma) AS max_declared_ma, "
        "MIN(system_charge_mw) AS min_charge_mw, MAX(system_charge_mw) AS max_charge_mw, "
        "CAST(ROUND(AVG(system_charge_mw)) AS INTEGER) AS avg_charge_mw, COUNT(*) AS sample_count, " +
            minute_weakest() + " AS weakest",
        power_columns, power_updates);
    return sql;
}

const std::string& power_hours_sql() {
    // Minute averages are weighted by their sample counts: 500 mA over 60 samples and 900 mA over
    // 20 give 48000 / 80 = 600. A minute without an average drops out of both sums, and if no
    // minute has one, the result stays NULL. The factor 1.0 forces a real division, so that ROUND
    // has a fraction to work on.
    static const std::string sql = rollup_sql(
        "power_rollup_1h", "power_rollup_1m",
        "CAST(ROUND(SUM(avg_declared_ma * sample_count) * 1.0 / "
        "SUM(CASE WHEN avg_declared_ma IS NULL THEN 0 ELSE sample_count END)) AS INTEGER) AS avg_declared_ma, "
        "MAX(max_declared_ma) AS max_declared_ma, MIN(min_charge_mw) AS min_charge_mw, "
        "MAX(max_charge_mw) AS max_charge_mw, "
        "CAST(ROUND(SUM(avg_charge_mw * sample_count) * 1.0 / "
        "SUM(CASE WHEN avg_charge_mw IS NULL THEN 0 ELSE sample_count END)) AS INTEGER) AS avg_charge_mw, "
        "SUM(sample_count) AS sample_count, " +
            std::string(hour_weakest) + " AS weakest",
        power_columns, power_updates);
    return sql;
}

// What tells one rollup from another; roll holds the shared procedure. The SQL is reached through
// a function, so its text is built on first use.
struct Definition {
    const std::string& (*sql)();
    // Names the settings_kv entry with the exclusive end of what is already rolled up, which is
    // the inclusive start of the next range.
    std::string_view watermark_key;
    std::int64_t width_ms;
    // How long a bucket must have been over before it is rolled up, leaving time for late rows.
    std::int64_t settle_ms;
    std::string_view step;
    // The watermark of the rollup that fills this one's source table: buckets
    // beyond it are not complete yet, so this rollup never passes it.
    std::optional<std::string_view> source_watermark_key;
};

const Definition traffic_minutes{
    traffic_minutes_sql, settings_keys::watermark_traffic_1m, minute_ms, minute_settle_ms, "rollup 1m", std::nullopt};
const Definition traffic_hours{traffic_hours_sql, settings_keys::watermark_traffic_1h, hour_ms, hour_settle_ms,
                               "rollup 1h",       settings_keys::watermark_traffic_1m};
const Definition power_minutes{
    power_minutes_sql, settings_keys::watermark_power_1m, minute_ms, minute_settle_ms, "power rollup 1m", std::nullopt};
const Definition power_hours{power_hours_sql,   settings_keys::watermark_power_1h, hour_ms, hour_settle_ms,
                             "power rollup 1h", settings_keys::watermark_power_1m};

// Division truncates toward zero, so a negative value with a remainder needs one step further
// down: -1 with width 60000 gives -60000, not 0. The width must be positive.
std::int64_t floor_to(std::int64_t value, std::int64_t width) noexcept {
    std::int64_t quotient = value / width;
    if (value % width != 0 && value < 0) --quotient;
    return kalvera_platform::sat_mul(quotient, width);
}

std::expected<std::uint64_t, StorageError> roll(db::Connection& conn, const Definition& rollup_def,
                                                std::int64_t now_ms) {
    const std::int64_t from = read_watermark(conn, rollup_def.watermark_key);
    std::int64_t end = bucket_end(now_ms, rollup_def.settle_ms, rollup_def.width_ms);
    // The source watermark may lie inside a bucket of this width, so it is floored first: minutes
    // complete up to 7100000 allow hours only up to 3600000. An hour taken earlier would miss its
    // last minutes, and the watermark would then pass it by.
    if (rollup_def.source_watermark_key) {
        const std::int64_t source_complete =
            floor_to(read_watermark(conn, *rollup_def.source_watermark_key), rollup_def.width_ms);
        if (source_complete < end) end = source_complete;
    }
    // Nothing new has settled, or the clock went back. Returning here also keeps the watermark
    // from moving backwards.
    if (end <= from) return 0;

    auto stmt = conn.prepare_cached(rollup_def.sql());
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), rollup_def.step));
    auto written = stmt->execute(rollup_def.width_ms, from, end);
    if (!written) return std::unexpected(StorageError::from_sqlite(written.error(), rollup_def.step));

    // Stored only after the rows are written: the other order could skip a range for good if the
    // insert failed.
    if (auto stored = write_watermark(conn, rollup_def.watermark_key, end); !stored)
        return std::unexpected(stored.error());
    return static_cast<std::uint64_t>(*written);
}

}  // namespace

// With now 200000, settle 15000 and width 60000 the result is 180000, so the bucket starting there
// still waits. The saturating subtraction keeps extreme times from wrapping around.
std::int64_t bucket_end(std::int64_t now_ms, std::int64_t settle_ms, std::int64_t width_ms) noexcept {
    return floor_to(kalvera_platform::sat_sub(now_ms, settle_ms), width_ms);
}

std::expected<std::uint64_t, StorageError> rollup_minutes(db::Connection& conn, std::int64_t now_ms) {
    return roll(conn, traffic_minutes, now_ms);
}

std::expected<std::uint64_t, StorageError> rollup_hours(db::Connection& conn, std::int64_t now_ms) {
    return roll(conn, traffic_hours, now_ms);
}

std::expected<std::uint64_t, StorageError> rollup_power_minutes(db::Connection& conn, std::int64_t now_ms) {
    return roll(conn, power_minutes, now_ms);
}

std::expected<std::uint64_t, StorageError> rollup_power_hours(db::Connection& conn, std::int64_t now_ms) {
    return roll(conn, power_hours, now_ms);
}

RollupRun run_all(db::Connection& conn, std::int64_t now_ms) {
    RollupRun run;
    // A failure is collected and its counter left as it was, so the remaining rollups still run.
    auto take = [&](std::expected<std::uint64_t, StorageError> result, std::uint64_t& count) {
        if (result) {
            count = *result;
        } else {
            run.failures.push_back(std::move(result.error()));
        }
    };
    // Minutes come before hours in each pair, because the hour step reads the watermark the minute
    // step has just moved.
    take(rollup_minutes(conn, now_ms), run.report.minutes);
    take(rollup_hours(conn, now_ms), run.report.hours);
    take(rollup_power_minutes(conn, now_ms), run.report.power_minutes);
    take(rollup_power_hours(conn, now_ms), run.report.power_hours);
    return run;
}

// One failure is enough to return an error instead of the report, even if other rollups succeeded.
// All failures are logged before the first is moved out as the result.
std::expected<RollupReport, StorageError> run(db::Connection& conn, std::int64_t now_ms) {
    RollupRun result = run_all(conn, now_ms);
    if (result.failures.empty()) return result.report;
    for (const StorageError& failure : result.failures) {
        kLog.warn("Verdichtung fehlgeschlagen", {{"error", failure.text(kalvera_i18n::UiLanguage::German)}});
    }
    return std::unexpected(std::move(result.failures.front()));
}

// A missing entry, a database error and a value that is not a strict decimal all read as 0. For a
// rollup's own watermark that means starting again from time 0; for a source watermark it means
// that nothing counts as complete.
std::int64_t read_watermark(db::Connection& conn, std::string_view key) {
    auto stmt = conn.prepare_cached("SELECT value FROM settings_kv WHERE key = ?1");
    if (!stmt) return 0;
    if (!stmt->bind(1, key)) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    auto parsed = text::parse_i64(stmt->text_at(0));
    return parsed ? *parsed : 0;
}

// The value is stored as decimal text, the form that read_watermark parses.
std::expected<void, StorageError> write_watermark(db::Connection& conn, std::string_view key, std::int64_t value) {
    constexpr std::string_view step = "rollup watermark";
    auto stmt = conn.prepare_cached(
        "INSERT INTO settings_kv (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
    if (auto done = stmt->execute(key, std::to_string(value)); !done)
        return std::unexpected(StorageError::from_sqlite(done.error(), step));
    return {};
}

}  // namespace kalvera_storage::rollup
