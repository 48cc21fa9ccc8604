#include "kalvera_storage/repo/traffic_history.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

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

// The sources a reading met, each kept once: buckets point at them instead of
// holding a copy of the text for every bucket.
class SourceNames {
public:
    const std::string* intern(std::string_view text) {
        if (last_ != nullptr && *last_ == text) return last_;
        auto found = names_.find(text);
        if (found == names_.end()) found = names_.emplace(text).first;
        last_ = &*found;
        return last_;
    }

private:
    std::set<std::string, std::less<>> names_;
    const std::string* last_ = nullptr;
};

// The weakest quality of a group and its source, as detail::Weakest keeps it.
struct WeakestRef {
    char rank = 0;  // 0 while the group is empty
    const std::string* source = nullptr;

    void take(char other_rank, const std::string* other_source) {
        if (rank == 0 || other_rank > rank || (other_rank == rank && *other_source > *source)) {
            rank = other_rank;
            source = other_source;
        }
    }
};

// One device's rows in one bucket.
struct DeviceBucket {
    std::int64_t start = 0;
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    std::int64_t max_rx = std::numeric_limits<std::int64_t>::min();
    std::int64_t max_tx = std::numeric_limits<std::int64_t>::min();
    std::int64_t samples = 0;
    WeakestRef weakest;
};

// All devices of one bucket.
struct Bucket {
    std::int64_t start = 0;
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    std::int64_t max_rx = 0;
    std::int64_t max_tx = 0;
    std::int64_t samples = std::numeric_limits<std::int64_t>::min();
    std::int64_t devices = 0;
    WeakestRef weakest;
};

// Byte counts add up with a cap, as the rollups do: rows at the cap never make
// a window unreadable.
void add(std::int64_t& into, std::int64_t value) { into = kalvera_platform::sat_add(into, value); }

// Two groups of rows of the same device and bucket taken together.
void fold(DeviceBucket& into, const DeviceBucket& other) {
    add(into.rx, other.rx);
    add(into.tx, other.tx);
    add(into.samples, other.samples);
    into.max_rx = std::max(into.max_rx, other.max_rx);
    into.max_tx = std::max(into.max_tx, other.max_tx);
    into.weakest.take(other.weakest.rank, other.weakest.source);
}

// One device's share of a bucket added to the bucket.
void fold(Bucket& total, const DeviceBucket& acc) {
    add(total.rx, acc.rx);
    add(total.tx, acc.tx);
    add(total.max_rx, acc.max_rx);
    add(total.max_tx, acc.max_tx);
    total.samples = std::max(total.samples, acc.samples);
    total.weakest.take(acc.weakest.rank, acc.weakest.source);
    ++total.devices;
}

// Brings a device's buckets into bucket order, one entry per bucket. Rows come
// in time order within each part and the parts follow each other in time, so
// this only sorts when the watermarks overlap the parts.
void settle(std::vector<DeviceBucket>& mine) {
    const auto by_start = [](const DeviceBucket& a, const DeviceBucket& b) { return a.start < b.start; };
    if (std::adjacent_find(mine.begin(), mine.end(), [](const DeviceBucket& a, const DeviceBucket& b) {
            return a.start >= b.start;
        }) == mine.end())
        return;
    std::stable_sort(mine.begin(), mine.end(), by_start);
    std::size_t kept = 0;
    for (std::size_t i = 1; i < mine.size(); ++i) {
        if (mine[i].start == mine[kept].start) {
            fold(mine[kept], mine[i]);
        } else {
            mine[++kept] = mine[i];
        }
    }
    mine.resize(kept + 1);
}

// Adds one device's buckets (in bucket order) to the totals (in bucket order).
void merge_into(std::vector<Bucket>& totals, const std::vector<DeviceBucket>& mine, std::vector<Bucket>& scratch) {
    // Devices sampled together share their buckets: then the totals are added
    // to where they stand.
    bool all_known = true;
    auto at = totals.begin();
    for (const DeviceBucket& acc : mine) {
        while (at != totals.end() && at->start < acc.start) ++at;
        if (at == totals.end() || at->start != acc.start) {
            all_known = false;
            break;
        }
    }
    if (all_known) {
        at = totals.begin();
        for (const DeviceBucket& acc : mine) {
            while (at->start < acc.start) ++at;
            fold(*at, acc);
        }
        return;
    }
    scratch.clear();
    scratch.reserve(totals.size() + mine.size());
    auto t = totals.begin();
    for (const DeviceBucket& acc : mine) {
        while (t != totals.end() && t->start < acc.start) scratch.push_back(*t++);
        if (t != totals.end() && t->start == acc.start) {
            scratch.push_back(*t++);
        } else {
            scratch.push_back(Bucket{});
            scratch.back().start = acc.start;
        }
        fold(scratch.back(), acc);
    }
    scratch.insert(scratch.end(), t, totals.end());
    totals.swap(scratch);
}

