/*
 * Feeds hand-made traffic and power samples to the storage rollups and reads the resulting minute
 * and hour tables back as text. Samples are folded into minute rows and minute rows into hour
 * rows, while a watermark per rollup in settings_kv records how far it has come. The time is
 * passed in as an argument, so a test decides what has settled: minutes wait 10 minutes, hours
 * wait 48 hours. Successive calls in a test build on the samples, rows and watermarks in the
 * fixture's connection, so their order matters.
 */
#include "kalvera_storage/rollup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "kalvera_platform/clock.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "support.hpp"

namespace {
namespace rollup_test_cases {

using namespace storage_test;
using kalvera_platform::ManualClock;
using kalvera_storage::StorageError;
namespace rollup = kalvera_storage::rollup;
namespace keys = kalvera_storage::settings_keys;

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t hour = 3'600'000;
constexpr const char* dev = "00000000000000aa";

// GoogleTest builds a new fixture for each test, so samples and watermarks do not carry over from
// one test to the next.
class RollupTest : public ::testing::Test {
protected:
    RollupTest() : conn(open_memory()) { add_device(conn, dev); }

    // ASSERT_TRUE needs a function that returns void. When it fails it leaves this helper but not
    // the calling test, which then goes on without the sample.
    void traffic(std::int64_t at, std::int64_t rx, std::int64_t tx = 0, std::string_view quality = "measured",
                 std::string_view source = "bsd_interface_counters", std::string_view device = dev) {
        auto stmt = conn.prepare_cached("INSERT INTO traffic_samples VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        ASSERT_TRUE(stmt->execute(device, at, rx, tx, quality, source).has_value());
    }
    // A nullopt is stored as NULL, which the rollups keep apart from a reading of 0.
    void power(std::int64_t at, std::optional<std::int64_t> declared, std::optional<std::int64_t> charge,
               std::string_view quality = "reported", std::string_view source = "io_registry_usb") {
        auto stmt = conn.prepare_cached("INSERT INTO power_samples VALUES (?1, ?2, ?3, 'd0', ?4, ?5, ?6)");
        ASSERT_TRUE(stmt->execute(dev, at, declared, charge, quality, source).has_value());
    }
    // Gives nullopt when the key has no row, a difference read_watermark hides by returning 0. The
    // key is spliced into the SQL, so it must not contain a quote.
    std::optional<std::string> watermark_text(std::string_view key) {
        return text_of(conn, "SELECT value FROM settings_kv WHERE key = '" + std::string(key) + "'");
    }
    // The sorted subquery hands the windows to group_concat in time order. Over an empty table
    // group_concat gives NULL, which becomes an empty string here.
    std::string buckets(std::string_view table) {
        return text_of(conn, "SELECT group_concat(window_start_ms, ',') FROM (SELECT window_start_ms FROM " +
                                 std::string(table) + " ORDER BY window_start_ms)")
            .value_or("");
    }

    db::Connection conn;
    ManualClock clock{0};
};

TEST_F(RollupTest, TheMinuteRollupEndsAtTheLastBoundaryBeforeTheSettleTime) {
    struct Case {
        std::int64_t now;
        std::int64_t watermark;
        std::uint64_t rows;
        const char* buckets;
    };
    // At 71 min less 1 ms, taking off 10 min and rounding down gives 60 min, so the sample at 60
    // min stays out. One millisecond later the end is 61 min and that bucket joins. The sample at
    // 61 min lies on the end itself, which is exclusive.
    const Case cases[] = {
        {71 * minute - 1, 60 * minute, 2, "0,3540000"},
        {71 * minute, 61 * minute, 3, "0,3540000,3600000"},
    };
    for (const auto& c : cases) {
        // The watermark has to go as well: left at 60 min by the first case, it would make the
        // second start there and write one row instead of three.
        exec(conn, "DELETE FROM traffic_samples; DELETE FROM traffic_rollup_1m; DELETE FROM settings_kv;");
        traffic(0, 1);
        traffic(60 * minute - 1, 1);
        traffic(60 * minute, 1);
        traffic(61 * minute, 1);
        clock.set_now(c.now);
        EXPECT_EQ(rollup::rollup_minutes(conn, clock.now_ms()).value(), c.rows) << c.now;
        EXPECT_EQ(rollup::read_watermark(conn, keys::watermark_traffic_1m), c.watermark);
        EXPECT_EQ(buckets("traffic_rollup_1m"), c.buckets);
    }
}

TEST_F(RollupTest, TheHourRollupWaitsFortyEightHours) {
    for (std::int64_t at : {0 * hour, 1 * hour, 2 * hour}) traffic(at + minute, 10);
    // 50 h less 1 ms, minus 48 h, rounds down to 1 h, so just the bucket at 0 is complete. The
    // next millisecond moves the end to 2 h.
    clock.set_now(50 * hour - 1);
    ASSERT_TRUE(rollup::run(conn, clock.now_ms()).has_value());
    EXPECT_EQ(buckets("traffic_rollup_1h"), "0");
    EXPECT_EQ(rollup::read_watermark(conn, keys::watermark_traffic_1h), 1 * hour);
    clock.set_now(50 * hour);
    const auto report = rollup::run(conn, clock.now_ms()).value();
    // The second field counts traffic hours. The first is 0 because the earlier run had already
    // folded the three samples into minutes.
    EXPECT_EQ(report, (rollup::RollupReport{0, 1, 0, 0}));
    EXPECT_EQ(buckets("traffic_rollup_1h"), "0,3600000");
    EXPECT_EQ(rollup::read_watermark(conn, keys::watermark_traffic_1h), 2 * hour);
}

TEST_F(RollupTest, NothingHappensBeforeTheFirstBucketHasSettled) {
    EXPECT_EQ(rollup::bucket_end(0, rollup::minute_settle_ms, minute), -600'000);
    // Boundaries round down, not toward zero: -1 gives -60000, where plain integer division would
    // give 0.
    EXPECT_EQ(rollup::bucket_end(-1, 0, minute), -minute);
    // Taking 48 h from the smallest int64 would overflow, and a wrapped result would be a boundary
    // far in the future. The end has to stay negative.
    EXPECT_LT(rollup::bucket_end(std::numeric_limits<std::int64_t>::min(), rollup::hour_settle_ms, hour), 0);
    traffic(0, 1);
    power(0, 100, 5);
    EXPECT_EQ(rollup::run(conn, 0).value(), rollup::RollupReport{});
    // A run with nothing settled stores no watermark row at all, not even one holding 0.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM settings_kv"), 0);
}

TEST_F(RollupTest, ARepeatedRunWritesNothingUntilTimeMovesOn) {
    traffic(0, 1);
    power(0, 100, 5);
    clock.set_now(60 * hour);
    const auto first = rollup::run(conn, clock.now_ms()).value();
    EXPECT_EQ(first, (rollup::RollupReport{1, 1, 1, 1}));
    // One sum stands for the stored watermarks. At 10 h the minute boundary would be 9 h 50 min,
    // so a watermark that followed the clock back would make the sum smaller.
    const auto marks = scalar(conn, "SELECT SUM(CAST(value AS INTEGER)) FROM settings_kv");
    EXPECT_EQ(rollup::run(conn, clock.now_ms()).value(), rollup::RollupReport{});
    clock.set_now(10 * hour);  // a clock that went back
    EXPECT_EQ(rollup::run(conn, clock.now_ms()).value(), rollup::RollupReport{});
    EXPECT_EQ(scalar(conn, "SELECT SUM(CAST(value AS INTEGER)) FROM settings_kv"), marks);
}

// In the first bucket estimated (rank 3) outranks measured (rank 0), and of the two estimated
// samples the later one, c, names the source. A higher rank means a weaker quality.
TEST_F(RollupTest, ABucketKeepsItsWeakestQualityWithTheLastSourceOfThatRank) {
    traffic(1000, 1, 0, "measured", "a");
    traffic(2000, 1, 0, "estimated", "b");
    traffic(3000, 1, 0, "estimated", "c");
    traffic(minute, 1, 0, "reported", "x");
    traffic(minute + 1, 1, 0, "guessed", "y");  // an unknown word ranks as unavailable
    ASSERT_TRUE(rollup::rollup_minutes(conn, hour).has_value());
    EXPECT_EQ(text_of(conn, "SELECT quality_min || '/' || source FROM traffic_rollup_1m WHERE window_start_ms = 0"),
              "3/c");
    EXPECT_EQ(text_of(conn, "SELECT quality_min || '/' || source FROM traffic_rollup_1m WHERE window_start_ms = 60000"),
              "4/y");
}

TEST_F(RollupTest, TrafficMinutesAndHoursAggregate) {
    traffic(0, 1, 10);
    traffic(1000, 2, 30);
    traffic(minute, 7, 0);
    ASSERT_TRUE(rollup::run(conn, 60 * hour).has_value());
    // Averages divide the byte sum by the sample count and drop the fraction: 3 / 2 gives 1 and 40
    // / 2 gives 20. The maxima are the largest single samples.
    EXPECT_EQ(text_of(conn,
                      "SELECT rx_bytes || ' ' || tx_bytes || ' ' || max_rx_bps || ' ' || max_tx_bps || ' ' || "
                      "avg_rx_bps || ' ' || avg_tx_bps || ' ' || sample_count FROM traffic_rollup_1m "
                      "WHERE window_start_ms = 0"),
              "3 40 2 30 1 20 2");
    // The hour divides by its three samples, so 10 / 3 gives 3 and 40 / 3 gives 13. A plain mean
    // of the minute averages 1 and 7 would give 4 instead.
    EXPECT_EQ(text_of(conn,
                      "SELECT rx_bytes || ' ' || tx_bytes || ' ' || max_rx_bps || ' ' || max_tx_bps || ' ' || "
                      "avg_rx_bps || ' ' || avg_tx_bps || ' ' || sample_count || ' ' || quality_min "
                      "FROM traffic_rollup_1h"),
              "10 40 7 30 3 13 3 0");
}

TEST_F(RollupTest, PowerHoursWeighTheMinuteAveragesBySampleCount) {
    exec(conn,
         "INSERT INTO power_rollup_1m VALUES "
         "('00000000000000aa', 0, 100, 150, 10, 20, 15, 10, 'io_registry_usb', 1),"
         "('00000000000000aa', 60000, 200, 250, 5, 30, 25, 30, 'io_registry_usb', 1),"
         "('00000000000000aa', 120000, NULL, NULL, NULL, NULL, NULL, 5, 'battery_gauge', 3)");
    // The minute rows were inserted directly, so the watermark that marks them as finished is set
    // by hand. It matches the end of the hour rollup, 50 h less 48 h.
    ASSERT_TRUE(rollup::write_watermark(conn, keys::watermark_power_1m, 2 * hour).has_value());
    EXPECT_EQ(rollup::rollup_power_hours(conn, 50 * hour).value(), 1u);
    // Declared current is (100 * 10 + 200 * 30) / 40 = 175, and charge is (15 * 10 + 25 * 30) / 40
    // = 22.5, rounded to 23. The five samples without values count toward the 45 but not toward
    // the divisor, which would otherwise pull 175 down to about 156. They still supply the weakest
    // quality and its source.
    EXPECT_EQ(text_of(conn,
                      "SELECT avg_declared_ma || ' ' || max_declared_ma || ' ' || min_charge_mw || ' ' || "
                      "max_charge_mw || ' ' || avg_charge_mw || ' ' || sample_count || ' ' || quality_min || ' ' || "
                      "source FROM power_rollup_1h"),
              "175 250 5 30 23 45 3 battery_gauge");
}

// A bucket whose samples carry no readings still gets a row, with NULL values and a count of 2. In
// the second bucket 101 and 102 average 101.5, stored as 102, and 3 and 4 average 3.5, stored as
// 4.
TEST_F(RollupTest, PowerMinutesCountSamplesWithoutValues) {
    power(0, std::nullopt, std::nullopt);
    power(1000, std::nullopt, std::nullopt);
    power(minute, 101, 3);
    power(minute + 1, 102, 4);
    EXPECT_EQ(rollup::rollup_power_minutes(conn, hour).value(), 2u);
    EXPECT_EQ(text_of(conn,
                      "SELECT COALESCE(avg_declared_ma, 'null') || ' ' || COALESCE(max_declared_ma, 'null') || ' ' || "
                      "COALESCE(avg_charge_mw, 'null') || ' ' || sample_count FROM power_rollup_1m "
                      "WHERE window_start_ms = 0"),
              "null null null 2");
    // Halves round away from zero.
    EXPECT_EQ(text_of(conn,
                      "SELECT avg_declared_ma || ' ' || max_declared_ma || ' ' || min_charge_mw || ' ' || "
                      "avg_charge_mw FROM power_rollup_1m WHERE window_start_ms = 60000"),
              "102 102 3 4");
}

TEST_F(RollupTest, ALostWatermarkRewritesTheBucketsWhoseSamplesRemain) {
    traffic(0, 5);
    traffic(minute, 6);
    traffic(2 * minute, 7);
    EXPECT_EQ(rollup::rollup_minutes(conn, hour).value(), 3u);
    // The 99 marks rows that were not rewritten. Without its watermark the rollup starts over, but
    // the first bucket no longer has samples to rebuild it from.
    exec(conn,
         "DELETE FROM traffic_samples WHERE window_start_ms = 0;"
         "UPDATE traffic_rollup_1m SET rx_bytes = 99;"
         "DELETE FROM settings_kv WHERE key = 'rollup.watermark.1m';");
    // Buckets with samples are replaced, not added to, so 6 and 7 return. The first keeps 99, so a
    // restart does not wipe history whose samples are gone.
    EXPECT_EQ(rollup::rollup_minutes(conn, hour).value(), 2u);
    EXPECT_EQ(text_of(conn,
                      "SELECT group_concat(rx_bytes, ',') FROM (SELECT rx_bytes FROM traffic_rollup_1m "
                      "ORDER BY window_start_ms)"),
              "99,6,7");
}

TEST_F(RollupTest, AFailedRollupKeepsItsWatermarkAndTheOthersStillRun) {
    LogCapture log;
    traffic(0, 1);
    power(0, 100, 5);
    // The trigger makes inserts into the traffic hour table fail while the other rollup tables
    // still accept rows.
    exec(conn,
         "CREATE TEMP TRIGGER refuse_hours BEFORE INSERT ON main.traffic_rollup_1h "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto outcome = rollup::run_all(conn, 60 * hour);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].kind(), StorageError::Kind::Sqlite);
    EXPECT_EQ(outcome.failures[0].step(), "rollup 1h");
    EXPECT_EQ(outcome.report, (rollup::RollupReport{1, 0, 1, 1}));
    EXPECT_EQ(watermark_text(keys::watermark_traffic_1m), std::to_string(60 * hour - 10 * minute));
    // The failed step leaves no watermark, so the next run tries the same hours again.
    EXPECT_EQ(watermark_text(keys::watermark_traffic_1h), std::nullopt);
    EXPECT_EQ(watermark_text(keys::watermark_power_1h), std::to_string(12 * hour));

    // run_all collects failures beside its report, whereas run turns the failure into its own
    // error result.
    const auto first = rollup::run(conn, 61 * hour);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().step(), "rollup 1h");
    // The capture was opened before run_all, so the two failing passes together leave a single
    // entry.
    EXPECT_EQ(log.matching("Verdichtung fehlgeschlagen").size(), 1u);
    EXPECT_EQ(log.entries_with("Verdichtung fehlgeschlagen").at(0).target, "kalvera_storage::writer");

