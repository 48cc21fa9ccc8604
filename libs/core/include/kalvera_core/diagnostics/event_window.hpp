#pragma once

// The diagnostics layer's short memory of this session's bus events: the recent
// events, and per device its recent plug transitions and port changes. Rules
// that judge behaviour over time (flapping, port power saving, port hunting)
// read it.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_platform/events.hpp"
#include "kalvera_platform/types/identity.hpp"

namespace kalvera_core::diagnostics::events {

// One plug transition of a device.
struct Transition {
    std::int64_t at_ms = 0;
    bool connected = false;

    friend bool operator==(const Transition&, const Transition&) = default;
};

// A device seen again at another port.
struct PortMove {
    kalvera_platform::types::identity::PortKey from;
    kalvera_platform::types::identity::PortKey to;
    std::int64_t at_ms = 0;

    friend bool operator==(const PortMove&, const PortMove&) = default;
};

// What port_hunt found: the newest move's target port, the number of distinct
// ports used within ten minutes, and the newest move's time.
struct PortHunt {
    kalvera_platform::types::identity::PortKey port;
    std::uint32_t distinct_ports = 0;
    std::int64_t at_ms = 0;

    friend bool operator==(const PortHunt&, const PortHunt&) = default;
};

class EventWindow {
public:
    static constexpr std::int64_t kDefaultSpanMs = 900'000;
    // Transitions and port moves kept per device.
    static constexpr std::size_t kMaxPerDevice = 20;
    // Events kept at most, the newest pushed: under heavy churn fifteen
    // minutes are close to a million events, hundreds of megabytes, while the
    // rules read only the transitions and port moves (bounded per device) and
    // whether any event is held.
    static constexpr std::size_t kMaxEvents = 10'000;
    // A device's port moves go once its newest move is older than this.
    static constexpr std::int64_t kPortMoveKeepMs = 2'400'000;

    template <class V>
    using PerDevice = std::map<std::string, std::vector<V>, std::less<>>;

    // An empty window that keeps events for 15 minutes.
    EventWindow() = default;

    // Records the event (transition, port move, the event itself) and prunes
    // at the event's own time stamp.
    void push(kalvera_platform::events::DeviceEvent event);

    // Drops events and transitions older than the span before `now_ms`, and
    // the port moves of devices whose newest move is older than 40 minutes.
    void prune(std::int64_t now_ms);

    // The device's newest move target, when it used more than two distinct
    // ports within ten minutes and its newest move is under 30 minutes old.
    [[nodiscard]] std::optional<PortHunt> port_hunt(std::string_view device_key, std::int64_t now_ms) const;

    // The events kept (at most kMaxEvents), oldest pushed first.
    [[nodiscard]] const std::deque<kalvera_platform::events::DeviceEvent>& events() const noexcept { return events_; }
    // Per device key (stable id text), its transitions oldest first.
    [[nodiscard]] const PerDevice<Transition>& transitions() const noexcept { return transitions_; }
    // Per device key, its port moves oldest first.
    [[nodiscard]] const PerDevice<PortMove>& port_moves() const noexcept { return port_moves_; }
    [[nodiscard]] std::int64_t span_ms() const noexcept { return span_ms_; }

private:
    void drop_old_events(std::int64_t cutoff);
    void drop_old_transitions(std::int64_t cutoff);

    // Under churn the window holds many thousands of events: what a push or a
    // prune costs must not grow with them. Events arrive in time order almost
    // always, so the old ones leave from the front; the few pushed late (an
    // older time stamp than one before them) are remembered by their oldest
    // time, and only when that one ages out is the whole window walked.
    std::deque<kalvera_platform::events::DeviceEvent> events_;
    std::int64_t span_ms_ = kDefaultSpanMs;
    PerDevice<Transition> transitions_;
    PerDevice<PortMove> port_moves_;
    // The newest time stamp pushed in order, and the oldest among the events
    // pushed late (none: the largest value).
    std::int64_t newest_event_ms_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t oldest_late_event_ms_ = std::numeric_limits<std::int64_t>::max();
    // Every transition kept (and some already dropped by the limit per
    // device) as its time and device key, oldest first: a prune visits only
    // the devices whose transitions it drops.
    std::deque<std::pair<std::int64_t, std::string>> transition_times_;
    // The transitions the per-device lists hold: when the entries above
    // outnumber them by far (most dropped by the limit per device), they are
    // made again from the lists, so that their memory follows the devices,
    // not the rate of events.
    std::size_t transitions_kept_ = 0;
    void compact_transition_times();
    // At most the oldest newest port move of any device, so that a prune with
    // no stale port moves looks at none.
    std::int64_t oldest_newest_move_ms_ = std::numeric_limits<std::int64_t>::max();
};

}  // namespace kalvera_core::diagnostics::events
