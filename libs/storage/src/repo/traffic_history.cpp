#include "kalvera_storage/repo/traffic_history.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "history_parts.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/provenance.hpp"
#include "kalvera_storage/repo/collect.hpp"
#include "kalvera_storage/rollup.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "row_reading.hpp"

namespace kalvera_storage::repo {

using detail::HistoryPart;
using detail::Source;

namespace {

using detail::Weakest;

template <class T>
using Result = std::expected<T, StorageError>;

std::string_view table_of(Source source) {
    switch (source) {
        case Source::Raw:
            return "traffic_samples";
        case Source::Minute:
            return "traffic_rollup_1m";
        case Source::Hour:
            return "traffic_rollup_1h";
    }
    return "traffic_samples";
}

std::string traffic_part(const HistoryPart& part, std::int64_t width, std::string_view filter) {
    const bool raw = part.source == Source::Raw;
    return fmt::format(
        "SELECT {bucket} AS bucket, rx_bytes AS rx, tx_bytes AS tx, {max_rx} AS max_rx, {max_tx} AS max_tx, "
        "{samples} AS samples, {key} AS k, device_id AS dev FROM {table} WHERE {window} {filter}",
        fmt::arg("bucket", detail::bucket_expression(width)), fmt::arg("max_rx", raw ? "rx_bytes" : "max_rx_bps"),
        fmt::arg("max_tx", raw ? "tx_bytes" : "max_tx_bps"), fmt::arg("samples", raw ? "1" : "sample_count"),
        fmt::arg("key", raw ? detail::raw_weakest_key() : detail::rollup_weakest_key()),
        fmt::arg("table", table_of(part.source)), fmt::arg("window", detail::window_condition(part)),
        fmt::arg("filter", filter));
}

}  // namespace

std::string traffic_history_sql(HistoryResolution resolution, std::int64_t from_ms, std::int64_t to_ms,
                                std::int64_t minute_mark, std::int64_t hour_mark, bool by_device) {
    const std::int64_t width = width_ms(resolution);
    const std::string_view filter = by_device ? "AND device_id = ?1" : "";
    std::string parts;
    for (const HistoryPart& part : detail::history_parts(resolution, from_ms, to_ms, minute_mark, hour_mark)) {
        if (!parts.empty()) parts += " UNION ALL ";
        parts += traffic_part(part, width, filter);
    }
    // Per device and bucket first, so that a device's peak is its own maximum
    // and only the peaks of different devices are added.
    return fmt::format(
        "SELECT bucket, rx, tx, max_rx, max_tx, samples, {quality}, substr(weakest, 3), upper FROM ("
        "SELECT bucket, saturating_sum(rx) AS rx, saturating_sum(tx) AS tx, saturating_sum(max_rx) AS max_rx, "
        "saturating_sum(max_tx) AS max_tx, "
        "MAX(samples) AS samples, MAX(k) AS weakest, {upper} AS upper FROM ("
        "SELECT bucket, dev, saturating_sum(rx) AS rx, saturating_sum(tx) AS tx, MAX(max_rx) AS max_rx, "
        "MAX(max_tx) AS max_tx, saturating_sum(samples) AS samples, MAX(k) AS k FROM ({parts}) GROUP BY bucket, dev) "
        "GROUP BY bucket ORDER BY bucket LIMIT {limit}) ORDER BY bucket",
        fmt::arg("quality", provenance::quality_of("weakest")),
        fmt::arg("upper", resolution == HistoryResolution::Raw ? "0" : "COUNT(*) > 1"), fmt::arg("parts", parts),
        fmt::arg("limit", max_rows + 1));
}

namespace {

// One device's rows in one bucket.
struct DeviceBucket {
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    std::int64_t max_rx = std::numeric_limits<std::int64_t>::min();
    std::int64_t max_tx = std::numeric_limits<std::int64_t>::min();
    std::int64_t samples = 0;
    Weakest weakest;
};

// All devices of one bucket.
struct Bucket {
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    std::int64_t max_rx = 0;
    std::int64_t max_tx = 0;
    std::int64_t samples = std::numeric_limits<std::int64_t>::min();
    std::int64_t devices = 0;
    Weakest weakest;
};

// Byte counts add up with a cap, as the rollups do: rows at the cap never make
// a window unreadable.
void add(std::int64_t& into, std::int64_t value) { into = kalvera_platform::sat_add(into, value); }

// The rows of one device in one part, in key order (device, window start).
std::string_view part_rows_sql(Source source) {
    switch (source) {
        case Source::Raw:
            return "SELECT window_start_ms, rx_bytes, tx_bytes, rx_bytes, tx_bytes, 1, quality, source "
                   "FROM traffic_samples WHERE device_id = ?1 AND window_start_ms >= ?2 AND window_start_ms < ?3";
        case Source::Minute:
            return "SELECT window_start_ms, rx_bytes, tx_bytes, max_rx_bps, max_tx_bps, sample_count, quality_min, "
                   "source FROM traffic_rollup_1m WHERE device_id = ?1 AND window_start_ms >= ?2 AND "
                   "window_start_ms < ?3";
        case Source::Hour:
            return "SELECT window_start_ms, rx_bytes, tx_bytes, max_rx_bps, max_tx_bps, sample_count, quality_min, "
                   "source FROM traffic_rollup_1h WHERE device_id = ?1 AND window_start_ms >= ?2 AND "
                   "window_start_ms < ?3";
    }
    return {};
}

}  // namespace

Result<TrafficHistory> traffic_history(const read_pool::ReadPool& pool, const std::optional<std::string>& device_id,
                                       std::int64_t from_ms, std::int64_t to_ms) {
    return traffic_history_at(pool, device_id, from_ms, to_ms, resolution_for(from_ms, to_ms));
}

Result<TrafficHistory> traffic_history_at(const read_pool::ReadPool& pool, const std::optional<std::string>& device_id,
                                          std::int64_t from_ms, std::int64_t to_ms, HistoryResolution resolution) {
    constexpr std::string_view step = "traffic history";
    constexpr std::string_view row_step = "traffic history row";
    return pool.with(step, [&](db::Connection& conn) -> Result<TrafficHistory> {
        const std::int64_t minute_mark = rollup::read_watermark(conn, settings_keys::watermark_traffic_1m);
        const std::int64_t hour_mark = rollup::read_watermark(conn, settings_keys::watermark_traffic_1h);
        const std::int64_t width = width_ms(resolution);
        const auto parts = detail::history_parts(resolution, from_ms, to_ms, minute_mark, hour_mark);

        // Every device that can own traffic rows has a devices row.
        std::vector<std::string> devices;
        if (device_id) {
            devices.push_back(*device_id);
        } else {
            auto stmt = conn.prepare_cached("SELECT device_id FROM devices");
            if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), "prepare traffic history"));
            for (;;) {
                auto more = stmt->step();
                if (!more) return std::unexpected(StorageError::from_sqlite(more.error(), row_step));
                if (!*more) break;
                auto id = stmt->get_text(0);
                if (!id) return std::unexpected(StorageError::from_sqlite(id.error(), row_step));
                devices.push_back(std::move(*id));
            }
        }

