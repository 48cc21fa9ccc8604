/*
 * Reads the power history of a time range: the system's charge as bucketed points, and for each
 * real device its power-state runs and declared-current changes. The charge is computed in SQL
 * over rollups and raw samples, while runs and changes come from one walk over the raw samples
 * that feeds two builders. Both builders rely on the walk's order, device first and then time,
 * because each sample is compared with the one before it. The devices named in the runs and
 * changes are looked up last, and power_history puts it all together on one pooled connection.
 */
#include "kalvera_storage/repo/power_history.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "history_parts.hpp"
#include "kalvera_storage/provenance.hpp"
#include "kalvera_storage/repo/collect.hpp"
#include "kalvera_storage/rollup.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "row_reading.hpp"
#include "text.hpp"

namespace kalvera_storage::repo {

using detail::HistoryPart;
using detail::Source;

namespace {

using detail::ColumnReader;
using detail::Weakest;

template <class T>
using Result = std::expected<T, StorageError>;

// Prepares without the statement cache: the text of the charge query contains the range's own
// numbers, so a cached copy would hardly be used again.
Result<db::Statement> prepare_fresh(db::Connection& conn, const std::string& sql, std::string_view step) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
    return std::move(*stmt);
}

// Steps through the rows, mapping each; failures carry `row_step`.
template <class Row, class Map>
Result<std::vector<Row>> read_rows(db::Statement& stmt, std::string_view row_step, Map&& map) {
    std::vector<Row> out;
    for (;;) {
        auto more = stmt.step();
        if (!more) return std::unexpected(StorageError::from_sqlite(more.error(), row_step));
        if (!*more) break;
        // The statement is passed as const, so the mapping can read columns but cannot step to the
        // next row.
        auto row = map(std::as_const(stmt));
        if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), row_step));
        out.push_back(std::move(*row));
    }
    return out;
}

// Builds the SELECT for one part of the range. The parts are joined by UNION ALL, which matches
// columns by position, so both forms must keep the same columns in the same order.
std::string charge_part(const HistoryPart& part, std::int64_t width) {
    const std::string bucket = detail::bucket_expression(width);
    // A raw sample stands for a rollup of one: its value is average, minimum and maximum at once,
    // with a sample count of 1. Samples without a charge value are left out, so they neither count
    // nor lower the average.
    if (part.source == Source::Raw) {
        return fmt::format(
            "SELECT {} AS bucket, system_charge_mw AS avg_mw, system_charge_mw AS min_mw, system_charge_mw AS max_mw, "
            "1 AS samples, {} AS k FROM power_samples WHERE device_id = 'system-power' AND system_charge_mw IS NOT "
            "NULL AND {}",
            bucket, detail::raw_weakest_key(), detail::window_condition(part));
    }
    return fmt::format(
        "SELECT {} AS bucket, avg_charge_mw AS avg_mw, min_charge_mw AS min_mw, max_charge_mw AS max_mw, "
        "sample_count AS samples, {} AS k FROM {} WHERE device_id = 'system-power' AND avg_charge_mw IS NOT NULL "
        "AND {}",
        bucket, detail::rollup_weakest_key(), part.source == Source::Minute ? "power_rollup_1m" : "power_rollup_1h",
        detail::window_condition(part));
}

}  // namespace

