// Finished runs as rows of benchmark_results and back, on a real database file
// with its writer thread and read pool.

#include <gtest/gtest.h>

#include <limits>

#include "kalvera_benchmark/results.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/storage.hpp"
#include "support.hpp"

namespace {
namespace results_test_cases {

using namespace kalvera::benchmark;
using kalvera_benchmark::safety::BlockSize;
using kalvera_benchmark::safety::Direction;
using kalvera_benchmark::safety::Pattern;
using kalvera_storage::rows::BenchmarkResultRow;

// Builds a measurement that is not marked as above the link ceiling, which is how points look
// before mark_link_ceiling has run.
Measurement m(Pattern p, Direction d, BlockSize b, std::uint64_t bytes, std::uint64_t ms, std::uint64_t blocks = 1) {
    return Measurement{p, d, b, bytes, ms, blocks, false};
}

// Builds a run with the given number of points. Bytes, duration and block count grow with the
// index, so points that are swapped or lost on the way through the database no longer compare
// equal.
BenchmarkRun run_of(std::string device, std::int64_t started, std::size_t points, std::string label = "STICK") {
    BenchmarkRun run;
    run.device_id = std::move(device);
    run.volume = "/media/kim/STICK";
    run.label = std::move(label);
    run.started_at_ms = started;
    run.link_bits_per_s = 5'000'000'000;
    const Pattern patterns[] = {Pattern::Sequential, Pattern::Random};
    const BlockSize sizes[] = {BlockSize::Small, BlockSize::Medium, BlockSize::Large};
    for (std::size_t i = 0; i < points; ++i) {
        // The first half reads and the second half writes; with 8 points, 0 to 3 are reads. An odd
        // count gives the extra point to the writes.
        const auto d = i < points / 2 ? Direction::Read : Direction::Write;
        run.measurements.push_back(m(patterns[i % 2], d, sizes[i % 3], 1000 * (i + 1), 10 + i, i + 1));
        run.wrote = run.wrote || d == Direction::Write;
    }
    run.duration_ms = 0;
    // The run's duration is the sum over its points, the same value runs_from_rows computes.
    // Otherwise a stored run would not equal the one read back.
    for (const auto& x : run.measurements) run.duration_ms += x.duration_ms;
    return run;
}

// The run id is the device id joined with the start time. The rate is rounded down: 524288000
// bytes in 5003 ms are 104794723.17 bytes per second, stored as 104794723.
TEST(ResultRows, ColumnsOfARun) {
    // No points are generated, because the next statement sets hand-picked ones.
    BenchmarkRun run = run_of("dev-1", 1700000000123, 0);
    run.measurements = {m(Pattern::Sequential, Direction::Read, BlockSize::Large, 524288000, 5003, 500),
                        m(Pattern::Random, Direction::Write, BlockSize::Medium, 131072, 0, 1),
                        m(Pattern::Random, Direction::Read, BlockSize::Small, std::numeric_limits<std::uint64_t>::max(),
                          1, std::numeric_limits<std::uint64_t>::max())};
    run.link_bits_per_s = std::nullopt;
    const auto rows = rows_of(run);
    ASSERT_EQ(rows.size(), 3U);
    const BenchmarkResultRow first{"dev-1-1700000000123",
                                   "dev-1",
                                   1700000000123,
                                   "/media/kim/STICK",
                                   "STICK",
                                   "sequential",
                                   "read",
                                   1048576,
                                   524288000,
                                   5003,
                                   500,
                                   104794723,
                                   std::nullopt};
    EXPECT_EQ(rows[0], first);
    EXPECT_EQ(rows[1].pattern, "random");
    EXPECT_EQ(rows[1].direction, "write");
    EXPECT_EQ(rows[1].block_bytes, 131072);
    EXPECT_EQ(rows[1].bytes_per_s, std::nullopt);  // no duration, no rate
    // values beyond i64 are stored as its largest; an overflowing rate is left out
    EXPECT_EQ(rows[2].bytes, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(rows[2].blocks, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(rows[2].bytes_per_s, std::nullopt);
    EXPECT_EQ(rows[2].block_bytes, 4096);

    run.label.clear();
    run.link_bits_per_s = 480'000'000;
    // An empty label is stored as null, and reading turns null into an empty label again.
    EXPECT_EQ(rows_of(run)[0].volume_label, std::nullopt);
    EXPECT_EQ(rows_of(run)[0].link_bits_per_s, 480'000'000);
}

// A rate faster than the link can't be a real transfer speed, so its column stays empty while
// bytes and duration are kept. rows_of works this out itself: the rows are built before
// mark_link_ceiling sets any flag.
TEST(ResultRows, ARateAboveTheLinkIsNotStoredAsMeasured) {
    BenchmarkRun run = run_of("dev-1", 1, 0);
    run.link_bits_per_s = 480'000'000;  // at most 60 000 000 bytes per second
    run.measurements = {m(Pattern::Sequential, Direction::Read, BlockSize::Large, 600'000'000, 5000),   // 120 MB/s
                        m(Pattern::Sequential, Direction::Read, BlockSize::Large, 200'000'000, 5000)};  // 40 MB/s
    const auto rows = rows_of(run);
    EXPECT_EQ(rows[0].bytes_per_s, std::nullopt);
    EXPECT_EQ(rows[1].bytes_per_s, 40'000'000);
    kalvera_benchmark::mark_link_ceiling(run);
    EXPECT_TRUE(run.measurements[0].above_link_ceiling);
    EXPECT_FALSE(run.measurements[1].above_link_ceiling);
    // within a millisecond of the ceiling nothing is claimed
    EXPECT_FALSE(kalvera_benchmark::exceeds_link(60'000, 0, 480'000'000));
    // Durations are whole milliseconds, so a point shown as 0 ms may have taken up to 1 ms. At 60
    // 000 000 bytes per second that allows 60 000 bytes, and one byte more is over the ceiling.
    // With an unknown link speed nothing exceeds it.
    EXPECT_TRUE(kalvera_benchmark::exceeds_link(60'001, 0, 480'000'000));
    EXPECT_FALSE(kalvera_benchmark::exceeds_link(1ULL << 40, 0, std::nullopt));
}

// Rows belong to one run when device and start time match, even if other rows lie between them.
// Runs appear in the order of their first row.
TEST(ResultRows, RowsGroupBackIntoRuns) {
    // Both runs of device d get the same run id here, so the three expected groups show that the
    // id alone does not decide the grouping.
    const auto row = [](const std::string& device, std::int64_t started, const std::string& pattern,
                        const std::string& direction, std::int64_t block, std::int64_t bytes, std::int64_t ms) {
        return BenchmarkResultRow{device + "-x", device, started, "/v", std::nullopt, pattern,         direction,
                                  block,         bytes,  ms,      1,    std::nullopt, std::int64_t{-5}};
    };
    const std::vector<BenchmarkResultRow> rows = {
        row("d", 20, "random", "read", 65536, -1, 7), row("d", 10, "sequential", "read", 131072, 5, 3),
        row("d", 20, "diagonal", "write", 1048576, 9, 2), row("e", 20, "sequential", "read", 4096, 1, 1)};
    const auto runs = runs_from_rows(rows);
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[0].started_at_ms, 20);
    ASSERT_EQ(runs[0].measurements.size(), 2U);
    EXPECT_EQ(runs[0].measurements[0].block_size, BlockSize::Small);  // 65 536 is none of the three
    EXPECT_EQ(runs[0].measurements[0].bytes, 0U);                     // negative as 0
    EXPECT_EQ(runs[0].measurements[1].pattern, Pattern::Sequential);  // anything but "random"
    EXPECT_EQ(runs[0].measurements[1].block_size, BlockSize::Large);
    // Derived from the rows: one write point is enough to mark the run as having written.
    EXPECT_TRUE(runs[0].wrote);
    // The sum of the two rows' durations, 7 + 2.
    EXPECT_EQ(runs[0].duration_ms, 9U);
    EXPECT_EQ(runs[0].label, "");
    EXPECT_EQ(runs[0].link_bits_per_s, std::nullopt);  // negative link speed
    EXPECT_EQ(runs[0].cache_bypassed, std::nullopt);
    EXPECT_EQ(runs[1].measurements[0].block_size, BlockSize::Medium);
    EXPECT_FALSE(runs[1].wrote);
    EXPECT_EQ(runs[2].device_id, "e");
}

// Opens a fresh database in a temporary directory for each test and registers the two devices
// whose runs are stored.
class HistoryDb : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = kalvera_storage::Storage::open((dir.path() / "kalvera.db").string(), {});
        ASSERT_TRUE(opened) << opened.error().message();
        storage.emplace(std::move(*opened));
        for (const char* id : {"dev-1", "dev-2"}) {
            kalvera_storage::rows::DeviceRow row;
            row.device_id = id;
            ASSERT_TRUE(storage->writer().send(kalvera_storage::writer::WriteOp::upsert_device(row)));
        }
        // Rows go through the writer's queue, so the flush makes sure both devices are written
        // before a test body starts.
        ASSERT_TRUE(storage->writer().flush());
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there is no storage to close. close() is
        // called on an rvalue, so the object must not be used afterwards.
        if (storage) {
            ASSERT_TRUE(std::move(*storage).close());
        }
    }

    // Declared before storage and therefore destroyed after it, so the directory outlives the open
    // database.
    bench_test::TempDir dir;
    std::optional<kalvera_storage::Storage> storage;
};

// Whole runs are compared, so points must come back in their original order although the runs
// themselves are sorted newest first.
TEST_F(HistoryDb, StoredRunsComeBackNewestFirstAndWhole) {
    bench_test::LogCapture logs;
    const auto older = run_of("dev-1", 1000, 8);
    const auto newer = run_of("dev-1", 2000, 4, "");
    persist(storage->writer(), older);
    persist(storage->writer(), newer);
    // A run of another device, newer than both, must not appear in the history of dev-1.
    persist(storage->writer(), run_of("dev-2", 3000, 2));
    // History reads through separate connections, so the queued rows have to be written out first.
    ASSERT_TRUE(storage->writer().flush());

    const auto runs = history(&storage->read_pool(), "dev-1", 200);
    ASSERT_EQ(runs.size(), 2U);
    auto expected_newer = newer;
    expected_newer.label = "";
    EXPECT_EQ(runs[0], expected_newer);
    EXPECT_EQ(runs[1], older);
    // A successful store and read leaves no log line about the benchmark.
    EXPECT_TRUE(logs.matching("Benchmark").empty());

    const auto json = kalvera_platform::json::to_compact(runs[0].measurements[0]);
    EXPECT_EQ(json, R"({"pattern":"sequential","direction":"read","blockSize":"small","bytes":1000,"durationMs":10,)"
                    R"("blocks":1,"aboveLinkCeiling":false})");
}

// 20 runs of 12 points are 240 rows. The newest 200 hold 16 whole runs (192 rows) and 8 rows of
// the 17th, so the oldest run returned may be incomplete.
TEST_F(HistoryDb, TheLimitCountsRowsSoTheOldestRunMayBeCut) {
    for (int i = 0; i < 20; ++i) persist(storage->writer(), run_of("dev-1", 1000 + i, 12));
    ASSERT_TRUE(storage->writer().flush());
    const auto runs = history(&storage->read_pool(), "dev-1", 200);
    ASSERT_EQ(runs.size(), 17U);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(runs[i].measurements.size(), 12U);
    EXPECT_EQ(runs[16].measurements.size(), 8U);
    // Start times run from 1000 to 1019, and the newest comes first.
    EXPECT_EQ(runs[0].started_at_ms, 1019);
    EXPECT_TRUE(history(&storage->read_pool(), "dev-1", 0).empty());
}

// persist reports failure only through the log, since it returns nothing to its caller here.
// Reading without a pool gives an empty history.
TEST_F(HistoryDb, WithoutDatabaseOrWriterNothingHappensButALine) {
    bench_test::LogCapture logs;
    persist(std::nullopt, run_of("dev-1", 1, 2));
    EXPECT_EQ(logs.matching("ohne Datenbank keine Benchmark-Historie").size(), 1U);
    EXPECT_TRUE(history(nullptr, "dev-1", 200).empty());

    // a writer that has ended
    persist(kalvera_storage::writer::StorageWriter{}, run_of("dev-1", 1, 2));
    EXPECT_EQ(logs.matching("Benchmark-Ergebnis nicht gespeichert").size(), 1U);
}

}  // namespace results_test_cases
}  // namespace
