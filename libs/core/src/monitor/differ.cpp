/*
 * Compares two bus snapshots and produces the events that lead from one to the other. Both trees
 * are flattened into lists of occupied ports and indexed by instance id or port key; keys found on
 * one side only become departures or arrivals, and shared keys are checked for changes. EventMaker
 * builds and numbers the events. DifferState outlives the call: it carries the last event number
 * and the recent removals, by which a later diff recognizes a returning device. The lists and
 * indexes point into the snapshots, which must stay alive and unchanged during the diff.
 */
#include "kalvera_core/differ.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::differ {
namespace {

namespace ev = kalvera_platform::events;
namespace dev = kalvera_platform::types::device;
namespace idn = kalvera_platform::types::identity;
namespace topo = kalvera_platform::types::topology;

// One occupied port of one snapshot.
struct Observed {
    // Both pointers borrow from the snapshot; collect_hub sets them only for ports that hold a
    // device, so code using an Observed reads them without a null check.
    const idn::PortKey* port_key = nullptr;
    const dev::UsbDevice* device = nullptr;
    dev::ConnectionStatus status = dev::ConnectionStatus::NoDeviceConnected;
};

// The observation key: the device's instance id when it has one, otherwise the
// port key. The two kinds never compare equal.
struct ObservationKey {
    // Exactly one of the two pointers is set, and of() is where that rule is kept.
    const std::string* instance_id = nullptr;
    const idn::PortKey* port_key = nullptr;

    static ObservationKey of(const Observed& o) {
        if (o.device->instance_id) return {&*o.device->instance_id, nullptr};
        return {nullptr, o.port_key};
    }

    friend bool operator==(const ObservationKey& a, const ObservationKey& b) {
        // Once either side has an instance id, both need one with the same text. Past this block
        // both keys are port keys, so reading port_key is valid.
        if (a.instance_id != nullptr || b.instance_id != nullptr) {
            return a.instance_id != nullptr && b.instance_id != nullptr && *a.instance_id == *b.instance_id;
        }
        return *a.port_key == *b.port_key;
    }
};

struct ObservationKeyHash {
    std::size_t operator()(const ObservationKey& k) const noexcept {
        // Hashes the text and not the pointer, because equal ids from two snapshots lie at
        // different addresses and must share a hash.
        if (k.instance_id != nullptr) return std::hash<std::string_view>{}(*k.instance_id);
        // The constant moves port-key hashes away from those of instance ids. Equality already
        // separates the kinds, so it affects only how entries spread.
        return std::hash<idn::PortKey>{}(*k.port_key) ^ 0x9e3779b97f4a7c15ULL;
    }
};

// A map that keeps its keys in insertion order; a value inserted again under a
// key already present replaces the earlier value at the earlier position.
template <class Key, class Value, class Hash, class Eq = std::equal_to<Key>>
class OrderedIndex {
public:
    explicit OrderedIndex(std::size_t expected) {
        entries_.reserve(expected);
        position_.reserve(expected);
    }

    void insert(const Key& key, const Value& value) {
        // The position offered is the current size, which is where a new entry will land.
        // Inserting A, B, A gives A position 0 and B position 1; the third call finds A present
        // and overwrites the value at 0. Storing an index instead of a pointer keeps the map valid
        // when the vector grows.
        auto [it, fresh] = position_.try_emplace(key, entries_.size());
        if (fresh) {
            entries_.emplace_back(key, value);
        } else {
            entries_[it->second].second = value;
        }
    }

    // The pointer leads into the vector, so a later insert can invalidate it; the diff searches
    // only after an index is complete.
    [[nodiscard]] const Value* find(const Key& key) const {
        auto it = position_.find(key);
        return it == position_.end() ? nullptr : &entries_[it->second].second;
    }

