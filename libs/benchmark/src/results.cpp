/*
 * Converts benchmark runs to database rows and back, and hands them to the storage writer or reads
 * them from the pool. A run is flattened into one row per measurement with the run's own fields
 * repeated, and runs_from_rows regroups such rows by device and start time. The database uses
 * signed integers where the measurements are unsigned, so values are clamped or dropped at this
 * border. Storage trouble is logged and not passed to the caller.
 */
#include "kalvera_benchmark/results.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <utility>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/repo/queries.hpp"
#include "log.hpp"

namespace kalvera::benchmark {

namespace safety = kalvera_benchmark::safety;
using kalvera_storage::rows::BenchmarkResultRow;

namespace {

std::int64_t to_i64(std::uint64_t v) { return kalvera_platform::sat_cast<std::int64_t>(v); }
// A negative stored number becomes 0 instead of wrapping to a huge unsigned value.
std::uint64_t to_u64(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Bytes per second, with no value when the duration is 0 ms, since no rate can be formed. 262144
// bytes in 5 ms give 262144000 / 5 = 52428800.
std::optional<std::int64_t> rate_of(const Measurement& m) {
    if (m.duration_ms == 0) return std::nullopt;
    const std::uint64_t q = kalvera_platform::sat_mul<std::uint64_t>(m.bytes, 1000) / m.duration_ms;
    if (q > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(q);
}
}  // namespace

// Built from the same two values that runs_from_rows groups by, for example
// dev-stick-1700000000000.
std::string run_id(const BenchmarkRun& run) { return fmt::format("{}-{}", run.device_id, run.started_at_ms); }

// A run without measurements yields no rows and so leaves no trace in the history.
std::vector<BenchmarkResultRow> rows_of(const BenchmarkRun& run) {
    std::vector<BenchmarkResultRow> rows;
    rows.reserve(run.measurements.size());
    const std::string id = run_id(run);
    std::optional<std::int64_t> link;
    // A link speed beyond the signed range is left unset, not clamped, so no invented speed is
    // stored.
    if (run.link_bits_per_s &&
        *run.link_bits_per_s <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        link = static_cast<std::int64_t>(*run.link_bits_per_s);
    for (const auto& m : run.measurements) {
        BenchmarkResultRow row;
        row.run_id = id;
        row.device_id = run.device_id;
        row.started_at_ms = run.started_at_ms;
        row.volume = run.volume;
        // An empty label stays unset in the row and comes back as an empty string in
        // runs_from_rows.
        if (!run.label.empty()) row.volume_label = run.label;
        row.pattern = std::string(kalvera_platform::json::json_word(m.pattern));
        row.direction = std::string(kalvera_platform::json::json_word(m.direction));
        row.block_bytes = static_cast<std::int64_t>(safety::block_bytes(m.block_size));
        row.bytes = to_i64(m.bytes);
        row.duration_ms = to_i64(m.duration_ms);
        row.blocks = to_i64(m.blocks);
        // A figure the link cannot carry came from a cache: not a rate of the device.
        if (!kalvera_benchmark::exceeds_link(m.bytes, m.duration_ms, run.link_bits_per_s)) row.bytes_per_s = rate_of(m);
        row.link_bits_per_s = link;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Returns nothing on purpose of its callers' flow: a missing writer or a failed send ends in the
// log, and the run itself is unaffected.
void persist(const std::optional<kalvera_storage::writer::StorageWriter>& writer, const BenchmarkRun& run) {
    if (!writer) {
        kLog.debug("ohne Datenbank keine Benchmark-Historie");
        return;
    }
    auto sent = writer->send_blocking(kalvera_storage::writer::WriteOp::BenchmarkResults{rows_of(run)});
    if (!sent) kLog.warn("Benchmark-Ergebnis nicht gespeichert", {{"error", sent.error().message()}});
}

std::vector<BenchmarkRun> runs_from_rows(const std::vector<BenchmarkResultRow>& rows) {
    std::vector<BenchmarkRun> runs;
    // Maps to positions, not pointers, because runs may reallocate as it grows. The keys view
    // strings inside rows, which must stay unchanged during the call.
    std::map<std::pair<std::string_view, std::int64_t>, std::size_t> index;
    for (const auto& row : rows) {
        BenchmarkRun* owner = nullptr;
        const auto key = std::pair<std::string_view, std::int64_t>(row.device_id, row.started_at_ms);
        if (const auto it = index.find(key); it != index.end()) owner = &runs[it->second];
        if (!owner) {
            // The position is recorded before the push, when the current size is the index the new
            // run will get.
            index.emplace(key, runs.size());
            // Run-level fields come from the first row of a group; later rows add only their
            // measurement and, for a write, the wrote flag.
            BenchmarkRun run;
            run.device_id = row.device_id;
            run.volume = row.volume;
            run.label = row.volume_label.value_or("");
            run.started_at_ms = row.started_at_ms;
            if (row.link_bits_per_s && *row.link_bits_per_s >= 0)
                run.link_bits_per_s = static_cast<std::uint64_t>(*row.link_bits_per_s);
            runs.push_back(std::move(run));
            owner = &runs.back();
        }
        Measurement m;
        // Unknown words fall back to sequential and read, and an unknown block size below falls
        // back to Small, so an odd row is still shown.
        m.pattern = row.pattern == "random" ? safety::Pattern::Random : safety::Pattern::Sequential;
        m.direction = row.direction == "write" ? safety::Direction::Write : safety::Direction::Read;
        m.block_size = row.block_bytes == 1048576  ? safety::BlockSize::Large
                       : row.block_bytes == 131072 ? safety::BlockSize::Medium
                                                   : safety::BlockSize::Small;
        m.bytes = to_u64(row.bytes);
        m.duration_ms = to_u64(row.duration_ms);
        m.blocks = to_u64(row.blocks);
        if (m.direction == safety::Direction::Write) owner->wrote = true;
        owner->measurements.push_back(m);
    }
    // Total duration and the link mark are not stored in the rows; both are rebuilt once a run has
    // all its measurements.
    for (auto& run : runs) {
        std::uint64_t sum = 0;
        for (const auto& m : run.measurements) sum = kalvera_platform::sat_add(sum, m.duration_ms);
        run.duration_ms = sum;
        kalvera_benchmark::mark_link_ceiling(run);
    }
    return runs;
}

// Gives an empty list both for no pool and for a failed query; only the log tells the two apart.
std::vector<BenchmarkRun> history(const kalvera_storage::read_pool::ReadPool* pool, const std::string& device_id,
                                  std::uint64_t limit) {
    if (!pool) return {};
    auto rows = kalvera_storage::repo::benchmark_history(*pool, device_id, limit);
    if (!rows) {
        kLog.warn("Benchmark-Historie nicht lesbar", {{"error", rows.error().message()}});
        return {};
    }
    return runs_from_rows(*rows);
}

}  // namespace kalvera::benchmark