    exec(conn, "DROP TRIGGER refuse_hours");
    EXPECT_EQ(rollup::run(conn, 61 * hour).value(), (rollup::RollupReport{0, 1, 0, 0}));
}

// SQLite's own SUM fails when an integer total overflows, which would hold the watermark back on
// every later run. The totals stop at the int64 maximum instead.
TEST_F(RollupTest, HugeByteCountsSaturateInsteadOfStoppingTheRollups) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    traffic(0, top - 5, top);
    traffic(1000, top - 5, 7);
    traffic(2000, 3, 4);
    traffic(minute, top, top);
    ASSERT_TRUE(rollup::rollup_minutes(conn, 60 * hour).has_value());
    EXPECT_EQ(rollup::read_watermark(conn, keys::watermark_traffic_1m), 60 * hour - 10 * minute);
    // In the first minute both sums reach top, while max_rx_bps is still the true largest sample,
    // top - 5. The averages come from the capped sum, hence top / 3.
    EXPECT_EQ(text_of(conn,
                      "SELECT group_concat(rx_bytes || ' ' || tx_bytes || ' ' || max_rx_bps || ' ' || avg_rx_bps || "
                      "' ' || avg_tx_bps || ' ' || sample_count, ', ') FROM (SELECT * FROM traffic_rollup_1m ORDER "
                      "BY window_start_ms)"),
              fmt::format("{0} {0} {1} {2} {2} 3, {0} {0} {0} {0} {0} 1", top, top - 5, top / 3));

