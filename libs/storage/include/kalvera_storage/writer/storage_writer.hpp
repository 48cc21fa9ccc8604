#pragma once

// The storage writer: one thread, "kalvera-storage", owns the only read-write
// connection and commits the queued write requests in batches; StorageWriter is
// the cloneable sending side of its bounded queue.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kalvera_platform/clock.hpp"
#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"
#include "kalvera_storage/retention.hpp"
#include "kalvera_storage/writer/write_op.hpp"
#include "kalvera_storage/writer/write_queue.hpp"

namespace kalvera_storage::writer {

inline constexpr std::size_t queue_capacity = 4096;
inline constexpr std::size_t max_batch = 256;
inline constexpr std::int64_t batch_window_ms = 50;
inline constexpr std::size_t max_retried_devices = 4096;
inline constexpr std::uint32_t max_device_attempts = 64;
inline constexpr std::size_t max_carried_requests = queue_capacity;

// The sending side. Clones share one queue; the receiving side sees the queue
// closed once every clone is gone. A default-constructed writer is closed.
class StorageWriter {
public:
    StorageWriter() = default;

    // Queues a request, waiting for room. Closed when the writer has ended
    // (the request is dropped). `send` is the form for asynchronous bodies
    // (run on the blocking pool), `send_blocking` the one for plain threads.
    WriteResult send(WriteOp op) const;
    WriteResult send_blocking(WriteOp op) const;

    // Queues only when a slot is free at once; otherwise the request is
    // dropped, counted, and the result is false.
    bool try_send(WriteOp op) const;

    // Waits until everything queued before has been committed. An error when
    // the writer has ended, or when a request queued since the previous flush
    // was not stored (refused on its own, or lost with a batch that failed to
    // begin or to commit): the first such failure, carrying how many failed.
    WriteResult flush() const;
    // Like flush; the writer ends after that batch. Used when the storage closes.
    WriteResult shutdown() const;
    // Forgets a device; the result is the write's own, or the batch's failure.
    WriteResult delete_device(std::string device_id) const;
    WriteResult wipe_all() const;

    // A write found the database damaged ("database disk image is malformed"):
    // set for good from the first such failure.
    [[nodiscard]] bool damaged() const noexcept;
    // Where that first failure leaves a mark for the next start.
    void set_damage_marker(std::filesystem::path marker) const;

    // Requests dropped by try_send since the queue was made.
    [[nodiscard]] std::uint64_t dropped_count() const noexcept;

private:
    struct Channel;
    friend std::pair<StorageWriter, std::shared_ptr<WriteQueue>> channel(std::size_t capacity);
    explicit StorageWriter(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    WriteResult queue_and_wait(WriteOp op, ReplyReceiver<WriteResult> answer) const;

    std::shared_ptr<Channel> channel_;
};

// A fresh queue with its first sending handle; the queue is the receiving side.
[[nodiscard]] std::pair<StorageWriter, std::shared_ptr<WriteQueue>> channel(std::size_t capacity = queue_capacity);

// The join handle of the writer thread; joining yields the connection back.
// A handle destroyed while the thread runs lets it go (detaches it): the
// thread ends on its own once every StorageWriter is gone.
class WriterThread {
public:
    WriterThread() = default;
    WriterThread(WriterThread&&) noexcept = default;
    WriterThread& operator=(WriterThread&& other) noexcept;
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;
    ~WriterThread();

    [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }
    // Waits for the thread; Closed when it ended by a crash.
    [[nodiscard]] std::expected<db::Connection, StorageError> join();

private:
    friend std::expected<std::pair<StorageWriter, WriterThread>, StorageError> spawn(db::Connection, std::uint32_t,
                                                                                     const kalvera_platform::Clock&);
    std::jthread thread_;
    std::shared_ptr<std::optional<db::Connection>> result_;
};

// Starts "kalvera-storage" with the read-write connection. `clock` gives the
// monotonic time of the batching window.
[[nodiscard]] std::expected<std::pair<StorageWriter, WriterThread>, StorageError> spawn(
    db::Connection conn, std::uint32_t resolved_findings_days,
    const kalvera_platform::Clock& clock = kalvera_platform::system_clock());

// What the writer remembers between batches.
struct WriterState {
    // The requests that failed since the last flush or shutdown was answered
    // (alone, or with the batch that held them): the next one answers with the
    // first failure and how many there were.
    struct Failures {
        std::optional<StorageError> first;
        std::uint64_t count = 0;

        void add(const StorageError& error);
        // Success when nothing failed.
        [[nodiscard]] WriteResult answer() const;
    };
    Failures unreported;
    // Device rows whose write was not committed (failed on its own, or lost
    // with its batch): written again first in every later batch until one
    // commits, so that the history that refers to them is not refused. The
    // latest row per device, at most max_retried_devices of them. A row is
    // given up only after SQLite refused the row itself in
    // max_device_attempts batches; a full disk or a lost batch never gives
    // it up.
    struct RetriedDevice {
        rows::DeviceRow row;
        std::uint32_t attempts = 0;
    };
    std::vector<RetriedDevice> retried_devices;
    // The other requests of lost batches that nobody waits for (connections,
    // events, samples, settings without an answer): applied again, in queue
    // order, after the device rows of every later batch until one commits.
    // At most max_carried_requests; beyond that the oldest are dropped and
    // logged.
    std::deque<WriteOp> carried;
    // The last event-log row written about the size cap; an unchanged one is
    // not written again.
    std::optional<std::string> last_size_cap_notice;
};

// The thread body: takes batches until a shutdown was handled or every sender
// is gone, then closes the queue, drops what is left in it and returns the
// connection.
[[nodiscard]] db::Connection run(db::Connection conn, WriteQueue& queue, std::uint32_t resolved_findings_days,
                                 const kalvera_platform::Clock& clock = kalvera_platform::system_clock());

// A batch: `first`, then whatever is queued already, at most 256 requests and
// no later than 50 ms after `first` was taken.
[[nodiscard]] std::vector<WriteOp> gather_batch(WriteQueue& queue, WriteOp first, const kalvera_platform::Clock& clock);

struct BatchOutcome {
    bool shutdown = false;   // the batch held a shutdown request
    bool committed = false;  // the transaction was committed
    bool damaged = false;    // SQLite found the database damaged on the way
};

// Applies the requests (no Maintain among them) in one transaction, compacts
// after a successful wipe, and answers replies, then flushes and shutdowns.
BatchOutcome apply_batch(db::Connection& conn, std::vector<WriteOp>& batch, WriterState& state);

// After a wipe: gives every free page back and truncates the WAL.
void compact(db::Connection& conn);

// Old findings, the rollups, then the size cap or the plain retention; each
// step is logged and the next runs even when one fails.
void maintain(db::Connection& conn, const WriteOp::Maintain& request, std::uint32_t resolved_findings_days,
              WriterState& state);

// Logs the outcome of the size cap and, when the raw-sample retention had to
// be shortened or the file stays over the cap, writes one 'retention' row to
// the event log — unless the same row was the last one written.
void report_size_cap(db::Connection& conn, const retention::SizeCapOutcome& outcome, std::uint32_t configured_raw_days,
                     std::int64_t now_ms, WriterState& state);

}  // namespace kalvera_storage::writer
