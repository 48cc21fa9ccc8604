/*
 * Tests how old rows are deleted: by age per table, in batches with pauses, and by shortening the
 * raw sample retention until the data fits a size limit. A RetentionConfig in days becomes one
 * cutoff per table, prune deletes what lies before it, and enforce_size_cap goes through ever
 * shorter raw retentions until the live size is small enough. Samples and minute rollups are also
 * held back by watermarks, which say how far the next rollup has read them. Tests that expect such
 * rows to go must therefore write the watermarks first.
 */
#include "kalvera_storage/retention.hpp"

#include <gtest/gtest.h>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/rollup.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "support.hpp"

namespace {
namespace retention_test_cases {

using namespace storage_test;
using kalvera_storage::tables::Table;
namespace retention = kalvera_storage::retention;
namespace rollup = kalvera_storage::rollup;
namespace keys = kalvera_storage::settings_keys;
using retention::RetentionConfig;

// One day in milliseconds, 24 * 60 * 60 * 1000, the unit of all timestamps here.
constexpr std::int64_t day = 86'400'000;
// A fixed time passed into each call, so the results do not depend on the clock.
constexpr std::int64_t now = 1'700'000'000'000;
constexpr const char* dev = "00000000000000aa";

// Counts the pauses instead of sleeping.
struct PauseCounter {
    int pauses = 0;
    // The returned callback keeps a pointer to this counter, which must outlive it.
    // PauseCounter{}.pacing() inside a call is fine, since the temporary lives until the end of
    // that full expression.
    retention::Pacing pacing() {
        return {std::chrono::milliseconds(5), [this](std::chrono::milliseconds ms) {
                    // Checks that the configured pause length reaches the callback unchanged.
                    EXPECT_EQ(ms.count(), 5);
                    ++pauses;
                }};
    }
};

class RetentionTest : public ::testing::Test {
protected:
    // The device is added up front because the sample helpers write rows that name its id.
    RetentionTest() : conn(open_at(dir.file("kalvera.db"))) { add_device(conn, dev); }

    // The recursive query yields its first row before it tests the limit, so count must be at
    // least 1; 0 would still insert one row.
    void event_log_rows(int count, std::int64_t ts) {
        exec(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                       ") INSERT INTO event_log (ts_ms, kind, message) SELECT " + std::to_string(ts) +
                       ", 'k', 'm' FROM n");
    }
    // `count` traffic samples, one per millisecond from `from`, each with a
    // source text of `bytes` bytes.
    void traffic_rows(int count, std::int64_t from, int bytes = 10) {
        // Counts from 0 to count - 1, which gives every sample its own start time. The printf call
        // repeats 'x' to the wanted length, so the bytes argument controls how much space the rows
        // take.
        exec(conn, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(count - 1) + ") INSERT INTO traffic_samples SELECT '00000000000000aa', " +
                       std::to_string(from) + " + i, 1, 1, 'measured', printf('%.*c', " + std::to_string(bytes) +
                       ", 'x') FROM n");
    }
    // Sets all four watermarks to now, so the rollup guard holds back nothing older and the
    // cutoffs alone decide.
    void cover_everything() {
        for (auto key : {keys::watermark_traffic_1m, keys::watermark_traffic_1h, keys::watermark_power_1m,
                         keys::watermark_power_1h})
            ASSERT_TRUE(rollup::write_watermark(conn, key, now).has_value());
    }
    std::int64_t rows(std::string_view table) { return scalar(conn, "SELECT COUNT(*) FROM " + std::string(table)); }

