/*
 * Keeps a sliding record of device events, plug transitions and port moves, and judges from the
 * moves whether a device has been hopping between ports. push() feeds the lists, then prunes them
 * with the event's own timestamp as the current time. transitions_ holds the data per device;
 * transition_times_ is a time-ordered index over it, which may hold leftovers but must not lack an
 * entry for a kept transition. Two running minimums, one for late events and one for moves, let
 * prune() skip full scans when nothing can have expired.
 */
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

// Trims the list to the newest kMaxPerDevice entries; answers how many went.
template <class V>
std::size_t keep_newest(std::vector<V>& list) {
    if (list.size() <= EventWindow::kMaxPerDevice) return 0;
    const std::size_t extra = list.size() - EventWindow::kMaxPerDevice;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(extra));
    return extra;
}

// Compares values but stores addresses, so equal ports from different moves count once and the
// ports must outlive the list.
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
            // The push added one and the trim took some away, so the counter stays the sum of all
            // list sizes. Index entries of trimmed transitions stay behind until pruning or
            // compaction removes them.
            transitions_kept_ = transitions_kept_ + 1 - keep_newest(list);
            // Kept in time order: a late one goes where its time belongs.
            if (transition_times_.empty() || transition_times_.back().first <= at) {
                transition_times_.emplace_back(at, *event.stable_id);
            } else {
                // upper_bound places the entry after those with an equal time. Pruning pops from
                // the front and would stop too early if the index were out of order.
                const auto place =
                    std::upper_bound(transition_times_.begin(), transition_times_.end(), at,
                                     [](std::int64_t time, const auto& entry) { return time < entry.first; });
                transition_times_.emplace(place, at, *event.stable_id);
            }
            // With 100 kept transitions the rebuild starts at 1225 index entries; the constant
            // spares small windows from frequent rebuilds.
            if (transition_times_.size() > 2 * transitions_kept_ + 1024) compact_transition_times();
        }
        if (event.kind == DeviceEventKind::DeviceReconnected) {
            if (const auto* detail = std::get_if<kalvera_platform::events::ReconnectDetail>(&event.detail)) {
                if (detail->old_port != detail->new_port) {
                    auto& list = list_of(port_moves_, *event.stable_id);
                    list.push_back({detail->old_port, detail->new_port, at});
                    keep_newest(list);
                    // A lower bound on the newest move time of any device. A later move by the
                    // same device can leave it too low, which costs prune() an extra scan but
                    // loses nothing.
                    oldest_newest_move_ms_ = std::min(oldest_newest_move_ms_, at);
                }
            }
        }
    }
    if (at < newest_event_ms_) {
        oldest_late_event_ms_ = std::min(oldest_late_event_ms_, at);
    } else {
        newest_event_ms_ = at;
    }
    events_.push_back(std::move(event));
    if (events_.size() > kMaxEvents) events_.pop_front();
    prune(at);
}

// Rebuilds the index with one entry per kept transition. The lists are visited device by device,
// so the sort is what restores time order.
void EventWindow::compact_transition_times() {
    std::vector<std::pair<std::int64_t, std::string>> kept;
    kept.reserve(transitions_kept_);
    for (const auto& [key, list] : transitions_) {
        for (const Transition& t : list) kept.emplace_back(t.at_ms, key);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    transition_times_.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    transition_times_.shrink_to_fit();
}

void EventWindow::drop_old_events(std::int64_t cutoff) {
    // An event pushed in order is no older than any before it, so the old
    // ones among those stand at the front.
    while (!events_.empty() && events_.front().timestamp_utc_ms < cutoff) events_.pop_front();
    // No late event is older than the cutoff, so the loop above has already removed everything
    // that expired.
    if (oldest_late_event_ms_ >= cutoff) return;
    std::erase_if(events_, [cutoff](const auto& e) { return e.timestamp_utc_ms < cutoff; });
    // Which of the rest are still late, against the events kept before them.
    oldest_late_event_ms_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const auto& e : events_) {
        if (e.timestamp_utc_ms < newest) {
            oldest_late_event_ms_ = std::min(oldest_late_event_ms_, e.timestamp_utc_ms);
        } else {
            newest = e.timestamp_utc_ms;
        }
    }
}

void EventWindow::drop_old_transitions(std::int64_t cutoff) {
    while (!transition_times_.empty() && transition_times_.front().first < cutoff) {
        // Looked up before pop_front() destroys the key string. A miss is normal, as an earlier
        // entry may have emptied and erased this device's list.
        const auto found = transitions_.find(transition_times_.front().second);
        transition_times_.pop_front();
        if (found == transitions_.end()) continue;
        transitions_kept_ -= std::erase_if(found->second, [cutoff](const Transition& t) { return t.at_ms < cutoff; });
        if (found->second.empty()) transitions_.erase(found);
    }
}

void EventWindow::prune(std::int64_t now_ms) {
    const std::int64_t cutoff = sat_sub(now_ms, span_ms_);
    drop_old_events(cutoff);
    drop_old_transitions(cutoff);

    const std::int64_t move_cutoff = sat_sub(now_ms, kPortMoveKeepMs);
    if (oldest_newest_move_ms_ >= move_cutoff) return;
    oldest_newest_move_ms_ = std::numeric_limits<std::int64_t>::max();
    // A device's moves stay or go together, judged by the last one pushed. The same pass
    // recomputes the exact bound.
    for (auto it = port_moves_.begin(); it != port_moves_.end();) {
        const bool stale = it->second.empty() || it->second.back().at_ms < move_cutoff;
        if (!stale) oldest_newest_move_ms_ = std::min(oldest_newest_move_ms_, it->second.back().at_ms);
        it = stale ? port_moves_.erase(it) : std::next(it);
    }
}

std::optional<PortHunt> EventWindow::port_hunt(std::string_view device_key, std::int64_t now_ms) const {
    const auto found = port_moves_.find(device_key);
    if (found == port_moves_.end() || found->second.empty()) return std::nullopt;
    const auto& moves = found->second;
    const PortMove& newest = moves.back();
    // A newest move that is exactly 1,800,000 ms old, half an hour, is already too old.
    if (sat_sub(now_ms, newest.at_ms) > 1'799'999) return std::nullopt;

    std::size_t best = 0;
    std::vector<const PortKey*> seen;
    // Each move in turn ends a ten-minute window, and the fullest window counts. With A to B at 0
    // and B to C at 300,000 ms, the second window holds three ports, which is a hunt. With the
    // second move at 600,001 ms each window holds two, and the answer is nothing.
    for (const PortMove& anchor : moves) {
        seen.clear();
        for (const PortMove& m : moves) {
            // The first test keeps out later moves, whose negative distance would pass the second.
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