        std::unordered_map<std::int64_t, Bucket> buckets;
        std::unordered_map<std::int64_t, DeviceBucket> mine;
        for (const std::string& device : devices) {
            mine.clear();
            DeviceBucket* current = nullptr;
            std::int64_t current_bucket = 0;
            for (const HistoryPart& part : parts) {
                if (part.lower >= part.upper) continue;
                auto stmt = conn.prepare_cached(part_rows_sql(part.source));
                if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), "prepare traffic history"));
                if (auto bound = stmt->bind_all(device, part.lower, part.upper); !bound)
                    return std::unexpected(StorageError::from_sqlite(bound.error(), step));
                const bool raw = part.source == Source::Raw;
                for (;;) {
                    auto more = stmt->step();
                    if (!more) return std::unexpected(StorageError::from_sqlite(more.error(), row_step));
                    if (!*more) break;
                    std::int64_t values[6];
                    for (int column = 0; column < 6; ++column) {
                        auto value = stmt->get_i64(column);
                        if (!value) return std::unexpected(StorageError::from_sqlite(value.error(), row_step));
                        values[column] = *value;
                    }
                    char rank = '4';
                    if (raw) {
                        if (stmt->column_type(6) != db::ColumnType::Text)
                            return std::unexpected(StorageError::from_sqlite(
                                SqliteError::invalid_type(6, "a text", "another value"), row_step));
                        rank = provenance::rank_of_word(stmt->text_at(6));
                    } else {
                        auto q = stmt->get_i64(6);
                        if (!q) return std::unexpected(StorageError::from_sqlite(q.error(), row_step));
                        rank = static_cast<char>('0' + std::clamp<std::int64_t>(*q, 0, 9));
                    }
                    if (stmt->column_type(7) != db::ColumnType::Text)
                        return std::unexpected(StorageError::from_sqlite(
                            SqliteError::invalid_type(7, "a text", "another value"), row_step));

                    const std::int64_t bucket = values[0] / width * width;
                    if (!current || bucket != current_bucket) {
                        current = &mine[bucket];
                        current_bucket = bucket;
                    }
                    DeviceBucket& acc = *current;
                    add(acc.rx, values[1]);
                    add(acc.tx, values[2]);
                    add(acc.samples, values[5]);
                    acc.max_rx = std::max(acc.max_rx, values[3]);
                    acc.max_tx = std::max(acc.max_tx, values[4]);
                    acc.weakest.take(rank, stmt->text_at(7));
                }
            }
            for (const auto& [bucket, acc] : mine) {
                Bucket& total = buckets[bucket];
                add(total.rx, acc.rx);
                add(total.tx, acc.tx);
                add(total.max_rx, acc.max_rx);
                add(total.max_tx, acc.max_tx);
                total.samples = std::max(total.samples, acc.samples);
                total.weakest.take(acc.weakest.rank, acc.weakest.source);
                ++total.devices;
            }
        }

        std::vector<std::int64_t> order;
        order.reserve(buckets.size());
        for (const auto& entry : buckets) order.push_back(entry.first);
        std::sort(order.begin(), order.end());

        TrafficHistory history;
        history.resolution = resolution;
        history.width_ms = width;
        history.truncated = order.size() > max_rows;
        if (history.truncated) order.resize(max_rows);
        history.points.reserve(order.size());
        for (std::int64_t bucket : order) {
            Bucket& b = buckets[bucket];
            history.points.push_back(
                {bucket, b.rx, b.tx, b.max_rx, b.max_tx, resolution != HistoryResolution::Raw && b.devices > 1,
                 b.samples, std::string(provenance::quality_word(b.weakest.rank)), std::move(b.weakest.source)});
        }
        return history;
    });
}

