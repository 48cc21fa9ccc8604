#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <mutex>
#include <utility>

namespace kalvera_platform::sync {

// Why a queue receive gave no value.
enum class RecvError {
    empty,   // nothing arrived (at once for try_recv, within the wait for recv_for)
    closed,  // the queue is closed and everything sent before was received
};

namespace detail {

// The shared machinery of MpscQueue and BoundedQueue: a FIFO behind one mutex
// with room and arrival signals. A capacity of max() means unbounded.
template <class T>
class QueueCore {
public:
    explicit QueueCore(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    QueueCore(const QueueCore&) = delete;
    QueueCore& operator=(const QueueCore&) = delete;

    bool try_send(T& value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || items_.size() >= capacity_) return false;
            items_.push_back(std::move(value));
        }
        arrived_.notify_one();
        return true;
    }

    bool send_until(T& value, std::chrono::steady_clock::time_point deadline, bool forever) {
        {
            std::unique_lock lock(mutex_);
            auto ready = [&] { return closed_ || items_.size() < capacity_; };
            if (forever) {
                room_.wait(lock, ready);
            } else if (!room_.wait_until(lock, deadline, ready)) {
                return false;
            }
            if (closed_) return false;
            items_.push_back(std::move(value));
        }
        arrived_.notify_one();
        return true;
    }

    std::expected<T, RecvError> try_recv() {
        std::unique_lock lock(mutex_);
        return take_locked(lock);
    }

    std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline, bool forever) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return closed_ || !items_.empty(); };
        if (forever) {
            arrived_.wait(lock, ready);
        } else {
            arrived_.wait_until(lock, deadline, ready);
        }
        return take_locked(lock);
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        arrived_.notify_all();
        room_.notify_all();
    }

    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    [[nodiscard]] std::size_t capacity() const { return capacity_; }

private:
    std::expected<T, RecvError> take_locked(std::unique_lock<std::mutex>& lock) {
        if (items_.empty()) return std::unexpected(closed_ ? RecvError::closed : RecvError::empty);
        T value = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        room_.notify_one();
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable room_;
    std::deque<T> items_;
    std::size_t capacity_;
    bool closed_ = false;
};

inline std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout) {
    // Waits longer than ten years are cut to that, so the time point never overflows.
    constexpr std::chrono::milliseconds longest = std::chrono::hours(24 * 365 * 10);
    auto now = std::chrono::steady_clock::now();
    if (timeout.count() <= 0) return now;
    return now + std::min(timeout, longest);
}

}  // namespace detail
}  // namespace kalvera_platform::sync