    [[nodiscard]] const std::vector<std::pair<Key, Value>>& entries() const { return entries_; }

private:
    std::vector<std::pair<Key, Value>> entries_;
    std::unordered_map<Key, std::size_t, Hash, Eq> position_;
};

using ObservationIndex = OrderedIndex<ObservationKey, Observed, ObservationKeyHash>;

// Hash and equality both look at the key behind the pointer, so a port of the old snapshot matches
// the same port of the new one without a copy of its key.
struct PortKeyPtrHash {
    std::size_t operator()(const idn::PortKey* k) const noexcept { return std::hash<idn::PortKey>{}(*k); }
};
struct PortKeyPtrEq {
    bool operator()(const idn::PortKey* a, const idn::PortKey* b) const noexcept { return *a == *b; }
};
using PortStatusTable = OrderedIndex<const idn::PortKey*, dev::ConnectionStatus, PortKeyPtrHash, PortKeyPtrEq>;

// The occupied ports of `hub` and of the hubs below it, depth first: a hub
// device before the devices below it.
void collect_hub(const topo::UsbHub& hub, std::vector<Observed>& out) {
    for (const topo::UsbPort& port : hub.ports) {
        if (!port.device) continue;
        // Adding the hub before descending puts its event ahead of those for the devices below it
        // when a whole branch is added or removed.
        out.push_back(Observed{&port.port_key, port.device.get(), port.status});
        if (port.device->child_hub) collect_hub(*port.device->child_hub, out);
    }
}

std::vector<Observed> collect(const topo::BusSnapshot& snapshot) {
    std::vector<Observed> out;
    for (const topo::UsbController& controller : snapshot.controllers) collect_hub(controller.root_hub, out);
    return out;
}

ObservationIndex index(const std::vector<Observed>& observations) {
    ObservationIndex map(observations.size());
    // Should two observations in one snapshot share an instance id, the later one takes the place
    // of the earlier, and the diff sees a single device.
    for (const Observed& o : observations) map.insert(ObservationKey::of(o), o);
    return map;
}

// Every port of `hub` and of the hubs below it, empty ports included.
void collect_port_status(const topo::UsbHub& hub, PortStatusTable& table) {
    for (const topo::UsbPort& port : hub.ports) {
        table.insert(&port.port_key, port.status);
        if (port.device && port.device->child_hub) collect_port_status(*port.device->child_hub, table);
    }
}

PortStatusTable port_status_table(const topo::BusSnapshot& snapshot, std::size_t expected) {
    PortStatusTable table(expected);
    for (const topo::UsbController& controller : snapshot.controllers) {
        collect_port_status(controller.root_hub, table);
    }
    return table;
}

std::int64_t age_ms(std::int64_t scan_ms, std::int64_t removed_at_ms) {
    // Saturates instead of overflowing. A scan at 10000 and a removal at 7500 give 2500; a clock
    // that was set back gives a negative age, which counts as within the reconnect window.
    return kalvera_platform::sat_sub(scan_ms, removed_at_ms);
}

bool plain_plug_change(dev::ConnectionStatus a, dev::ConnectionStatus b) {
    using S = dev::ConnectionStatus;
    // Only these two transitions, one the reverse of the other, count as plain; a change that
    // involves another status still gets a port event.
    return (a == S::NoDeviceConnected && b == S::DeviceConnected) ||
           (a == S::DeviceConnected && b == S::NoDeviceConnected);
}

// Makes the events of one diff, numbering them as they are made.
class EventMaker {
public:
    EventMaker(std::int64_t scan_ms, DifferState& state, DisplayNameFn display_name)
        : scan_ms_(scan_ms), state_(state), display_name_(display_name) {}

    void add(ev::DeviceEvent event) {
        // The counter is raised before use, so the state holds the last number given out: 41
        // becomes 42 and the event gets 42. Ids thus continue across diffs that share the state.
        event.id = ++state_.next_event_id;
        event.timestamp_utc_ms = scan_ms_;
        events_.push_back(std::move(event));
    }