Result<std::vector<ChargePoint>> read_charge(db::Connection& conn, HistoryResolution resolution, std::int64_t from_ms,
                                             std::int64_t to_ms) {
    // The watermarks mark how far each rollup has got; time after them is served from finer rows,
    // so the newest points appear before they are rolled up.
    const std::int64_t minute_mark = rollup::read_watermark(conn, settings_keys::watermark_power_1m);
    const std::int64_t hour_mark = rollup::read_watermark(conn, settings_keys::watermark_power_1h);
    const std::int64_t width = width_ms(resolution);

    std::string parts;
    for (const HistoryPart& part : detail::history_parts(resolution, from_ms, to_ms, minute_mark, hour_mark)) {
        // A plain UNION would drop equal rows, and two samples with the same charge in one bucket
        // would then count as one.
        if (!parts.empty()) parts += " UNION ALL ";
        parts += charge_part(part, width);
    }
    // The average is weighted by sample count: 10000 mW over 60 samples and 13000 mW over 30 give
    // 990000 / 90 = 11000. This matters where a bucket straddles a watermark and mixes rollup and
    // raw rows. The largest key k is the weakest one: for '3:x' the first character becomes the
    // word 'estimated' and substr from position 3 leaves the source 'x'. One row more than
    // max_rows is asked for, so that power_history can tell a full result from a cut one.
    const std::string sql = fmt::format(
        "SELECT bucket, avg_mw, min_mw, max_mw, samples, {}, substr(weakest, 3) FROM (SELECT bucket, "
        "CAST(ROUND(SUM(avg_mw * samples) * 1.0 / SUM(samples)) AS INTEGER) AS avg_mw, MIN(min_mw) AS min_mw, "
        "MAX(max_mw) AS max_mw, SUM(samples) AS samples, MAX(k) AS weakest FROM ({}) GROUP BY bucket "
        "ORDER BY bucket LIMIT {}) ORDER BY bucket",
        provenance::quality_of("weakest"), parts, max_rows + 1);

    auto stmt = prepare_fresh(conn, sql, "prepare power charge");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    // The numbers are written into the text and nothing is bound. A placeholder slipping in would
    // be read as NULL by SQLite and quietly return wrong rows, so it is reported as an error.
    if (stmt->parameter_count() != 0)
        return std::unexpected(
            StorageError::from_sqlite(SqliteError::from_code(SQLITE_RANGE, "unexpected placeholder"), "power charge"));
    return read_rows<ChargePoint>(*stmt, "power charge row",
                                  [](const db::Statement& s) -> std::expected<ChargePoint, SqliteError> {
                                      ChargePoint p;
                                      // The reader is asked without column numbers, so these calls
                                      // must keep the order of the select list above.
                                      ColumnReader c(s);
                                      p.ts_ms = c.i64();
                                      p.avg_mw = c.i64();
                                      p.min_mw = c.i64();
                                      p.max_mw = c.i64();
                                      p.sample_count = c.i64();
                                      p.quality = c.text();
                                      p.source = c.text();
                                      return c.finish(std::move(p));
                                  });
}

namespace {

// The real devices (not the pseudo devices), for the IN lists below: every
// sample's device has a devices row, and an IN list on the first key column
// lets SQLite walk each device's samples in key order.
std::string real_device_list() {
    return "(SELECT device_id FROM devices WHERE " + not_a_pseudo_device("device_id") + ")";
}

}  // namespace

