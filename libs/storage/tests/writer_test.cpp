/*
 * Tests a storage writer from its queue up to its thread. Requests travel as WriteOp values
 * through a channel, are gathered into batches, and are applied to SQLite one transaction per
 * batch; the outcome comes back through reply receivers. The first tests check gathering and
 * queueing without a database. The BatchTest cases call apply_batch directly on one connection and
 * one WriterState, so that failures and kept requests of one batch show up in later ones. The last
 * tests run the whole loop, first on the test's own thread over a filled queue, then on a spawned
 * thread. Failures are provoked with temporary triggers, deferred foreign keys or a transaction
 * that is already open.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "kalvera_platform/logging/repeat_fold.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/writer/apply.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"
#include "support.hpp"

namespace {
namespace writer_test_cases {

using namespace storage_test;
using kalvera_storage::StorageError;
namespace rows = kalvera_storage::rows;
namespace writer = kalvera_storage::writer;
namespace retention = kalvera_storage::retention;
using writer::WriteOp;
using writer::WriteResult;

// BatchTest inserts this device before each of its tests, so requests that name it there pass the
// foreign key check. The id ffffffffffffffff is the opposite: it has no row in any test.
constexpr const char* dev_a = "00000000000000aa";
constexpr std::int64_t day = 86'400'000;

// A monotonic clock that moves by a fixed step every time it is read.
class TickingClock final : public kalvera_platform::Clock {
public:
    explicit TickingClock(std::int64_t step) : step_(step) {}
    [[nodiscard]] std::int64_t now_ms() const override { return 0; }
    // fetch_add returns the value from before the step, so the first read gives 0 and the next
    // ones step, 2 * step and so on. With a step of 100 the second read is already at 100.
    [[nodiscard]] std::int64_t steady_ms() const override { return ticks_.fetch_add(step_); }

private:
    std::int64_t step_;
    // Mutable because steady_ms() is const in the Clock interface but has to advance the count.
    mutable std::atomic<std::int64_t> ticks_{0};
};

WriteOp setting(std::string key, std::string value) { return WriteOp::SetSetting{std::move(key), std::move(value)}; }

// A sample for a device without a row breaks a foreign key. With deferred checking the insert
// itself passes and the violation comes up at COMMIT, which is how the tests make a commit fail.
WriteOp unknown_device_sample(std::int64_t window) {
    return WriteOp::TrafficSamples{{{"ffffffffffffffff", window, 1, 1, "measured", "s"}}};
}

struct Answer {
    writer::ReplyReceiver<WriteResult> receiver;
    // The answer given, or "none" when the request was dropped unanswered.
    std::string text() {
        // There are two layers: the outer result is empty when the reply end went away unused, the
        // inner one holds success or a StorageError. The request must have been applied or
        // destroyed by another thread or an earlier call, since this waits for it.
        auto result = receiver.wait();
        if (!result) return "none";
        return *result ? "ok" : result->error().text(kalvera_i18n::UiLanguage::English);
    }
};

// Makes both ends of a reply: the sending end moves into the request, the receiving end stays with
// the test. This helper and the two below return them as a pair, so that the request can be queued
// and the answer read afterwards.
std::pair<WriteOp, Answer> flush_request() {
    auto [ack, answer] = writer::make_reply<WriteResult>();
    return {WriteOp::Flush{std::move(ack)}, Answer{std::move(answer)}};
}

std::pair<WriteOp, Answer> shutdown_request() {
    auto [ack, answer] = writer::make_reply<WriteResult>();
    return {WriteOp::Shutdown{std::move(ack)}, Answer{std::move(answer)}};
}

std::pair<WriteOp, Answer> delete_request(std::string device) {
    auto [reply, answer] = writer::make_reply<WriteResult>();
    return {WriteOp::DeleteDevice{std::move(reply), std::move(device)}, Answer{std::move(answer)}};
}

// The clock stands still, so the time window cannot end a batch and the size limit alone decides.
// recv() takes k0 and gather_batch adds k1 to k255, which makes 256.
TEST(WriterBatching, ABatchTakesAtMost256QueuedRequests) {
    auto [sender, queue] = writer::channel();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(sender.try_send(setting("k" + std::to_string(i), "v")));
    kalvera_platform::ManualClock still;
    auto first = queue->recv();
    ASSERT_TRUE(first.has_value());
    const auto batch = writer::gather_batch(*queue, std::move(*first), still);
    ASSERT_EQ(batch.size(), 256u);
    EXPECT_EQ(std::get<WriteOp::SetSetting>(batch[255].kind).key, "k255");  // in queue order
    auto second = queue->recv();
    ASSERT_TRUE(second.has_value());
    // Of the 300 requests 44 are left: k256, just taken by recv() as the first of the batch, and
    // the 43 still queued behind it.
    EXPECT_EQ(writer::gather_batch(*queue, std::move(*second), still).size(), 44u);
}

TEST(WriterBatching, ABatchTakesNothingMoreOnceItsWindowHasPassedAndNeverWaits) {
    auto [sender, queue] = writer::channel();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(sender.try_send(setting("k", "v")));
    TickingClock slow(100);  // the 50 ms are over at the first look
    // The request handed in is part of the batch even when the window is already over, so the size
    // is 1 and the 10 queued requests stay where they are.
    EXPECT_EQ(writer::gather_batch(*queue, setting("first", "v"), slow).size(), 1u);
    TickingClock quick(1);
    // The same 10 requests are still queued; with the one handed in they make 11. At 1 ms per read
    // the clock stays inside the window.
    EXPECT_EQ(writer::gather_batch(*queue, setting("first", "v"), quick).size(), 11u);

    // An empty queue ends the batch at once, long before its deadline.
    auto [idle_sender, idle_queue] = writer::channel();
    // With this clock the deadline would never arrive, so a gather that waited for it would hang
    // here. idle_sender stays alive, which keeps the queue open: the batch ends because the queue
    // is empty, not because it is closed.
    kalvera_platform::ManualClock still;
    EXPECT_EQ(writer::gather_batch(*idle_queue, setting("only", "v"), still).size(), 1u);
}

TEST(WriterQueue, WaitingSendersGetRoomInArrivalOrder) {
    // Room for one request, which "0" takes at once, so that the three sender threads below have
    // to wait.
    writer::WriteQueue queue(1);
    ASSERT_TRUE(queue.send(setting("0", "")));
    std::vector<std::jthread> senders;
    std::atomic<int> queued{0};
    for (int i = 1; i <= 3; ++i) {
        // The count goes up after send() has returned, that is, once the request has found room.
        // The index is captured by value because the loop variable changes while the threads run.
        senders.emplace_back([&queue, &queued, i] {
            EXPECT_TRUE(queue.send(setting(std::to_string(i), "")));
            ++queued;
        });
        // Each sender waits in line before the next one comes.
        while (queue.waiting_senders() < static_cast<std::size_t>(i)) std::this_thread::yield();
    }
    EXPECT_FALSE(queue.try_send(setting("late", "")));  // no overtaking the waiting senders
    std::vector<std::string> order;
    // Each recv() frees the single place for the sender that has waited longest. The four calls
    // therefore return "0" and then the waiting requests in the order they lined up.
    for (int i = 0; i < 4; ++i) {
        auto op = queue.recv();
        ASSERT_TRUE(op.has_value());
        order.push_back(std::get<WriteOp::SetSetting>(op->kind).key);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3"}));
    // Destroying a jthread joins it, so after this all three increments of queued have happened
    // and the count can be read as final.
    senders.clear();
    EXPECT_EQ(queued.load(), 3);
    // The queue is empty by now. Closing it makes recv() return nothing instead of waiting for a
    // request, and makes send() fail at once.
    queue.close();
    EXPECT_FALSE(queue.recv().has_value());
    EXPECT_FALSE(queue.send(setting("closed", "")));
}

// Copies of a StorageWriter share one queue and one drop count: "a" and "b" from two handles fill
// the two places, "c" is dropped, and the clone sees the count of 1. After the close "d" raises it
// to 2.
TEST(WriterQueue, TheNonWaitingSendDropsAndCountsOnAFullOrClosedQueue) {
    auto [sender, queue] = writer::channel(2);
    const writer::StorageWriter clone = sender;
    EXPECT_TRUE(sender.try_send(setting("a", "1")));
    EXPECT_TRUE(clone.try_send(setting("b", "1")));
    EXPECT_FALSE(sender.try_send(setting("c", "1")));
    EXPECT_EQ(clone.dropped_count(), 1u);
    queue->close();
    EXPECT_FALSE(sender.try_send(setting("d", "1")));
    EXPECT_EQ(sender.dropped_count(), 2u);
    EXPECT_EQ(sender.send(setting("e", "1")).error().kind(), StorageError::Kind::Closed);
    // A default-constructed writer has no queue behind it and answers like one whose queue is
    // closed, so callers can handle both in the same way.
    EXPECT_EQ(writer::StorageWriter().flush().error().kind(), StorageError::Kind::Closed);
}

TEST(WriterQueue, TheQueueClosesWhenTheLastSenderIsGone) {
    auto [sender, queue] = writer::channel();
    {
        const writer::StorageWriter clone = sender;
        (void)clone;
    }
    EXPECT_FALSE(queue->is_closed());
    // Assigning an empty writer gives up the last handle. The test holds the queue through its own
    // pointer, so it can still be asked after the senders are gone.
    sender = writer::StorageWriter();
    EXPECT_TRUE(queue->is_closed());
}

// Applies batches on the test's thread, without queue or loop, so that a test decides exactly
// which requests share a transaction.
class BatchTest : public ::testing::Test {
protected:
    BatchTest() : conn(open_at(dir.file("kalvera.db"))) { add_device(conn, dev_a); }

    std::int64_t settings() { return scalar(conn, "SELECT COUNT(*) FROM settings_kv"); }
    writer::BatchOutcome apply(std::vector<WriteOp>& batch) { return writer::apply_batch(conn, batch, state); }

    // The order of these members matters: conn is opened on a path inside dir, and since members
    // are destroyed in reverse, the database is closed before the directory goes.
    TempDir dir;
    db::Connection conn;
    // Kept across apply() calls on purpose: it holds failures that no flush has reported yet, and
    // the device rows and requests of lost batches that are to be written again.
    writer::WriterState state;
};

// A refused request does not undo its neighbours: the batch commits with "a" and "b". Each flush
// reports the failures since the one before it, so the first sees one refusal, the second the two
// behind it, and the third none.
TEST_F(BatchTest, AFailedRequestIsSkippedAndReachesTheNextFlush) {
    LogCapture logs;
    // The device exists, so it is the event kind that gets this refused. A lambda, because the
    // batch takes its requests by move and a fresh one is needed each time.
    auto refused = [] { return WriteOp::connection_event({dev_a, 1, "teleported", {}, {}, {}}); };
    const std::string refusal = writer::apply_one(conn, refused()).error().text(kalvera_i18n::UiLanguage::English);

    auto [first_flush, first] = flush_request();
    auto [second_flush, second] = flush_request();
    auto [third_flush, third] = flush_request();
    std::vector<WriteOp> batch;
    batch.push_back(setting("a", "1"));
    batch.push_back(refused());
    batch.push_back(setting("b", "2"));
    batch.push_back(std::move(first_flush));
    batch.push_back(refused());
    // The receiving end is discarded at the end of this statement, so the request is applied with
    // nobody waiting for its answer. Deleting a device that has no row is no failure either; the
    // second flush counts 2, not 3.
    batch.push_back(delete_request("ffffffffffffffff").first);
    batch.push_back(refused());
    const auto outcome = apply(batch);
    EXPECT_TRUE(outcome.committed);
    EXPECT_FALSE(outcome.shutdown);
    EXPECT_EQ(first.text(), refusal);  // only what came before it
    EXPECT_EQ(settings(), 2);
    // The three refusals are alike: written once, then counted.
    EXPECT_EQ(logs.matching("Schreiboperation übersprungen").size(), 1u);
    // Under the writer's own target, so that a filter can pick its records.
    for (const auto& record : logs.entries_with("Schreiboperation übersprungen")) {
        EXPECT_EQ(record.target, "kalvera_storage::writer");
    }
    EXPECT_FALSE(conn.in_transaction());

    // The failures behind the first flush reach the next one, in a later batch.
    std::vector<WriteOp> later;
    later.push_back(setting("c", "3"));
    later.push_back(std::move(second_flush));
    EXPECT_TRUE(apply(later).committed);
    EXPECT_EQ(second.text(), refusal + " (2 write requests failed; this is the first failure)");

    std::vector<WriteOp> last;
    last.push_back(std::move(third_flush));
    apply(last);
    EXPECT_EQ(third.text(), "ok");
    EXPECT_EQ(settings(), 3);
}

// RAISE(ROLLBACK) ends the transaction in the middle of the batch, so "a", written before the
// delete, is undone with it. The flush counts a, the delete and b, which gives 3, and quotes the
// delete's error as the cause.
TEST_F(BatchTest, ARequestThatEndsTheTransactionReportsItsOwnError) {
    LogCapture logs;
    // A request whose failure makes SQLite give up the whole transaction.
    exec(conn,
         "CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON main.devices "
         "BEGIN SELECT RAISE(ROLLBACK, 'refused by trigger'); END");
    // The variable for the answer outlives the batch; the request itself is moved into it.
    auto [del, deleted] = delete_request(dev_a);
    auto [flush, flushed] = flush_request();
    auto [shutdown, shut] = shutdown_request();
    std::vector<WriteOp> batch;
    batch.push_back(setting("a", "1"));
    batch.push_back(std::move(del));
    batch.push_back(setting("b", "2"));
    batch.push_back(std::move(flush));
    const auto outcome = apply(batch);
    EXPECT_FALSE(outcome.committed);
    EXPECT_FALSE(conn.in_transaction());
    // The request's own error, in the language asked for; the flush counts
    // the three requests that went with the batch.
    EXPECT_EQ(deleted.text(), "Write failed: SQLite error during 'delete_device': refused by trigger");
    EXPECT_EQ(flushed.text(),
              "Write failed: SQLite error during 'delete_device': refused by trigger (3 write requests failed; this "
              "is the first failure)");
    const auto aborted = logs.matching("Transaktion abgebrochen");
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_NE(aborted[0].find("refused by trigger"), std::string::npos) << aborted[0];
    EXPECT_EQ(settings(), 0);

    // Answered once, so the next flush is clear.
    std::vector<WriteOp> next;
    // A shutdown reports outstanding failures just as a flush does, so an "ok" here shows that the
    // flush above has used them up.
    next.push_back(std::move(shutdown));
    apply(next);
    EXPECT_EQ(shut.text(), "ok");
}

// The delete runs without an error of its own but still answers with a failure, because a reply
// has to wait for the outcome of the commit. An early success would have promised something that
// the rollback then took back.
TEST_F(BatchTest, AFailedCommitReachesFlushesAndReplies) {
    LogCapture logs;
    // Foreign keys checked at commit make the commit itself fail.
    exec(conn, "PRAGMA defer_foreign_keys = ON");
    auto [flush, flushed] = flush_request();
    auto [del, deleted] = delete_request(dev_a);
    std::vector<WriteOp> batch;
    batch.push_back(setting("a", "1"));
    batch.push_back(std::move(del));
    batch.push_back(WriteOp::WipeAll{});
    batch.push_back(unknown_device_sample(1));
    batch.push_back(std::move(flush));
    const auto outcome = apply(batch);
    EXPECT_FALSE(outcome.committed);
    // rfind with position 0 can match at the start of the text alone, so a result of 0 means
    // "begins with". The rest of the message is left open, and the full text is printed on
    // failure.
    EXPECT_EQ(flushed.text().rfind("Write failed: FOREIGN KEY constraint failed", 0), 0u) << flushed.text();
    EXPECT_EQ(deleted.text().rfind("Write failed: ", 0), 0u);
    EXPECT_EQ(logs.matching("Transaktion nicht bestätigt").size(), 1u);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(settings(), 0);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM devices"), 1);  // the wipe went with the batch

    // The failure was answered, so the next flush reports only its own batch.
    auto [next, next_answer] = flush_request();
    std::vector<WriteOp> second;
    second.push_back(std::move(next));
    apply(second);
    EXPECT_EQ(next_answer.text(), "ok");
}

// The first batch has no flush, so its failure waits in the state. The flush in the second batch
// then reports it although that batch itself commits: an "ok" would hide that something sent
// earlier was lost.
TEST_F(BatchTest, AFlushAnswersTheLostBatchesQueuedBeforeIt) {
    exec(conn, "PRAGMA defer_foreign_keys = ON");
    std::vector<WriteOp> lost;
    lost.push_back(unknown_device_sample(1));
    EXPECT_FALSE(apply(lost).committed);

    auto [flush, answer] = flush_request();
    std::vector<WriteOp> batch;
    batch.push_back(setting("a", "1"));
    batch.push_back(std::move(flush));
    EXPECT_TRUE(apply(batch).committed);
    EXPECT_EQ(answer.text().rfind("Write failed:", 0), 0u);
    EXPECT_EQ(settings(), 1);

    auto [later, later_answer] = flush_request();
    std::vector<WriteOp> third;
    third.push_back(std::move(later));
    apply(third);
    EXPECT_EQ(later_answer.text(), "ok");
}

// A full disk loses whole batches, the device rows in them too; once space is
// back, the history that refers to those devices must still be stored.
TEST_F(BatchTest, DeviceRowsOfLostBatchesAreWrittenAgainWithTheNextOne) {
    // Both rounds use the same database and state, hence a device id of its own for each, so that
    // the counts of one round do not mix with the other's.
    for (const int lost_batches : {1, 2}) {
        SCOPED_TRACE(lost_batches);
        const std::string device = lost_batches == 1 ? "00000000000000b1" : "00000000000000b2";
        exec(conn,
             "CREATE TEMP TRIGGER disk_full BEFORE INSERT ON main.settings_kv "
             "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END");
        for (int i = 0; i < lost_batches; ++i) {
            rows::DeviceRow row;
            row.device_id = device;
            row.vid = 0x1234;
            // The pid tells the rows of the lost batches apart: with two of them they carry 1 and
            // 2. The pid that is stored in the end must therefore equal lost_batches if the latest
            // row won.
            row.pid = static_cast<std::uint16_t>(i + 1);
            row.first_seen_ms = row.last_seen_ms = 10 + i;
            std::vector<WriteOp> batch;
            batch.push_back(WriteOp::upsert_device(row));
            batch.push_back(WriteOp::connection_event({device, 10 + i, "deviceConnected", {}, {}, {}}));
            // The setting comes last so that the device row and the event have already been
            // applied when the trigger rolls everything back.
            batch.push_back(setting("session.lastAliveMs", std::to_string(10 + i)));
            ASSERT_FALSE(apply(batch).committed);
        }
        exec(conn, "DROP TRIGGER disk_full");

        auto [flush, flushed] = flush_request();
        std::vector<WriteOp> later;
        // The event refers to the device's row, so it can be stored only if the row from the lost
        // batches is written first. With two lost batches three events result: 10, 11 and 100.
        later.push_back(WriteOp::connection_event({device, 100, "deviceDisconnected", {}, {}, {}}));
        later.push_back(std::move(flush));
        ASSERT_TRUE(apply(later).committed);
        // The flush still reports the lost batches, but not a refused event.
        EXPECT_EQ(flushed.text().find("FOREIGN KEY"), std::string::npos) << flushed.text();
        EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM devices WHERE device_id = '" + device + "'"), 1);
        // The latest row of the device was written.
        EXPECT_EQ(scalar(conn, "SELECT pid FROM devices WHERE device_id = '" + device + "'"), lost_batches);
        // The connections of the lost batches are written too, before the
        // disconnect; the heartbeat that the disk refused is not tried again.
        EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM connection_events WHERE device_id = '" + device + "'"),
                  lost_batches + 1);
        EXPECT_TRUE(state.retried_devices.empty());
        EXPECT_TRUE(state.carried.empty());
    }
}

// A full disk for far longer than a device row may be retried for: a device
// first seen then keeps its row, its connection and its disconnection once
// space is back, and nothing that the disk refused is tried for ever.
TEST_F(BatchTest, AFullDiskOfSeventyBatchesLosesNoHistory) {
    LogCapture logs;
    const std::string device = "00000000000000c1";
    exec(conn,
         "CREATE TEMP TRIGGER disk_full BEFORE INSERT ON main.settings_kv "
         "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END");
    rows::DeviceRow row;
    row.device_id = device;
    row.vid = 0x1234;
    row.pid = 0x5678;
    row.first_seen_ms = row.last_seen_ms = 10;
    {
        std::vector<WriteOp> batch;
        batch.push_back(WriteOp::upsert_device(row));
        batch.push_back(WriteOp::DeviceConnected{device, "ctl", "1.2", std::nullopt, 10});
        batch.push_back(WriteOp::connection_event({device, 10, "deviceConnected", "ctl", "1.2", {}}));
        batch.push_back(WriteOp::event_log({10, std::nullopt, "deviceConnected", "info", device, "Stick", {}}));
        batch.push_back(setting("session.lastAliveMs", "10"));
        ASSERT_FALSE(apply(batch).committed);
    }
    // With the batch above this makes 70 losses. These hold nothing but a heartbeat, so what is
    // kept must neither grow nor be given up while they fail.
    for (int i = 1; i < 70; ++i) {
        std::vector<WriteOp> batch;
        batch.push_back(setting("session.lastAliveMs", std::to_string(10 + i)));
        ASSERT_FALSE(apply(batch).committed) << i;
    }
    EXPECT_EQ(state.retried_devices.size(), 1u);
    EXPECT_EQ(state.carried.size(), 3u);  // the connection, its event and its log row
    EXPECT_TRUE(logs.matching("aufgegeben").empty());
    exec(conn, "DROP TRIGGER disk_full");

    auto [flush, flushed] = flush_request();
    std::vector<WriteOp> later;
    later.push_back(WriteOp::DeviceDisconnected{device, 500});
    later.push_back(WriteOp::connection_event({device, 500, "deviceDisconnected", "ctl", "1.2", {}}));
    later.push_back(std::move(flush));
    ASSERT_TRUE(apply(later).committed);
    EXPECT_EQ(flushed.text().find("FOREIGN KEY"), std::string::npos) << flushed.text();
    const std::string of_device = " WHERE device_id = '" + device + "'";
    EXPECT_EQ(scalar(conn, "SELECT pid FROM devices" + of_device), 0x5678);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM connection_events" + of_device), 2);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM event_log" + of_device), 1);
    // One row with both times shows the order of the replay: the connection kept from time 10 had
    // to be written before the disconnection at 500 could complete it.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM device_observations" + of_device +
                               " AND connected_at_ms = 10 AND disconnected_at_ms = 500"),
              1);
    // The connection is counted once, although its batch was lost and 69 more failed before it
    // could be written.
    EXPECT_EQ(scalar(conn, "SELECT total_connections FROM devices" + of_device), 1);
    EXPECT_TRUE(state.retried_devices.empty());
    EXPECT_TRUE(state.carried.empty());
}

// What is kept of lost batches is bounded: the oldest requests go first, and
// the log says how many.
TEST_F(BatchTest, RequestsKeptFromLostBatchesAreBounded) {
    LogCapture logs;
    exec(conn,
         "CREATE TEMP TRIGGER disk_full BEFORE INSERT ON main.settings_kv "
         "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END");
    const std::size_t per_batch = 200;
    // The division rounds down, so two more batches exceed the bound by 201 to 400 events. If the
    // bound were 1000, there would be 7 batches with 1400 events, and the oldest 400 would have to
    // go.
    const std::size_t batches = writer::max_carried_requests / per_batch + 2;
    for (std::size_t b = 0; b < batches; ++b) {
        std::vector<WriteOp> batch;
        for (std::size_t i = 0; i < per_batch; ++i) {
            // Numbers the events through all batches from 0 upwards, so that the smallest and
            // largest stored time show which ones were kept.
            const auto at = static_cast<std::int64_t>(b * per_batch + i);
            batch.push_back(WriteOp::connection_event({dev_a, at, "deviceConnected", {}, {}, {}}));
        }
        batch.push_back(setting("k", "v"));
        ASSERT_FALSE(apply(batch).committed);
    }
    // The setting in each batch is not kept, so the bound is filled with connection events alone
    // and the row count below can be compared with it exactly.
    EXPECT_EQ(state.carried.size(), writer::max_carried_requests);
    EXPECT_FALSE(logs.matching("Schreibanfragen verlorener Stapel verworfen").empty());
    exec(conn, "DROP TRIGGER disk_full");
    std::vector<WriteOp> later;
    later.push_back(setting("k", "w"));
    ASSERT_TRUE(apply(later).committed);
    const auto total = static_cast<std::int64_t>(batches * per_batch);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM connection_events"),
              static_cast<std::int64_t>(writer::max_carried_requests));
    // The newest were kept.
    EXPECT_EQ(scalar(conn, "SELECT MAX(ts_ms) FROM connection_events"), total - 1);
    // The kept events are the last max_carried_requests numbers, the largest being total - 1. In
    // the example with 1000 and 1400 they run from 400 to 1399.
    EXPECT_EQ(scalar(conn, "SELECT MIN(ts_ms) FROM connection_events"),
              total - static_cast<std::int64_t>(writer::max_carried_requests));
}

// A database that refuses every batch for a while leaves a few lines a
// minute in the log, not one per batch: each kind of record is written once
// and then counted.
TEST_F(BatchTest, ManyRefusedBatchesLeaveAFewLinesAMinute) {
    std::int64_t now = 0;
    // Folding of repeated records runs on this clock, so a minute passes without waiting. The
    // lambda refers to the local variable now, which is why an empty function is put in its place
    // at the end of the test.
    kalvera_platform::logging::detail::set_repeat_clock([&now] { return now; });
    LogCapture logs;
    exec(conn,
         "CREATE TEMP TRIGGER disk_full BEFORE INSERT ON main.settings_kv "
         "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END");
    constexpr int kBatches = 300;  // one every 200 ms for a minute
    for (int b = 0; b < kBatches; ++b, now += 200) {
        std::vector<WriteOp> batch;
        batch.push_back(WriteOp::connection_event({dev_a, b, "deviceConnected", {}, {}, {}}));
        batch.push_back(setting("k", "v"));
        ASSERT_FALSE(apply(batch).committed);
    }
    // A minute later the next refusal brings the count of the ones before.
    now += 60'000;
    std::vector<WriteOp> last;
    last.push_back(setting("k", "v"));
    ASSERT_FALSE(apply(last).committed);
    EXPECT_FALSE(logs.matching("weitere Male in der letzten Minute").empty()) << logs.text().substr(0, 2000);
    // What a log at the usual level shows (the batches' timings are traces).
    std::vector<std::string> lines;
    for (const auto& record : logs.entries()) {
        if (record.level >= spdlog::level::info) lines.push_back(record.line());
    }
    std::map<std::string, int> per_text;
    for (const auto& line : lines) ++per_text[line];
    // Counted per line as well as in total: 301 refused batches may leave the same text at most
    // twice, and no more than 8 lines altogether.
    for (const auto& [line, n] : per_text) EXPECT_LE(n, 2) << line;
    EXPECT_LE(lines.size(), 8u) << logs.text().substr(0, 2000);
    kalvera_platform::logging::detail::set_repeat_clock({});
}

// The shutdown is still recognised when no transaction could be opened, and it is answered with
// the error. Otherwise its caller would wait for a writer that cannot write.
TEST_F(BatchTest, ATransactionThatCannotBeginLosesTheBatchAndSaysSo) {
    LogCapture logs;
    exec(conn, "BEGIN");  // a second BEGIN fails
    auto [shutdown, answer] = shutdown_request();
    std::vector<WriteOp> batch;
    batch.push_back(setting("a", "1"));
    batch.push_back(std::move(shutdown));
    const auto outcome = apply(batch);
    EXPECT_TRUE(outcome.shutdown);
    EXPECT_EQ(answer.text().rfind("Write failed:", 0), 0u);
    EXPECT_EQ(logs.matching("Transaktion nicht zu öffnen").size(), 1u);
    // Ends the transaction that the test itself opened; the batch had none of its own to close.
    exec(conn, "ROLLBACK");
    EXPECT_EQ(settings(), 0);
}

// Deleting rows merely moves their pages to SQLite's free list and leaves the file as large as
// before. An empty free list together with a much smaller page count shows that the file was
// really compacted.
TEST_F(BatchTest, ASuccessfulWipeCompactsTheFile) {
    constexpr int kSamples = 20000;
    std::vector<std::tuple<std::string, std::int64_t>> samples;
    samples.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) samples.emplace_back(dev_a, i);
    insert_rows(conn, "INSERT INTO traffic_samples VALUES (?1, ?2, 123456789, 987654321, 'measured', 'source')",
                samples);
    // Taken after the 20,000 rows are in, as the measure for the size after the wipe.
    const auto pages_before = scalar(conn, "PRAGMA page_count");

    std::vector<WriteOp> batch;
    batch.push_back(WriteOp::WipeAll{});
    EXPECT_TRUE(apply(batch).committed);
    EXPECT_EQ(scalar(conn, "PRAGMA freelist_count"), 0);
    EXPECT_LT(scalar(conn, "PRAGMA page_count"), pages_before / 4);
    // The write-ahead log is emptied too; otherwise the space saved in the main file could remain
    // taken up beside it.
    EXPECT_EQ(std::filesystem::file_size(dir.file("kalvera.db-wal")), 0u);
}

// The state remembers the last notice. The same megabytes and days again add neither a row nor a
// log line, so the second call, a second later, changes nothing.
TEST_F(BatchTest, TheSizeCapNoticeIsWrittenOnlyWhenItChanges) {
    LogCapture logs;
    auto rows_now = [&] { return scalar(conn, "SELECT COUNT(*) FROM event_log WHERE kind = 'retention'"); };
    // The first value is a size in bytes, shown in whole megabytes: 5 * 1048576 + 17 becomes 5.
    // The second is the number of days left and appears as toDays, the last one as stillOver.
    const retention::SizeCapOutcome over{5 * 1048576 + 17, 1, true, true};
    writer::report_size_cap(conn, over, 7, 1000, state);
    writer::report_size_cap(conn, over, 7, 2000, state);
    EXPECT_EQ(rows_now(), 1);
    EXPECT_EQ(logs.matching("Rohdatenfrist gekürzt").size(), 1u);

    writer::report_size_cap(conn, {6 * 1048576, 1, true, true}, 7, 3000, state);  // grew by a megabyte
    EXPECT_EQ(rows_now(), 2);
    // Back within the cap there is one log line but no row in event_log. It also clears the
    // remembered notice, so the 6 MB reported before count as news again and give the third row.
    // 1048575 bytes is one short of a megabyte and is logged as 0.
    writer::report_size_cap(conn, {1048575, 7, false, false}, 7, 4000, state);  // within the cap again
    writer::report_size_cap(conn, {6 * 1048576, 1, true, true}, 7, 5000, state);
    EXPECT_EQ(rows_now(), 3);
    EXPECT_EQ(logs.matching("Datenbank innerhalb ihrer Grenze megabytes=0").size(), 1u);

    EXPECT_EQ(text_of(conn,
                      "SELECT severity || ' ' || message || ' ' || details_json FROM event_log ORDER BY "
                      "log_id LIMIT 1"),
              "warning Datenbank 5 MB — über der Grenze, auch mit nur 1 Tag(en) Rohdaten. Zu prüfen sind die Fristen "
              "für Ereignisse und Verdichtungen. {\"sizeMb\":5,\"fromDays\":7,\"toDays\":1,\"stillOver\":true}");

    // A previous limit of 0 days means unlimited and is worded that way. Since the shorter limit
    // was enough this time, the severity is info instead of warning.
    writer::report_size_cap(conn, {2 * 1048576, 3, true, false}, 0, 6000, state);
    EXPECT_EQ(text_of(conn,
                      "SELECT severity || ' ' || message || ' ' || details_json FROM event_log ORDER BY "
                      "log_id DESC LIMIT 1"),
              "info Rohdaten-Aufbewahrung von unbegrenzt auf 3 Tage gekürzt, damit die Datenbank unter ihrer Grenze "
              "bleibt (jetzt 2 MB). {\"sizeMb\":2,\"fromDays\":0,\"toDays\":3,\"stillOver\":false}");
}

// Runs the writer loop on this thread over requests queued beforehand.
db::Connection run_over(db::Connection conn, std::vector<WriteOp> requests, std::uint32_t findings_days = 0) {
    auto [sender, queue] = writer::channel();
    for (auto& op : requests) EXPECT_TRUE(sender.try_send(std::move(op)));
    // This must come before run(): with a sender still alive, the loop on this same thread would
    // wait for requests that nobody can send.
    sender = writer::StorageWriter();  // the loop ends when the queue is drained
    // Time stands still, so a batch ends at 256 requests or at an empty queue.
    kalvera_platform::ManualClock still;
    return writer::run(std::move(conn), *queue, findings_days, still);
}

TEST(WriterLoop, MaintenanceRunsOnceAfterItsBatchWithTheLastValues) {
    const std::int64_t now = 400 * day;
    const retention::RetentionConfig keep{0, 0, 0, 0, 0};
    const retention::RetentionConfig month{30, 0, 0, 0, 0};
    struct Case {
        retention::RetentionConfig first, last;
        std::int64_t rows_left;
    };
    // The rows are from day 0 and day 400. A limit of 30 days puts the cutoff at day 370 and
    // leaves one row, a limit of 0 keeps both. The second case ends with 2 rows, so the earlier
    // request in the batch was replaced and not run first.
    for (const Case& c : {Case{keep, month, 1}, Case{month, keep, 2}}) {
        LogCapture logs;
        TempDir dir;
        db::Connection conn = open_at(dir.file("kalvera.db"));
        exec(conn, "INSERT INTO event_log (ts_ms, kind, severity, message) VALUES (0, 'x', 'info', 'old'), (" +
                       std::to_string(now) + ", 'x', 'info', 'new')");
        std::vector<WriteOp> requests;
        requests.push_back(WriteOp::Maintain{std::nullopt, now, c.first});
        requests.push_back(WriteOp::Maintain{std::nullopt, now, c.last});
        conn = run_over(std::move(conn), std::move(requests));
        EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM event_log"), c.rows_left);
        EXPECT_EQ(logs.matching("alte Messwerte entfernt").size(), c.rows_left == 1 ? 1u : 0u);
        EXPECT_EQ(logs.matching("Writer-Task beendet").size(), 1u);
    }
}

// The first batch holds the shutdown, a flush and the settings k0 to k253, 256 in all. It is
// finished completely; the other 46 settings and the second flush are left behind.
TEST(WriterLoop, RequestsBehindAShutdownBatchAreDroppedUnanswered) {
    TempDir dir;
    db::Connection conn = open_at(dir.file("kalvera.db"));
    auto [shutdown, shut] = shutdown_request();
    auto [same_batch, same] = flush_request();
    auto [later_batch, later] = flush_request();
    std::vector<WriteOp> requests;
    requests.push_back(std::move(shutdown));
    requests.push_back(std::move(same_batch));
    for (int i = 0; i < 300; ++i) requests.push_back(setting("k" + std::to_string(i), "v"));
    requests.push_back(std::move(later_batch));
    conn = run_over(std::move(conn), std::move(requests));
    EXPECT_EQ(shut.text(), "ok");
    EXPECT_EQ(same.text(), "ok");
    // The queue is gone once run_over has returned, and the unanswered reply with it. The waiting
    // side therefore gets "none" instead of waiting on.
    EXPECT_EQ(later.text(), "none");
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM settings_kv"), 254);  // the rest of the first batch
}

TEST(WriterThread, SendsFlushesAndEndsOnShutdown) {
    TempDir dir;
    auto spawned = writer::spawn(open_at(dir.file("kalvera.db")), 0);
    ASSERT_TRUE(spawned.has_value());
    auto [sender, thread] = std::move(*spawned);
    ASSERT_TRUE(sender.send_blocking(setting("a", "1")).has_value());
    ASSERT_TRUE(sender.send(setting("b", "2")).has_value());
    // Needed before the reads below: sending only queues a request, while a successful flush means
    // that the earlier ones are committed and visible to another connection.
    ASSERT_TRUE(sender.flush().has_value());
    {
        auto pool = kalvera_storage::read_pool::ReadPool::open(dir.file("kalvera.db")).value();
        EXPECT_EQ(
            pool.with("t", [](db::Connection& c) { return db::query_i64(c, "SELECT COUNT(*) FROM settings_kv", "t"); }),
            2);
    }
    EXPECT_TRUE(sender.delete_device("ffffffffffffffff").has_value());
    ASSERT_TRUE(sender.shutdown().has_value());
    // Joining gives the connection back, so it has one owner at a time: the caller before spawn(),
    // the thread while it runs, and the caller again from here.
    auto conn = thread.join();
    ASSERT_TRUE(conn.has_value());
    // The handle outlives the thread, so from here on each way of sending has to report the closed
    // queue and not wait for an answer that cannot come.
    EXPECT_EQ(sender.send_blocking(setting("c", "3")).error().kind(), StorageError::Kind::Closed);
    EXPECT_EQ(sender.flush().error().kind(), StorageError::Kind::Closed);
    EXPECT_EQ(sender.wipe_all().error().kind(), StorageError::Kind::Closed);
    EXPECT_FALSE(sender.try_send(setting("d", "4")));
}

TEST(WriterThread, AFailedCommitReachesTheFlushingCaller) {
    TempDir dir;
    db::Connection conn = open_at(dir.file("kalvera.db"));
    // Set before the connection moves into the thread, since the test has no access to it
    // afterwards.
    exec(conn, "PRAGMA defer_foreign_keys = ON");  // the first transaction fails at its commit
    auto spawned = writer::spawn(std::move(conn), 0);
    ASSERT_TRUE(spawned.has_value());
    auto [sender, thread] = std::move(*spawned);
    ASSERT_TRUE(sender.send(unknown_device_sample(1)).has_value());
    // The sample and this flush may land in one batch or in two, depending on timing. The flush
    // reports the failed commit either way, so the test does not rely on the split.
    const WriteResult flushed = sender.flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().kind(), StorageError::Kind::Write);
    EXPECT_TRUE(sender.flush().has_value());
    ASSERT_TRUE(sender.shutdown().has_value());
    EXPECT_TRUE(thread.join().has_value());
}

TEST(WriterThread, AFailedRequestReachesTheFlushingCaller) {
    TempDir dir;
    auto spawned = writer::spawn(open_at(dir.file("kalvera.db")), 0);
    ASSERT_TRUE(spawned.has_value());
    auto [sender, thread] = std::move(*spawned);
    ASSERT_TRUE(sender.send(setting("a", "1")).has_value());
    ASSERT_TRUE(sender.send(WriteOp::connection_event({dev_a, 1, "teleported", {}, {}, {}})).has_value());
    // send() succeeded above because it reports just the queueing. The refusal comes out here, and
    // step() tells the caller which operation it came from.
    const WriteResult flushed = sender.flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().step(), "insert_connection_event")
        << flushed.error().text(kalvera_i18n::UiLanguage::English);
    EXPECT_TRUE(sender.flush().has_value());
    ASSERT_TRUE(sender.shutdown().has_value());
    EXPECT_TRUE(thread.join().has_value());
}

TEST(WriterThread, TheThreadEndsWhenEveryWriterIsGone) {
    TempDir dir;
    auto spawned = writer::spawn(open_at(dir.file("kalvera.db")), 0);
    ASSERT_TRUE(spawned.has_value());
    // Moved out rather than copied: a second handle left in spawned would keep the queue open, and
    // join() below would wait for ever.
    auto [sender, thread] = std::move(*spawned);
    ASSERT_TRUE(sender.send(setting("a", "1")).has_value());
    sender = writer::StorageWriter();
    auto conn = thread.join();
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM settings_kv"), 1);  // taken before the end
}

}  // namespace writer_test_cases
}  // namespace
