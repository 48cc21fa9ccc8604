#pragma once

// Finished benchmark runs in the history database: one row of
// benchmark_results per measurement, and past runs of a device rebuilt from
// those rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_benchmark/run.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/rows.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera::benchmark {

using kalvera_benchmark::BenchmarkRun;
using kalvera_benchmark::Measurement;

// Rows read when the page asks for no limit.
inline constexpr std::uint64_t default_history_limit = 200;

// "<deviceId>-<startedAtMs>".
[[nodiscard]] std::string run_id(const BenchmarkRun& run);

// The rows of a run, one per measurement in order. A rate above the link's
// ceiling is not stored as a rate.
[[nodiscard]] std::vector<kalvera_storage::rows::BenchmarkResultRow> rows_of(const BenchmarkRun& run);

// Sends the run's rows to the writer, waiting while its queue is full. Without
// a writer nothing is stored; a closed writer is logged. Never fails.
void persist(const std::optional<kalvera_storage::writer::StorageWriter>& writer, const BenchmarkRun& run);

// Rows (newest run first, each run's rows in stored order) grouped back into runs.
[[nodiscard]] std::vector<BenchmarkRun> runs_from_rows(
    const std::vector<kalvera_storage::rows::BenchmarkResultRow>& rows);

// The device's past runs, newest first, from at most `limit` rows (the query
// caps it at 10 000). Without a database, or when reading fails, empty.
[[nodiscard]] std::vector<BenchmarkRun> history(const kalvera_storage::read_pool::ReadPool* pool,
                                                const std::string& device_id, std::uint64_t limit);

}  // namespace kalvera::benchmark
