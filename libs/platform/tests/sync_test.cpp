/*
 * Exercises the thread hand-off types of kalvera_platform::sync: a versioned value, a broadcast
 * channel with a position per receiver, an open-ended and a bounded queue, and a guarded value
 * that remembers exceptions. Several tests first check results on one thread, then use a delayed
 * std::jthread to show that a blocked call wakes. Time-outs of 10 ms on an idle object are
 * expected to run out, while waits of up to 60 s are only upper bounds, so a lost wake-up shows as
 * a failure or a long stall. Objects used by a thread are declared before it, because the joining
 * destructor of std::jthread must run before they are destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kalvera_platform/sync.hpp"
#include "kalvera_testing/log_capture.hpp"

using namespace std::chrono_literals;
namespace ks = kalvera_platform::sync;

namespace {
namespace sync_test_cases {

// ---------------------------------------------------------------- LatestValue

TEST(LatestValue, SubscriberTracksVersionsAndSeesOnlyTheLatest) {
    // The constructor's value counts as version 0, and subscribe() starts at the current version,
    // so a new subscriber has nothing pending.
    ks::LatestValue<int> value(1);
    auto sub = value.subscribe();
    EXPECT_FALSE(sub.has_changed());
    EXPECT_EQ(value.version(), 0u);

    // Two sends with no read in between move the version from 0 to 2, but the subscriber finds
    // only the 3; the 2 is overwritten and cannot be fetched later.
    value.send(2);
    value.send(3);
    EXPECT_EQ(value.version(), 2u);
    EXPECT_TRUE(sub.has_changed());
    EXPECT_EQ(sub.get(), 3);
    EXPECT_TRUE(sub.has_changed()) << "get() must not mark the value seen";
    EXPECT_EQ(sub.borrow_and_update(), 3);
    EXPECT_FALSE(sub.has_changed());

    // Sending an equal value still counts as a change.
    value.send(3);
    EXPECT_TRUE(sub.has_changed());

    // A late subscriber has seen the current version already.
    auto late = value.subscribe();
    EXPECT_FALSE(late.has_changed());
    // mark_changed() makes an already seen value count as unseen without a send, so a loop driven
    // by has_changed() can also handle the value present at subscription.
    late.mark_changed();
    EXPECT_TRUE(late.has_changed());
}

TEST(LatestValue, SendIfModifiedBumpsOnlyOnChange) {
    ks::LatestValue<std::vector<int>> value({});
    auto sub = value.subscribe();
    // The callback edits the value in place, and its return value decides whether subscribers are
    // told. Nothing compares old and new content here, so a callback that changes the value must
    // return true or the change goes unnoticed.
    EXPECT_FALSE(value.send_if_modified([](std::vector<int>&) { return false; }));
    EXPECT_FALSE(sub.has_changed());
    EXPECT_TRUE(value.send_if_modified([](std::vector<int>& v) {
        v.push_back(7);
        return true;
    }));
    EXPECT_TRUE(sub.has_changed());
    EXPECT_EQ(value.read([](const std::vector<int>& v) { return v.size(); }), 1u);
}

TEST(LatestValue, WaitChangedWakesOnSendTimesOutAndWakesOnClose) {
    // Held by unique_ptr so that the owner can be destroyed while the subscriber lives on; that
    // destruction is what closes the subscription.
    auto value = std::make_unique<ks::LatestValue<int>>(0);
    auto sub = value->subscribe();

    // False stands for both a time-out and a close; is_closed() tells them apart.
    EXPECT_FALSE(sub.wait_changed(10ms));  // nothing sent: time-out

    std::jthread sender([&] {
        std::this_thread::sleep_for(20ms);
        value->send(42);
    });
    // The 20 ms delay makes it likely that this thread is already waiting. The result does not
    // depend on it, since a send that comes first is reported too.
    EXPECT_TRUE(sub.wait_changed(10s));
    EXPECT_EQ(sub.borrow_and_update(), 42);
    // Makes sure that send() has returned before the closer thread below resets the same pointer.
    sender.join();

    // A change that happened before the wait is reported at once.
    value->send(43);
    // The borrow_and_update() that follows marks 43 as seen, so the wait for the close has no
    // pending change to report.
    EXPECT_TRUE(sub.wait_changed(0ms));
    (void)sub.borrow_and_update();

    std::jthread closer([&] {
        std::this_thread::sleep_for(20ms);
        value.reset();  // the owner goes away
    });
    // A time-out would also return false, so the elapsed time proves which one happened: a wake by
    // close ends well below 30 s, a time-out takes the full 60 s.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sub.wait_changed(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "close must wake the waiter";
    EXPECT_TRUE(sub.is_closed());
    EXPECT_EQ(sub.get(), 43) << "the subscriber keeps the last value";
}

TEST(LatestValue, ConcurrentSendersAndReadersSeeMonotonicValues) {
    ks::LatestValue<int> value(0);
    std::atomic<bool> done{false};
    std::jthread reader([&] {
        // Subscribing inside the thread means the reader may join at any version. Starting from 0
        // is still right, as no value sent is smaller.
        auto sub = value.subscribe();
        int last = 0;
        while (!done) {
            // The short time-out bounds how long the loop needs to notice the done flag when no
            // more values arrive.
            if (sub.wait_changed(5ms)) {
                int now = sub.borrow_and_update();
                // Values may be skipped, so only their order can be checked: 900 may follow 5, but
                // 4 may not.
                EXPECT_GE(now, last);
                last = now;
            }
        }
    });
    for (int i = 1; i <= 2000; ++i) value.send(i);
    // The reader may stop before it has seen 2000, which is why the final value and version are
    // checked on the sender's side after the join.
    done = true;
    reader.join();
    EXPECT_EQ(value.get(), 2000);
    EXPECT_EQ(value.version(), 2000u);
}

// ------------------------------------------------------------------ Broadcast

TEST(Broadcast, EveryReceiverGetsEveryMessageInOrder) {
    // Room for 8 with 5 messages sent: nothing is overwritten, so each receiver must report zero
    // missed messages.
    ks::Broadcast<int> channel(8);
    auto a = channel.subscribe();
    auto b = channel.subscribe();
    EXPECT_EQ(channel.receiver_count(), 2u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(channel.send(i), 2u);
    // The first receiver is drained completely before the second reads anything. The second still
    // gets all five, because reading moves only the receiver's own position.
    for (auto* rx : {&a, &b}) {
        for (int i = 0; i < 5; ++i) {
            auto got = rx->try_recv();
            ASSERT_TRUE(got.value);
            EXPECT_EQ(*got.value, i);
            EXPECT_EQ(got.missed, 0u);
        }
        // An open channel with nothing pending gives neither a value nor the closed mark, so
        // callers have to test both fields.
        auto none = rx->try_recv();
        EXPECT_FALSE(none.value);
        EXPECT_FALSE(none.closed);
    }
}

TEST(Broadcast, SlowReceiverSkipsTheOldestAndLearnsHowManyItMissed) {
    ks::Broadcast<int> channel(3);
    auto rx = channel.subscribe();
    // With room for 3, sending 0 to 9 leaves 7, 8 and 9. The receiver had read nothing, so its
    // next read jumps to 7 and reports the seven lost messages 0 to 6.
    for (int i = 0; i < 10; ++i) channel.send(i);  // never blocks
    EXPECT_EQ(rx.pending(), 3u);

    auto first = rx.try_recv();
    ASSERT_TRUE(first.value);
    EXPECT_EQ(*first.value, 7);
    EXPECT_EQ(first.missed, 7u);
    auto second = rx.try_recv();
    EXPECT_EQ(*second.value, 8);
    EXPECT_EQ(second.missed, 0u) << "the gap is reported once";
}

TEST(Broadcast, LateSubscriberStartsAfterEarlierMessagesAndCopiesKeepPosition) {
    ks::Broadcast<std::string> channel(4);
    channel.send("before");
    // send() returns the number of receivers, so a message sent while nobody is subscribed gives 0
    // and is not kept for those who join later.
    EXPECT_EQ(channel.send("nobody"), 0u);
    auto rx = channel.subscribe();
    channel.send("after");
    // The copy is taken while "after" is still unread, so it inherits that position and both
    // receivers get the message. It also counts as a receiver of its own.
    auto copy = rx;
    EXPECT_EQ(channel.receiver_count(), 2u);
    EXPECT_EQ(*rx.try_recv().value, "after");
    EXPECT_EQ(*copy.try_recv().value, "after");
    {
        // Moving passes the registration on instead of adding one: the count stays at 2 here and
        // falls to 1 when the block ends, although the moved-from object still exists.
        auto moved = std::move(copy);
        EXPECT_EQ(channel.receiver_count(), 2u);
    }
    EXPECT_EQ(channel.receiver_count(), 1u);
}

TEST(Broadcast, CloseDrainsThenReportsClosedAndWakesWaiters) {
    auto channel = std::make_unique<ks::Broadcast<int>>(4);
    auto rx = channel->subscribe();
    EXPECT_FALSE(rx.recv_for(10ms).value);  // time-out, not closed
    channel->send(1);
    // Destroying the channel closes it, yet the receiver stays usable and can still fetch what was
    // sent before.
    channel.reset();

    // The pending message comes out with closed still false; only the read after it reports the
    // end. A loop that stops on closed therefore loses nothing.
    auto last = rx.recv_for(1s);
    ASSERT_TRUE(last.value);
    EXPECT_EQ(*last.value, 1);
    EXPECT_FALSE(last.closed);
    auto end = rx.recv_for(60s);
    EXPECT_FALSE(end.value);
    EXPECT_TRUE(end.closed);

    ks::Broadcast<int> open(2);
    auto waiter = open.subscribe();
    std::jthread closer([&] {
        std::this_thread::sleep_for(20ms);
        open.close();
    });
    EXPECT_TRUE(waiter.recv_for(60s).closed);
    // The receiver is still alive here, so a result of 0 can mean a closed channel as well as one
    // without receivers.
    EXPECT_EQ(open.send(5), 0u) << "nothing is appended after close";
}

TEST(Broadcast, ReceiverOnAnotherThreadGetsAllMessagesWhenItKeepsUp) {
    // The room for 1024 exceeds the 500 messages, so the consumer cannot miss any, however late it
    // is scheduled. Subscribing before the thread starts guarantees that it begins with message 0.
    ks::Broadcast<int> channel(1024);
    auto rx = channel.subscribe();
    std::jthread consumer([&] {
        int expected = 0;
        std::uint64_t missed = 0;
        while (true) {
            auto got = rx.recv_for(5s);
            if (got.closed) break;
            // Neither value nor closed means that the wait timed out, so the loop simply waits
            // again.
            if (!got.value) continue;
            missed += got.missed;
            // Any gap is added to the expected number: if 3 was due but 3 and 4 were lost, the
            // value must be 3 + 2 = 5.
            EXPECT_EQ(*got.value, expected + static_cast<int>(got.missed));
            expected = *got.value + 1;
        }
        EXPECT_EQ(static_cast<std::uint64_t>(expected), 500u);
        EXPECT_EQ(missed, 0u);
    });
    for (int i = 0; i < 500; ++i) channel.send(i);
    // Closing is what ends the consumer loop. Messages still buffered are delivered first, so all
    // 500 arrive.
    channel.close();
}

// ---------------------------------------------------------------- MpscQueue

TEST(MpscQueue, ManySendersOneReceiverGetsEverythingInPerSenderOrder) {
    ks::MpscQueue<std::pair<int, int>> queue;
    constexpr int kSenders = 4;
    constexpr int kEach = 1000;
    {
        // The vector lives in an inner block so that its jthreads are joined at the closing brace;
        // close() then runs only after the last send.
        std::vector<std::jthread> senders;
        senders.reserve(kSenders);
        for (int s = 0; s < kSenders; ++s) {
            // The sender number is captured by value because the loop changes s while the threads
            // run.
            senders.emplace_back([&, s] {
                for (int i = 0; i < kEach; ++i) EXPECT_TRUE(queue.send({s, i}));
            });
        }
    }
    queue.close();
    EXPECT_FALSE(queue.send({9, 9})) << "sending after close fails";

    // Holds the next index due from each sender. Messages of different senders may mix freely, but
    // those of one sender must arrive as 0, 1, 2 and so on.
    std::vector<int> next(kSenders, 0);
    int total = 0;
    while (true) {
        auto got = queue.recv_for(1s);
        // All sends are done and the queue is closed, so the only error that may end the loop is
        // closed, and only once the queue is drained.
        if (!got) {
            EXPECT_EQ(got.error(), ks::RecvError::closed);
            break;
        }
        EXPECT_EQ(got->second, next[got->first]++);
        ++total;
    }
    EXPECT_EQ(total, kSenders * kEach);
}

TEST(MpscQueue, TimedReceiveTimesOutThenWakesOnSendAndOnClose) {
    ks::MpscQueue<int> queue;
    auto nothing = queue.try_recv();
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), ks::RecvError::empty);
    // A time-out gives the same error as an immediate try on an empty queue; closed is kept for
    // the final end.
    auto timed_out = queue.recv_for(10ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), ks::RecvError::empty);

    std::jthread sender([&] {
        std::this_thread::sleep_for(20ms);
        queue.send(5);
    });
    auto got = queue.recv_for(60s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 5);
    sender.join();

    std::jthread closer([&] {
        std::this_thread::sleep_for(20ms);
        queue.close();
    });
    // recv() has no time limit, so here only the close can end it.
    auto closed = queue.recv();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), ks::RecvError::closed);
}

// ------------------------------------------------------------- BoundedQueue

TEST(BoundedQueue, TrySendRefusesWhenFullAndSendForTimesOut) {
    ks::BoundedQueue<int> queue(2);
    EXPECT_TRUE(queue.try_send(1));
    EXPECT_TRUE(queue.try_send(2));
    // A refused item leaves no trace: the later reads give 1, 2 and the 3 that was accepted once a
    // slot was free.
    EXPECT_FALSE(queue.try_send(3));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_FALSE(queue.send_for(3, 10ms));
    EXPECT_EQ(*queue.try_recv(), 1);
    EXPECT_TRUE(queue.send_for(3, 10ms));
    EXPECT_EQ(*queue.recv_for(10ms), 2);
    EXPECT_EQ(*queue.recv_for(10ms), 3);
    EXPECT_EQ(queue.recv_for(10ms).error(), ks::RecvError::empty);

    // A capacity of 0 is raised to 1, since a queue without room could not accept an item.
    ks::BoundedQueue<int> zero(0);
    EXPECT_EQ(zero.capacity(), 1u);
    EXPECT_TRUE(zero.try_send(1));
    EXPECT_FALSE(zero.try_send(2));
}

TEST(BoundedQueue, BlockingSendWaitsForRoomAndKeepsOrder) {
    // Four slots for 200 items make the producer depend on the reader to free room.
    ks::BoundedQueue<int> queue(4);
    std::jthread producer([&] {
        for (int i = 0; i < 200; ++i) EXPECT_TRUE(queue.send(i));
    });
    for (int i = 0; i < 200; ++i) {
        auto got = queue.recv_for(10s);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, i);
        // The producer runs at the same time, so only the upper limit can be checked, not an exact
        // size.
        EXPECT_LE(queue.size(), 4u);
    }
}

TEST(BoundedQueue, CloseWakesBlockedSenderAndReceiverDrainsFirst) {
    ks::BoundedQueue<int> queue(1);
    ASSERT_TRUE(queue.try_send(1));
    // Starts as true so that the false checked below can only come from send().
    std::atomic<bool> send_result{true};
    std::jthread blocked([&] { send_result = queue.send(2); });
    // Gives the thread time to block on the full queue before the close.
    std::this_thread::sleep_for(20ms);
    queue.close();
    blocked.join();
    EXPECT_FALSE(send_result) << "a sender waiting for room fails when the queue closes";
    EXPECT_FALSE(queue.try_send(3));
    // Item 1 was accepted before the close and is still delivered; 2 was waiting for room and
    // never entered the queue.
    EXPECT_EQ(*queue.recv_for(10ms), 1);
    EXPECT_EQ(queue.recv_for(10ms).error(), ks::RecvError::closed);
}

// ------------------------------------------------------------------ Guarded

TEST(Guarded, ExceptionPoisonsAndNextLockRecoversWithWarning) {
    // Collects the log output, so it has to exist before the recovery that writes the warning.
    kalvera_testing::LogCapture log;
    ks::Guarded<std::vector<int>> guarded;

    // The exception passes through with() to the caller and leaves the guarded data marked as
    // poisoned. Nothing is logged yet; the warning comes with the recovery, and the label given
    // there appears in it as what=.
    EXPECT_THROW(guarded.with("Testliste",
                              [](std::vector<int>& v) {
                                  v.push_back(1);
                                  throw std::runtime_error("Absturz");
                              }),
                 std::runtime_error);
    EXPECT_TRUE(guarded.is_poisoned());
    EXPECT_EQ(log.text(), "");

    {
        // Recovery clears the mark and logs once, but does not repair the data: the 1 pushed
        // before the exception is still there, and callers must cope with a half-finished change.
        auto lock = ks::lock_or_recover(guarded, "Testliste");
        EXPECT_EQ(lock->size(), 1u) << "the half-changed data is handed out";
        lock->push_back(2);
    }
    EXPECT_FALSE(guarded.is_poisoned());
    EXPECT_EQ(log.text(),
              "warning Sperre nach einem Absturz übernommen — der Zustand dahinter kann unvollständig sein "
              "what=Testliste\n");

    // A clean section leaves no mark and logs nothing.
    EXPECT_EQ(guarded.with("Testliste", [](std::vector<int>& v) { return v.size(); }), 2u);
    EXPECT_FALSE(guarded.is_poisoned());
    // The first and last match being at the same place means that the warning was written exactly
    // once.
    EXPECT_EQ(log.text().find("what=Testliste"), log.text().rfind("what=Testliste"));
}

TEST(Guarded, LockGuardPoisonsWhenExceptionLeavesItsScope) {
    kalvera_testing::LogCapture log;
    // Locking and poisoning both work through a const object, so const does not rule out a changed
    // mark.
    const ks::Guarded<int> guarded(5);
    try {
        auto lock = guarded.lock("Zähler");
        EXPECT_EQ(*lock, 5);
        // The lock is destroyed while this exception unwinds the scope, and that is what sets the
        // mark.
        throw std::logic_error("weg");
    } catch (const std::logic_error&) {
    }
    EXPECT_TRUE(guarded.is_poisoned());
    // Exceptions caught inside the section do not poison.
    ks::Guarded<int> other(1);
    {
        // The exception below is caught before this lock is destroyed, so the section ends
        // normally.
        auto lock = ks::lock_or_recover(other, "anders");
        try {
            throw std::runtime_error("innen");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(other.is_poisoned());
    EXPECT_EQ(ks::lock_or_recover(guarded, "Zähler").get(), 5);
    EXPECT_NE(log.text().find("what=Zähler\n"), std::string::npos);
}

TEST(Guarded, SectionsAreMutuallyExclusive) {
    // A plain long with no atomic operations: two overlapping increments could lose an update, and
    // the total would then fall short of 4 × 10000 = 40000.
    ks::Guarded<long> counter(0);
    constexpr int kThreads = 4;
    constexpr int kEach = 10000;
    {
        std::vector<std::jthread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) counter.with("Zähler", [](long& c) { ++c; });
            });
        }
    }
    EXPECT_EQ(counter.with("Zähler", [](long& c) { return c; }), kThreads * kEach);
}

}  // namespace sync_test_cases
}  // namespace