// The rows of one device in one part, in key order (device, window start).
std::string_view part_rows_sql(Source source) {
    switch (source) {
        case Source::Raw:
            // A raw sample is its own peak and one sample: read_part fills those in.
            return "SELECT window_start_ms, rx_bytes, tx_bytes, quality, source "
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

// Lowers `cut` to `bucket` unless it is lower already.
void lower_cut(std::atomic<std::int64_t>& cut, std::int64_t bucket) {
    std::int64_t known = cut.load(std::memory_order_relaxed);
    while (bucket < known && !cut.compare_exchange_weak(known, bucket, std::memory_order_relaxed)) {
    }
}

// Adds the rows of one part's statement to a device's buckets. Rows after the
// bucket `cut` are not needed; it is lowered to this part's bucket number
// max_rows + 1 once the part reaches it (the buckets of all devices together
// have that many no later than one device alone).
std::expected<void, SqliteError> read_part(db::Statement& stmt, bool raw, std::int64_t width, SourceNames& sources,
                                           std::vector<DeviceBucket>& mine, std::atomic<std::int64_t>& cut) {
    const int quality_column = raw ? 3 : 6;
    const int source_column = quality_column + 1;
    const int numbers = raw ? 3 : 6;
    std::size_t buckets = 0;  // of this part
    std::optional<std::int64_t> last;
    for (;;) {
        auto more = stmt.step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        std::int64_t values[6];
        for (int column = 0; column < numbers; ++column) {
            auto value = stmt.get_i64(column);
            if (!value) return std::unexpected(value.error());
            values[column] = *value;
        }
        if (raw) {
            values[3] = values[1];
            values[4] = values[2];
            values[5] = 1;
        }
        char rank = '4';
        if (raw) {
            if (stmt.column_type(quality_column) != db::ColumnType::Text)
                return std::unexpected(SqliteError::invalid_type(quality_column, "a text", "another value"));
            rank = provenance::rank_of_word(stmt.text_at(quality_column));
        } else {
            auto q = stmt.get_i64(quality_column);
            if (!q) return std::unexpected(q.error());
            rank = static_cast<char>('0' + std::clamp<std::int64_t>(*q, 0, 9));
        }
        if (stmt.column_type(source_column) != db::ColumnType::Text)
            return std::unexpected(SqliteError::invalid_type(source_column, "a text", "another value"));

        const std::int64_t bucket = values[0] / width * width;
        if (bucket != last) {
            if (bucket > cut.load(std::memory_order_relaxed)) return {};
            if (++buckets == max_rows + 1) lower_cut(cut, bucket);
            last = bucket;
        }
        if (mine.empty() || mine.back().start != bucket) {
            mine.emplace_back();
            mine.back().start = bucket;
        }
        DeviceBucket& acc = mine.back();
        add(acc.rx, values[1]);
        add(acc.tx, values[2]);
        add(acc.samples, values[5]);
        acc.max_rx = std::max(acc.max_rx, values[3]);
        acc.max_tx = std::max(acc.max_tx, values[4]);
        acc.weakest.take(rank, sources.intern(stmt.text_at(source_column)));
    }
}

// The buckets one reader added up, with the sources they point at.
struct Partial {
    SourceNames sources;
    std::vector<Bucket> totals;
};

// The buckets of two sets of devices (each in bucket order) taken together.
void merge_totals(std::vector<Bucket>& totals, const std::vector<Bucket>& other, std::vector<Bucket>& scratch) {
    scratch.clear();
    scratch.reserve(totals.size() + other.size());
    auto a = totals.begin();
    auto b = other.begin();
    while (a != totals.end() && b != other.end()) {
        if (a->start < b->start) {
            scratch.push_back(*a++);
        } else if (b->start < a->start) {
            scratch.push_back(*b++);
        } else {
            Bucket both = *a++;
            add(both.rx, b->rx);
            add(both.tx, b->tx);
            add(both.max_rx, b->max_rx);
            add(both.max_tx, b->max_tx);
            both.samples = std::max(both.samples, b->samples);
            both.weakest.take(b->weakest.rank, b->weakest.source);
            both.devices += b->devices;
            ++b;
            scratch.push_back(both);
        }
    }
    scratch.insert(scratch.end(), a, totals.end());
    scratch.insert(scratch.end(), b, other.end());
    totals.swap(scratch);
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

        // Each device's rows are summed per bucket first, so that a device's
        // peak is its own maximum and only the peaks of different devices add
        // up. Several readers take the devices one by one, each adding them to
        // totals of its own; the totals are merged at the end.
        //
        // Only the first max_rows buckets are answered (and one more tells that
        // the answer is cut): once any reader's totals hold that many, no device
        // needs to be read past the last of them, since the buckets of all
        // devices together end there or earlier.
        std::atomic<std::int64_t> shared_cut = std::numeric_limits<std::int64_t>::max();
        std::atomic<std::size_t> next_device = 0;
        std::atomic<bool> failed = false;

        const auto read_devices = [&](db::Connection& reader, Partial& partial) -> Result<void> {
            std::vector<DeviceBucket> mine;
            std::vector<Bucket> scratch;
            mine.reserve(max_rows + 2);
            for (;;) {
                if (failed.load(std::memory_order_relaxed)) return {};
                const std::size_t index = next_device.fetch_add(1, std::memory_order_relaxed);
                if (index >= devices.size()) return {};
                mine.clear();
                for (const HistoryPart& part : parts) {
                    const std::int64_t cut = shared_cut.load(std::memory_order_relaxed);
                    const std::int64_t upper = cut == std::numeric_limits<std::int64_t>::max()
                                                   ? part.upper
                                                   : std::min(part.upper, kalvera_platform::sat_add(cut, width));
                    if (part.lower >= upper) continue;
                    auto stmt = reader.prepare_cached(part_rows_sql(part.source));
                    if (!stmt)
                        return std::unexpected(StorageError::from_sqlite(stmt.error(), "prepare traffic history"));
                    if (auto bound = stmt->bind_all(devices[index], part.lower, upper); !bound)
                        return std::unexpected(StorageError::from_sqlite(bound.error(), step));
                    if (auto read =
                            read_part(*stmt, part.source == Source::Raw, width, partial.sources, mine, shared_cut);
                        !read)
                        return std::unexpected(StorageError::from_sqlite(read.error(), row_step));
                }
                settle(mine);
                merge_into(partial.totals, mine, scratch);
                if (partial.totals.size() > max_rows) {
                    partial.totals.resize(max_rows + 1);
                    lower_cut(shared_cut, partial.totals.back().start);
                }
            }
        };

        const std::size_t readers = std::min(
            {devices.size(), read_pool::ReadPool::size, std::max<std::size_t>(std::thread::hardware_concurrency(), 1)});
        std::vector<Partial> partials(readers == 0 ? 1 : readers);
        std::vector<std::optional<Result<void>>> outcomes(partials.size());
        std::vector<std::exception_ptr> thrown(partials.size());
        {
            std::vector<std::jthread> helpers;
            for (std::size_t i = 1; i < partials.size(); ++i) {
                try {
                    helpers.emplace_back([&, i] {
                        // A reader that cannot borrow a connection only leaves
                        // its share to the others.
                        bool borrowed = false;
                        try {
                            outcomes[i] = pool.with(step, [&](db::Connection& reader) {
                                borrowed = true;
                                return read_devices(reader, partials[i]);
                            });
                        } catch (...) {
                            thrown[i] = std::current_exception();
                        }
                        if (!borrowed && !thrown[i]) outcomes[i].reset();
                        if (thrown[i] || (outcomes[i] && !*outcomes[i])) failed = true;
                    });
                } catch (const std::system_error&) {
                    break;  // no thread to spare: the readers started so far (and this one) read the rest
                }
            }
            try {
                outcomes[0] = read_devices(conn, partials[0]);
            } catch (...) {
                thrown[0] = std::current_exception();
            }
            if (thrown[0] || !*outcomes[0]) failed = true;
        }
        for (const auto& e : thrown)
            if (e) std::rethrow_exception(e);
        for (auto& outcome : outcomes)
            if (outcome && !*outcome) return std::unexpected(std::move(outcome->error()));

        std::vector<Bucket> totals = std::move(partials[0].totals);
        std::vector<Bucket> scratch;
        for (std::size_t i = 1; i < partials.size(); ++i) merge_totals(totals, partials[i].totals, scratch);

        TrafficHistory history;
        history.resolution = resolution;
        history.width_ms = width;
        history.truncated = totals.size() > max_rows;
        if (history.truncated) totals.resize(max_rows);
        history.points.reserve(totals.size());
        for (const Bucket& b : totals) {
            history.points.push_back({b.start, b.rx, b.tx, b.max_rx, b.max_tx,
                                      resolution != HistoryResolution::Raw && b.devices > 1, b.samples,
                                      std::string(provenance::quality_word(b.weakest.rank)),
                                      b.weakest.source != nullptr ? *b.weakest.source : std::string()});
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
