/*
 * Deletes rows older than their configured number of days, batch by batch, and then hands freed
 * pages back. One rule table drives it: cutoffs turns rules and config into a time limit per
 * table, prune lowers that limit where a rollup still has to read the rows, and delete_older does
 * the deleting. enforce_size_cap repeats prune with fewer days for raw samples until the live size
 * fits or no shorter period is left.
 */
#include "kalvera_storage/retention.hpp"

#include <optional>
#include <string>
#include <thread>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/rollup.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "log.hpp"

namespace kalvera_storage::retention {

using tables::Table;

namespace {

struct Rule {
    Table table;
    std::string_view column;
    std::uint32_t RetentionConfig::*days;
    // The watermark of the rollup that reads this table: rows at or above it
    // have not been rolled up yet and must stay.
    std::optional<std::string_view> consumer_watermark;
};

// Each stage waits for the next: samples are held by the 1m watermark and 1m rows by the 1h
// watermark, while the 1h tables have no watermark to wait for.
constexpr Rule rules[] = {
    {Table::EventLog, "ts_ms", &RetentionConfig::event_log_days, std::nullopt},
    {Table::ConnectionEvents, "ts_ms", &RetentionConfig::connection_events_days, std::nullopt},
    {Table::TrafficSamples, "window_start_ms", &RetentionConfig::raw_samples_days, settings_keys::watermark_traffic_1m},
    {Table::PowerSamples, "window_start_ms", &RetentionConfig::raw_samples_days, settings_keys::watermark_power_1m},
    {Table::TrafficRollup1m, "window_start_ms", &RetentionConfig::rollup_1m_days, settings_keys::watermark_traffic_1h},
    {Table::PowerRollup1m, "window_start_ms", &RetentionConfig::rollup_1m_days, settings_keys::watermark_power_1h},
    {Table::TrafficRollup1h, "window_start_ms", &RetentionConfig::rollup_1h_days, std::nullopt},
    {Table::PowerRollup1h, "window_start_ms", &RetentionConfig::rollup_1h_days, std::nullopt},
};

const Rule& rule_of(Table table) {
    for (const Rule& rule : rules)
        if (rule.table == table) return rule;
    return rules[0];
}

// The delete of one batch; the names come from the rule table only.
std::string delete_sql(Table table, std::string_view column) {
    const std::string_view name = tables::table_name(table);
    std::string sql = "DELETE FROM ";
    sql += name;
    // A table without rowid is matched by device and time column instead. Both forms keep the
    // LIMIT in a subquery, since SQLite accepts it directly on DELETE only when built with that
    // option.
    if (tables::without_rowid(table)) {
        sql += " WHERE (device_id, ";
        sql += column;
        sql += ") IN (SELECT device_id, ";
        sql += column;
    } else {
        sql += " WHERE rowid IN (SELECT rowid";
    }
    sql += " FROM ";
    sql += name;
    sql += " WHERE ";
    sql += column;
    // Tied to batch_rows in delete_older: if batch_rows were larger than this limit, a full batch
    // would pass for the last one and old rows would stay.
    sql += " < ?1 LIMIT 5000)";
    return sql;
}

void pause_between_batches(const Pacing& pacing) {
    // A sleep function given by the caller replaces the thread's sleep and is called even when the
    // pause is zero.
    if (pacing.sleep) {
        pacing.sleep(pacing.pause);
    } else if (pacing.pause.count() > 0) {
        std::this_thread::sleep_for(pacing.pause);
    }
}

std::expected<std::uint64_t, StorageError> delete_older(db::Connection& conn, const Cutoff& cutoff,
                                                        const Pacing& pacing) {
    constexpr std::string_view step = "retention delete";
    const std::string sql = delete_sql(cutoff.table, cutoff.column);
    std::uint64_t total = 0;
    for (;;) {
        auto stmt = conn.prepare_cached(sql);
        if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
        auto deleted = stmt->execute(cutoff.cutoff_ms);
        if (!deleted) return std::unexpected(StorageError::from_sqlite(deleted.error(), step));
        total += static_cast<std::uint64_t>(*deleted);
        // A short batch means no older rows are left. With batch_rows at 5000, 12000 old rows go
        // as 5000, 5000 and 2000; exactly 5000 need a second, empty run.
        if (*deleted < batch_rows) return total;
        pause_between_batches(pacing);
    }
}

}  // namespace

std::uint64_t RetentionReport::total() const noexcept {
    std::uint64_t sum = 0;
    for (const auto& entry : deleted) sum += entry.second;
    return sum;
}

std::vector<Cutoff> cutoffs(const RetentionConfig& config, std::int64_t now_ms) {
    std::vector<Cutoff> out;
    for (const Rule& rule : rules) {
        const std::uint32_t days = config.*(rule.days);
        // Zero days keeps the table's rows forever: it gets no cutoff at all.
        if (days == 0) continue;
        // Widened before multiplying, because 90 days are already 7776000000 ms, more than 32 bits
        // hold.
        const std::int64_t age = static_cast<std::int64_t>(days) * day_ms;
        out.push_back({rule.table, rule.column, kalvera_platform::sat_sub(now_ms, age)});
    }
    return out;
}

std::expected<RetentionReport, StorageError> prune(db::Connection& conn, const RetentionConfig& config,
                                                   std::int64_t now_ms, const Pacing& pacing) {
    RetentionReport report;
    for (Cutoff cutoff : cutoffs(config, now_ms)) {
        if (const auto& watermark = rule_of(cutoff.table).consumer_watermark) {
            const std::int64_t covered = rollup::read_watermark(conn, *watermark);
            // With a cutoff of 1000 and a watermark of 800, rows from 800 to 999 stay although
            // they are old enough, because deleting them now would lose them to the rollup.
            if (covered < cutoff.cutoff_ms) cutoff.cutoff_ms = covered;
        }
        auto deleted = delete_older(conn, cutoff, pacing);
        if (!deleted) return std::unexpected(std::move(deleted.error()));
        if (*deleted > 0) report.deleted.emplace_back(tables::table_name(cutoff.table), *deleted);
    }
    // The vacuum is skipped when no table lost a row, so a run with nothing to delete ends here.
    if (report.total() > 0) {
        auto freed = db::incremental_vacuum(conn, vacuum_pages);
        if (!freed) return std::unexpected(std::move(freed.error()));
        if (*freed > 0) kLog.debug("Seiten an das Dateisystem zurückgegeben", {{"freed", *freed}});
    }
    return report;
}

// Findings in any other state stay however old they are, and age counts from when a finding was
// last seen. Zero days keeps them all.
std::expected<std::uint64_t, StorageError> prune_findings(db::Connection& conn, std::uint32_t days,
                                                          std::int64_t now_ms) {
    if (days == 0) return 0;
    constexpr std::string_view step = "retention findings";
    auto stmt = conn.prepare_cached(
        "DELETE FROM diagnostic_findings WHERE state IN ('resolved', 'dismissed') AND last_seen_ms < ?1");
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
    const std::int64_t cutoff = kalvera_platform::sat_sub(now_ms, static_cast<std::int64_t>(days) * day_ms);
    auto deleted = stmt->execute(cutoff);
    if (!deleted) return std::unexpected(StorageError::from_sqlite(deleted.error(), step));
    return static_cast<std::uint64_t>(*deleted);
}

// The periods to try, longest first and without repeats: 14 gives 14, 7, 3, 1 and 5 gives 5, 3, 1.
// Zero means unlimited, so any period is shorter and it gives 0, 7, 3, 1.
std::vector<std::uint32_t> size_cap_candidates(std::uint32_t configured_days) {
    std::vector<std::uint32_t> out{configured_days};
    for (std::uint32_t days : {7u, 3u, 1u}) {
        const std::uint32_t last = out.back();
        if (last == 0 || days < last) out.push_back(days);
    }
    return out;
}

std::expected<SizeCapOutcome, StorageError> enforce_size_cap(db::Connection& conn, const RetentionConfig& config,
                                                             std::int64_t now_ms, std::int64_t size_cap_bytes,
                                                             const Pacing& pacing) {
    const std::vector<std::uint32_t> candidates = size_cap_candidates(config.raw_samples_days);
    for (std::size_t pass = 0; pass < candidates.size(); ++pass) {
        RetentionConfig shortened = config;
        // Only the raw samples are shortened, in a copy of the config. The watermarks in prune
        // still apply, so samples not yet rolled up stay even when the cap is exceeded.
        shortened.raw_samples_days = candidates[pass];
        if (auto pruned = prune(conn, shortened, now_ms, pacing); !pruned) return std::unexpected(pruned.error());
        if (auto freed = db::incremental_vacuum(conn, vacuum_pages); !freed) return std::unexpected(freed.error());
        auto size = repo::live_size_bytes(conn);
        if (!size) return std::unexpected(size.error());
        // The first period that fits wins, so no more history is given up than needed; a pass
        // above 0 means the configured days were not enough.
        if (*size <= size_cap_bytes) return SizeCapOutcome{*size, candidates[pass], pass > 0, false};
    }
    if (auto freed = db::incremental_vacuum(conn, vacuum_pages); !freed) return std::unexpected(freed.error());
    auto size = repo::live_size_bytes(conn);
    if (!size) return std::unexpected(size.error());
    return SizeCapOutcome{*size, candidates.back(), candidates.size() > 1, true};
}

}  // namespace kalvera_storage::retention
