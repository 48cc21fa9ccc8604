#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kalvera_platform::sync {

// What a broadcast receiver got.
//  - value: the next message, or none when nothing is there (or the channel is
//    closed and drained);
//  - missed: how many messages were skipped because this receiver fell more
//    than the capacity behind (they were overwritten); counted once, with the
//    first message delivered after the gap;
//  - closed: true when the channel is closed and this receiver has read
//    everything that is left.
template <class T>
struct RecvResult {
    std::optional<T> value;
    std::uint64_t missed = 0;
    bool closed = false;
};

// A bounded broadcast channel: every receiver sees every message in order.
// send() never blocks; when the buffer is full the oldest message is dropped,
// and a receiver that had not read it learns how many it missed.
//
// The Broadcast object is the sending side; destroying it (or close()) closes
// the channel. Receivers keep the shared buffer alive and may outlive it.
template <class T>
class Broadcast {
    struct State {
        mutable std::mutex mutex;
        std::condition_variable arrived;
        std::deque<T> buffer;
        std::uint64_t head_seq = 0;  // sequence number of buffer.front()
        std::uint64_t next_seq = 0;  // sequence number of the next message sent
        std::size_t capacity;
        std::size_t receivers = 0;
        bool closed = false;

        explicit State(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}
    };

public:
    class Receiver {
    public:
        Receiver(const Receiver& other) : state_(other.state_), next_(other.next_) { attach(); }
        Receiver& operator=(const Receiver& other) {
            if (this != &other) {
                detach();
                state_ = other.state_;
                next_ = other.next_;
                attach();
            }
            return *this;
        }
        Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                detach();
                state_ = std::move(other.state_);
                next_ = other.next_;
            }
            return *this;
        }
        ~Receiver() { detach(); }

        // The next message if one is waiting; never blocks.
        [[nodiscard]] RecvResult<T> try_recv() {
            std::lock_guard lock(state_->mutex);
            return take_locked();
        }

        // Waits up to `timeout` for the next message.
        [[nodiscard]] RecvResult<T> recv_for(std::chrono::milliseconds timeout) {
            std::unique_lock lock(state_->mutex);
            state_->arrived.wait_for(lock, timeout, [&] { return next_ < state_->next_seq || state_->closed; });
            return take_locked();
        }

        // Messages waiting for this receiver (at most the capacity).
        [[nodiscard]] std::size_t pending() const {
            std::lock_guard lock(state_->mutex);
            return static_cast<std::size_t>(state_->next_seq - std::max(next_, state_->head_seq));
        }

    private:
        friend class Broadcast;
        Receiver(std::shared_ptr<State> state, std::uint64_t next) : state_(std::move(state)), next_(next) { attach(); }

        void attach() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            ++state_->receivers;
        }
        void detach() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            --state_->receivers;
        }

        RecvResult<T> take_locked() {
            RecvResult<T> result;
            State& s = *state_;
            if (next_ < s.head_seq) {
                result.missed = s.head_seq - next_;
                next_ = s.head_seq;
            }
            if (next_ < s.next_seq) {
                result.value = s.buffer[static_cast<std::size_t>(next_ - s.head_seq)];
                ++next_;
            } else if (s.closed) {
                result.closed = true;
            }
            return result;
        }

        std::shared_ptr<State> state_;
        std::uint64_t next_;
    };

    explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;
    ~Broadcast() { close(); }

    // Appends a message for every receiver; never blocks. Returns the number of
    // receivers at this moment (0: nobody will see it). After close() nothing
    // is appended and 0 is returned.
    std::size_t send(T value) {
        std::size_t receivers = 0;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return 0;
            state_->buffer.push_back(std::move(value));
            ++state_->next_seq;
            if (state_->buffer.size() > state_->capacity) {
                state_->buffer.pop_front();
                ++state_->head_seq;
            }
            receivers = state_->receivers;
        }
        state_->arrived.notify_all();
        return receivers;
    }

    // A receiver that gets the messages sent from now on.
    [[nodiscard]] Receiver subscribe() const {
        std::uint64_t next = 0;
        {
            std::lock_guard lock(state_->mutex);
            next = state_->next_seq;
        }
        return Receiver(state_, next);
    }

    [[nodiscard]] std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

    [[nodiscard]] std::size_t capacity() const { return state_->capacity; }

    // Closes the channel; receivers read what is left, then see closed.
    void close() {
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->arrived.notify_all();
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace kalvera_platform::sync