    TempDir dir;
    db::Connection conn;
};

// The five day values become eight cutoffs, because samples, minute rollups and hour rollups each
// exist for traffic and power and share one setting. With raw samples at 7 days, both sample
// tables get now - 7 days.
TEST(RetentionConfig, CutoffsSkipZeroDaysAndKeepTheirOrder) {
    const auto all = retention::cutoffs(RetentionConfig{90, 30, 7, 60, 365}, now);
    const std::vector<retention::Cutoff> expected = {
        {Table::EventLog, "ts_ms", now - 90 * day},
        {Table::ConnectionEvents, "ts_ms", now - 30 * day},
        {Table::TrafficSamples, "window_start_ms", now - 7 * day},
        {Table::PowerSamples, "window_start_ms", now - 7 * day},
        {Table::TrafficRollup1m, "window_start_ms", now - 60 * day},
        {Table::PowerRollup1m, "window_start_ms", now - 60 * day},
        {Table::TrafficRollup1h, "window_start_ms", now - 365 * day},
        {Table::PowerRollup1h, "window_start_ms", now - 365 * day},
    };
    EXPECT_EQ(all, expected);
    // Zero means "keep forever", so those tables get no cutoff at all. A cutoff of now - 0 would
    // delete nearly everything.
    const auto some = retention::cutoffs(RetentionConfig{0, 0, 3, 0, 0}, now);
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0].table, Table::TrafficSamples);
    EXPECT_EQ(some[1].table, Table::PowerSamples);
    EXPECT_TRUE(retention::cutoffs(RetentionConfig{}, now).empty());
    // Subtracting even one day from the smallest 64-bit value would overflow, so the result has to
    // stop at that minimum. A wrapped value would be a cutoff far in the future and would match
    // every row.
    EXPECT_EQ(retention::cutoffs(RetentionConfig{4294967295u, 0, 0, 0, 0}, std::numeric_limits<std::int64_t>::min())
                  .front()
                  .cutoff_ms,
              std::numeric_limits<std::int64_t>::min());
}

TEST(RetentionConfig, JoinsTrafficAndPowerDaysAndWritesItsJson) {
    // The longer of the two periods wins, so neither kind of sample is deleted too early. Zero
    // beats any number, because it means keeping the rows forever.
    EXPECT_EQ(retention::join_days(7, 14), 14u);
    EXPECT_EQ(retention::join_days(7, 0), 0u);
    EXPECT_EQ(retention::join_days(0, 3), 0u);
    EXPECT_EQ(
        kalvera_platform::json::to_compact(RetentionConfig::defaults()),
        R"({"eventLogDays":90,"connectionEventsDays":90,"rawSamplesDays":7,"rollup1mDays":90,"rollup1hDays":365})");
}

TEST_F(RetentionTest, AllZerosDeletesNothing) {
    event_log_rows(10, 0);
    // Creates and empties a table to leave free pages behind. Without them the later comparison
    // could not show whether a vacuum had run.
    exec(conn, "CREATE TABLE filler (x); INSERT INTO filler VALUES (zeroblob(20000)); DELETE FROM filler;");
    const auto free_pages = scalar(conn, "PRAGMA freelist_count");
    const auto report = retention::prune(conn, RetentionConfig{}, now).value();
    EXPECT_TRUE(report.deleted.empty());
    EXPECT_EQ(rows("event_log"), 10);
    EXPECT_EQ(scalar(conn, "PRAGMA freelist_count"), free_pages);  // no vacuum
}

// A pause follows every batch that was full. 12000 rows go as 5000, 5000 and 2000, giving two
// pauses. Exactly 5000 gives one, since a full batch does not yet show that nothing is left, and
// 4999 gives none.
TEST_F(RetentionTest, DeletesInBatchesOfFiveThousandWithAPauseAfterEachFullOne) {
    struct Case {
        int old_rows;
        int pauses;
    };
    for (const Case c : {Case{12000, 2}, Case{5000, 1}, Case{4999, 0}}) {
        exec(conn, "DELETE FROM event_log");
        // 91 days lies before the 90-day cutoff and 89 days after it, so the three newer rows must
        // survive every case.
        event_log_rows(c.old_rows, now - 91 * day);
        event_log_rows(3, now - 89 * day);
        PauseCounter counter;
        const auto report = retention::prune(conn, RetentionConfig{90, 0, 0, 0, 0}, now, counter.pacing()).value();
        ASSERT_EQ(report.deleted.size(), 1u);
        EXPECT_EQ(report.deleted[0].first, "event_log");
        EXPECT_EQ(report.deleted[0].second, static_cast<std::uint64_t>(c.old_rows));
        EXPECT_EQ(report.total(), static_cast<std::uint64_t>(c.old_rows));
        EXPECT_EQ(counter.pauses, c.pauses) << c.old_rows;
        EXPECT_EQ(rows("event_log"), 3);
    }
    EXPECT_EQ(scalar(conn, "PRAGMA freelist_count"), 0);  // the vacuum gave the pages back
}

