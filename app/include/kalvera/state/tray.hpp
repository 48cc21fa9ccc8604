#pragma once

// The process-wide parts of the menu-bar icon that the background work
// reads: the pause switch, and the recent-events menu the monitor reports to.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/events.hpp"

namespace kalvera::tray {

// Monitoring paused from the menu-bar icon; false at start, read without a lock.
inline std::atomic<bool> PAUSED{false};

// How many event lines the menu keeps.
inline constexpr std::size_t kRecentEvents = 5;

// Flips the pause switch; answers the new value.
bool toggle_pause();

// Takes one batch of device events and the number of devices now on the bus
// for the recent-events menu and the tool tip, then tells the icon (when one
// listens) to show them.
void observe_events(const std::vector<kalvera_platform::events::DeviceEvent>& events, std::size_t device_count);

// The device count of the last batch observed.
[[nodiscard]] std::size_t observed_device_count();

// One menu line: "<name>: <what happened>", in `lang`.
[[nodiscard]] std::string event_line(const kalvera_platform::events::DeviceEvent& event, kalvera_i18n::UiLanguage lang);

// The last at most five event lines, oldest first, in `lang`.
[[nodiscard]] std::vector<std::string> recent_events(kalvera_i18n::UiLanguage lang);

// Called with the device count after every observed batch, on the observing
// thread, outside the list's lock; empty: nobody listens. Answers the
// previous listener. Replacing the listener waits for a call in progress.
using BatchListener = std::function<void(std::size_t device_count)>;
BatchListener set_batch_listener(BatchListener listener);

}  // namespace kalvera::tray
