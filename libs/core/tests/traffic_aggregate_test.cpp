/*
 * Drives the aggregator that folds byte samples into one-second windows per device. A sample adds
 * to its device's open window; the first sample of a later second seals that window and returns
 * it, and the clock can seal it as well. Sealed windows feed the history, the latest window, the
 * running totals and the ranking of the busiest devices, so nothing shows up there while a second
 * is still open. The last test spreads one slow poll over several seconds before it goes through
 * the same path.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kalvera_core/traffic/aggregate.hpp"
#include "kalvera_platform/json/tree.hpp"

namespace {
namespace traffic_aggregate_test_cases {

using namespace kalvera_core::traffic::aggregate;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::capability::TrafficCapability;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::traffic::ActivityLevel;
using kalvera_platform::types::traffic::TrafficMetrics;

// Offsets of 0 to 999 stay in the window that starts here, so expected window starts can be
// written as T0 plus whole thousands.
constexpr std::int64_t T0 = 1'700'000'000'000;  // a whole second

// Activity and the nominal flag keep their struct defaults; the sealing test relies on that
// default activity being the unknown one.
ProxySample sample(std::string device, std::int64_t at, std::uint64_t rx, std::uint64_t tx = 0,
                   Speed speed = Speed::HighSpeed, DataQuality quality = DataQuality::Measured) {
    ProxySample s;
    s.device = std::move(device);
    s.time_ms = at;
    s.rx = rx;
    s.tx = tx;
    s.quality = quality;
    s.source = DataSource::IoBlockStorageStatistics;
    s.speed = speed;
    return s;
}

// Differs from sample() above all in the nominal flag, which keeps a device out of the ranking of
// top talkers although its windows are sealed like the others.
ProxySample nominal(std::string device, std::int64_t at, std::uint64_t rx) {
    ProxySample s = sample(std::move(device), at, rx, 0, Speed::FullSpeed, DataQuality::Derived);
    s.source = DataSource::CoreAudioNominal;
    s.nominal = true;
    s.activity = ActivityLevel::Active;
    return s;
}

// Reduces windows to device and start, so a test can compare the order of a result without
// spelling out every byte count.
std::vector<std::pair<std::string, std::int64_t>> keys(const std::vector<TrafficMetrics>& windows) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    out.reserve(windows.size());
    for (const auto& w : windows) out.emplace_back(w.device_id, w.window_start_ms);
    return out;
}

TEST(TrafficAggregate, WindowOfFloorsAlsoBeforeTheEpoch) {
    EXPECT_EQ(window_of(1'999), 1'000);
    EXPECT_EQ(window_of(0), 0);
    // Plain integer division would cut -1 towards zero and put it in window 0, together with the
    // samples after the epoch.
    EXPECT_EQ(window_of(-1), -1'000);
    EXPECT_EQ(window_of(-1'000), -1'000);
    // The true floor would lie below the range of the type, so the smallest value is returned as
    // it is instead of overflowing.
    EXPECT_EQ(window_of(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min());
}

TEST(TrafficAggregate, SamplesOfOneSecondAddUpAndTheNextSecondSeals) {
    TrafficAggregator agg;
    // The first sample only opens a window, so there is nothing to return yet.
    EXPECT_FALSE(agg.ingest(sample("d", T0 + 100, 1'000, 10)));
    // Speed, quality and activity all differ from the opening sample, which shows for each of them
    // which sample decides in the sealed window.
    ProxySample second = sample("d", T0 + 900, 500, 5, Speed::SuperSpeedGen1, DataQuality::Estimated);
    second.activity = ActivityLevel::Active;
    EXPECT_FALSE(agg.ingest(second));
    ProxySample unknown_activity = sample("d", T0 + 950, 0);
    EXPECT_FALSE(agg.ingest(unknown_activity));

    // This sample belongs to the next second. It seals the window before it, and its own 7 bytes
    // go into the new one: rx is 1 000 + 500 + 0.
    const auto sealed = agg.ingest(sample("d", T0 + 1'000, 7));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->window_start_ms, T0);
    EXPECT_EQ(sealed->rx_bytes, 1'500u);
    EXPECT_EQ(sealed->tx_bytes, 15u);
    EXPECT_EQ(sealed->quality, DataQuality::Estimated);  // the weaker one
    EXPECT_EQ(sealed->activity, ActivityLevel::Active);  // an unknown activity does not overwrite
    EXPECT_EQ(sealed->tier, TrafficCapability::Proxy);
    EXPECT_EQ(sealed->source, DataSource::IoBlockStorageStatistics);
    // The speed of the opening sample decides the utilisation (high speed).
    EXPECT_FLOAT_EQ(*sealed->utilization_pct.value, static_cast<float>(1'515.0 * 8.0 / 480e6 * 100.0));
    // Totals hold rx, tx and the number of sealed windows. The 7 bytes of the open second are not
    // in them yet.
    EXPECT_EQ(agg.totals("d"), (Totals{1'500, 15, 1}));
    EXPECT_EQ(agg.latest("d"), sealed);
    // A device that never sent gives zero totals and no latest window, not an error.
    EXPECT_EQ(agg.totals("never"), Totals{});
    EXPECT_FALSE(agg.latest("never"));
}

// One second back counts as a late sample and changes nothing; ten seconds back counts as a step
// of the clock and starts the device afresh.
TEST(TrafficAggregate, LateSamplesAreIgnoredAndClockStepsDropWindows) {
    TrafficAggregator agg;
    (void)agg.ingest(sample("d", T0 + 5'000, 10));
    EXPECT_FALSE(agg.ingest(sample("d", T0 + 4'000, 99)));  // the second before the open one
    ASSERT_TRUE(agg.ingest(sample("d", T0 + 6'000, 20)));   // seals 5 000 with 10 bytes
    // Still 10, so the 99 late bytes did not slip into the window that was open when they came.
    EXPECT_EQ(agg.latest("d")->rx_bytes, 10u);
    // Window 5 000 has already been returned and counted; taking this sample would produce a
    // second window with the same start.
    EXPECT_FALSE(agg.ingest(sample("d", T0 + 5'500, 99)));  // at or before the last sealed second

    // Ten seconds back: the open window (6 000) goes unsealed, the last sealed
    // start is forgotten, and windows open again.
    EXPECT_FALSE(agg.ingest(sample("d", T0 - 4'000, 1)));
    const auto sealed = agg.ingest(sample("d", T0 - 3'000, 1));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->window_start_ms, T0 - 4'000);
    // 10 bytes from window 5 000 and 1 from the window after the step. The 20 bytes of the dropped
    // window 6 000 are in no total.
    EXPECT_EQ(agg.totals("d"), (Totals{11, 0, 2}));
}

TEST(TrafficAggregate, QualityAndUtilisationOfSealedWindows) {
    struct Case {
        Speed speed;
        DataQuality quality;
        std::uint64_t rx, tx;
        std::optional<float> utilization;
        DataQuality utilization_quality;
        std::string note;
        // Bytes the sealed window may still show: the input, or 0 where the quality says that
        // there is no counter.
        std::uint64_t kept_rx;
    };
    // Utilisation is (rx + tx) * 8 over the link rate. 60 000 000 bytes at 480 Mbit/s give 100 %,
    // and 120 000 000 give 200 %, so the value is not capped. An unknown speed leaves no rate to
    // divide by: the percentage is empty but the bytes stay. An unavailable quality clears the
    // bytes too and changes the note.
    const std::vector<Case> cases = {
        {Speed::HighSpeed, DataQuality::Measured, 60'000'000, 0, 100.0f, DataQuality::Derived,
         "utilization_vs_nominal_link_rate", 60'000'000},
        {Speed::HighSpeed, DataQuality::Measured, 100'000'000, 20'000'000, 200.0f, DataQuality::Derived,
         "utilization_vs_nominal_link_rate", 100'000'000},
        {Speed::LowSpeed, DataQuality::Measured, 187'500, 0, 100.0f, DataQuality::Derived,
         "utilization_vs_nominal_link_rate", 187'500},
        {Speed::Unknown, DataQuality::Estimated, 5, 0, std::nullopt, DataQuality::Unavailable,
         "utilization_vs_nominal_link_rate", 5},
        {Speed::HighSpeed, DataQuality::Unavailable, 5, 5, std::nullopt, DataQuality::Unavailable,
         "no_throughput_counter_for_class", 0},
    };
    for (const auto& c : cases) {
        OpenWindow open{T0,  c.rx, c.tx, DataSource::BsdInterfaceCounters, c.speed, c.quality, ActivityLevel::Idle,
                        true};
        // Calls seal() directly, so each case is one hand-built window and needs no samples or
        // clock.
        const TrafficMetrics w = seal("d", open, TrafficCapability::Proxy);
        EXPECT_EQ(w.utilization_pct.value, c.utilization);
        EXPECT_EQ(w.utilization_pct.quality, c.utilization_quality);
        // The percentage has its own source, also when it is empty; it does not take over the
        // source of the byte counts.
        EXPECT_EQ(w.utilization_pct.source, DataSource::Computed);
        EXPECT_EQ(w.utilization_pct.note, c.note);
        EXPECT_EQ(w.rx_bytes, c.kept_rx);
        EXPECT_EQ(w.quality, c.quality);
        // Every case goes in with the flag set, so the last one shows that an unavailable window
        // loses it.
        EXPECT_EQ(w.nominal, c.quality != DataQuality::Unavailable);
    }
}

TEST(TrafficAggregate, HistoryKeepsItsCapacity) {
    TrafficAggregator agg(300);
    // 302 samples seal 301 windows, as the last one stays open. With room for 300, the window at
    // T0 has to go, and the front becomes T0 + 1 000.
    for (std::int64_t s = 0; s <= 301; ++s) (void)agg.ingest(sample("d", T0 + s * 1'000, 1));
    const auto& history = agg.series().at("d").history;
    ASSERT_EQ(history.size(), 300u);
    EXPECT_EQ(history.front().window_start_ms, T0 + 1'000);
    EXPECT_EQ(history.back().window_start_ms, T0 + 300'000);
    // Totals count every sealed window, including the one the history has already let go.
    EXPECT_EQ(agg.totals("d").windows, 301u);
}

TEST(TrafficAggregate, IngestAllSealsByTheClockInStartThenDeviceOrder) {
    TrafficAggregator agg;
    (void)agg.ingest_all(std::vector{sample("b", T0, 1), sample("a", T0 + 10, 2)}, T0 + 500);
    // "b" sends on, "a" has stopped: its window is sealed by the clock.
    const auto sealed = agg.ingest_all(std::vector{sample("b", T0 + 1'000, 3), sample("c", T0 + 1'200, 4)}, T0 + 2'100);
    // The new sample of "b" seals its first window; the clock at T0 + 2 100 seals the three
    // others, whose seconds have ended. The result is ordered by start and then by device, not by
    // what sealed a window first.
    EXPECT_EQ(keys(sealed), (std::vector<std::pair<std::string, std::int64_t>>{
                                {"a", T0}, {"b", T0}, {"b", T0 + 1'000}, {"c", T0 + 1'000}}));
    // An open window far ahead of the clock is dropped unsealed.
    (void)agg.ingest(sample("z", T0 + 20'000, 1));
    // "a", "b" and "c" have no open window left, and "z" lies more than 17 seconds ahead, so
    // nothing comes back.
    EXPECT_TRUE(agg.seal_open_before(T0 + 2'500).empty());
    // The device keeps its entry, as at() would throw otherwise; just its open window is gone.
    EXPECT_FALSE(agg.series().at("z").open);
}

TEST(TrafficAggregate, ResetTotalsKeepsHistory) {
    TrafficAggregator agg;
    (void)agg.ingest_all(std::vector{sample("a", T0, 1), sample("b", T0, 2)}, T0 + 1'000);
    // The clock stood exactly at T0 + 1 000, which is enough: a window counts as over at its end,
    // so both devices already have one sealed window here.
    agg.reset_totals("a");
    EXPECT_EQ(agg.totals("a"), Totals{});
    EXPECT_EQ(agg.totals("b"), (Totals{2, 0, 1}));
    agg.reset_totals();
    EXPECT_EQ(agg.totals("b"), Totals{});
    // The latest window outlives the reset, so a view built on the history does not go blank when
    // a user clears the counters.
    EXPECT_TRUE(agg.latest("b"));
}

TEST(TrafficAggregate, TopTalkersAverageTheirRecentCountedWindows) {
    TrafficAggregator agg;
    // Sends one sample per second, so each seals the one before it; the last window stays open
    // until the clock seals it below. Measured samples carry 1 byte of tx on top of the given
    // rate.
    auto feed = [&](const std::string& device, std::int64_t start, std::vector<std::uint64_t> rates,
                    bool nominal_rate) {
        for (std::size_t i = 0; i < rates.size(); ++i) {
            const std::int64_t at = start + static_cast<std::int64_t>(i) * 1'000;
            (void)agg.ingest(nominal_rate ? nominal(device, at, rates[i]) : sample(device, at, rates[i], 1));
        }
    };
    const std::int64_t now = T0 + 20'000;
    feed("one", now - 3'000, {1, 2, 0}, false);                // (2+3+1)/3 = 2 incl. tx
    feed("zero", now - 3'000, {0, 0, 2}, false);               // tx 1 each: (0+0+2+3)/3 = 1
    feed("audio", now - 3'000, {192'000, 192'000}, true);      // nominal only: never a talker
    feed("old", now - 30'000, {1'000'000, 1'000'000}, false);  // before the ten seconds
    // Fifteen windows reach back further than the ten seconds that count. As all have the same
    // rate, the average is 100 + 1 whichever of them are taken.
    feed("busy", now - 15'000, std::vector<std::uint64_t>(15, 100), false);
    (void)agg.seal_open_before(now);

    // The audio windows do exist, so the nominal flag is what keeps the device out of the list
    // below.
    EXPECT_EQ(agg.latest("audio")->rx_bytes, 192'000u);
    const auto top = agg.top_talkers(5, now);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0], (TopTalker{"busy", 101, 100, 1}));
    EXPECT_EQ(top[1], (TopTalker{"one", 2, 1, 1}));
    // Divisions cut down: 5 bytes over 3 windows give 1, and rx alone, 2 over 3, gives 0. The
    // device stays because its sum is not zero.
    EXPECT_EQ(top[2], (TopTalker{"zero", 1, 0, 1}));
    EXPECT_EQ(agg.top_talkers(1, now).size(), 1u);
    EXPECT_EQ(kalvera_platform::json::to_compact(top[0]),
              R"({"deviceId":"busy","bytesPerS":101,"rxBytesPerS":100,"txBytesPerS":1})");
}

TEST(TrafficAggregate, TopTalkerAverageLeavesOutZeroAndOrdersTiesById) {
    TrafficAggregator agg;
    const std::int64_t now = T0 + 10'000;
    // "b" is fed before "a" at the same rate, so the order of arrival would give the wrong answer.
    // "quiet" has 2 bytes in three windows, which average to 0.
    for (int i = 0; i < 3; ++i) {
        (void)agg.ingest(sample("b", now - 3'000 + i * 1'000, 5, 0));
        (void)agg.ingest(sample("a", now - 3'000 + i * 1'000, 5, 0));
        (void)agg.ingest(sample("quiet", now - 3'000 + i * 1'000, i == 2 ? 2 : 0, 0));
    }
    (void)agg.seal_open_before(now);
    const auto top = agg.top_talkers(5, now);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].device_id, "a");
    EXPECT_EQ(top[1].device_id, "b");
}

TEST(TrafficAggregate, SpreadOverWindowsKeepsTheRateInEverySecond) {
    const std::vector<ProxySample> samples = {sample("d", T0 + 3'400, 1'000, 10)};
    // No spreading at a poll interval of 0 or 1.
    EXPECT_EQ(spread_over_windows(samples, T0, T0 + 3'400, 1), samples);
    EXPECT_EQ(spread_over_windows(samples, T0, T0 + 3'400, 0), samples);

    // From T0 + 400 to T0 + 3 400 three seconds have passed, fewer than the maximum of 5, so one
    // sample becomes three.
    const auto spread = spread_over_windows(samples, T0 + 400, T0 + 3'400, 5);
    ASSERT_EQ(spread.size(), 3u);
    // Times rise by one second and end at the poll itself. The order matters, since ingest ignores
    // a sample from before the open second. Each copy carries the full rate, not a third of it.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spread[i].time_ms, T0 + 1'400 + static_cast<std::int64_t>(i) * 1'000);
        EXPECT_EQ(spread[i].rx, 1'000u);
        EXPECT_EQ(spread[i].tx, 10u);
        EXPECT_EQ(spread[i].quality, DataQuality::Estimated);
    }
    // Capped at the maximum; one slot without a previous poll or in the same second.
    EXPECT_EQ(spread_over_windows(samples, T0 - 60'000, T0 + 3'400, 5).size(), 5u);
    const auto first = spread_over_windows(samples, std::nullopt, T0 + 3'400, 5);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].time_ms, T0 + 3'400);
    // Even a single slot is marked as estimated, although the sample went in as measured.
    EXPECT_EQ(first[0].quality, DataQuality::Estimated);
    EXPECT_EQ(spread_over_windows(samples, T0 + 3'100, T0 + 3'400, 5).size(), 1u);
    // An unavailable quality stays unavailable.
    const std::vector<ProxySample> weak = {sample("d", T0, 1, 0, Speed::HighSpeed, DataQuality::Unavailable)};
    EXPECT_EQ(spread_over_windows(weak, T0 - 2'000, T0, 5)[0].quality, DataQuality::Unavailable);

    // Through the aggregator: three windows at the measured rate, the totals
    // hold the bytes of the three seconds.
    TrafficAggregator agg;
    (void)agg.ingest_all(spread, T0 + 4'000);
    // The first two windows are sealed by the copies after them, the third by the clock at T0 + 4
    // 000: 3 * 1 000 and 3 * 10 bytes.
    EXPECT_EQ(agg.totals("d"), (Totals{3'000, 30, 3}));
    EXPECT_EQ(agg.latest("d")->rx_bytes, 1'000u);
}

}  // namespace traffic_aggregate_test_cases
}  // namespace
