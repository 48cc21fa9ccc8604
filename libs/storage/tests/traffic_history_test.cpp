/*
 * Checks the traffic history query, which at hour resolution joins three sources: hour rollups up
 * to the hour watermark, minute rollups from there to the minute watermark, and raw samples after
 * that. The fixture writes through one connection and reads through a pool on the same file, so a
 * test sets watermarks, inserts rows and compares the points it gets back. Small cases with sums
 * worked out by hand pin down the rules for bytes, peaks, sample counts and quality. The random
 * cases compare the answer with reference(), which runs the statement from traffic_history_sql on
 * the same data.
 */
#include "kalvera_storage/repo/traffic_history.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "kalvera_platform/json/write.hpp"
#include "support.hpp"

namespace {
namespace traffic_history_test_cases {

using namespace storage_test;
using kalvera_storage::read_pool::ReadPool;
namespace repo = kalvera_storage::repo;
namespace json = kalvera_platform::json;
using repo::HistoryResolution;

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t hour = 3'600'000;
constexpr const char* dev_a = "00000000000000aa";
constexpr const char* dev_b = "00000000000000bb";

class TrafficHistoryTest : public ::testing::Test {
protected:
    // The writer must come first: it creates and migrates the file that the pool then opens.
    // Traffic is written under the three device ids added here.
    TrafficHistoryTest()
        : writer(open_at(dir.file("kalvera.db"))), pool(ReadPool::open(dir.file("kalvera.db")).value()) {
        for (const char* id : {dev_a, dev_b, "etw-uncorrelated"}) add_device(writer, id, "portBound");
    }

    // Replaces earlier values, so a test can move the marks and query again. The minute mark comes
    // first; both are stored as text.
    void watermarks(std::int64_t minute_mark, std::int64_t hour_mark) {
        exec(writer, "INSERT OR REPLACE INTO settings_kv VALUES ('rollup.watermark.1m', '" +
                         std::to_string(minute_mark) + "'), ('rollup.watermark.1h', '" + std::to_string(hour_mark) +
                         "')");
    }
    // The sent bytes are a tenth of the received ones in integer division: 500 gives 50, 10 gives
    // 1 and 5 gives 0.
    void raw(std::string_view device, std::int64_t at, std::int64_t rx, std::string_view quality = "measured",
             std::string_view source = "bsd_interface_counters") {
        exec(writer, "INSERT INTO traffic_samples VALUES ('" + std::string(device) + "', " + std::to_string(at) + ", " +
                         std::to_string(rx) + ", " + std::to_string(rx / 10) + ", '" + std::string(quality) + "', '" +
                         std::string(source) + "')");
    }
    // Sent bytes and averages are fixed at 0, so tests reason about received bytes alone. The
    // default rank 0 reads back as "measured".
    void rolled(std::string_view table, std::string_view device, std::int64_t at, std::int64_t rx, std::int64_t max_rx,
                std::int64_t count, int rank = 0) {
        exec(writer,
             "INSERT INTO " + std::string(table) +
                 " (device_id, window_start_ms, rx_bytes, tx_bytes, "
                 "max_rx_bps, max_tx_bps, avg_rx_bps, avg_tx_bps, sample_count, source, quality_min) VALUES ('" +
                 std::string(device) + "', " + std::to_string(at) + ", " + std::to_string(rx) + ", 0, " +
                 std::to_string(max_rx) + ", 0, 0, 0, " + std::to_string(count) + ", 'src', " + std::to_string(rank) +
                 ")");
    }
    // A failed query throws from value() and so fails the test at once.
    repo::TrafficHistory history(const std::optional<std::string>& device, std::int64_t from, std::int64_t to) {
        return repo::traffic_history(pool, device, from, to).value();
    }