    // Two saturated minutes make a saturated hour.
    ASSERT_TRUE(rollup::rollup_hours(conn, 60 * hour).has_value());
    EXPECT_EQ(rollup::read_watermark(conn, keys::watermark_traffic_1h), 12 * hour);
    EXPECT_EQ(text_of(conn,
                      "SELECT rx_bytes || ' ' || tx_bytes || ' ' || avg_rx_bps || ' ' || sample_count "
                      "FROM traffic_rollup_1h"),
              fmt::format("{0} {0} {1} 4", top, top / 4));
}

TEST_F(RollupTest, HoursNeverPassTheMinutesTheyAreMadeOf) {
    for (std::int64_t h = 0; h < 5; ++h) traffic(h * hour, 1);
    ASSERT_TRUE(rollup::rollup_minutes(conn, hour + 10 * minute).has_value());
    ASSERT_EQ(rollup::read_watermark(conn, keys::watermark_traffic_1m), hour);
    // Minutes are complete up to 1 h at this point. The trigger then keeps them there while the
    // clock moves far ahead.
    exec(conn,
         "CREATE TEMP TRIGGER refuse_minutes BEFORE INSERT ON main.traffic_rollup_1m "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto outcome = rollup::run_all(conn, 100 * hour);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].step(), "rollup 1m");
    // By time alone the hours could run to 52 h. Passing the minute watermark would skip hours 1
    // to 4 for good, because their minute rows do not exist yet.
    EXPECT_EQ(rollup::read_watermark(conn, keys::watermark_traffic_1h), hour);
    EXPECT_EQ(buckets("traffic_rollup_1h"), "0");

