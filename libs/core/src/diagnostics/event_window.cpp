#include "kalvera_core/diagnostics/event_window.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::diagnostics::events {

namespace {

using kalvera_platform::sat_sub;
using kalvera_platform::events::DeviceEventKind;
using kalvera_platform::types::identity::PortKey;

// A plug transition's direction, or nothing for other kinds of events.
std::optional<bool> plug_direction(DeviceEventKind kind) {
    switch (kind) {
        case DeviceEventKind::DeviceConnected:
        case DeviceEventKind::DeviceReconnected:
        case DeviceEventKind::HubConnected:
            return true;
        case DeviceEventKind::DeviceDisconnected:
        case DeviceEventKind::HubDisconnected:
            return false;
        default:
            return std::nullopt;
    }
}

template <class V>
std::vector<V>& list_of(EventWindow::PerDevice<V>& map, const std::string& key) {
    auto found = map.find(key);
    if (found == map.end()) found = map.emplace(key, std::vector<V>{}).first;
    return found->second;
}

template <class V>
void keep_newest(std::vector<V>& list) {
    if (list.size() > EventWindow::kMaxPerDevice) {
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - EventWindow::kMaxPerDevice));
    }
}

void add_distinct(std::vector<const PortKey*>& seen, const PortKey& port) {
    for (const PortKey* p : seen) {
        if (*p == port) return;
    }
    seen.push_back(&port);
}

}  // namespace

void EventWindow::push(kalvera_platform::events::DeviceEvent event) {
    const std::int64_t at = event.timestamp_utc_ms;
    if (event.stable_id) {
        if (const auto connected = plug_direction(event.kind)) {
            auto& list = list_of(transitions_, *event.stable_id);
            list.push_back({at, *connected});
            keep_newest(list);
            oldest_transition_ms_ = std::min(oldest_transition_ms_, at);
        }
        if (event.kind == DeviceEventKind::DeviceReconnected) {
            if (const auto* detail = std::get_if<kalvera_platform::events::ReconnectDetail>(&event.detail)) {
                if (detail->old_port != detail->new_port) {
                    auto& list = list_of(port_moves_, *event.stable_id);
                    list.push_back({detail->old_port, detail->new_port, at});
                    keep_newest(list);
                }
            }
        }
    }
    oldest_event_ms_ = std::min(oldest_event_ms_, at);
    events_.push_back(std::move(event));
    prune(at);
}

void EventWindow::prune(std::int64_t now_ms) {
    const std::int64_t cutoff = sat_sub(now_ms, span_ms_);

    if (oldest_event_ms_ < cutoff) {
        std::erase_if(events_, [cutoff](const auto& e) { return e.timestamp_utc_ms < cutoff; });
        oldest_event_ms_ = std::numeric_limits<std::int64_t>::max();
        for (const auto& e : events_) oldest_event_ms_ = std::min(oldest_event_ms_, e.timestamp_utc_ms);
    }

    if (oldest_transition_ms_ < cutoff) {
        oldest_transition_ms_ = std::numeric_limits<std::int64_t>::max();
        for (auto it = transitions_.begin(); it != transitions_.end();) {
            std::erase_if(it->second, [cutoff](const Transition& t) { return t.at_ms < cutoff; });
            for (const Transition& t : it->second) oldest_transition_ms_ = std::min(oldest_transition_ms_, t.at_ms);
            it = it->second.empty() ? transitions_.erase(it) : std::next(it);
        }
    }

    const std::int64_t move_cutoff = sat_sub(now_ms, kPortMoveKeepMs);
    for (auto it = port_moves_.begin(); it != port_moves_.end();) {
        const bool stale = it->second.empty() || it->second.back().at_ms < move_cutoff;
        it = stale ? port_moves_.erase(it) : std::next(it);
    }
}

std::optional<PortHunt> EventWindow::port_hunt(std::string_view device_key, std::int64_t now_ms) const {
    const auto found = port_moves_.find(device_key);
    if (found == port_moves_.end() || found->second.empty()) return std::nullopt;
    const auto& moves = found->second;
    const PortMove& newest = moves.back();
    if (sat_sub(now_ms, newest.at_ms) > 1'799'999) return std::nullopt;

    std::size_t best = 0;
    std::vector<const PortKey*> seen;
    for (const PortMove& anchor : moves) {
        seen.clear();
        for (const PortMove& m : moves) {
            if (m.at_ms <= anchor.at_ms && sat_sub(anchor.at_ms, m.at_ms) <= 600'000) {
                add_distinct(seen, m.from);
                add_distinct(seen, m.to);
            }
        }
        best = std::max(best, seen.size());
    }
    if (best <= 2) return std::nullopt;
    return PortHunt{newest.to, static_cast<std::uint32_t>(best), newest.at_ms};
}

}  // namespace kalvera_core::diagnostics::events
