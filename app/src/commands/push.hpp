#pragma once

// The forwarding of the events and snapshots channels. Each forwarder is a
// step function driven every 25 ms by a task of the runtime; it takes the
// time as an argument, so tests drive it on simulated time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvera/bridge/channels.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/state/traffic_hub.hpp"
#include "kalvera_core/monitor/device_monitor.hpp"
#include "kalvera_core/snapshot_store.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/sync/latest_value.hpp"

namespace kalvera::channels {

inline constexpr std::int64_t kTickMs = 25;
inline constexpr std::size_t kFrameEvents = 20;
inline constexpr std::int64_t kFrameAgeMs = 100;
inline constexpr std::int64_t kSnapshotPauseMs = 500;

struct EventFrame {
    std::int64_t sent_at_ms = 0;
    std::vector<kalvera_platform::events::DeviceEvent> events;
    std::uint64_t dropped_count = 0;
};

template <class Sink>
void write_json(Sink& sink, const EventFrame& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "sentAtMs", value.sent_at_ms);
    json::field(sink, "events", value.events);
    json::field(sink, "droppedCount", value.dropped_count);
    sink.end_object();
}

// The batching state of one events channel.
class FrameBatcher {
public:
    void push(kalvera_platform::events::DeviceEvent event, std::int64_t now_ms);
    void lagged(std::uint64_t missed, std::int64_t now_ms);
    // Something is pending and either 20 events wait or the first pending
    // item is at least 100 ms old.
    [[nodiscard]] bool should_flush(std::int64_t now_ms) const;
    // Takes what is pending as a frame sent at `now_ms`, and starts anew.
    [[nodiscard]] EventFrame take(std::int64_t now_ms);
    [[nodiscard]] std::size_t pending() const noexcept { return events_.size(); }

private:
    std::vector<kalvera_platform::events::DeviceEvent> events_;
    std::optional<std::int64_t> first_ms_;
    std::uint64_t dropped_ = 0;
};

class EventForwarder {
public:
    EventForwarder(kalvera_core::monitor::EventBroadcast::Receiver receiver,
                   std::shared_ptr<commands::ChannelOutlet> outlet, bridge::ChannelId channel);
    // One pass: takes every waiting event, then sends a frame when one is
    // due. False when the forwarding has ended (broadcast closed, send failed).
    bool step(std::int64_t now_ms);

private:
    kalvera_core::monitor::EventBroadcast::Receiver receiver_;
    std::shared_ptr<commands::ChannelOutlet> outlet_;
    bridge::ChannelId channel_;
    FrameBatcher batcher_;
};

class SnapshotForwarder {
public:
    SnapshotForwarder(kalvera_core::snapshot_store::Receiver receiver,
                      kalvera_platform::sync::LatestValue<bool>::Subscriber visible,
                      std::shared_ptr<commands::ChannelOutlet> outlet, bridge::ChannelId channel);
    // One pass: sends the newest snapshot when it changed since the last
    // send, the window is visible and the 500 ms after the last send are
    // over. False when the forwarding has ended.
    bool step(std::int64_t now_ms);

private:
    kalvera_core::snapshot_store::Receiver receiver_;
    kalvera_platform::sync::LatestValue<bool>::Subscriber visible_;
    std::shared_ptr<commands::ChannelOutlet> outlet_;
    bridge::ChannelId channel_;
    std::optional<std::int64_t> resume_ms_;
};

// The telemetry channel of one viewer: frames are sent while the window is
// visible and dropped while it is hidden. The task ends when its viewer is
// removed or replaced, the broadcast closes or a send fails; it then tells
// the hub that the viewer is gone.
class TelemetryForwarder {
public:
    TelemetryForwarder(
        std::shared_ptr<traffic::TrafficHub> hub,
        kalvera_platform::sync::Broadcast<kalvera_platform::types::traffic::TelemetryFrame>::Receiver receiver,
        traffic::CancelSignal::Receiver cancel, kalvera_platform::sync::LatestValue<bool>::Subscriber visible,
        std::shared_ptr<commands::ChannelOutlet> outlet, bridge::ChannelId channel);
    // One pass over the waiting frames; false once the forwarding has ended.
    bool step();

private:
    bool end();

    std::shared_ptr<traffic::TrafficHub> hub_;
    kalvera_platform::sync::Broadcast<kalvera_platform::types::traffic::TelemetryFrame>::Receiver receiver_;
    traffic::CancelSignal::Receiver cancel_;
    kalvera_platform::sync::LatestValue<bool>::Subscriber visible_;
    std::shared_ptr<commands::ChannelOutlet> outlet_;
    bridge::ChannelId channel_;
    bool ended_ = false;
};

// The capture-status channel: every change of the status is sent once.
class CaptureStatusForwarder {
public:
    CaptureStatusForwarder(kalvera_platform::sync::LatestValue<traffic::CaptureStatus>::Subscriber status,
                           std::shared_ptr<commands::ChannelOutlet> outlet, bridge::ChannelId channel);
    // Sends the current status at once (marking it seen); false when the send failed.
    bool send_current();
    // Sends the newest status when it changed; false once the forwarding has ended.
    bool step();

private:
    kalvera_platform::sync::LatestValue<traffic::CaptureStatus>::Subscriber status_;
    std::shared_ptr<commands::ChannelOutlet> outlet_;
    bridge::ChannelId channel_;
};

}  // namespace kalvera::channels