    // Members are initialised in this order and destroyed in reverse, so both connections are gone
    // before the folder is. Reordering them would open the pool on a file that does not exist yet.
    TempDir dir;
    db::Connection writer;
    ReadPool pool;
};

TEST_F(TrafficHistoryTest, PeaksOfSeveralDevicesAddUpToAnUpperBound) {
    // With the minute mark at one hour, the rollups at 0 lie before it and are read.
    watermarks(hour, 0);
    rolled("traffic_rollup_1m", dev_a, 0, 100, 10, 60);
    rolled("traffic_rollup_1m", dev_b, 0, 50, 7, 30);
    const auto all = history(std::nullopt, 0, 3 * hour);
    EXPECT_EQ(all.resolution, HistoryResolution::Minute);
    // Bytes add up to 150 and peaks to 10 + 7 = 17. The devices need not have peaked at the same
    // moment, so 17 is flagged as an upper bound. The sample count is the larger of 60 and 30, not
    // their sum.
    EXPECT_EQ(json::to_compact(all),
              R"({"resolution":"minute","widthMs":60000,"points":[{"tsMs":0,"rxBytes":150,"txBytes":0,)"
              R"("maxRxBps":17,"maxTxBps":0,"peakUpperBound":true,"sampleCount":60,"quality":"measured",)"
              R"("source":"src"}],"truncated":false})");
    const auto one = history(dev_a, 0, 3 * hour);
    ASSERT_EQ(one.points.size(), 1u);
    EXPECT_EQ(one.points[0].rx_bytes, 100);
    EXPECT_EQ(one.points[0].max_rx_bps, 10);
    EXPECT_EQ(one.points[0].sample_count, 60);
    // With a single device the peak is a stored value, not a sum over devices, so it carries no
    // flag.
    EXPECT_FALSE(one.points[0].peak_upper_bound);
}

TEST_F(TrafficHistoryTest, RawBucketsAddEachDevicesLargestWindow) {
    raw(dev_a, 1'000, 40);
    raw(dev_a, 1'500, 60);  // same 1 s bucket
    raw(dev_b, 1'200, 30);
    raw("etw-uncorrelated", 1'900, 5);
    const auto h = history(std::nullopt, 0, hour);
    EXPECT_EQ(h.resolution, HistoryResolution::Raw);
    ASSERT_EQ(h.points.size(), 1u);
    EXPECT_EQ(h.points[0].ts_ms, 1'000);
    // 40 + 60 + 30 + 5 = 135 bytes. The peak takes the largest window of each device, 60 + 30 + 5
    // = 95, and the sample count is that of the device with the most windows, 2.
    EXPECT_EQ(h.points[0].rx_bytes, 135);
    EXPECT_EQ(h.points[0].max_rx_bps, 95);
    EXPECT_EQ(h.points[0].sample_count, 2);
    EXPECT_FALSE(h.points[0].peak_upper_bound);
}

TEST_F(TrafficHistoryTest, TheMinuteWatermarkSplitsRollupsFromRawSamples) {
    const std::int64_t mark = 10 * minute;
    watermarks(mark, 0);
    // Rows are placed on both sides of the mark in both tables. Two of them carry striking values
    // that must not appear, since counting a minute from both sources would double its traffic.
    rolled("traffic_rollup_1m", dev_a, 9 * minute, 500, 50, 60);
    rolled("traffic_rollup_1m", dev_a, 10 * minute, 9999, 9999, 60);  // at the watermark: raw time
    raw(dev_a, 9 * minute + 1'000, 7777);                             // before it: rollup time
    raw(dev_a, 10 * minute + 1'000, 70);
    std::vector<std::string> got;
    for (const auto& p : history(std::nullopt, 0, 3 * hour).points)
        got.push_back(std::to_string(p.ts_ms / minute) + ":" + std::to_string(p.rx_bytes));
    // The mark itself belongs to the raw side: the rollup starting at minute 10 is ignored and the
    // raw sample one second later is used.
    EXPECT_EQ(got, (std::vector<std::string>{"9:500", "10:70"}));
}

TEST_F(TrafficHistoryTest, AnHourStitchesMinuteRollupsAndRawSamplesPerDevice) {
    // Hour watermark 0, minute watermark at 0:30 of the first hour.
    watermarks(30 * minute, 0);
    rolled("traffic_rollup_1m", dev_a, 10 * minute, 100, 40, 60);
    rolled("traffic_rollup_1m", dev_a, 20 * minute, 100, 30, 60);
    raw(dev_a, 40 * minute, 50);
    raw(dev_a, 41 * minute, 45);
    rolled("traffic_rollup_1h", dev_a, 0, 123456, 1, 1);  // behind the hour watermark 0: not read
    const auto h = history(dev_a, 0, 100 * hour);
    EXPECT_EQ(h.resolution, HistoryResolution::Hour);
    ASSERT_EQ(h.points.size(), 1u);
    // Two rollups and two raw samples give 100 + 100 + 50 + 45 = 295 bytes. The peak is the
    // largest of 40, 30, 50 and 45, and the samples are 60 + 60 + 1 + 1 = 122.
    EXPECT_EQ(h.points[0].rx_bytes, 295);
    EXPECT_EQ(h.points[0].max_rx_bps, 50);
    EXPECT_EQ(h.points[0].sample_count, 122);
    EXPECT_FALSE(h.points[0].peak_upper_bound);
}

TEST_F(TrafficHistoryTest, TheWeakestQualityWinsAndOldRollupsCountAsEstimated) {
    raw(dev_a, 0, 1, "measured", "a");
    raw(dev_b, 0, 1, "estimated", "b");
    auto h = history(std::nullopt, 0, hour);
    ASSERT_EQ(h.points.size(), 1u);
    EXPECT_EQ(h.points[0].quality, "estimated");
    EXPECT_EQ(h.points[0].source, "b");

    // This insert leaves quality_min out, as a row without a recorded quality. Such a row must
    // count as estimated, not as measured.
    exec(writer,
         "INSERT INTO traffic_rollup_1m (device_id, window_start_ms, rx_bytes, tx_bytes, max_rx_bps, max_tx_bps, "
         "avg_rx_bps, avg_tx_bps, sample_count, source) VALUES ('00000000000000aa', 0, 1, 1, 1, 1, 1, 1, 1, 'old')");
    // The range is now read from minute rollups, and the raw samples at 0 fall behind the mark.
    // The source "old" below shows that they no longer take part.
    watermarks(hour, 0);
    h = history(std::nullopt, 0, 3 * hour);
    ASSERT_EQ(h.points.size(), 1u);
    EXPECT_EQ(h.points[0].quality, "estimated");
    EXPECT_EQ(h.points[0].source, "old");
}

TEST_F(TrafficHistoryTest, ADeviceWithoutTrafficHasNoPoints) {
    raw(dev_a, 0, 1);
    EXPECT_EQ(json::to_compact(history(dev_b, 0, hour)),
              R"({"resolution":"raw","widthMs":1000,"points":[],"truncated":false})");
    // An id that is present but empty still asks for one device and finds none. Only nullopt means
    // all devices together.
    EXPECT_TRUE(history(std::string(), 0, hour).points.empty());
    // The id is bound, never spliced into the statement.
    EXPECT_TRUE(history(std::string("' OR 1=1 --"), 0, hour).points.empty());
}

TEST_F(TrafficHistoryTest, MoreThan10000HoursAreTruncatedToTheOldest) {
    watermarks(20'000 * hour, 20'000 * hour);
    std::vector<std::tuple<std::int64_t>> rows;
    // One row more than the limit of 10000 points, so exactly one must be cut off.
    for (std::int64_t i = 0; i < 10'001; ++i) rows.emplace_back(i * hour);
    insert_rows(writer, "INSERT INTO traffic_rollup_1h VALUES ('00000000000000aa', ?1, 1, 1, 1, 1, 1, 1, 1, 's', 0)",
                rows);
    const auto h = history(std::nullopt, 0, 20'000 * hour);
    EXPECT_TRUE(h.truncated);
    ASSERT_EQ(h.points.size(), 10'000u);
    // The points run from hour 0 to hour 9999, so the one dropped is the newest.
    EXPECT_EQ(h.points.back().ts_ms, 9'999 * hour);
}

TEST_F(TrafficHistoryTest, TheStatementHasAPlaceholderOnlyForTheDevice) {
    // The arguments are the range 0 to 10, then the minute mark 5 and the hour mark 3. Hour
    // rollups must cover 0 to 3, minute rollups 3 to 5 and raw samples 5 to 10, with no gap or
    // overlap.
    const std::string all = repo::traffic_history_sql(HistoryResolution::Hour, 0, 10, 5, 3, false);
    const std::string one = repo::traffic_history_sql(HistoryResolution::Hour, 0, 10, 5, 3, true);
    EXPECT_EQ(all.find('?'), std::string::npos);
    EXPECT_NE(one.find("AND device_id = ?1"), std::string::npos);
    EXPECT_NE(one.find("window_start_ms >= 0 AND window_start_ms < 3"), std::string::npos);
    EXPECT_NE(one.find("window_start_ms >= 3 AND window_start_ms < 5"), std::string::npos);
    EXPECT_NE(one.find("window_start_ms >= 5 AND window_start_ms < 10"), std::string::npos);
}

TEST_F(TrafficHistoryTest, BusiestDevicesComeFromMinuteRollupsAndNewerRawSamples) {
    watermarks(10 * minute, 0);
    rolled("traffic_rollup_1m", dev_a, 0, 100, 1, 1);  // tx 0
    raw(dev_a, 5 * minute, 100000);                    // rolled up already: not counted
    raw(dev_b, 11 * minute, 500);                      // 500 + 50
    raw("etw-uncorrelated", 12 * minute, 10);          // 10 + 1
    rolled("traffic_rollup_1h", dev_a, 0, 999999, 1, 1);
    // Totals are received plus sent bytes, largest first. The hour rollup of 999999 must not
    // count, because its traffic is taken from the finer tables.
    const auto busiest = repo::traffic_devices(pool, 0, hour).value();
    EXPECT_EQ(busiest, (std::vector<std::pair<std::string, std::int64_t>>{
                           {dev_b, 550}, {dev_a, 100}, {"etw-uncorrelated", 11}}));
    // The end of the range is exclusive, so equal bounds select nothing.
    EXPECT_TRUE(repo::traffic_devices(pool, hour, hour).value().empty());

    constexpr int kDevices = 120;
    std::vector<std::tuple<std::string>> more;
    more.reserve(kDevices);
    // Ids of 16 hex digits from 0x1000 upwards, which cannot clash with dev_a or dev_b.
    for (int i = 0; i < kDevices; ++i) more.emplace_back(fmt::format("{:016x}", 0x1000 + i));
    insert_rows(writer,
                "INSERT INTO devices (device_id, identity_confidence, vid, pid, first_seen_ms, last_seen_ms, "
                "updated_at_ms) VALUES (?1, 'serial', 1, 1, 0, 0, 0)",
                more);
    insert_rows(writer, "INSERT INTO traffic_samples VALUES (?1, 15 * 60000, 1, 1, 'measured', 's')", more);
    // 123 devices have traffic in the range by now, and the list stops at 100.
    EXPECT_EQ(repo::traffic_devices(pool, 0, hour).value().size(), 100u);
}

TEST_F(TrafficHistoryTest, BytesAtTheCapAddUpToTheCapInsteadOfFailing) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    watermarks(hour, 0);
    rolled("traffic_rollup_1m", dev_a, 0, top, top, 60);
    // Starts at 30 s, so it shares the minute bucket of the row at 0. Even dev_a alone then adds
    // the maximum to itself.
    rolled("traffic_rollup_1m", dev_a, minute / 2, top, top, 60);  // same bucket of a wider window
    rolled("traffic_rollup_1m", dev_b, 0, top, top, 60);
    for (const auto& device : {std::optional<std::string>{}, std::optional<std::string>{dev_a}}) {
        const auto window = repo::traffic_history(pool, device, 0, 3 * hour);
        ASSERT_TRUE(window.has_value()) << window.error().text(kalvera_i18n::UiLanguage::English);
        ASSERT_FALSE(window->points.empty());
        // SQLite's sum() fails with an error on integer overflow, so the query has to stop at the
        // largest value by other means.
        EXPECT_EQ(window->points[0].rx_bytes, top);
        EXPECT_EQ(window->points[0].max_rx_bps, top);
    }
    // Now received plus sent overflows within a single row as well, before any adding over rows.
    exec(writer, "UPDATE traffic_rollup_1m SET tx_bytes = rx_bytes");
    const auto busiest = repo::traffic_devices(pool, 0, hour);
    ASSERT_TRUE(busiest.has_value()) << busiest.error().text(kalvera_i18n::UiLanguage::English);
    auto sorted = *busiest;  // equal totals come in either order
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::pair<std::string, std::int64_t>>{{dev_a, top}, {dev_b, top}}));
}

// The history as the reference statement computes it.
repo::TrafficHistory reference(const ReadPool& pool, const std::optional<std::string>& device, std::int64_t from,
                               std::int64_t to, std::optional<HistoryResolution> at = std::nullopt) {
    return pool
        .with("t",
              [&](db::Connection& conn) -> std::expected<repo::TrafficHistory, kalvera_storage::StorageError> {
                  auto mark = [&](const char* key) {
                      return text_of(conn, std::string("SELECT value FROM settings_kv WHERE key = '") + key + "'");
                  };
                  // A watermark that was never written counts as 0, which leaves everything from
                  // time 0 on to the raw samples.
                  const auto m = mark("rollup.watermark.1m");
                  const auto h = mark("rollup.watermark.1h");
                  const auto resolution = at.value_or(repo::resolution_for(from, to));
                  auto stmt = conn.prepare(repo::traffic_history_sql(resolution, from, to, m ? std::stoll(*m) : 0,
                                                                     h ? std::stoll(*h) : 0, device.has_value()));
                  if (!stmt) throw std::runtime_error(stmt.error().text());
                  // The statement has its placeholder only when a device is given; binding without
                  // one would be an error.
                  if (device && !stmt->bind(1, *device)) throw std::runtime_error("bind");
                  repo::TrafficHistory out;
                  out.resolution = resolution;
                  out.width_ms = repo::width_ms(resolution);
                  while (stmt->step().value()) {
                      // The values follow the field order of a point, not the column order: column
                      // 8, the upper-bound flag, goes before the sample count in column 5.
                      out.points.push_back({stmt->int64_at(0), stmt->int64_at(1), stmt->int64_at(2), stmt->int64_at(3),
                                            stmt->int64_at(4), stmt->int64_at(8) != 0, stmt->int64_at(5),
                                            std::string(stmt->text_at(6)), std::string(stmt->text_at(7))});
                  }
                  // Exactly 10000 points are a complete answer; only a further one sets the flag.
                  out.truncated = out.points.size() > 10'000;
                  if (out.truncated) out.points.resize(10'000);
                  return out;
              })
        .value();
}

TEST_F(TrafficHistoryTest, AgreesWithTheReferenceStatementOnRandomData) {
    // A fixed seed repeats the same data on each run, so a mismatch can be reproduced.
    std::mt19937_64 rng(20240611);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    const std::vector<std::string> ids = {dev_a, dev_b, "etw-uncorrelated"};
    // "bogus" is a quality the query cannot know. Both sides have to rank it alike.
    const char* qualities[] = {"measured", "reported", "derived", "estimated", "unavailable", "bogus"};
    const char* sources[] = {"a", "b", "bsd_interface_counters", "c"};
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, std::string, std::string>> raw_rows;
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                           std::int64_t, std::int64_t, std::string>>
        minute_rows, hour_rows;
    for (const auto& id : ids) {
        // Sets drop repeated starts, so a device has at most one row per window and table. Some
        // starts are negative, which tests how times before 0 are rounded to buckets.
        std::set<std::int64_t> raw_windows, minute_windows, hour_windows;
        for (int i = 0; i < 1500; ++i) raw_windows.insert(pick(-5 * minute, 30 * hour));
        for (int i = 0; i < 300; ++i) minute_windows.insert(pick(-2, 30 * 60) * minute);
        for (int i = 0; i < 25; ++i) hour_windows.insert(pick(0, 30) * hour);
        for (auto w : raw_windows)
            raw_rows.emplace_back(id, w, pick(0, 1'000'000), pick(0, 1000), qualities[pick(0, 5)], sources[pick(0, 3)]);
        for (auto w : minute_windows)
            minute_rows.emplace_back(id, w, pick(0, 1'000'000), pick(0, 1000), pick(0, 50'000), pick(0, 50),
                                     pick(1, 60), pick(0, 4), sources[pick(0, 3)]);
        for (auto w : hour_windows)
            hour_rows.emplace_back(id, w, pick(0, 1'000'000), pick(0, 1000), pick(0, 50'000), pick(0, 50),
                                   pick(1, 3600), pick(0, 4), sources[pick(0, 3)]);
    }
    insert_rows(writer, "INSERT INTO traffic_samples VALUES (?1, ?2, ?3, ?4, ?5, ?6)", raw_rows);
    // The columns are named because the tuples carry the quality rank before the source, the
    // reverse of the table's order. Only the table name is filled in by formatting.
    const char* rollup_insert =
        "INSERT INTO {} (device_id, window_start_ms, rx_bytes, tx_bytes, max_rx_bps, max_tx_bps, avg_rx_bps, "
        "avg_tx_bps, sample_count, quality_min, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0, ?7, ?8, ?9)";
    insert_rows(writer, fmt::format(fmt::runtime(rollup_insert), "traffic_rollup_1m"), minute_rows);
    insert_rows(writer, fmt::format(fmt::runtime(rollup_insert), "traffic_rollup_1h"), hour_rows);

    struct Range {
        std::int64_t from, to;
    };
    // Includes a start before 0, a start off any minute boundary (420123 ms) and an empty range.
    const Range ranges[] = {{0, 2 * hour},      {-10 * minute, 90 * minute},
                            {0, 30 * hour},     {7 * minute + 123, 20 * hour},
                            {-hour, 40 * hour}, {5 * hour, 5 * hour}};
    // Besides usual pairs, one minute mark is 17 ms past the hour, and in the last pair the hour
    // mark is ahead of the minute mark.
    const std::pair<std::int64_t, std::int64_t> marks[] = {
        {0, 0}, {10 * hour, 2 * hour}, {25 * hour + 17, 3 * hour}, {2 * hour, 10 * hour}};
    std::size_t compared = 0;
    for (const auto& [minute_mark, hour_mark] : marks) {
        watermarks(minute_mark, hour_mark);
        for (const Range& r : ranges) {
            for (const std::optional<std::string>& device :
                 {std::optional<std::string>(), std::optional<std::string>(dev_b)}) {
                SCOPED_TRACE(fmt::format("marks {}/{} range {}..{} device {}", minute_mark, hour_mark, r.from, r.to,
                                         device.value_or("all")));
                const auto expected = reference(pool, device, r.from, r.to);
                const auto got = history(device, r.from, r.to);
                EXPECT_EQ(got.points.size(), expected.points.size());
                // The compact JSON covers the resolution, each point and the truncation flag in
                // one comparison, and shows both texts when they differ.
                EXPECT_EQ(json::to_compact(got), json::to_compact(expected));
                compared += expected.points.size();
            }
        }
    }
    // Guards against a test that passes because both sides came back empty.
    EXPECT_GT(compared, 20'000u);
}

// Many devices are read by several readers at once, and a window of more than
// 10000 buckets stops reading at the last bucket answered: neither changes the
// answer.
TEST_F(TrafficHistoryTest, ManyDevicesAtRawResolutionAgreeWithTheReferenceStatement) {
    std::mt19937_64 rng(20261217);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    const char* qualities[] = {"measured", "reported", "derived", "estimated"};
    const char* sources[] = {"a", "bsd_interface_counters", "c"};
    std::vector<std::string> ids = {dev_a, dev_b, "etw-uncorrelated"};
    for (int d = 0; d < 9; ++d) {
        ids.push_back(fmt::format("{:016x}", 0xd00 + d));
        add_device(writer, ids.back(), "serial");
    }
    // Devices sampled every 5 s over the day, every second for a while, now and
    // then, or never; two of them alone fill more than 10000 one-second buckets.
    constexpr std::int64_t second = 1000;
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, std::string, std::string>> rows;
    for (std::size_t d = 0; d < ids.size(); ++d) {
        std::set<std::int64_t> windows;
        // With 12 ids, each kind of sampling gets three devices. A 5 s device has 86400 / 5 =
        // 17280 windows, and a device sampled each second has 12000 in a row.
        switch (d % 4) {
            case 0:
                for (std::int64_t t = pick(0, 4) * second; t < 24 * hour; t += 5 * second) windows.insert(t);
                break;
            case 1:
                for (std::int64_t t = pick(0, 3 * hour); windows.size() < 12'000; t += second) windows.insert(t);
                break;
            case 2:
                for (int i = 0; i < 3000; ++i) windows.insert(pick(-minute, 25 * hour) + pick(0, 1) * 500);
                break;
            default:
                break;
        }
        for (auto w : windows)
            rows.emplace_back(ids[d], w, pick(0, 1'000'000), pick(0, 1000), qualities[pick(0, 3)], sources[pick(0, 2)]);
    }
    insert_rows(writer, "INSERT INTO traffic_samples VALUES (?1, ?2, ?3, ?4, ?5, ?6)", rows);
    // Marks of 0 leave the whole time to raw samples, so no rollups are needed.
    watermarks(0, 0);

    struct Case {
        std::int64_t from, to;
        std::optional<std::string> device;
    };
    // The single devices, ids[4] and ids[1], exceed the limit on their own. The later cases cover
    // a start before 0, a span of only seven buckets and an hour after the last sample.
    const Case cases[] = {{0, 24 * hour, std::nullopt},
                          {0, 24 * hour, ids[4]},
                          {0, 24 * hour, ids[1]},
                          {21 * hour, 24 * hour, std::nullopt},
                          {-hour, 2 * hour, std::nullopt},
                          {5 * hour, 5 * hour + 7 * second, std::nullopt},
                          {30 * hour, 31 * hour, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("range {}..{} device {}", c.from, c.to, c.device.value_or("all")));
        const auto expected = reference(pool, c.device, c.from, c.to, HistoryResolution::Raw);
        // The resolution is given explicitly, because a whole day would otherwise be answered in
        // coarser buckets.
        const auto got = repo::traffic_history_at(pool, c.device, c.from, c.to, HistoryResolution::Raw);
        ASSERT_TRUE(got.has_value()) << got.error().text(kalvera_i18n::UiLanguage::English);
        EXPECT_EQ(got->points.size(), expected.points.size());
        EXPECT_EQ(got->truncated, expected.truncated);
        EXPECT_EQ(json::to_compact(*got), json::to_compact(expected));
    }
    EXPECT_TRUE(reference(pool, std::nullopt, 0, 24 * hour, HistoryResolution::Raw).truncated);
    // Three hours have 10800 buckets, but the 5 s devices fill at most three in five of them,
    // 6480, and the scattered samples add roughly a thousand. So the cases include both cut and
    // complete answers.
    EXPECT_FALSE(reference(pool, std::nullopt, 21 * hour, 24 * hour, HistoryResolution::Raw).truncated);
    EXPECT_EQ(pool.idle_count(), ReadPool::size);  // every reader went back
}

}  // namespace traffic_history_test_cases
}  // namespace
