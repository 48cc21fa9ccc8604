#pragma once

// The process-wide parts of the menu-bar icon that the background work
// reads: the pause switch, and the recent-events menu the monitor reports to.

#include <atomic>
#include <cstddef>
#include <vector>

#include "kalvera_platform/events.hpp"

namespace kalvera::tray {

// Monitoring paused from the menu-bar icon; false at start, read without a lock.
inline std::atomic<bool> PAUSED{false};

// Flips the pause switch; answers the new value.
bool toggle_pause();

// Takes one batch of device events and the number of devices now on the bus
// for the recent-events menu and the tool tip.
void observe_events(const std::vector<kalvera_platform::events::DeviceEvent>& events, std::size_t device_count);

// The device count of the last batch observed.
[[nodiscard]] std::size_t observed_device_count();

}  // namespace kalvera::tray