TEST_F(RetentionTest, ARowAtTheCutoffStays) {
    // Without the watermarks the traffic sample would stay because no rollup has covered it, and
    // the test would say nothing about the cutoff.
    cover_everything();
    const std::int64_t cutoff = now - 7 * day;
    exec(conn, "INSERT INTO connection_events (ts_ms, kind) VALUES (" + std::to_string(cutoff) + ", 'portChange'), (" +
                   std::to_string(cutoff - 1) + ", 'portChange')");
    traffic_rows(1, cutoff);
    traffic_rows(1, cutoff - 1);
    const auto report = retention::prune(conn, RetentionConfig{0, 7, 7, 0, 0}, now).value();
    // A row exactly at the cutoff stays and one a millisecond older goes. power_samples has the
    // same cutoff but lost nothing, so the report leaves it out instead of listing a zero.
    EXPECT_EQ(report.deleted, (std::vector<std::pair<std::string_view, std::uint64_t>>{{"connection_events", 1},
                                                                                       {"traffic_samples", 1}}));
    EXPECT_EQ(scalar(conn, "SELECT MIN(ts_ms) FROM connection_events"), cutoff);
    EXPECT_EQ(scalar(conn, "SELECT MIN(window_start_ms) FROM traffic_samples"), cutoff);
}

TEST_F(RetentionTest, RowsTheirRollupHasNotCoveredStay) {
    // Raw samples and minute rollups from 10 days ago; retention 1 day for
    // both. Each table loses only what its consumer has rolled up.
    const std::int64_t old = now - 10 * day;
    traffic_rows(4, old);
    exec(conn, "INSERT INTO power_samples VALUES ('00000000000000aa', " + std::to_string(old) +
                   ", 1, NULL, NULL, 'measured', 's');"
                   "INSERT INTO traffic_rollup_1m VALUES ('00000000000000aa', " +
                   std::to_string(old) + ", 1, 1, 1, 1, 1, 1, 1, 's', 0), ('00000000000000aa', " +
                   std::to_string(old + 60000) +
                   ", 1, 1, 1, 1, 1, 1, 1, 's', 0);"
                   "INSERT INTO power_rollup_1m VALUES ('00000000000000aa', " +
                   std::to_string(old) + ", 1, 1, 1, 1, 1, 1, 's', 0)");
    // One day for raw samples and one for minute rollups, so all rows here, ten days old, are well
    // past their cutoffs and the watermarks alone can hold them.
    const RetentionConfig config{0, 0, 1, 1, 0};

    // No rollup has run: nothing may go.
    EXPECT_TRUE(retention::prune(conn, config, now).value().deleted.empty());

    // The traffic minute rollup has covered the first two samples only.
    ASSERT_TRUE(rollup::write_watermark(conn, keys::watermark_traffic_1m, old + 2).has_value());
    // The traffic hour rollup has covered the first minute bucket only.
    ASSERT_TRUE(rollup::write_watermark(conn, keys::watermark_traffic_1h, old + 60000).has_value());
    const auto report = retention::prune(conn, config, now).value();
    // The watermark itself is not covered yet. With old + 2, the samples at old and old + 1 go
    // while old + 2 and old + 3 stay; with old + 60000, the bucket at old goes and the one
    // starting at old + 60000 stays.
    EXPECT_EQ(report.deleted, (std::vector<std::pair<std::string_view, std::uint64_t>>{{"traffic_samples", 2},
                                                                                       {"traffic_rollup_1m", 1}}));
    // The power tables have no watermark of their own yet, and progress on the traffic side must
    // not release them.
    EXPECT_EQ(rows("power_samples"), 1);
    EXPECT_EQ(rows("power_rollup_1m"), 1);

    // Once covered, the cutoff alone decides.
    cover_everything();
    retention::prune(conn, config, now).value();
    EXPECT_EQ(rows("traffic_samples") + rows("power_samples") + rows("traffic_rollup_1m") + rows("power_rollup_1m"), 0);
}

// Closed findings are those resolved or dismissed. An active or snoozed one stays even at 400
// days, well past the limit, because its state still matters.
TEST_F(RetentionTest, OldClosedFindingsGoActiveAndSnoozedOnesStay) {
    auto finding = [&](std::string_view rule, std::string_view state, std::int64_t seen) {
        auto stmt = conn.prepare(
            "INSERT INTO diagnostic_findings (rule_id, severity, state, confidence, recommendation_key, "
            "first_seen_ms, last_seen_ms, evidence_json) VALUES (?1, 'info', ?2, 'low', 'k', ?3, ?3, '{}')");
        ASSERT_TRUE(stmt->execute(rule, state, seen).has_value());
    };
    finding("D-001", "resolved", now - 181 * day);
    finding("D-002", "resolved", now - 179 * day);
    finding("D-003", "dismissed", now - 200 * day);
    finding("D-004", "active", now - 400 * day);
    finding("D-005", "snoozed", now - 400 * day);
    // Zero days switches this deletion off as well, just as it does for the tables with cutoffs.
    EXPECT_EQ(retention::prune_findings(conn, 0, now).value(), 0u);
    // The two deleted are D-001, resolved 181 days ago, and D-003, dismissed 200 days ago. D-002
    // at 179 days is still inside the limit.
    EXPECT_EQ(retention::prune_findings(conn, 180, now).value(), 2u);
    // The inner query sorts the rules before they are joined, so the expected text can be compared
    // directly.
    EXPECT_EQ(text_of(conn,
                      "SELECT group_concat(rule_id, ',') FROM (SELECT rule_id FROM diagnostic_findings "
                      "ORDER BY rule_id)"),
              "D-002,D-004,D-005");
}

