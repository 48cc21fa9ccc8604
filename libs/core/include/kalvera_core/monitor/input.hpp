#pragma once

// The messages into the monitor thread and the channel that carries them:
// many senders (hot-plug bridge, rescan command, debounce setting), one
// receiver (the monitor loop).

#include <chrono>
#include <expected>
#include <memory>
#include <utility>
#include <variant>

#include "kalvera_platform/events.hpp"
#include "kalvera_platform/sync/mpsc_queue.hpp"

namespace kalvera_core::monitor {

// One hot-plug notice of the operating system; only its time stamp is used.
struct HotPlug {
    kalvera_platform::events::RawDeviceEvent event;
};

// Scan at the next decision.
struct Rescan {};

// A new quiet time for the debounce window.
struct SetDebounce {
    std::chrono::nanoseconds duration{0};
};

using MonitorInput = std::variant<HotPlug, Rescan, SetDebounce>;

using InputQueue = kalvera_platform::sync::MpscQueue<MonitorInput>;

class InputReceiver;

// A sending side of the input channel. Copies share the channel; when the last
// copy is gone the channel is closed and the monitor loop ends once it has
// taken what is left.
class InputSender {
public:
    // False when the channel is closed.
    bool send(MonitorInput input) const { return link_->queue->send(std::move(input)); }

private:
    friend std::pair<InputSender, InputReceiver> input_channel();

    struct Link {
        std::shared_ptr<InputQueue> queue;
        explicit Link(std::shared_ptr<InputQueue> q) : queue(std::move(q)) {}
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        ~Link() { queue->close(); }
    };

    explicit InputSender(std::shared_ptr<InputQueue> queue) : link_(std::make_shared<Link>(std::move(queue))) {}
    std::shared_ptr<Link> link_;
};

// The receiving side of the input channel (movable, one owner).
class InputReceiver {
public:
    // Waits up to `timeout` for one input; RecvError::closed once every sender
    // is gone and everything sent before has been taken.
    [[nodiscard]] std::expected<MonitorInput, kalvera_platform::sync::RecvError> recv_for(
        std::chrono::milliseconds timeout) {
        return queue_->recv_for(timeout);
    }
    [[nodiscard]] std::expected<MonitorInput, kalvera_platform::sync::RecvError> try_recv() {
        return queue_->try_recv();
    }

private:
    friend std::pair<InputSender, InputReceiver> input_channel();
    explicit InputReceiver(std::shared_ptr<InputQueue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<InputQueue> queue_;
};

// A new, unbounded input channel.
[[nodiscard]] inline std::pair<InputSender, InputReceiver> input_channel() {
    auto queue = std::make_shared<InputQueue>();
    return {InputSender(queue), InputReceiver(queue)};
}

}  // namespace kalvera_core::monitor
