/*
 * Checks how power history is read back: charge averaged into time buckets, runs of device power
 * states, changes of the declared current, and the names shown for the devices involved. Rows are
 * written through one connection to a temporary database file and read through a pool opened on
 * the same file. Two stored watermarks decide whether a stretch of time comes from hour rollups,
 * minute rollups or raw samples, so the charge tests set them before reading. The final test
 * generates random samples and compares the readers with equivalent window-function SQL.
 */
#include "kalvera_storage/repo/power_history.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <random>
#include <set>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/provenance.hpp"
#include "support.hpp"

namespace {
namespace power_history_test_cases {

using namespace storage_test;
using kalvera_storage::read_pool::ReadPool;
namespace repo = kalvera_storage::repo;
namespace json = kalvera_platform::json;
using repo::HistoryResolution;

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t hour = 3'600'000;

// Spans up to and including 7,200,000 ms (two hours) read raw samples, up to and including
// 345,600,000 ms (four days) minutes, and longer ones hours. An empty or reversed range falls back
// to raw.
TEST(HistoryResolutionRule, TheSpanChoosesTheLevel) {
    struct Case {
        std::int64_t from, to;
        HistoryResolution expected;
    };
    // The distance between these two limits does not fit in a signed 64-bit integer, so a plain
    // subtraction would overflow. The rule must still give Hour one way round and Raw the other.
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {0, 7'200'000, HistoryResolution::Raw},
        {0, 7'200'001, HistoryResolution::Minute},
        {0, 345'600'000, HistoryResolution::Minute},
        {0, 345'600'001, HistoryResolution::Hour},
        {5, 5, HistoryResolution::Raw},
        {10, 0, HistoryResolution::Raw},
        {min, max, HistoryResolution::Hour},
        {max, min, HistoryResolution::Raw},
    };
    for (const Case& c : cases) EXPECT_EQ(repo::resolution_for(c.from, c.to), c.expected) << c.from << ".." << c.to;
    // The gap is the longest pause that still counts as continuous. It is two and a half minutes
    // for raw and minute data, and one full bucket for hours.
    EXPECT_EQ(repo::gap_ms(HistoryResolution::Raw), 150'000);
    EXPECT_EQ(repo::gap_ms(HistoryResolution::Minute), 150'000);
    EXPECT_EQ(repo::gap_ms(HistoryResolution::Hour), 3'600'000);
    EXPECT_EQ(repo::width_ms(HistoryResolution::Minute), 60'000);
}

class PowerHistoryTest : public ::testing::Test {
protected:
    // The writer opens the file before the pool does, so the pool finds an existing database.
    // Besides two ordinary devices it adds system-power, which carries the charge samples, and
    // etw-uncorrelated, which the per-device readers leave out.
    PowerHistoryTest() : writer(open_at(dir.file("kalvera.db"))), pool(ReadPool::open(dir.file("kalvera.db")).value()) {
        for (const char* id : {"system-power", "etw-uncorrelated", "00000000000000aa", "00000000000000bb"})
            add_device(writer, id, "portBound");
    }

    // Sets how far the rollups reach. Time before the minute mark is read from power_rollup_1m and
    // later time from raw samples; the hour mark does the same for power_rollup_1h. The marks are
    // stored as text, and REPLACE lets a test set them again.
    void watermarks(std::int64_t minute_mark, std::int64_t hour_mark) {
        exec(writer, "INSERT OR REPLACE INTO settings_kv VALUES ('rollup.watermark.power.1m', '" +
                         std::to_string(minute_mark) + "'), ('rollup.watermark.power.1h', '" +
                         std::to_string(hour_mark) + "')");
    }
    // Adds a raw charge sample. The values go in by column position, so the two NULLs stand for
    // the declared current and the power state, which a charge sample does not have.
    void charge(std::int64_t at, std::optional<std::int64_t> mw, std::string_view quality = "measured",
                std::string_view source = "battery_gauge") {
        exec(writer, "INSERT INTO power_samples VALUES ('system-power', " + std::to_string(at) + ", NULL, NULL, " +
                         (mw ? std::to_string(*mw) : "NULL") + ", '" + std::string(quality) + "', '" +
                         std::string(source) + "')");
    }
    // Minimum, maximum and average get the same value, since the tests look at weighting and at
    // the choice of table. Unlike a raw sample, a rollup stores its quality as a numeric rank.
    void charge_rollup(std::string_view table, std::int64_t at, std::optional<std::int64_t> avg, std::int64_t count,
                       int rank = 0, std::string_view source = "battery_gauge") {
        const std::string value = avg ? std::to_string(*avg) : "NULL";
        exec(writer, "INSERT INTO " + std::string(table) +
                         " (device_id, window_start_ms, min_charge_mw, "
                         "max_charge_mw, avg_charge_mw, sample_count, source, quality_min) VALUES ('system-power', " +
                         std::to_string(at) + ", " + value + ", " + value + ", " + value + ", " +
                         std::to_string(count) + ", '" + std::string(source) + "', " + std::to_string(rank) + ")");
    }
    // Adds a raw device sample with the charge left NULL. Either the current or the state may be
    // missing, which lets a test feed one reader without the other.
    void device_sample(std::string_view device, std::int64_t at, std::optional<std::int64_t> ma,
                       std::optional<std::string> state, std::string_view quality = "reported") {
        exec(writer, "INSERT INTO power_samples VALUES ('" + std::string(device) + "', " + std::to_string(at) + ", " +
                         (ma ? std::to_string(*ma) : "NULL") + ", " + (state ? "'" + *state + "'" : "NULL") +
                         ", NULL, '" + std::string(quality) + "', 'config_descriptor')");
    }
    // Reads through the pool, so it sees what the writer connection has committed. An error makes
    // value() throw, which fails the test.
    std::vector<repo::ChargePoint> charge_points(HistoryResolution resolution, std::int64_t from, std::int64_t to) {
        return pool.with("t", [&](db::Connection& c) { return repo::read_charge(c, resolution, from, to); }).value();
    }

    // Members are destroyed in reverse order, so the pool and the writer close the database before
    // the temporary directory goes. The constructor also relies on this order, as both connections
    // need the directory's path.
    TempDir dir;
    db::Connection writer;
    ReadPool pool;
};

TEST_F(PowerHistoryTest, ChargeBucketsAverageBySamplesAndRoundHalvesAway) {
    charge(10'000, 1001);
    charge(20'000, 1002);
    charge(30'000, std::nullopt);  // no value: not a charge point
    // (1001 + 1002) / 2 = 1001.5 is rounded up to 1002. No watermark is set, so the raw samples
    // are read, and the bucket carries its start time 0 instead of a sample's time.
    const auto points = charge_points(HistoryResolution::Minute, 0, hour);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(json::to_compact(points[0]),
              R"({"tsMs":0,"avgMw":1002,"minMw":1001,"maxMw":1002,"sampleCount":2,"quality":"measured",)"
              R"("source":"battery_gauge"})");

    // Hour 5 lies at the hour mark and before the minute mark, so this hour has to be built from
    // minute rollups.
    watermarks(10 * hour, 5 * hour);
    charge_rollup("power_rollup_1m", 5 * hour, 1000, 3);
    charge_rollup("power_rollup_1m", 5 * hour + minute, 2000, 1);
    charge_rollup("power_rollup_1m", 5 * hour + 2 * minute, std::nullopt, 7);  // skipped
    const auto hours = charge_points(HistoryResolution::Hour, 5 * hour, 6 * hour);
    ASSERT_EQ(hours.size(), 1u);
    // The average is weighted by sample count: (1000 * 3 + 2000 * 1) / 4 = 1250, where a plain
    // mean would give 1500. The rollup without a value adds neither to the average nor to the
    // count, which stays 4 and not 11.
    EXPECT_EQ(hours[0].avg_mw, 1250);
    EXPECT_EQ(hours[0].sample_count, 4);
}

TEST_F(PowerHistoryTest, TheMinuteWatermarkSplitsRollupsFromRawSamples) {
    const std::int64_t mark = 10 * minute;
    // With the hour mark at 0 no hour counts as rolled up, and the minute mark makes minute 10 the
    // first one read from raw samples.
    watermarks(mark, 0);
    charge_rollup("power_rollup_1m", 9 * minute, 500, 60);
    charge(9 * minute + 5'000, 9999);  // older than the watermark: the rollup covers it
    charge(10 * minute + 5'000, 700);
    charge_rollup("power_rollup_1h", 0, 1, 1);  // the hour watermark is 0: never read
    const auto points = charge_points(HistoryResolution::Minute, 0, hour);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].ts_ms, 9 * minute);
    EXPECT_EQ(points[0].avg_mw, 500);
    EXPECT_EQ(points[0].sample_count, 60);
    EXPECT_EQ(points[1].ts_ms, 10 * minute);
    EXPECT_EQ(points[1].avg_mw, 700);

    // 60 samples from the minute rollup plus one raw sample make 61. Counting the covered raw
    // sample or the hour rollup as well would push the number past that.
    const auto hours = charge_points(HistoryResolution::Hour, 0, 2 * hour);
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].sample_count, 61);  // minute rollup and newer raw samples, no hour rollup
}

// A bucket reports its least reliable quality together with the source of that sample. On equal
// quality the source that sorts last wins, so power_manager beats battery_gauge, and an unknown
// quality ranks as unavailable.
TEST_F(PowerHistoryTest, TheWeakestQualityAndItsSourceWin) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> rows;  // quality, source
        std::string quality, source;
    };
    const Case cases[] = {
        {{{"measured", "a"}, {"estimated", "b"}}, "estimated", "b"},
        {{{"estimated", "battery_gauge"}, {"estimated", "power_manager"}}, "estimated", "power_manager"},
        {{{"measured", "a"}, {"bogus", "z"}}, "unavailable", "z"},
    };
    // Each case writes to a minute of its own, so earlier rows cannot affect its result.
    std::int64_t bucket = 0;
    for (const Case& c : cases) {
        // The samples are one second apart, which gives them distinct times within the same
        // minute.
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            charge(bucket + static_cast<std::int64_t>(i) * 1000, 100, c.rows[i].first, c.rows[i].second);
        const auto points = charge_points(HistoryResolution::Minute, bucket, bucket + minute);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].quality, c.quality);
        EXPECT_EQ(points[0].source, c.source);
        bucket += minute;
    }
}

TEST_F(PowerHistoryTest, MoreThan10000BucketsAreTruncatedToTheOldest) {
    // Both marks lie far beyond the data, so the whole range is read from the hour rollups.
    watermarks(20'000 * hour, 20'000 * hour);
    std::vector<std::tuple<std::int64_t>> rows;
    // Buckets 0 to 10,000 are written, one more than the limit allows.
    for (std::int64_t i = 0; i < 10'001; ++i) rows.emplace_back(i * hour);
    insert_rows(writer,
                "INSERT INTO power_rollup_1h (device_id, window_start_ms, avg_charge_mw, min_charge_mw, max_charge_mw, "
                "sample_count, source, quality_min) VALUES ('system-power', ?1, 5, 5, 5, 60, 's', 0)",
                rows);
    // The newest bucket is dropped and the oldest 10,000 stay, so the last point is hour 9,999.
    auto history = repo::power_history(pool, 0, 10'001 * hour).value();
    EXPECT_EQ(history.resolution, HistoryResolution::Hour);
    EXPECT_TRUE(history.truncated);
    ASSERT_EQ(history.charge.size(), 10'000u);
    EXPECT_EQ(history.charge.back().ts_ms, 9'999 * hour);

    // The end of the range is exclusive, so the bucket at hour 10,000 is not part of it. Exactly
    // 10,000 remain, and reaching the limit without exceeding it is not a truncation.
    history = repo::power_history(pool, 0, 10'000 * hour).value();
    EXPECT_FALSE(history.truncated);
    EXPECT_EQ(history.charge.size(), 10'000u);
}

// A run ends when the state changes or when more than 150,000 ms pass between samples. If the next
// run of the same device starts within that gap, the earlier one is extended to its start: d0 seen
// at 0 and 1,000 lasts until d3 begins at 2,000. The pause from 2,000 to 200,000 is too long, so
// there d3 is split and not extended.
TEST_F(PowerHistoryTest, PowerStateRunsEndAtGapsAndStretchToTheNextRun) {
    const char* a = "00000000000000aa";
    const char* b = "00000000000000bb";
    device_sample(a, 0, std::nullopt, "d0");
    device_sample(a, 1'000, std::nullopt, "d0");
    device_sample(a, 2'000, std::nullopt, "d3");
    device_sample(a, 200'000, std::nullopt, "d3");
    device_sample(b, 0, std::nullopt, "d0");
    // A sample without a state forms a run that is not reported. It still ends the d0 run before
    // it at 1,000 and keeps it from joining the one that starts at 2,000.
    device_sample(b, 1'000, std::nullopt, std::nullopt);
    // One estimated sample makes the whole run estimated, although the later sample in it is
    // reported.
    device_sample(b, 2'000, std::nullopt, "d0", "estimated");
    device_sample(b, 152'000, std::nullopt, "d0");  // 150 000 after: same run
    device_sample(b, 302'001, std::nullopt, "d2");  // 150 001 after: a new run, not reached
    // Charge readings are stored under this id, so it must not appear among the device runs even
    // when a state is present.
    device_sample("system-power", 0, std::nullopt, "d0");
    const auto runs = pool.with("t", [](db::Connection& c) { return repo::read_d_states(c, 0, 400'000); }).value();
    std::vector<std::string> got;
    got.reserve(runs.size());
    for (const auto& r : runs)
        got.push_back(r.device_id.substr(14) + ":" + r.state + ":" + std::to_string(r.from_ms) + "-" +
                      std::to_string(r.to_ms) + ":" + r.quality);
    EXPECT_EQ(got, (std::vector<std::string>{"aa:d0:0-2000:reported", "aa:d3:2000-2000:reported",
                                             "aa:d3:200000-200000:reported", "bb:d0:0-1000:reported",
                                             "bb:d0:2000-152000:estimated", "bb:d2:302001-302001:reported"}));
}

TEST_F(PowerHistoryTest, DeclaredChangesLookBackBeforeTheRange) {
    const char* a = "00000000000000aa";
    const char* b = "00000000000000bb";
    // This sample lies before the range start of 1,000, yet it supplies the old value 500 for the
    // change at 2,000. Without looking back, the first change in a range would be lost.
    device_sample(a, 100, 500, std::nullopt);
    device_sample(a, 2'000, 900, std::nullopt, "derived");
    device_sample(b, 1'500, 500, std::nullopt);
    // Samples without a current are skipped in the comparison, so 500, nothing, 500 is no change.
    device_sample(b, 1'600, std::nullopt, std::nullopt);
    device_sample(b, 1'700, 500, std::nullopt);
    device_sample(b, 5'000, 100, std::nullopt);  // at to_ms: outside
    const auto changes =
        pool.with("t", [](db::Connection& c) { return repo::read_declared_changes(c, 1'000, 5'000); }).value();
    ASSERT_EQ(changes.size(), 1u);
    // The quality comes from the sample that brought the new value, which is derived here, not
    // from the one before it.
    EXPECT_EQ(json::to_compact(changes[0]),
              R"({"deviceId":"00000000000000aa","tsMs":2000,"fromMa":500,"toMa":900,"quality":"derived",)"
              R"("source":"config_descriptor"})");
}

TEST_F(PowerHistoryTest, TheWholeHistoryWithNamesAsJson) {
    // Each device gets its name in a different way: a custom name, the hexadecimal vendor and
    // product ids (1452 and 4776 become 05ac:12a8), and a product_name that takes precedence over
    // product.
    exec(writer,
         "UPDATE devices SET custom_name = 'gamma' WHERE device_id = '00000000000000aa';"
         "UPDATE devices SET vid = 1452, pid = 4776 WHERE device_id = '00000000000000bb';"
         "INSERT INTO devices (device_id, identity_confidence, vid, pid, product, product_name, first_seen_ms, "
         "last_seen_ms, updated_at_ms) VALUES ('00000000000000cc', 'serial', 1, 1, 'beta-product', 'Alpha', 0, 0, 0);");
    charge(1'000, 15'000);
    device_sample("00000000000000aa", 1'000, 500, "d0");
    device_sample("00000000000000bb", 1'000, 100, "d0");
    // This device has no power state, so it appears among the changes with 100 to 200 but has no
    // run. It still gets an entry in the device list.
    device_sample("00000000000000cc", 500, 100, std::nullopt);
    device_sample("00000000000000cc", 1'000, 200, std::nullopt);
    // These two samples would give both a run and a change, but the id is excluded from both lists
    // and from the names.
    device_sample("etw-uncorrelated", 500, 100, "d0");
    device_sample("etw-uncorrelated", 1'000, 200, "d0");
    // The range of 10,000 ms selects raw resolution. rawSinceMs becomes 500, the time of the
    // oldest sample written above, which is earlier than the single charge sample.
    const auto history = repo::power_history(pool, 0, 10'000).value();
    EXPECT_EQ(
        json::to_compact(history),
        R"({"resolution":"raw","widthMs":1000,"gapMs":150000,)"
        R"("charge":[{"tsMs":1000,"avgMw":15000,"minMw":15000,"maxMw":15000,"sampleCount":1,"quality":"measured",)"
        R"("source":"battery_gauge"}],"truncated":false,)"
        R"("dStates":[{"deviceId":"00000000000000aa","state":"d0","fromMs":1000,"toMs":1000,"quality":"reported",)"
        R"("source":"config_descriptor"},{"deviceId":"00000000000000bb","state":"d0","fromMs":1000,"toMs":1000,)"
        R"("quality":"reported","source":"config_descriptor"}],)"
        R"("declaredChanges":[{"deviceId":"00000000000000cc","tsMs":1000,"fromMa":100,"toMa":200,)"
        R"("quality":"reported","source":"config_descriptor"}],)"
        R"("devices":[{"deviceId":"00000000000000bb","name":"05ac:12a8"},{"deviceId":"00000000000000cc",)"
        R"("name":"Alpha"},{"deviceId":"00000000000000aa","name":"gamma"}],"rawSinceMs":500})");
}

TEST_F(PowerHistoryTest, NamesFallBackAndSortCaselessly) {
    // Without a product_name the product is used, and where both are set the product is ignored.
    // The third id has no devices row, so it is shown as the id itself.
    exec(writer,
         "UPDATE devices SET product = 'beta' WHERE device_id = '00000000000000aa';"
         "UPDATE devices SET product_name = 'Ärger', product = 'x' WHERE device_id = '00000000000000bb';");
    // The lists are built by hand, because the names depend on the ids in them and not on stored
    // samples.
    std::vector<repo::DStateSegment> runs = {{"00000000000000bb", "d0", 0, 0, "m", "s"},
                                             {"ffffffffffffffff", "d0", 0, 0, "m", "s"},
                                             {"00000000000000aa", "d0", 0, 0, "m", "s"}};
    // This device is also in the runs, and the result must still name it once.
    std::vector<repo::DeclaredChange> changes = {{"00000000000000aa", 0, 1, 2, "m", "s"}};
    const auto devices =
        pool.with("t", [&](db::Connection& c) { return repo::read_power_devices(c, runs, changes); }).value();
    std::vector<std::string> names;
    names.reserve(devices.size());
    for (const auto& d : devices) names.push_back(d.name);
    // "ärger" sorts after "beta" and "ffff…" byte for byte, as lower-cased UTF-8.
    EXPECT_EQ(names, (std::vector<std::string>{"beta", "ffffffffffffffff", "Ärger"}));
}

TEST_F(PowerHistoryTest, AnEmptyHistoryHasNoOldestSample) {
    // 400 hours exceed the four-day limit, so the empty answer comes back at hour resolution.
    const auto history = repo::power_history(pool, 0, 400 * hour).value();
    EXPECT_EQ(json::to_compact(history),
              R"({"resolution":"hour","widthMs":3600000,"gapMs":3600000,"charge":[],"truncated":false,)"
              R"("dStates":[],"declaredChanges":[],"devices":[],"rawSinceMs":null})");
}

// The runs and changes as single statements with window functions: the
// reference that read_d_states and read_declared_changes compute.
std::vector<repo::DStateSegment> reference_runs(db::Connection& conn, std::int64_t from, std::int64_t to) {
    namespace provenance = kalvera_storage::provenance;
    // Joins the quality rank and the source into one text, so that MAX picks the weakest quality
    // and, among equals, the source that sorts last. The substr from position 3 in the statement
    // then removes the rank digit and the colon.
    const std::string key = "(" + provenance::rank_of("quality") + ") || ':' || source";
    // The first step marks each sample that begins a run: no predecessor, another state, or a
    // pause above 150,000 ms. IS NOT is used for the state because it also compares NULL. The
    // running sum of the marks then numbers the runs, and grouping by that number gives each run
    // its first time, last time and weakest key.
    const std::string sql = fmt::format(
        "WITH marked AS (SELECT device_id, window_start_ms AS ts, d_state, quality, source, "
        "CASE WHEN LAG(window_start_ms) OVER w IS NULL OR LAG(d_state) OVER w IS NOT d_state "
        "OR window_start_ms - LAG(window_start_ms) OVER w > 150000 THEN 1 ELSE 0 END AS starts "
        "FROM power_samples WHERE window_start_ms >= {from} AND window_start_ms < {to} AND device_id NOT IN "
        "('etw-uncorrelated', 'system-power') WINDOW w AS (PARTITION BY device_id ORDER BY window_start_ms)), "
        "grouped AS (SELECT device_id, ts, d_state, quality, source, "
        "SUM(starts) OVER (PARTITION BY device_id ORDER BY ts ROWS UNBOUNDED PRECEDING) AS piece FROM marked) "
        "SELECT device_id, d_state, from_ms, to_ms, {quality}, substr(weakest, 3) FROM ("
        "SELECT device_id, d_state, MIN(ts) AS from_ms, MAX(ts) AS to_ms, MAX(k) AS weakest FROM ("
        "SELECT device_id, piece, ts, d_state, {key} AS k FROM grouped) "
        "GROUP BY device_id, piece ORDER BY device_id, MIN(ts) LIMIT 10000) ORDER BY device_id, from_ms",
        fmt::arg("from", from), fmt::arg("to", to), fmt::arg("quality", provenance::quality_of("weakest")),
        fmt::arg("key", key));
    auto stmt = conn.prepare(sql);
    // Throwing carries SQLite's message into the test output and keeps a broken reference from
    // passing as an empty result.
    if (!stmt) throw std::runtime_error(stmt.error().text());
    // Runs without a state are kept for now, marked by has_state, since they still limit how far
    // the run before them may be extended.
    struct Run {
        repo::DStateSegment segment;
        bool has_state;
    };
    std::vector<Run> runs;
    // The texts are copied into strings because the statement's column data does not outlast the
    // next step.
    while (stmt->step().value())
        runs.push_back({{std::string(stmt->text_at(0)), std::string(stmt->text_at(1)), stmt->int64_at(2),
                         stmt->int64_at(3), std::string(stmt->text_at(4)), std::string(stmt->text_at(5))},
                        !stmt->is_null(1)});
    // Writing the bound as i + 1 < size avoids the unsigned wrap that size - 1 would cause on an
    // empty list.
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        auto& current = runs[i].segment;
        const auto& next = runs[i + 1].segment;
        // Extends a run to the start of the next one on the same device if the pause is at most
        // 150,000 ms. This must happen before stateless runs are removed: with d0 at 0, no state
        // at 1,000 and d0 at 2,000, the first run ends at 1,000, whereas removing first would
        // extend it to 2,000.
        if (current.device_id == next.device_id && next.from_ms - current.to_ms <= 150'000)
            current.to_ms = next.from_ms;
    }
    std::vector<repo::DStateSegment> out;
    for (auto& run : runs)
        if (run.has_state) out.push_back(run.segment);
    return out;
}

std::vector<repo::DeclaredChange> reference_changes(db::Connection& conn, std::int64_t from, std::int64_t to) {
    namespace provenance = kalvera_storage::provenance;
    // The lower bound stands in the outer query, so LAG can still see a value from before the
    // range. The inner query drops samples without a current, so LAG returns the last known value
    // instead of NULL.
    const std::string sql = fmt::format(
        "SELECT device_id, ts, previous, declared_max_ma, {quality}, substr(k, 3) FROM ("
        "SELECT device_id, window_start_ms AS ts, declared_max_ma, "
        "LAG(declared_max_ma) OVER (PARTITION BY device_id ORDER BY window_start_ms) AS previous, "
        "({rank}) || ':' || source AS k FROM power_samples WHERE window_start_ms < {to} AND declared_max_ma IS NOT "
        "NULL "
        "AND device_id NOT IN ('etw-uncorrelated', 'system-power')) "
        "WHERE ts >= {from} AND previous IS NOT NULL AND previous <> declared_max_ma ORDER BY ts, device_id "
        "LIMIT 10000",
        fmt::arg("quality", provenance::quality_of("k")), fmt::arg("rank", provenance::rank_of("quality")),
        fmt::arg("from", from), fmt::arg("to", to));
    auto stmt = conn.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error().text());
    std::vector<repo::DeclaredChange> out;
    while (stmt->step().value())
        out.push_back({std::string(stmt->text_at(0)), stmt->int64_at(1), stmt->int64_at(2), stmt->int64_at(3),
                       std::string(stmt->text_at(4)), std::string(stmt->text_at(5))});
    return out;
}

TEST_F(PowerHistoryTest, RunsAndChangesAgreeWithTheWindowFunctionStatementsOnRandomData) {
    // The fixed seed starts the generator in the same state on each run, so a failure can be
    // reproduced.
    std::mt19937_64 rng(77);
    // Both bounds are inclusive, which the array indexes below rely on.
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    const char* states[] = {"d0", "d3", nullptr};
    // The last entry is not a known quality, so both sides must also rank unknown text in the same
    // way.
    const char* qualities[] = {"measured", "reported", "estimated", "bogus"};
    const char* sources[] = {"a", "config_descriptor", "z"};
    std::vector<std::tuple<std::string, std::int64_t, std::optional<std::int64_t>, std::optional<std::string>,
                           std::string, std::string>>
        rows;
    // The two excluded ids get samples as well, so a missing filter on either side would show up
    // as a difference.
    for (const char* device : {"00000000000000aa", "00000000000000bb", "system-power", "etw-uncorrelated"}) {
        std::set<std::int64_t> windows;
        // Starting at or before 0 can leave samples in front of the range that begins at 0, which
        // exercises the look back for changes.
        std::int64_t at = pick(-400'000, 0);
        for (int i = 0; i < 700; ++i) {
            // About one step in four is long. Long steps run from 100,000 to 400,000 ms, so they
            // fall on both sides of the 150,000 limit.
            at += pick(1, 4) == 1 ? pick(100'000, 400'000) : pick(1'000, 60'000);  // gaps now and then
            windows.insert(at);
        }
        for (std::int64_t w : windows) {
            // Six draws in nine give d0, and the rest are split between d3 and no state. Runs thus
            // grow to a useful length and are still interrupted often.
            const char* state = states[pick(0, 8) < 6 ? 0 : pick(1, 2)];
            std::optional<std::int64_t> ma;
            // A quarter of the samples stay without a current. One in six of the others gets 900
            // and the rest 500, so changes happen but remain the exception.
            if (pick(0, 3) > 0) ma = pick(0, 5) == 0 ? 900 : 500;
            rows.emplace_back(device, w, ma, state ? std::optional<std::string>(state) : std::nullopt,
                              qualities[pick(0, 3)], sources[pick(0, 2)]);
        }
    }
    insert_rows(writer, "INSERT INTO power_samples VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)", rows);

    std::size_t compared = 0;
    // The ranges cover a wide span, two partial ones that cut through the data, an empty one and a
    // reversed one. The last two must give empty lists on both sides.
    for (const auto& range : std::vector<std::pair<std::int64_t, std::int64_t>>{{-1'000'000, 100'000'000},
                                                                                {0, 5'000'000},
                                                                                {3'000'000, 9'000'000},
                                                                                {5'000'000, 5'000'000},
                                                                                {9'000'000, 1'000}}) {
        const std::int64_t from = range.first;
        const std::int64_t to = range.second;
        SCOPED_TRACE(fmt::format("range {}..{}", from, to));
        // The lambda spells out its return type because an empty brace return gives the compiler
        // nothing to deduce it from.
        pool.with("t",
                  [&](db::Connection& conn) -> std::expected<void, kalvera_storage::StorageError> {
                      auto runs = repo::read_d_states(conn, from, to).value();
                      auto expected_runs = reference_runs(conn, from, to);
                      // Comparing the JSON checks the fields and the order together, and prints
                      // both lists when they differ.
                      EXPECT_EQ(json::to_compact(runs), json::to_compact(expected_runs));
                      auto changes = repo::read_declared_changes(conn, from, to).value();
                      auto expected_changes = reference_changes(conn, from, to);
                      EXPECT_EQ(json::to_compact(changes), json::to_compact(expected_changes));
                      compared += expected_runs.size() + expected_changes.size();
                      // The whole history takes both from one walk over the samples.
                      const auto whole = repo::power_history(pool, from, to).value();
                      EXPECT_EQ(json::to_compact(whole.d_states), json::to_compact(expected_runs));
                      EXPECT_EQ(json::to_compact(whole.declared_changes), json::to_compact(expected_changes));
                      return {};
                  })
            .value();
    }
    // Guards against a comparison of empty lists, which would succeed without testing anything.
    EXPECT_GT(compared, 500u);
}

}  // namespace power_history_test_cases
}  // namespace
