#pragma once

// What the monitor's thread reports for the commands to read: the device
// events of this run and the latest failed scan, each behind its own lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "kalvera_platform/events.hpp"
#include "kalvera_platform/sync/guarded.hpp"

namespace kalvera::state {

template <class T>
using Guarded = kalvera_platform::sync::Guarded<T>;
using kalvera_platform::sync::lock_or_recover;

// The device events of this run, for views without a database to ask.
struct SessionEvents {
    static constexpr std::size_t kCapacity = 1000;
    std::deque<kalvera_platform::events::DeviceEvent> events;
    std::uint64_t total = 0;

    void push(kalvera_platform::events::DeviceEvent event);
};

// The latest failed scan: its time and error text.
using ScanFailure = std::optional<std::pair<std::int64_t, std::string>>;

}  // namespace kalvera::state
