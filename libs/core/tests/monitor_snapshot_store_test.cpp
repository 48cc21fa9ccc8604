/*
 * Pins how a SnapshotStore accepts, hands out and announces bus snapshots. The tests offer
 * snapshots that differ in sequence number or controller id, then look at what the store holds and
 * whether a subscribed receiver reports a change. The last test moves the receiver to a second
 * thread and paces the writer with one atomic flag, so that the whole series of accepted snapshots
 * can be checked and not just the newest.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kalvera_core/snapshot_store.hpp"
#include "monitor_test_support.hpp"

namespace {
namespace monitor_snapshot_store_test_cases {

using namespace monitor_test;
using kalvera_core::snapshot_store::SnapshotStore;
using namespace std::chrono_literals;

// The time stamp is derived from the number (5 gives 50), so two calls with equal arguments build
// equal snapshots. The comparisons with store.current() rely on that.
topo::BusSnapshot numbered(std::uint64_t seq, const std::string& controller = "C1") {
    Bus bus;
    bus.controller(controller);
    return bus.snapshot(seq, static_cast<std::int64_t>(seq) * 10);
}

TEST(SnapshotStore, AcceptsOnlyAGreaterSequenceNumber) {
    LogCapture log;
    SnapshotStore store(topo::BusSnapshot{});
    EXPECT_EQ(store.current_seq(), 0U);
    auto receiver = store.subscribe();

    EXPECT_TRUE(store.update(numbered(5, "first")));
    EXPECT_EQ(store.current_seq(), 5U);
    EXPECT_EQ(store.current(), numbered(5, "first"));
    EXPECT_TRUE(receiver.has_changed());
    EXPECT_EQ(receiver.borrow_and_update()->seq, 5U);

    // Equal and smaller numbers are discarded without waking anyone.
    EXPECT_FALSE(store.update(numbered(5, "equal")));
    EXPECT_FALSE(store.update(numbered(3, "older")));
    EXPECT_FALSE(receiver.has_changed());
    EXPECT_EQ(store.current(), numbered(5, "first"));

    // Both refused offers leave a debug record. The second one must name the refused number 3 and
    // the number 5 that stayed in force.
    const auto records = log.entries_with("veralteten Snapshot verworfen");
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[1].text, "veralteten Snapshot verworfen incoming=3 current=5");
    EXPECT_EQ(records[1].target, "kalvera_core::snapshot_store");
    EXPECT_EQ(records[1].level, spdlog::level::debug);
}

TEST(SnapshotStore, NewReceiverCountsTheCurrentSnapshotAsSeen) {
    SnapshotStore store(topo::BusSnapshot{});
    ASSERT_TRUE(store.update(numbered(1)));
    auto receiver = store.subscribe();
    EXPECT_FALSE(receiver.has_changed());
    // A limit of 0 ms turns the wait into a poll, so the test needs no second thread.
    EXPECT_FALSE(receiver.wait_changed(0ms));
    ASSERT_TRUE(store.update(numbered(2)));
    EXPECT_TRUE(receiver.wait_changed(0ms));
    EXPECT_EQ(receiver.borrow_and_update()->seq, 2U);
}

TEST(SnapshotStore, CopiesAreIndependentOfLaterUpdates) {
    SnapshotStore store(numbered(1, "alt"));
    const topo::BusSnapshot copy = store.current();
    // Held across the update to show that the store puts a new object in place and does not
    // overwrite the one readers still share.
    const auto shared = store.current_shared();
    ASSERT_TRUE(store.update(numbered(2, "neu")));
    EXPECT_EQ(copy.controllers.at(0).controller_id, "alt");
    EXPECT_EQ(shared->controllers.at(0).controller_id, "alt");
    EXPECT_EQ(store.current().controllers.at(0).controller_id, "neu");
}

TEST(SnapshotStore, SubscriberOnAnotherThreadSeesEveryAcceptedSnapshotInOrder) {
    SnapshotStore store(topo::BusSnapshot{});
    auto receiver = store.subscribe();
    constexpr std::uint64_t kCount = 50;
    std::vector<std::uint64_t> seen;
    // Starts as true so that the first update may go out before the reader has taken anything.
    // After that the writer clears it and the reader sets it again, once for each snapshot.
    std::atomic<bool> ready{true};
    std::thread reader([&] {
        while (seen.size() < kCount) {
            if (!receiver.wait_changed(5s)) break;
            seen.push_back(receiver.borrow_and_update()->seq);
            ready = true;
        }
    });
    for (std::uint64_t seq = 1; seq <= kCount; ++seq) {
        // One update at a time: the next waits until the reader took this one.
        while (!ready.exchange(false)) std::this_thread::yield();
        // The accepted numbers are 2, 4 and so on up to 100. The stale offer is half of the one
        // just accepted, for example 7 after 14, so it is smaller in each round.
        EXPECT_TRUE(store.update(numbered(seq * 2)));
        EXPECT_FALSE(store.update(numbered(seq)));  // stale offers in between change nothing
    }
    // The reader alone writes to seen, and it is read here only after the join, so the vector
    // needs no lock.
    reader.join();
    ASSERT_EQ(seen.size(), kCount);
    for (std::uint64_t i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], (i + 1) * 2);
}

}  // namespace monitor_snapshot_store_test_cases
}  // namespace