// The configured value comes first, followed by those of 7, 3 and 1 that are shorter. Starting at
// 5 therefore skips 7, since a longer period would free nothing, and starting at 3 does not try 3
// twice.
TEST(SizeCap, CandidateSequence) {
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(retention::size_cap_candidates(7), (V{7, 3, 1}));
    EXPECT_EQ(retention::size_cap_candidates(10), (V{10, 7, 3, 1}));
    EXPECT_EQ(retention::size_cap_candidates(5), (V{5, 3, 1}));
    EXPECT_EQ(retention::size_cap_candidates(3), (V{3, 1}));
    EXPECT_EQ(retention::size_cap_candidates(2), (V{2, 1}));
    EXPECT_EQ(retention::size_cap_candidates(1), (V{1}));
    // Zero stands for forever, so it is tried first and all three steps count as shorter, although
    // 0 is the smallest number.
    EXPECT_EQ(retention::size_cap_candidates(0), (V{0, 7, 3, 1}));
}

class SizeCapTest : public RetentionTest {
protected:
    // Four groups of raw samples, 10, 5, 2 and half a day old, each of about
    // the same size; every sample already rolled up.
    SizeCapTest() {
        cover_everything();
        // The size before any samples, with the device and the watermarks already stored. Taking
        // it later would count part of the samples as fixed size.
        base = kalvera_storage::repo::live_size_bytes(conn).value();
        for (std::int64_t age : {10 * day, 5 * day, 2 * day, day / 2}) traffic_rows(150, now - age, 3000);
        // The average growth per group, so the caps follow the real storage cost instead of a
        // guessed number of bytes.
        group = (kalvera_storage::repo::live_size_bytes(conn).value() - base) / 4;
    }
    // Tests pass half groups, such as 2.5, to put the cap midway between two possible sizes, where
    // small differences in page use cannot change the result.
    std::int64_t cap_for_groups(double groups) {
        return base + static_cast<std::int64_t>(static_cast<double>(group) * groups);
    }

    std::int64_t base = 0;
    std::int64_t group = 0;
};

TEST_F(SizeCapTest, AFileBelowTheCapNeedsOnePass) {
    PauseCounter counter;
    const auto outcome =
        retention::enforce_size_cap(conn, RetentionConfig{0, 0, 7, 0, 0}, now, cap_for_groups(3.5), counter.pacing())
            .value();
    EXPECT_EQ(outcome.raw_samples_days, 7u);
    EXPECT_FALSE(outcome.reduced);
    EXPECT_FALSE(outcome.still_over);
    EXPECT_EQ(outcome.size_bytes, kalvera_storage::repo::live_size_bytes(conn).value());
    EXPECT_EQ(rows("traffic_samples"), 450);
}

// Seven days leave three groups, above the cap of 2.5. Three days also remove the five-day group,
// which leaves two groups, or 300 rows, and the search ends before it reaches one day.
TEST_F(SizeCapTest, ShortensTheRawRetentionUntilTheFileFits) {
    const auto outcome = retention::enforce_size_cap(conn, RetentionConfig{0, 0, 7, 0, 0}, now, cap_for_groups(2.5),
                                                     PauseCounter{}.pacing())
                             .value();
    // size_bytes is copied from the result itself, so this line compares the other fields; the
    // size is checked separately below.
    EXPECT_EQ(outcome, (retention::SizeCapOutcome{outcome.size_bytes, 3, true, false}));
    EXPECT_LE(outcome.size_bytes, cap_for_groups(2.5));
    EXPECT_EQ(rows("traffic_samples"), 300);
}