namespace {

// The step names of one walk over the samples.
struct ScanSteps {
    std::string_view prepare;
    std::string_view bind;
    std::string_view row;
};
// The walk is shared, so its caller passes the step names that errors carry. The combined walk in
// power_history uses the state names.
constexpr ScanSteps state_steps{"prepare power states", "power states", "power state row"};
constexpr ScanSteps change_steps{"prepare declared changes", "declared changes", "declared change row"};

// One sample as the walk hands it on; the texts live until the next row.
struct SampleRow {
    std::string_view device_id;
    std::int64_t ts = 0;
    std::optional<std::string_view> state;
    std::optional<std::int64_t> declared_ma;
    // Starts at the weakest rank; the walk replaces it with the rank of the sample's quality word.
    char rank = '4';
    std::string_view source;
};

// Walks the samples of the real devices in [from_ms, to_ms) in key order
// (device, then time) and hands each to `take`.
template <class Take>
Result<void> walk_samples(db::Connection& conn, std::int64_t from_ms, std::int64_t to_ms, const ScanSteps& steps,
                          Take&& take) {
    // The text is the same at each call and the range is bound, so the statement can be cached.
    // The order matches the primary key of power_samples, and the builders need it: each device's
    // samples together and in ascending time.
    auto stmt = conn.prepare_cached(
        "SELECT device_id, window_start_ms, d_state, declared_max_ma, quality, source FROM power_samples "
        "WHERE device_id IN " +
        real_device_list() + " AND window_start_ms >= ?1 AND window_start_ms < ?2 ORDER BY device_id, window_start_ms");
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), steps.prepare));
    if (auto bound = stmt->bind_all(from_ms, to_ms); !bound)
        return std::unexpected(StorageError::from_sqlite(bound.error(), steps.bind));
    // Builds the error for a column that holds a type the walk does not expect.
    auto fail = [&](int column, std::string_view wanted) {
        return std::unexpected(
            StorageError::from_sqlite(SqliteError::invalid_type(column, wanted, "another value"), steps.row));
    };
    for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(StorageError::from_sqlite(more.error(), steps.row));
        if (!*more) return {};
        SampleRow row;
        // SQLite's column types are not strict, and an INTEGER column can hold text, so each
        // value's type is checked before it is read. These three are the device, the quality and
        // the source, none of which may be NULL.
        for (int column : {0, 4, 5})
            if (stmt->column_type(column) != db::ColumnType::Text) return fail(column, "a text");
        if (stmt->column_type(1) != db::ColumnType::Integer) return fail(1, "an integer");
        row.device_id = stmt->text_at(0);
        row.ts = stmt->int64_at(1);
        // NULL is a valid state and leaves the optional empty; such samples form runs of their own
        // in RunBuilder.
        switch (stmt->column_type(2)) {
            case db::ColumnType::Null:
                break;
            case db::ColumnType::Text:
                row.state = stmt->text_at(2);
                break;
            default:
                return fail(2, "a text");
        }
        switch (stmt->column_type(3)) {
            case db::ColumnType::Null:
                break;
            case db::ColumnType::Integer:
                row.declared_ma = stmt->int64_at(3);
                break;
            default:
                return fail(3, "an integer");
        }
        row.rank = provenance::rank_of_word(stmt->text_at(4));
        row.source = stmt->text_at(5);
        // The row's texts point into the statement, so `take` must copy whatever it keeps before
        // the next step.
        take(row);
    }
}

// Power-state runs: a run starts with a device's first sample, a change of
// state, or a distance of more than the gap to the sample before.
class RunBuilder {
public:
    void take(const SampleRow& row) {
        // Two samples without a state belong to the same run, but one with a state and one without
        // do not. The first test guards the calls to back() on an empty list.
        bool starts = runs_.empty() || runs_.back().device_id != row.device_id ||
                      runs_.back().state.has_value() != row.state.has_value() ||
                      (row.state && *runs_.back().state != *row.state);
        if (!starts) {
            std::int64_t distance = 0;
            // The distance is measured from the run's latest sample, not from its start, so a run
            // may last far longer than the gap. A distance of exactly run_gap_ms still continues
            // it; a subtraction that overflows counts as too far apart.
            starts = __builtin_sub_overflow(row.ts, runs_.back().to_ms, &distance) || distance > run_gap_ms;
        }
        if (starts) {
            runs_.push_back({std::string(row.device_id),
                             row.state ? std::optional<std::string>(*row.state) : std::nullopt,
                             row.ts,
                             row.ts,
                             {}});
        }
        // Taken only after the possible push_back, which may move the runs in memory and leave an
        // earlier reference dangling.
        Run& run = runs_.back();
        run.to_ms = std::max(run.to_ms, row.ts);
        run.from_ms = std::min(run.from_ms, row.ts);
        // A run is reported with the weakest quality among all its samples, so one poor sample
        // marks the whole run.
        run.weakest.take(row.rank, row.source);
    }

