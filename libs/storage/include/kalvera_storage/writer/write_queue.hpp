#pragma once

// The bounded queue into the writer thread: many senders, one receiver.
//
// Unlike the general bounded queue of the platform library it serves senders
// that wait for room strictly in arrival order, and the writer takes a whole
// batch under one lock and wakes waiting senders once per batch rather than
// once per request, which keeps a full queue from costing two thread wake-ups
// per request.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "kalvera_storage/writer/write_op.hpp"

namespace kalvera_storage::writer {

class WriteQueue {
public:
    explicit WriteQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Queues only when a slot is free now and no sender waits for one; false
    // (the request is dropped) otherwise, and when closed.
    bool try_send(WriteOp op);

    // Waits for a slot behind the senders that came earlier; false (dropped)
    // when the queue is closed.
    bool send(WriteOp op);

    // Waits for a request; none once the queue is closed and empty.
    [[nodiscard]] std::optional<WriteOp> recv();

    // Takes up to `max` requests queued right now, appending them to `out`;
    // the number taken.
    std::size_t drain(std::vector<WriteOp>& out, std::size_t max);

    // Refuses every further send and wakes every waiting sender and receiver;
    // what is queued can still be received.
    void close();

    [[nodiscard]] bool is_closed() const;
    [[nodiscard]] std::size_t size() const;
    // Senders waiting for room now.
    [[nodiscard]] std::size_t waiting_senders() const;
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

    // Where a write that found the database damaged leaves its mark for the
    // next start (an empty file); empty: nowhere.
    void set_damage_marker(std::filesystem::path marker);
    // The writer met a damaged database: true the first time (the marker is
    // then made).
    bool report_damage();
    [[nodiscard]] bool damaged() const noexcept { return damaged_.load(std::memory_order_acquire); }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable room_;
    std::deque<WriteOp> items_;
    std::size_t capacity_;
    bool closed_ = false;
    std::atomic<bool> damaged_{false};
    std::filesystem::path damage_marker_;
    // Senders waiting for room take tickets and are let in in ticket order.
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace kalvera_storage::writer