// One day still leaves the half-day group, and one group is more than half a group. The search
// ends there and reports still_over instead of deleting the last day.
TEST_F(SizeCapTest, ReportsAFileThatStaysOverEvenWithOneDay) {
    const auto outcome = retention::enforce_size_cap(conn, RetentionConfig{0, 0, 7, 0, 0}, now, cap_for_groups(0.5),
                                                     PauseCounter{}.pacing())
                             .value();
    EXPECT_EQ(outcome, (retention::SizeCapOutcome{outcome.size_bytes, 1, true, true}));
    EXPECT_EQ(rows("traffic_samples"), 150);

    // Runs again on the shortened data, now with one day configured. Nothing shorter exists to
    // try, so reduced is false while still_over remains true.
    const auto one_day = retention::enforce_size_cap(conn, RetentionConfig{0, 0, 1, 0, 0}, now, cap_for_groups(0.5),
                                                     PauseCounter{}.pacing())
                             .value();
    EXPECT_EQ(one_day, (retention::SizeCapOutcome{one_day.size_bytes, 1, false, true}));
}

// With zero the first pass deletes no samples, and four groups exceed the cap of 3.5. The next
// step, seven days, drops the ten-day group and fits, which counts as a reduction.
TEST_F(SizeCapTest, KeepForeverIsShortenedToSevenDaysFirst) {
    const auto outcome = retention::enforce_size_cap(conn, RetentionConfig{0, 0, 0, 0, 0}, now, cap_for_groups(3.5),
                                                     PauseCounter{}.pacing())
                             .value();
    EXPECT_EQ(outcome, (retention::SizeCapOutcome{outcome.size_bytes, 7, true, false}));
    EXPECT_EQ(rows("traffic_samples"), 450);
}

TEST(SizeCapFreePages, FreePagesDoNotShortenTheRetention) {
    // Small pages keep the file small while it holds more free pages than one
    // pass of the size cap gives back.
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    {
        auto raw = db::Connection::open(path, db::OpenMode::ReadWriteCreate).value();
        // The page size has to be chosen before the database has any content, so this runs before
        // open_at sets up the tables. Creating and dropping a table writes the file, which makes
        // both settings last.
        exec(raw, "PRAGMA page_size = 512; PRAGMA auto_vacuum = INCREMENTAL; CREATE TABLE x (y); DROP TABLE x;");
    }
    auto conn = open_at(path);
    // Confirms that open_at kept the small pages; the row counts below rely on them.
    ASSERT_EQ(scalar(conn, "PRAGMA page_size"), 512);
    add_device(conn, dev);
    for (auto key : {keys::watermark_traffic_1m, keys::watermark_power_1m})
        ASSERT_TRUE(rollup::write_watermark(conn, key, now).has_value());
    // This sample is the probe: at ten days old it survives a retention of 30 days, but a step
    // down to 7 would delete it, since the watermarks already cover it.
    exec(conn, "INSERT INTO traffic_samples VALUES ('00000000000000aa', " + std::to_string(now - 10 * day) +
                   ", 1, 1, 'measured', 's')");
    exec(conn, "CREATE TABLE filler (x BLOB)");
    // A 400-byte row nearly fills a 512-byte page, so each row takes a page of its own. Deleting
    // them all leaves at least 2000 more free pages than one vacuum returns.
    exec(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(retention::vacuum_pages + 2000) + ") INSERT INTO filler SELECT zeroblob(400) FROM n");
    exec(conn, "DELETE FROM filler");
    // Ten pages, 5120 bytes, above the live size: the data fits, while the file with its free
    // pages does not.
    const std::int64_t cap = kalvera_storage::repo::live_size_bytes(conn).value() + 512 * 10;

    // A first pass with 30 days deletes nothing and gives back one vacuum's
    // worth of pages; the file stays above the cap, its data does not.
    const auto outcome =
        retention::enforce_size_cap(conn, RetentionConfig{0, 0, 30, 0, 0}, now, cap, PauseCounter{}.pacing()).value();
    // The period stays at 30 days with reduced and still_over both false, so the cap is compared
    // with the live size.
    EXPECT_EQ(outcome, (retention::SizeCapOutcome{outcome.size_bytes, 30, false, false}));
    EXPECT_LE(outcome.size_bytes, cap);
    // Shows that the test really had free pages left over. If the vacuum had returned them all,
    // comparing the cap with the file size would have passed too.
    EXPECT_GT(kalvera_storage::repo::database_size_bytes(conn).value(), cap);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM traffic_samples"), 1);
}

}  // namespace retention_test_cases
}  // namespace