    // The first 10 000 runs by device and start; each reaches to the start of
    // the device's next run unless more than the gap lies between them; runs
    // without a state only mark that gap and are left out.
    std::vector<DStateSegment> finish() {
        // The loop below compares neighbours, so a device's runs must stand together in order of
        // their start.
        std::stable_sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
            if (a.device_id != b.device_id) return a.device_id < b.device_id;
            return a.from_ms < b.from_ms;
        });
        // The cut comes before the linking, so the last run that is kept ends at its own last
        // sample. Runs without a state count towards the limit although they are left out of the
        // result.
        if (runs_.size() > max_rows) runs_.resize(max_rows);
        // Written as i + 1 < size() because size() - 1 would wrap around on an empty list.
        for (std::size_t i = 0; i + 1 < runs_.size(); ++i) {
            Run& current = runs_[i];
            const Run& next = runs_[i + 1];
            std::int64_t distance = 0;
            // If a run's last sample is at 4000 and the device's next run starts at 5000, within
            // the gap, the run is stretched to 5000 so that the two meet. Beyond the gap it stays
            // at 4000 and a hole remains, as nothing is known about that time.
            if (current.device_id == next.device_id &&
                !__builtin_sub_overflow(next.from_ms, current.to_ms, &distance) && distance <= run_gap_ms)
                current.to_ms = next.from_ms;
        }
        std::vector<DStateSegment> out;
        out.reserve(runs_.size());
        for (Run& run : runs_) {
            // Dropped only now, after the linking: the run before a stretch without a state has to
            // end where that stretch begins and must not reach across it.
            if (!run.state) continue;
            // The strings are moved out of the runs, so finish() can be used only once per
            // builder.
            out.push_back({std::move(run.device_id), std::move(*run.state), run.from_ms, run.to_ms,
                           std::string(provenance::quality_word(run.weakest.rank)), std::move(run.weakest.source)});
        }
        return out;
    }

private:
    // Until finish() runs, from_ms and to_ms are the times of the first and last sample of the
    // run. The strings are copies, since the sample's texts are gone after its row.
    struct Run {
        std::string device_id;
        std::optional<std::string> state;
        std::int64_t from_ms = 0;
        std::int64_t to_ms = 0;
        Weakest weakest;
    };
    std::vector<Run> runs_;
};

// Declared-current changes: each declared value against the device's previous
// one, also one from before the range.
class ChangeBuilder {
public:
    // `before` maps a device to its last declared value before the range; a device without one is
    // absent.
    explicit ChangeBuilder(std::unordered_map<std::string, std::int64_t> before) : before_(std::move(before)) {}

    void take(const SampleRow& row) {
        // A sample without a declared value is no change and leaves the last known value in place:
        // 500, none, 500 gives nothing, while 500, none, 100 gives one change from 500 to 100 at
        // the last sample.
        if (!row.declared_ma) return;
        // device_ starts out empty, so first_ makes sure that the first sample loads its earlier
        // value whatever its id is.
        if (first_ || row.device_id != device_) {
            first_ = false;
            device_.assign(row.device_id);
            const auto found = before_.find(device_);
            // Without an earlier value the device's first declared value only becomes the
            // reference and is not reported as a change.
            last_ = found == before_.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
        }
        if (last_ && *last_ != *row.declared_ma)
            changes_.push_back({device_, row.ts, *last_, *row.declared_ma,
                                std::string(provenance::quality_word(row.rank)), std::string(row.source)});
        last_ = row.declared_ma;
    }

    // The first 10 000 by time.
    std::vector<DeclaredChange> finish() {
        // The changes arrive device by device and are wanted by time across all devices. The sort
        // is stable, so changes at the same time keep their device order. Sorting must come before
        // the cut, or the changes of later devices would be lost first.
        std::stable_sort(changes_.begin(), changes_.end(),
                         [](const DeclaredChange& a, const DeclaredChange& b) { return a.ts_ms < b.ts_ms; });
        if (changes_.size() > max_rows) changes_.resize(max_rows);
        return std::move(changes_);
    }

private:
    std::unordered_map<std::string, std::int64_t> before_;
    std::string device_;
    bool first_ = true;
    std::optional<std::int64_t> last_;
    std::vector<DeclaredChange> changes_;
};

