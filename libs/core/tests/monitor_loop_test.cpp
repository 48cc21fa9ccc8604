/*
 * Drives the monitor loop with notices, rescan requests and quiet-time changes, and checks when it
 * scans, what it reports and how it deals with failed scans. LoopRig replaces the waiting thread:
 * it moves a simulated clock forward, calls pass() with an input or with nothing, and notes the
 * time of each attempt through the loop's two callbacks. A scripted enumerator supplies the bus
 * and fails on request. The last test runs the loop on its real thread with the system clock and
 * the input channel, and checks that it ends when the senders are gone.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalvera_core/monitor/monitor_loop.hpp"
#include "kalvera_platform/clock.hpp"
#include "kalvera_platform/logging/repeat_fold.hpp"
#include "kalvera_testing/log_capture.hpp"
#include "monitor_test_support.hpp"

namespace {
namespace monitor_loop_test_cases {

using namespace monitor_test;
namespace ev = kalvera_platform::events;
namespace mon = kalvera_core::monitor;
using kalvera_core::snapshot_store::SnapshotStore;
using namespace std::chrono_literals;

constexpr std::int64_t kT0 = 1'700'000'000'000;

// Takes an absolute time, whereas run() takes times relative to kT0. Tests give the same moment in
// both forms, as in 10 and kT0 + 10.
mon::MonitorInput notice(std::int64_t at_ms) {
    return mon::HotPlug{ev::RawDeviceEvent{"IOService:/usb@1", at_ms, ev::RawDeviceEventKind::Arrival, std::nullopt}};
}

// The monitor loop on simulated time: inputs are delivered at their time,
// otherwise a pass runs every 50 ms as after an empty wait.
class LoopRig {
public:
    LoopRig()
        : loop_(
              mon::DeviceMonitor(enumerator, store, product_name), [this] { return clock.now_ms(); },
              [this](const std::vector<ev::DeviceEvent>& events) {
                  batches.push_back(events);
                  // Both callbacks write to this list, so successes and failures stand in one
                  // timeline. A success is stamped from the clock, a failure with the time the
                  // loop passes along.
                  scans.push_back(clock.now_ms() - kT0);
              },
              [this](std::int64_t at, const std::string& error) {
                  failures.emplace_back(at - kT0, error);
                  scans.push_back(at - kT0);
              }) {
        // One controller and one stick on it. This is why the first successful scan emits exactly
        // two events and later ones none.
        Bus bus;
        bus.controller("C1").put(key("C1", {1}), serial_device("stick"));
        enumerator->set_bus(bus.snapshot());
    }

    // Runs until `end_ms` (relative to kT0), delivering each input at its time.
    void run(std::int64_t end_ms, std::vector<std::pair<std::int64_t, mon::MonitorInput>> inputs = {}) {
        // Only the next input is looked at, so the list must be sorted by time. Inputs with equal
        // times are delivered in list order.
        std::size_t next = 0;
        while (true) {
            const std::int64_t now = clock.now_ms() - kT0;
            // An input due within the next step is delivered at its exact time instead of that
            // step. An input at 10 is passed at 10, and the empty passes continue from there at
            // 60, 110 and so on.
            if (next < inputs.size() && inputs[next].first <= now + 50) {
                // An input whose time has already passed is delivered now; the clock is never
                // turned back for it.
                clock.advance(std::max<std::int64_t>(inputs[next].first - now, 0));
                loop_.pass(std::move(inputs[next].second));
                ++next;
            } else if (now + 50 <= end_ms) {
                // The clock keeps its value between calls. A second run() continues where the
                // first one stopped, and its end time still counts from kT0.
                clock.advance(50);
                loop_.pass(std::nullopt);
            } else {
                break;
            }
        }
    }

    mon::MonitorLoop& loop() { return loop_; }

    kalvera_platform::ManualClock clock{kT0};
    std::shared_ptr<ScriptedEnumerator> enumerator = std::make_shared<ScriptedEnumerator>();
    std::shared_ptr<SnapshotStore> store = std::make_shared<SnapshotStore>(topo::BusSnapshot{});
    std::vector<std::vector<ev::DeviceEvent>> batches;
    std::vector<std::pair<std::int64_t, std::string>> failures;
    std::vector<std::int64_t> scans;  // relative times of every scan attempt

private:
    // Declared after the public members and so built last and destroyed first. Its constructor
    // arguments already use the enumerator and the store.
    mon::MonitorLoop loop_;
};

TEST(MonitorLoop, SingleNoticeIsScannedAfterTheQuietTime) {
    LogCapture log;
    LoopRig rig;
    rig.run(1000, {{10, notice(kT0 + 10)}});
    // The notice at 10 plus the default quiet time of 300 ms. The empty passes from 10 on hit 310
    // exactly.
    EXPECT_EQ(rig.scans, std::vector<std::int64_t>{310});
    ASSERT_EQ(rig.batches.size(), 1U);
    const auto done = log.entries_with("Rescan abgeschlossen");
    ASSERT_EQ(done.size(), 1U);
    // One notice was gathered, while the two emitted events are the controller and the stick.
    EXPECT_EQ(done[0].text, "Rescan abgeschlossen raw_events=1 emitted=2");
    EXPECT_EQ(done[0].target, "kalvera_core::monitor");
    EXPECT_EQ(done[0].level, spdlog::level::debug);
    // The scan takes the gathered notices with it, so they cannot trigger another one.
    EXPECT_TRUE(rig.loop().window().empty());
}

TEST(MonitorLoop, SteadyNoticesCannotPostponeTheScanBeyondASecond) {
    LoopRig rig;
    std::vector<std::pair<std::int64_t, mon::MonitorInput>> inputs;
    // A notice every 200 ms never leaves the 300 ms of quiet. Only the age limit for the oldest
    // notice can bring about a scan here.
    for (std::int64_t t = 0; t <= 2000; t += 200) inputs.emplace_back(t, notice(kT0 + t));
    rig.run(3000, std::move(inputs));
    // t=1000: the notice of t=0 is over 999 ms old; t=2200: the one of t=1200 is.
    EXPECT_EQ(rig.scans, (std::vector<std::int64_t>{1000, 2200}));
}

TEST(MonitorLoop, SetDebounceChangesTheQuietTime) {
    struct Case {
        std::chrono::nanoseconds quiet;
        std::vector<std::int64_t> notices;
        std::vector<std::int64_t> expected_scans;
    };
    const Case cases[] = {
        {1000ms, {0}, {1000}},
        {1000ms, {0, 600}, {1000}},                           // the first notice grows too old first
        {std::chrono::nanoseconds(150'999'999), {0}, {150}},  // whole milliseconds
        {-5ms, {0}, {0}},                                     // nothing negative: at once
    };
    for (const auto& c : cases) {
        LoopRig rig;
        std::vector<std::pair<std::int64_t, mon::MonitorInput>> inputs;
        // Placed ahead of the notices, as an input at the same time takes effect in list order.
        // Changing the quiet time causes no scan by itself: each row expects just the one from its
        // notices.
        inputs.emplace_back(0, mon::SetDebounce{c.quiet});
        for (std::int64_t t : c.notices) inputs.emplace_back(t, notice(kT0 + t));
        rig.run(3000, std::move(inputs));
        EXPECT_EQ(rig.scans, c.expected_scans) << c.quiet.count() << " ns";
    }
}

TEST(MonitorLoop, RescanScansAtOnceWithoutNotices) {
    LogCapture log;
    LoopRig rig;
    // The request is passed at 120, between two steps, and the scan has that very time.
    rig.run(500, {{120, mon::Rescan{}}});
    EXPECT_EQ(rig.scans, std::vector<std::int64_t>{120});
    const auto done = log.entries_with("Rescan abgeschlossen");
    ASSERT_EQ(done.size(), 1U);
    // No notices were waiting, so the raw count is 0 although the scan found two events.
    EXPECT_EQ(done[0].text, "Rescan abgeschlossen raw_events=0 emitted=2");
    EXPECT_EQ(rig.store->current_seq(), 1U);
}

TEST(MonitorLoop, ScanWithoutChangesStillReportsAndAdvancesTheNumber) {
    LoopRig rig;
    rig.run(500, {{0, mon::Rescan{}}, {200, mon::Rescan{}}});
    ASSERT_EQ(rig.batches.size(), 2U);
    EXPECT_EQ(rig.batches[0].size(), 2U);
    // The handler is called with an empty list, so a receiver can tell a scan without changes from
    // no scan.
    EXPECT_TRUE(rig.batches[1].empty());
    EXPECT_EQ(rig.store->current_seq(), 2U);
}

TEST(MonitorLoop, FailedScanIsRetriedTwiceThenGivenUp) {
    LogCapture log;
    LoopRig rig;
    // One good scan first, so that there is a snapshot which the failures must leave alone.
    rig.run(0, {{0, mon::Rescan{}}});
    ASSERT_EQ(rig.batches.size(), 1U);
    const topo::BusSnapshot before = rig.store->current();

    // Three failures use up the first attempt and both retries.
    rig.enumerator->fail_next(3);
    rig.run(20'000, {{100, notice(kT0 + 100)}});
    // The notice at 100 is scanned at 400 after the quiet time. Each retry follows 2000 ms after
    // the failure before it, and after 4400 there is none, although the run goes on to 20,000.
    EXPECT_EQ(rig.scans, (std::vector<std::int64_t>{0, 400, 2400, 4400}));
    const std::string text = "Zeitüberschreitung bei 'snapshot' nach 5000 ms";
    EXPECT_EQ(rig.failures,
              (std::vector<std::pair<std::int64_t, std::string>>{{400, text}, {2400, text}, {4400, text}}));

    const auto retried = log.entries_with("Rescan fehlgeschlagen; er wird wiederholt");
    // Only the failures with a retry to come are warnings. The third one is logged once, as an
    // error.
    ASSERT_EQ(retried.size(), 2U);
    EXPECT_EQ(retried[0].text, "Rescan fehlgeschlagen; er wird wiederholt attempt=1 error=\"" + text + "\"");
    EXPECT_EQ(retried[1].text, "Rescan fehlgeschlagen; er wird wiederholt attempt=2 error=\"" + text + "\"");
    EXPECT_EQ(retried[0].level, spdlog::level::warn);
    const auto given_up = log.entries_with("Rescan endgültig fehlgeschlagen; der bisherige Snapshot bleibt gültig");
    ASSERT_EQ(given_up.size(), 1U);
    EXPECT_EQ(
        given_up[0].text,
        "Rescan endgültig fehlgeschlagen; der bisherige Snapshot bleibt gültig attempts=3 error=\"" + text + "\"");
    EXPECT_EQ(given_up[0].level, spdlog::level::err);

    // The previous snapshot stays; nothing more happens without a new input.
    EXPECT_EQ(rig.store->current(), before);
    // One call for the good scan at the start and three for the failed attempts.
    EXPECT_EQ(rig.enumerator->calls(), 4);
    EXPECT_FALSE(rig.loop().retry_pending());
    // Back at 0 after giving up, so a later failure has both retries again.
    EXPECT_EQ(rig.loop().retries(), 0U);
}

TEST(MonitorLoop, SuccessfulRetryResetsTheCount) {
    // The two retries' records are alike and come in simulated time: a minute
    // passes between records, so that each is written.
    const kalvera_testing::EveryRecordWritten every_record_written;
    LogCapture log;
    LoopRig rig;
    rig.enumerator->fail_next(1);
    rig.run(10'000, {{0, mon::Rescan{}}});
    EXPECT_EQ(rig.scans, (std::vector<std::int64_t>{0, 2000}));
    EXPECT_EQ(rig.batches.size(), 1U);
    EXPECT_EQ(rig.loop().retries(), 0U);

    rig.enumerator->fail_next(1);
    // Continues with the same loop at 10,000, where the first run stopped.
    rig.run(20'000, {{10'000, mon::Rescan{}}});
    const auto retried = log.entries_with("Rescan fehlgeschlagen; er wird wiederholt");
    ASSERT_EQ(retried.size(), 2U);
    // Attempt 1 again, not 2: the success in between cleared the count.
    EXPECT_TRUE(retried[1].text.starts_with("Rescan fehlgeschlagen; er wird wiederholt attempt=1 "));
}

TEST(MonitorLoop, InputWhileARetryIsPendingScansAtOnce) {
    LoopRig rig;
    rig.enumerator->fail_next(2);
    // Runs on to 5000 to show that no scan comes at 2000, where the retry of the first failure was
    // due. The failure at 500 restarts the wait.
    rig.run(5000, {{0, mon::Rescan{}}, {500, mon::Rescan{}}});
    // The forced scan at 500 is the second attempt; the retry follows 2000 ms later.
    EXPECT_EQ(rig.scans, (std::vector<std::int64_t>{0, 500, 2500}));
    EXPECT_EQ(rig.batches.size(), 1U);
}

TEST(MonitorLoop, ClockJumpingBackAllowsTheRetry) {
    LoopRig rig;
    rig.enumerator->fail_next(1);
    rig.run(0, {{0, mon::Rescan{}}});
    ASSERT_TRUE(rig.loop().retry_pending());
    // The clock now stands before the failure, so the time passed is negative. Waiting for the old
    // due time would take 4500 ms, but the very next pass has to scan.
    rig.clock.set_now(kT0 - 2500);
    rig.loop().pass(std::nullopt);
    EXPECT_EQ(rig.batches.size(), 1U);
}

TEST(MonitorThread, RunsOnItsNamedThreadAndEndsWhenEverySenderIsGone) {
    auto enumerator = std::make_shared<ScriptedEnumerator>();
    Bus bus;
    bus.controller("C1");
    enumerator->set_bus(bus.snapshot());
    auto store = std::make_shared<SnapshotStore>(topo::BusSnapshot{});
    auto [sender, receiver] = mon::input_channel();

    // Set from the monitor thread and read by the test. A promise takes a value only once, which
    // fits the single rescan request sent below.
    std::promise<std::string> scanned_on;
    auto thread = mon::start_monitor_thread(
        mon::DeviceMonitor(enumerator, store, product_name), std::move(receiver),
        [] { return kalvera_platform::system_clock().now_ms(); },
        [&](const std::vector<ev::DeviceEvent>&) {
            // The expected name has 15 characters, so with the terminator it just fits into 16
            // bytes.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            scanned_on.set_value(name);
        },
        nullptr);
    {
        // This copy is gone at the end of the block. The thread must keep running then, as the
        // first sender still exists.
        mon::InputSender second = sender;
        ASSERT_TRUE(second.send(mon::Rescan{}));
    }
    auto name = scanned_on.get_future();
    // A limited wait, so a thread that never scans shows up as a failed assertion and not as a
    // hanging test.
    ASSERT_EQ(name.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(name.get(), "kalvera-monitor");
    // Read as soon as the event handler has run, so the loop must store the snapshot before it
    // hands out the events.
    EXPECT_EQ(store->current_seq(), 1U);

    // Dropping the last sender closes the channel; the loop returns by itself.
    sender = mon::input_channel().first;
    // A join has no time limit of its own. Running it as a task allows a limited wait for its end.
    auto done = std::async(std::launch::async, [&] { thread.join(); });
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

}  // namespace monitor_loop_test_cases
}  // namespace
