/*
 * Bounded FIFO hand-off between threads that send write operations and a receiving side that takes
 * them singly or in batches, all under one mutex. Senders blocked on a full queue draw numbered
 * tickets and enter in that order. Closing stops admission but leaves queued items to be received.
 * A separate one-time damage flag can leave a marker file on disk.
 */
#include "kalvera_storage/writer/write_queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace kalvera_storage::writer {

void WriteQueue::set_damage_marker(std::filesystem::path marker) {
    std::lock_guard lock(mutex_);
    damage_marker_ = std::move(marker);
}

bool WriteQueue::report_damage() {
    // The exchange lets one caller through even when several report at once; later calls return
    // false.
    if (damaged_.exchange(true, std::memory_order_acq_rel)) return false;
    std::filesystem::path marker;
    {
        std::lock_guard lock(mutex_);
        marker = damage_marker_;
    }
    if (!marker.empty()) {
        // An existing marker is kept as it is, and a failed open is ignored.
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return true;
}

bool WriteQueue::try_send(WriteOp op) {
    {
        std::lock_guard lock(mutex_);
        // Unequal tickets mean a sender is waiting; without that check a new item could overtake
        // it.
        if (closed_ || items_.size() >= capacity_ || next_ticket_ != serving_) return false;
        items_.push_back(std::move(op));
    }
    arrived_.notify_one();
    return true;
}

bool WriteQueue::send(WriteOp op) {
    {
        std::unique_lock lock(mutex_);
        if (closed_) return false;
        if (next_ticket_ == serving_ && items_.size() < capacity_) {
            items_.push_back(std::move(op));
        } else {
            const std::uint64_t ticket = next_ticket_++;
            // With serving_ at 4, the holder of ticket 5 sleeps on even if a slot frees up, so
            // room_ needs notify_all: waking just one could pick the wrong thread.
            room_.wait(lock, [&] { return closed_ || (serving_ == ticket && items_.size() < capacity_); });
            if (closed_) return false;
            items_.push_back(std::move(op));
            ++serving_;
            // The next in line may fit as well.
            if (serving_ != next_ticket_ && items_.size() < capacity_) room_.notify_all();
        }
    }
    arrived_.notify_one();
    return true;
}

std::optional<WriteOp> WriteQueue::recv() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return closed_ || !items_.empty(); });
    // Empty here implies closed, so nullopt comes after the last queued item.
    if (items_.empty()) return std::nullopt;
    std::optional<WriteOp> op(std::move(items_.front()));
    items_.pop_front();
    const bool waiting = serving_ != next_ticket_;
    lock.unlock();
    if (waiting) room_.notify_all();
    return op;
}

std::size_t WriteQueue::drain(std::vector<WriteOp>& out, std::size_t max) {
    std::size_t taken = 0;
    bool waiting = false;
    {
        std::lock_guard lock(mutex_);
        while (taken < max && !items_.empty()) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
            ++taken;
        }
        waiting = taken > 0 && serving_ != next_ticket_;
    }
    if (waiting) room_.notify_all();
    return taken;
}

void WriteQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    arrived_.notify_all();
    room_.notify_all();
}

bool WriteQueue::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t WriteQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t WriteQueue::waiting_senders() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(next_ticket_ - serving_);
}

}  // namespace kalvera_storage::writer
