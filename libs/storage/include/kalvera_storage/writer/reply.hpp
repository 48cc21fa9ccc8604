#pragma once

// A one-shot answer channel: the writer thread answers one request through the
// sender; the caller waits on the receiver. A sender dropped without an answer
// wakes the receiver with no value.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kalvera_storage::writer {

namespace detail {
template <class T>
struct ReplySlot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
    bool finished = false;  // answered, or the sender is gone
};
}  // namespace detail

template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;
template <class T>
[[nodiscard]] std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply();

template <class T>
class ReplySender {
public:
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            abandon();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { abandon(); }

    // Hands the answer over; a receiver that stopped waiting does not matter.
    void send(T value) {
        if (!slot_) return;
        {
            std::lock_guard lock(slot_->mutex);
            slot_->value = std::move(value);
            slot_->finished = true;
        }
        slot_->done.notify_all();
        slot_.reset();
    }

private:
    friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply<T>();
    explicit ReplySender(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}

    void abandon() noexcept {
        if (!slot_) return;
        {
            std::lock_guard lock(slot_->mutex);
            slot_->finished = true;
        }
        slot_->done.notify_all();
        slot_.reset();
    }

    std::shared_ptr<detail::ReplySlot<T>> slot_;
};

template <class T>
class ReplyReceiver {
public:
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;

    // Waits for the answer; none when the sender was dropped without one.
    [[nodiscard]] std::optional<T> wait() {
        std::unique_lock lock(slot_->mutex);
        slot_->done.wait(lock, [&] { return slot_->finished; });
        return std::move(slot_->value);
    }

    // Waits at most `limit`; true once the answer is there or can no longer come.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(slot_->mutex);
        return slot_->done.wait_for(lock, limit, [&] { return slot_->finished; });
    }
    // True once the answer is there or can no longer come.
    [[nodiscard]] bool ready() const {
        std::lock_guard lock(slot_->mutex);
        return slot_->finished;
    }

private:
    friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply<T>();
    explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}

    std::shared_ptr<detail::ReplySlot<T>> slot_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
    auto slot = std::make_shared<detail::ReplySlot<T>>();
    return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace kalvera_storage::writer