    // The fields common to every device event.
    void base_event(ev::DeviceEventKind kind, const Observed& o, ev::EventDetail detail) {
        ev::DeviceEvent event;
        event.kind = kind;
        event.display_name = display_name_(*o.device);
        event.stable_id = o.device->stable_id;
        event.instance_id = o.device->instance_id;
        event.port_key = *o.port_key;
        event.detail = std::move(detail);
        add(std::move(event));
    }

    // No port key, stable id or instance id is set, since the event concerns a controller and not
    // a device on a port.
    void controller_event(const topo::UsbController& controller, bool arrived) {
        ev::DeviceEvent event;
        event.kind = ev::DeviceEventKind::ControllerChanged;
        event.display_name = controller.name;
        event.detail = ev::ControllerChangeDetail{arrived};
        add(std::move(event));
    }

    void departure(const Observed& o) {
        // The time and port are kept for a later arrival_event. A repeated removal of the same
        // stable id replaces the earlier one, so the gap is measured from the latest.
        state_.removals.insert_or_assign(o.device->stable_id, Removal{*o.port_key, scan_ms_});
        base_event(o.device->is_hub ? ev::DeviceEventKind::HubDisconnected : ev::DeviceEventKind::DeviceDisconnected, o,
                   ev::DisconnectDetail{});
    }

    void arrival_event(const Observed& o) {
        const dev::UsbDevice& d = *o.device;
        // Only an id built from a serial can show that the same device came back; one bound to a
        // port would also match another device of the same model on that port.
        if (d.identity_confidence == idn::IdentityConfidence::Serial && !state_.removals.empty()) {
            if (auto it = state_.removals.find(d.stable_id); it != state_.removals.end()) {
                // Moved out before the erase, which destroys the entry. Erasing it lets a removal
                // explain at most one arrival.
                const Removal removal = std::move(it->second);
                state_.removals.erase(it);
                const std::int64_t gap = age_ms(scan_ms_, removal.removed_at_ms);
                // A gap equal to the window still counts as a reconnect; a longer one falls
                // through to an ordinary arrival.
                if (gap <= kReconnectWindowMs) {
                    const bool same_port = removal.port == *o.port_key;
                    base_event(ev::DeviceEventKind::DeviceReconnected, o,
                               ev::ReconnectDetail{same_port, gap, removal.port, *o.port_key});
                    return;
                }
            }
        }
        base_event(d.is_hub ? ev::DeviceEventKind::HubConnected : ev::DeviceEventKind::DeviceConnected, o,
                   ev::ConnectDetail{d.category, d.speed});
    }

    // The same device under the same key in both snapshots.
    void changes(const Observed& before, const Observed& after) {
        // Only devices matched by instance id can get here with two different ports. The move
        // happened between two scans without a recorded removal, so the gap is given as 0.
        if (*before.port_key != *after.port_key) {
            base_event(ev::DeviceEventKind::DeviceReconnected, after,
                       ev::ReconnectDetail{false, 0, *before.port_key, *after.port_key});
        }
        // A missing code is treated as 0, so a change between the two is not an event. Going from
        // 10 to 0 reports 10 as resolved, while 0 to 10 or 10 to 12 reports the new code as a
        // problem.
        const std::uint32_t old_code = before.device->problem_code.value_or(0);
        const std::uint32_t new_code = after.device->problem_code.value_or(0);
        if (old_code != new_code) {
            if (new_code == 0) {
                base_event(ev::DeviceEventKind::DeviceProblemResolved, after, ev::ProblemResolvedDetail{old_code});
            } else {
                base_event(ev::DeviceEventKind::DeviceProblem, after,
                           ev::ProblemDetail{new_code, std::nullopt, after.status});
            }
        }
        // The three checks are independent, so one device can produce a reconnect, a problem and a
        // speed event in the same diff.
        if (before.device->speed != after.device->speed) {
            base_event(ev::DeviceEventKind::SpeedChanged, after,
                       ev::SpeedChangeDetail{before.device->speed, after.device->speed});
        }
    }

