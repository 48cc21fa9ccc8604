/*
 * Moves events, snapshots, telemetry frames and the capture status from their sources to the
 * outlet's channels as compact JSON. Each forwarder owns its receiving end and does its work in a
 * step that takes what is there and returns, with false meaning that it has ended. Events pass
 * through a batcher that joins them into frames, while the other kinds are sent one by one.
 * Snapshots and telemetry also look at the window's visibility: a hidden window leaves a snapshot
 * waiting but loses the telemetry frames.
 */
#include "commands/push.hpp"

#include <limits>
#include <utility>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/span.hpp"

namespace kalvera::channels {

constexpr kalvera_platform::logging::Logger kLog{"kalvera::channels"};

namespace {

// Subtracts without overflow by stopping at the ends of the range. With now at the maximum and
// since at -1, the limit is the maximum less 1; now lies above it, so the maximum is returned. A
// clock that went back gives a negative age.
std::int64_t age(std::int64_t now_ms, std::int64_t since_ms) {
    if (since_ms < 0 && now_ms > std::numeric_limits<std::int64_t>::max() + since_ms) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (since_ms > 0 && now_ms < std::numeric_limits<std::int64_t>::min() + since_ms) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return now_ms - since_ms;
}

}  // namespace

void FrameBatcher::push(kalvera_platform::events::DeviceEvent event, std::int64_t now_ms) {
    // Only the first pending item sets the time, so a steady flow of events cannot put the frame
    // off again and again.
    if (!first_ms_) first_ms_ = now_ms;
    events_.push_back(std::move(event));
}

void FrameBatcher::lagged(std::uint64_t missed, std::int64_t now_ms) {
    if (!first_ms_) first_ms_ = now_ms;
    // The count stops at its maximum instead of wrapping round to a small number.
    dropped_ = missed > std::numeric_limits<std::uint64_t>::max() - dropped_ ? std::numeric_limits<std::uint64_t>::max()
                                                                             : dropped_ + missed;
}

bool FrameBatcher::should_flush(std::int64_t now_ms) const {
    // A loss alone is enough for a frame, so the receiver learns of it even when no event follows.
    if (events_.empty() && dropped_ == 0) return false;
    if (events_.size() >= kFrameEvents) return true;
    // With the first item at 1000, a call at 1099 waits and one at 1100 sends.
    return first_ms_ && age(now_ms, *first_ms_) >= kFrameAgeMs;
}

EventFrame FrameBatcher::take(std::int64_t now_ms) {
    EventFrame frame{now_ms, std::move(events_), dropped_};
    // A moved-from vector has no promised content, so it is emptied explicitly before the next
    // batch.
    events_ = {};
    first_ms_.reset();
    dropped_ = 0;
    return frame;
}

EventForwarder::EventForwarder(kalvera_core::monitor::EventBroadcast::Receiver receiver,
                               std::shared_ptr<commands::ChannelOutlet> outlet, bridge::ChannelId channel)
    : receiver_(std::move(receiver)), outlet_(std::move(outlet)), channel_(channel) {}

bool EventForwarder::step(std::int64_t now_ms) {
    for (;;) {
        auto got = receiver_.try_recv();
        // The loss is noted before the event that came with it, so both can leave in the same
        // frame.
        if (got.missed > 0) batcher_.lagged(got.missed, now_ms);
        if (got.value) {
            batcher_.push(std::move(*got.value), now_ms);
            // A full (or old) batch goes out at once; the next event starts a new one.
            if (batcher_.should_flush(now_ms)) {
                if (!outlet_->send(channel_, kalvera_platform::json::to_compact(batcher_.take(now_ms)))) break;
            }
            continue;
        }
        if (got.closed) break;
        if (batcher_.should_flush(now_ms) &&
            !outlet_->send(channel_, kalvera_platform::json::to_compact(batcher_.take(now_ms)))) {
            break;
        }
        return true;
    }
    kLog.debug("Ereignis-Channel beendet", {{"channel", channel_}});
    return false;
}

SnapshotForwarder::SnapshotForwarder(kalvera_core::snapshot_store::Receiver receiver,
                                     kalvera_platform::sync::LatestValue<bool>::Subscriber visible,
                                     std::shared_ptr<commands::ChannelOutlet> outlet, bridge::ChannelId channel)
    : receiver_(std::move(receiver)), visible_(std::move(visible)), outlet_(std::move(outlet)), channel_(channel) {}

bool SnapshotForwarder::step(std::int64_t now_ms) {
    // Returns before the receiver is touched, so a change during the pause stays unseen and is
    // found later. After a send at 1000, the pass at 1499 stops here and the one at 1500 goes on.
    if (resume_ms_ && age(now_ms, *resume_ms_) < 0) return true;
    bool ended = false;
    if (receiver_.has_changed()) {
        // While hidden the change is not marked as seen; the first pass after the window shows
        // again sends the newest snapshot.
        if (!visible_.get()) {
            ended = visible_.is_closed();
        } else {
            const auto snapshot = receiver_.borrow_and_update();
            if (snapshot && outlet_->send(channel_, kalvera_platform::json::to_compact(*snapshot))) {
                resume_ms_ = now_ms + kSnapshotPauseMs;
                return true;
            }
            ended = true;
        }
    } else {
        ended = receiver_.is_closed();
    }
    if (!ended) return true;
    kLog.debug("Snapshot-Channel beendet", {{"channel", channel_}});
    return false;
}

TelemetryForwarder::TelemetryForwarder(
    std::shared_ptr<traffic::TrafficHub> hub,
    kalvera_platform::sync::Broadcast<kalvera_platform::types::traffic::TelemetryFrame>::Receiver receiver,
    traffic::CancelSignal::Receiver cancel, kalvera_platform::sync::LatestValue<bool>::Subscriber visible,
    std::shared_ptr<commands::ChannelOutlet> outlet, bridge::ChannelId channel)
    : hub_(std::move(hub)),
      receiver_(std::move(receiver)),
      cancel_(std::move(cancel)),
      visible_(std::move(visible)),
      outlet_(std::move(outlet)),
      channel_(channel) {}

bool TelemetryForwarder::step() {
    // Keeps a further call from telling the hub a second time that the viewer is gone.
    if (ended_) return false;
    for (;;) {
        // Asked before each frame, not once per pass, so a cancelled viewer gets nothing more from
        // a long queue.
        if (cancel_.fired()) return end();
        auto got = receiver_.try_recv();
        if (got.missed > 0) {
            kLog.debug("Telemetrie-Rahmen verworfen", {{"skipped", got.missed}});
        }
        if (got.value) {
            if (!visible_.get()) continue;  // hidden: dropped, not queued
            bool sent = false;
            {
                // The span covers encoding and sending; the block closes it before end() runs.
                const kalvera_platform::logging::Span span("ipc.frame_encode");
                sent = outlet_->send(channel_, kalvera_platform::json::to_compact(*got.value));
            }
            if (!sent) return end();
            continue;
        }
        if (got.closed) return end();
        return true;
    }
}

bool TelemetryForwarder::end() {
    ended_ = true;
    hub_->viewer_gone(channel_, cancel_);
    kLog.debug("Telemetrie-Channel beendet", {{"channel_id", channel_}});
    return false;
}

CaptureStatusForwarder::CaptureStatusForwarder(
    kalvera_platform::sync::LatestValue<traffic::CaptureStatus>::Subscriber status,
    std::shared_ptr<commands::ChannelOutlet> outlet, bridge::ChannelId channel)
    : status_(std::move(status)), outlet_(std::move(outlet)), channel_(channel) {}

bool CaptureStatusForwarder::send_current() {
    // Marking the status as seen keeps the next step from sending the same one again.
    return outlet_->send(channel_, kalvera_platform::json::to_compact(status_.borrow_and_update()));
}

bool CaptureStatusForwarder::step() {
    bool ended = false;
    // A change is looked for before the closing, so a last status that is still reported as
    // changed goes out first.
    if (status_.has_changed()) {
        ended = !send_current();
    } else {
        ended = status_.is_closed();
    }
    if (!ended) return true;
    kLog.debug("Kanal des Erfassungsstands beendet");
    return false;
}

}  // namespace kalvera::channels
