/*
 * Keeps the newest events up to kCapacity, while the total counts pushes and stops at its maximum.
 */
#include "kalvera/state/monitor_reports.hpp"

#include <limits>

namespace kalvera::state {

void SessionEvents::push(kalvera_platform::events::DeviceEvent event) {
    if (total != std::numeric_limits<std::uint64_t>::max()) ++total;
    events.push_back(std::move(event));
    while (events.size() > kCapacity) events.pop_front();
}

}  // namespace kalvera::state
