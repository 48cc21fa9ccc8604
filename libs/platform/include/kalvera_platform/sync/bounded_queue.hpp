#pragma once

#include <chrono>
#include <cstddef>
#include <expected>

#include "kalvera_platform/sync/queue_core.hpp"

namespace kalvera_platform::sync {

// A queue holding at most `capacity` messages (a capacity of 0 counts as 1),
// for any number of senders and receivers. After close() every send fails and
// waiting senders wake; receivers get what is left, then RecvError::closed.
// Not copyable or movable: share it (e.g. std::shared_ptr).
template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : core_(capacity) {}

    // Never waits: false (and the message is dropped) when full or closed.
    bool try_send(T value) { return core_.try_send(value); }

    // Waits for room; false (message dropped) when the queue is closed.
    bool send(T value) { return core_.send_until(value, {}, true); }

    // Waits up to `timeout` for room; false (message dropped) on time-out or
    // when closed.
    bool send_for(T value, std::chrono::milliseconds timeout) {
        return core_.send_until(value, detail::deadline_after(timeout), false);
    }

    [[nodiscard]] std::expected<T, RecvError> try_recv() { return core_.try_recv(); }

    // Waits up to `timeout` for a message.
    [[nodiscard]] std::expected<T, RecvError> recv_for(std::chrono::milliseconds timeout) {
        return core_.recv_until(detail::deadline_after(timeout), false);
    }

    // Waits until a message arrives or the queue is closed and drained.
    [[nodiscard]] std::expected<T, RecvError> recv() { return core_.recv_until({}, true); }

    void close() { core_.close(); }
    [[nodiscard]] bool is_closed() const { return core_.is_closed(); }
    [[nodiscard]] std::size_t size() const { return core_.size(); }
    [[nodiscard]] std::size_t capacity() const { return core_.capacity(); }

private:
    detail::QueueCore<T> core_;
};

}  // namespace kalvera_platform::sync