    exec(conn, "DROP TRIGGER refuse_minutes");
    ASSERT_TRUE(rollup::run(conn, 100 * hour).has_value());
    EXPECT_EQ(buckets("traffic_rollup_1h"), "0,3600000,7200000,10800000,14400000");
}

TEST_F(RollupTest, WatermarksReadAsZeroUnlessTheyParse) {
    struct Case {
        const char* stored;
        std::int64_t value;
    };
    // The whole text has to be a number: a leading sign is accepted, but spaces, an exponent or a
    // value beyond int64 give 0. A 0 restarts the rollup from the beginning instead of failing it.
    const Case cases[] = {{"3600000", 3600000}, {"+60000", 60000}, {"-5", -5}, {" 60000", 0},
                          {"60000 ", 0},        {"", 0},           {"1e6", 0}, {"99999999999999999999", 0}};
    for (const auto& c : cases) {
        auto stmt = conn.prepare("INSERT OR REPLACE INTO settings_kv VALUES ('rollup.watermark.1m', ?1)");
        ASSERT_TRUE(stmt->execute(std::string_view(c.stored)).has_value());
        EXPECT_EQ(rollup::read_watermark(conn, keys::watermark_traffic_1m), c.value) << c.stored;
    }
    EXPECT_EQ(rollup::read_watermark(conn, "rollup.watermark.none"), 0);
    ASSERT_TRUE(rollup::write_watermark(conn, keys::watermark_traffic_1h, -7200000).has_value());
    EXPECT_EQ(watermark_text(keys::watermark_traffic_1h), "-7200000");
}

}  // namespace rollup_test_cases
}  // namespace
