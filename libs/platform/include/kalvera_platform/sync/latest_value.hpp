#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace kalvera_platform::sync {

// A value that many readers need at once (current snapshot, configuration,
// flags). Every publication bumps a version; subscribers remember the version
// they have seen and can wait for a newer one.
//
// The LatestValue object is the owning side: destroying it (or calling close())
// closes the channel and wakes every waiting subscriber. Subscribers keep the
// shared state alive and may outlive the owner.
template <class T>
class LatestValue {
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        T value;
        std::uint64_t version = 0;
        bool closed = false;

        explicit State(T initial) : value(std::move(initial)) {}
    };

public:
    class Subscriber {
    public:
        // True when a version newer than the last one seen was published.
        [[nodiscard]] bool has_changed() const {
            std::lock_guard lock(state_->mutex);
            return state_->version != seen_;
        }

        // A copy of the current value, without marking it seen.
        [[nodiscard]] T get() const {
            std::lock_guard lock(state_->mutex);
            return state_->value;
        }

        // A copy of the current value; its version counts as seen afterwards.
        [[nodiscard]] T borrow_and_update() {
            std::lock_guard lock(state_->mutex);
            seen_ = state_->version;
            return state_->value;
        }

        // Waits up to `timeout` for a version newer than the last one seen.
        // Returns true when one exists (at once if it already does); false on
        // time-out or when the channel is closed with nothing newer.
        bool wait_changed(std::chrono::milliseconds timeout) {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait_for(lock, timeout, [&] { return state_->version != seen_ || state_->closed; });
            return state_->version != seen_;
        }

        // Forgets the last seen version so that the next has_changed() is true.
        void mark_changed() {
            std::lock_guard lock(state_->mutex);
            seen_ = state_->version - 1;  // wraps harmlessly for version 0
        }

        // True once the owning side closed the channel.
        [[nodiscard]] bool is_closed() const {
            std::lock_guard lock(state_->mutex);
            return state_->closed;
        }

    private:
        friend class LatestValue;
        Subscriber(std::shared_ptr<State> state, std::uint64_t seen) : state_(std::move(state)), seen_(seen) {}

        std::shared_ptr<State> state_;
        std::uint64_t seen_;
    };

    explicit LatestValue(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
    LatestValue(const LatestValue&) = delete;
    LatestValue& operator=(const LatestValue&) = delete;
    LatestValue(LatestValue&&) noexcept = default;
    LatestValue& operator=(LatestValue&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~LatestValue() { close(); }

    // Publishes a value; always bumps the version and wakes the subscribers.
    void send(T value) {
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            ++state_->version;
        }
        state_->changed.notify_all();
    }

    // Lets `modify(T&) -> bool` change the value in place; only when it returns
    // true is the version bumped and are subscribers woken. Returns that result.
    template <class F>
    bool send_if_modified(F&& modify) {
        bool modified = false;
        {
            std::lock_guard lock(state_->mutex);
            modified = static_cast<bool>(std::forward<F>(modify)(state_->value));
            if (modified) ++state_->version;
        }
        if (modified) state_->changed.notify_all();
        return modified;
    }

    // A copy of the current value.
    [[nodiscard]] T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Calls `read(const T&)` under the lock and returns its result; for values
    // that are expensive to copy.
    template <class F>
    decltype(auto) read(F&& read) const {
        std::lock_guard lock(state_->mutex);
        return std::forward<F>(read)(std::as_const(state_->value));
    }

    // The number of publications so far (0 for the initial value).
    [[nodiscard]] std::uint64_t version() const {
        std::lock_guard lock(state_->mutex);
        return state_->version;
    }

    // A subscriber that has seen the current version.
    [[nodiscard]] Subscriber subscribe() const {
        std::lock_guard lock(state_->mutex);
        return Subscriber(state_, state_->version);
    }

    // Closes the channel: waiting subscribers wake up. The value stays readable.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace kalvera_platform::sync
