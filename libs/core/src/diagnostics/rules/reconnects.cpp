/*
 * Counts quick reconnects in a device's transitions and looks up the port of a device, for the
 * rules that work on session events.
 */
#include "reconnects.hpp"

#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::diagnostics::rules::detail {

std::uint32_t reconnect_count(std::span<const events::Transition> transitions, std::int64_t cutoff_ms) {
    std::uint32_t count = 0;
    // Together with the empty previous_at this keeps the first transition in the window from
    // counting, since its disconnect may lie before the cutoff.
    bool previous_connected = true;
    std::optional<std::int64_t> previous_at;
    for (const auto& t : transitions) {
        if (t.at_ms < cutoff_ms) continue;
        // A disconnect at 1'000 followed by a connect at 11'000 counts, one at 11'001 does not. A
        // second connect in a row does not count either.
        if (t.connected && !previous_connected && previous_at &&
            kalvera_platform::sat_sub(t.at_ms, *previous_at) < 10'001) {
            count = kalvera_platform::sat_add(count, std::uint32_t{1});
        }
        previous_connected = t.connected;
        previous_at = t.at_ms;
    }
    return count;
}

const kalvera_platform::types::topology::UsbPort* port_of(
    const kalvera_platform::types::topology::BusSnapshot& snapshot, std::string_view device_key) {
    return snapshot.find_device_port(device_key);
}

}  // namespace kalvera_core::diagnostics::rules::detail