    void port_status_event(const idn::PortKey& key, dev::ConnectionStatus before, dev::ConnectionStatus after) {
        ev::DeviceEvent event;
        event.kind = ev::DeviceEventKind::PortStatusChanged;
        event.display_name = ev::port_display_name(key);
        event.port_key = key;
        event.detail = ev::PortStatusDetail{before, after};
        add(std::move(event));
    }

    // Callable only on an rvalue, which makes it visible at the call that the maker gives up its
    // events.
    std::vector<ev::DeviceEvent> take() && { return std::move(events_); }

private:
    std::int64_t scan_ms_;
    DifferState& state_;
    DisplayNameFn display_name_;
    std::vector<ev::DeviceEvent> events_;
};

}  // namespace

// Changes state as well as returning events, so comparing the same pair twice can give different
// ids and, through the remembered removals, different kinds of events.
std::vector<ev::DeviceEvent> diff_snapshots(const topo::BusSnapshot& previous, const topo::BusSnapshot& next,
                                            std::int64_t scan_ms, DifferState& state, DisplayNameFn display_name) {
    // 1. Forget removals too old for a reconnect.
    std::erase_if(state.removals,
                  [&](const auto& entry) { return age_ms(scan_ms, entry.second.removed_at_ms) > kReconnectWindowMs; });

    EventMaker maker(scan_ms, state, display_name);

    // 2. Observations of both snapshots.
    const std::vector<Observed> before_list = collect(previous);
    const std::vector<Observed> after_list = collect(next);

    // 3. Controllers, matched by id: arrivals, then departures.
    {
        // The views borrow the ids from the snapshots, so no strings are copied.
        std::unordered_set<std::string_view> before_ids;
        std::unordered_set<std::string_view> after_ids;
        for (const auto& c : previous.controllers) before_ids.insert(c.controller_id);
        for (const auto& c : next.controllers) after_ids.insert(c.controller_id);
        for (const auto& c : next.controllers) {
            if (!before_ids.contains(c.controller_id)) maker.controller_event(c, true);
        }
        for (const auto& c : previous.controllers) {
            if (!after_ids.contains(c.controller_id)) maker.controller_event(c, false);
        }
    }

    // 4. Index both lists.
    const ObservationIndex before = index(before_list);
    const ObservationIndex after = index(after_list);

    // 5. Departures.
    for (const auto& [key, o] : before.entries()) {
        // All vanished keys are handled before the first arrival, so a device whose instance id
        // changed between two scans is already among the removals. With a serial-based id it is
        // then reported as reconnected with gap 0 and not as a new device.
        if (after.find(key) == nullptr) maker.departure(o);
    }

    // 6. and 7. Arrivals and changes.
    for (const auto& [key, o] : after.entries()) {
        const Observed* earlier = before.find(key);
        if (earlier == nullptr) {
            maker.arrival_event(o);
        } else if (earlier->device->stable_id == o.device->stable_id) {
            maker.changes(*earlier, o);
        } else {
            // The key is the same but the stable id differs, so another device has taken its
            // place. The old one leaves first, which keeps the two events in a sensible order.
            maker.departure(*earlier);
            maker.arrival_event(o);
        }
    }

    // 8. Port status changes of ports present in both snapshots; a device
    // plugged in or out is covered by its own event.
    const PortStatusTable before_ports = port_status_table(previous, before_list.size() * 2);
    const PortStatusTable after_ports = port_status_table(next, after_list.size() * 2);
    for (const auto& [key, status] : after_ports.entries()) {
        const dev::ConnectionStatus* old_status = before_ports.find(key);
        // The null test comes first because the later conditions read through the pointer. Ports
        // that exist only in the new snapshot, such as those of a hub just plugged in, end here,
        // and ports that vanished are not visited at all.
        if (old_status == nullptr || *old_status == status || plain_plug_change(*old_status, status)) continue;
        maker.port_status_event(*key, *old_status, status);
    }

    // 9. The events were made in id order.
    return std::move(maker).take();
}

}  // namespace kalvera_core::differ
