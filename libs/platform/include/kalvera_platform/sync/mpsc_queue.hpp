#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <limits>

#include "kalvera_platform/sync/queue_core.hpp"

namespace kalvera_platform::sync {

// An unbounded queue with many senders and one receiver. send() never waits.
// After close() sends fail, and the receiver gets what is left, then
// RecvError::closed. Not copyable or movable: share it (e.g. std::shared_ptr).
template <class T>
class MpscQueue {
public:
    MpscQueue() : core_(std::numeric_limits<std::size_t>::max()) {}

    // Appends a message; false (and the message is dropped) when closed.
    bool send(T value) { return core_.try_send(value); }

    // The oldest message, or RecvError::empty / RecvError::closed at once.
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

private:
    detail::QueueCore<T> core_;
};

}  // namespace kalvera_platform::sync