Result<std::vector<std::pair<std::string, std::int64_t>>> traffic_devices(const read_pool::ReadPool& pool,
                                                                          std::int64_t from_ms, std::int64_t to_ms) {
    constexpr std::string_view step = "traffic devices";
    return pool.with(step, [&](db::Connection& conn) -> Result<std::vector<std::pair<std::string, std::int64_t>>> {
        const std::int64_t minute_mark = rollup::read_watermark(conn, settings_keys::watermark_traffic_1m);
        auto stmt = conn.prepare_cached(
            "SELECT device_id, saturating_sum(bytes) AS total FROM ("
            "SELECT device_id, rx_bytes AS bytes FROM traffic_rollup_1m "
            "WHERE window_start_ms >= ?1 AND window_start_ms < ?2 "
            "UNION ALL SELECT device_id, tx_bytes FROM traffic_rollup_1m "
            "WHERE window_start_ms >= ?1 AND window_start_ms < ?2 "
            "UNION ALL SELECT device_id, rx_bytes FROM traffic_samples "
            "WHERE window_start_ms >= ?3 AND window_start_ms < ?4 "
            "UNION ALL SELECT device_id, tx_bytes FROM traffic_samples "
            "WHERE window_start_ms >= ?3 AND window_start_ms < ?4) "
            "GROUP BY device_id ORDER BY total DESC LIMIT 100");
        if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), "prepare traffic devices"));
        if (stmt->parameter_count() != 4)
            return std::unexpected(StorageError::from_sqlite(
                SqliteError::from_code(SQLITE_RANGE, "parameter count does not match"), step));
        if (auto bound = stmt->bind_all(from_ms, std::min(minute_mark, to_ms), std::max(from_ms, minute_mark), to_ms);
            !bound)
            return std::unexpected(StorageError::from_sqlite(bound.error(), step));

        constexpr std::string_view row_step = "traffic devices row";
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (;;) {
            auto more = stmt->step();
            if (!more) return std::unexpected(StorageError::from_sqlite(more.error(), row_step));
            if (!*more) break;
            auto id = stmt->get_text(0);
            if (!id) return std::unexpected(StorageError::from_sqlite(id.error(), row_step));
            auto total = stmt->get_i64(1);
            if (!total) return std::unexpected(StorageError::from_sqlite(total.error(), row_step));
            out.emplace_back(std::move(*id), *total);
        }
        return out;
    });
}

}  // namespace kalvera_storage::repo
