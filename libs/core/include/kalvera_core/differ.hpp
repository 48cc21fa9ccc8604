#pragma once

// Turns the differences between the snapshot before a rescan and the one the
// rescan produced into device events: controllers that came or went, devices
// and hubs connected, disconnected or reconnected, problem codes, speed and
// port status changes. Between calls it remembers recent removals, so that a
// device with a serial-based identity that returns within 10 000 ms is reported
// as reconnected, and it numbers every event it makes.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kalvera_core/naming.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::differ {

// How long an unplugged device is remembered for a reconnect.
inline constexpr std::int64_t kReconnectWindowMs = 10'000;

// One remembered unplug: where the device was last seen and the time of the
// scan that found it gone.
struct Removal {
    kalvera_platform::types::identity::PortKey port;
    std::int64_t removed_at_ms = 0;

    friend bool operator==(const Removal&, const Removal&) = default;
};

// The differ's memory between calls; owned by the device monitor.
struct DifferState {
    std::unordered_map<kalvera_platform::types::identity::StableDeviceId, Removal> removals;
    // The id of the last event made; the first event gets 1. Never restarts.
    std::uint64_t next_event_id = 0;
};

// The display name of a device in its events (naming::display_name unless a
// caller chooses another).
using DisplayNameFn = std::string (*)(const kalvera_platform::types::device::UsbDevice&);

// The events between `previous` and `next`, found by the scan at `scan_ms`,
// ordered by ascending id. Within one diff the events come in a fixed order:
// controller arrivals, controller departures, device departures, arrivals and
// changes, port status changes; devices and ports in the order of the walk
// (controller by controller, port by port, a hub device before the devices
// below it). Never fails.
[[nodiscard]] std::vector<kalvera_platform::events::DeviceEvent> diff_snapshots(
    const kalvera_platform::types::topology::BusSnapshot& previous,
    const kalvera_platform::types::topology::BusSnapshot& next, std::int64_t scan_ms, DifferState& state,
    DisplayNameFn display_name = naming::display_name);

}  // namespace kalvera_core::differ