// Each real device's last declared value before the range (before to_ms too).
Result<std::unordered_map<std::string, std::int64_t>> declared_before(db::Connection& conn, std::int64_t from_ms,
                                                                      std::int64_t to_ms) {
    // The inner query runs once per device and takes the newest sample that has a declared value.
    // MIN with two arguments is SQLite's scalar minimum, so in a reversed range the earlier of the
    // two bounds applies.
    auto stmt = conn.prepare_cached(
        "SELECT d.device_id, (SELECT p.declared_max_ma FROM power_samples p WHERE p.device_id = d.device_id AND "
        "p.window_start_ms < MIN(?1, ?2) AND p.declared_max_ma IS NOT NULL ORDER BY p.window_start_ms DESC LIMIT 1) "
        "FROM devices d WHERE " +
        not_a_pseudo_device("d.device_id"));
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), change_steps.prepare));
    if (auto bound = stmt->bind_all(from_ms, to_ms); !bound)
        return std::unexpected(StorageError::from_sqlite(bound.error(), change_steps.bind));
    std::unordered_map<std::string, std::int64_t> before;
    for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(StorageError::from_sqlite(more.error(), change_steps.row));
        if (!*more) return before;
        auto device = stmt->get_text(0);
        if (!device) return std::unexpected(StorageError::from_sqlite(device.error(), change_steps.row));
        auto value = stmt->get_opt_i64(1);
        if (!value) return std::unexpected(StorageError::from_sqlite(value.error(), change_steps.row));
        // A device without an earlier value still yields a row, with NULL, and is left out of the
        // map; ChangeBuilder reads a missing entry as no known value.
        if (*value) before.emplace(std::move(*device), **value);
    }
}

}  // namespace

// A run or a change depends on the samples before it; instead of window
// functions over the range, the samples are walked once in key order.
Result<std::vector<DStateSegment>> read_d_states(db::Connection& conn, std::int64_t from_ms, std::int64_t to_ms) {
    // Walks the samples by itself; power_history feeds the same builder from its combined walk
    // instead.
    RunBuilder runs;
    if (auto walked = walk_samples(conn, from_ms, to_ms, state_steps, [&](const SampleRow& row) { runs.take(row); });
        !walked)
        return std::unexpected(std::move(walked.error()));
    return runs.finish();
}

Result<std::vector<DeclaredChange>> read_declared_changes(db::Connection& conn, std::int64_t from_ms,
                                                          std::int64_t to_ms) {
    // The earlier values must be there before the walk begins, because a change at a device's
    // first sample in the range is found only by comparing with them.
    auto before = declared_before(conn, from_ms, to_ms);
    if (!before) return std::unexpected(std::move(before.error()));
    ChangeBuilder changes(std::move(*before));
    if (auto walked =
            walk_samples(conn, from_ms, to_ms, change_steps, [&](const SampleRow& row) { changes.take(row); });
        !walked)
        return std::unexpected(std::move(walked.error()));
    return changes.finish();
}

// Returns the id and display name of each device that appears in the runs or changes, sorted by
// name without regard to case. Devices that only have samples but no run or change in the result
// are not listed.
Result<std::vector<PowerHistoryDevice>> read_power_devices(db::Connection& conn,
                                                           const std::vector<DStateSegment>& d_states,
                                                           const std::vector<DeclaredChange>& declared_changes) {
    std::vector<std::string> ids;
    ids.reserve(d_states.size() + declared_changes.size());
    for (const auto& run : d_states) ids.push_back(run.device_id);
    for (const auto& change : declared_changes) ids.push_back(change.device_id);
    // std::unique removes only neighbouring duplicates, so the ids have to be sorted first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    // A name given by the user wins, then the product_name, then the product text. The last choice
    // is built from two NOT NULL columns, so the name is not NULL: vid 4660 and pid 171 give
    // '1234:00ab'.
    auto stmt = conn.prepare_cached(
        "SELECT device_id, COALESCE(custom_name, product_name, product, printf('%04x:%04x', vid, pid)) "
        "FROM devices WHERE device_id = ?1");
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), "prepare power devices"));

    constexpr std::string_view step = "power device";
    std::vector<PowerHistoryDevice> devices;
    devices.reserve(ids.size());
    for (std::string& id : ids) {
        // One statement serves all ids, and SQLite refuses to bind to a statement that has been
        // stepped and not reset.
        stmt->reset();
        if (auto bound = stmt->bind(1, id); !bound)
            return std::unexpected(StorageError::from_sqlite(bound.error(), step));
        auto row = stmt->step();
        if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), step));
        // An id without a devices row is still listed, under the id as its name, so each run and
        // change finds its device.
        if (!*row) {
            devices.push_back({id, id});
            continue;
        }
        auto device_id = stmt->get_text(0);
        if (!device_id) return std::unexpected(StorageError::from_sqlite(device_id.error(), step));
        auto name = stmt->get_text(1);
        if (!name) return std::unexpected(StorageError::from_sqlite(name.error(), step));
        devices.push_back({std::move(*device_id), std::move(*name)});
    }
    std::vector<std::pair<std::string, PowerHistoryDevice>> keyed;
    keyed.reserve(devices.size());
    // The lower-case key is computed once per device instead of at each comparison. It is a string
    // of its own, made before the pair takes over the device, so moving the device in the same
    // call does not disturb it.
    for (auto& device : devices) keyed.emplace_back(text::to_lower(device.name), std::move(device));
    // The devices come in id order, and the stable sort keeps that order among equal names.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    devices.clear();
    for (auto& entry : keyed) devices.push_back(std::move(entry.second));
    return devices;
}

// Gathers the whole history on one pooled connection; the first read that fails ends it with that
// error, and no partial history is returned.
Result<PowerHistory> power_history(const read_pool::ReadPool& pool, std::int64_t from_ms, std::int64_t to_ms) {
    const HistoryResolution resolution = resolution_for(from_ms, to_ms);
    return pool.with("power history", [&](db::Connection& conn) -> Result<PowerHistory> {
        PowerHistory history;
        history.resolution = resolution;
        history.width_ms = width_ms(resolution);
        history.gap_ms = gap_ms(resolution);

        auto charge = read_charge(conn, resolution, from_ms, to_ms);
        if (!charge) return std::unexpected(std::move(charge.error()));
        // Runs and changes from one walk over the samples.
        auto before = declared_before(conn, from_ms, to_ms);
        if (!before) return std::unexpected(std::move(before.error()));
        // Both builders take each row in the same callback, so the samples are read once instead
        // of twice as when read_d_states and read_declared_changes are called separately.
        RunBuilder run_builder;
        ChangeBuilder change_builder(std::move(*before));
        if (auto walked = walk_samples(conn, from_ms, to_ms, state_steps,
                                       [&](const SampleRow& row) {
                                           run_builder.take(row);
                                           change_builder.take(row);
                                       });
            !walked)
            return std::unexpected(std::move(walked.error()));
        std::vector<DStateSegment> d_states = run_builder.finish();
        std::vector<DeclaredChange> changes = change_builder.finish();
        // Needs the finished lists: a device whose runs and changes were all cut off or left out
        // should not be named.
        auto devices = read_power_devices(conn, d_states, changes);
        if (!devices) return std::unexpected(std::move(devices.error()));

        constexpr std::string_view since_step = "power raw since";
        // MIN always returns one row, with NULL for an empty table, which arrives here as an empty
        // value. It looks at the whole table and not at the range, so it tells how far back raw
        // samples reach at all.
        auto since = conn.prepare("SELECT MIN(window_start_ms) FROM power_samples");
        if (!since) return std::unexpected(StorageError::from_sqlite(since.error(), since_step));
        auto row = since->step();
        if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), since_step));
        if (*row) {
            auto value = since->get_opt_i64(0);
            if (!value) return std::unexpected(StorageError::from_sqlite(value.error(), since_step));
            history.raw_since_ms = *value;
        }

        // read_charge returns at most max_rows + 1 points, so one too many means that there were
        // more. The extra point is then removed; as the points are in time order, the latest is
        // the one that goes. The flag speaks of the charge points only.
        history.truncated = charge->size() > max_rows;
        if (history.truncated) charge->resize(max_rows);
        history.charge = std::move(*charge);
        history.d_states = std::move(d_states);
        history.declared_changes = std::move(changes);
        history.devices = std::move(*devices);
        return history;
    });
}

}  // namespace kalvera_storage::repo
