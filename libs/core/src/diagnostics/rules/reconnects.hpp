#pragma once

// Reconnect counting and device lookup shared by the event-window rules.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kalvera_core/diagnostics/event_window.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::diagnostics::rules::detail {

// The connects that follow a disconnect within 10 000 ms, among the
// transitions at or after `cutoff_ms` (the first of those never counts).
[[nodiscard]] std::uint32_t reconnect_count(std::span<const events::Transition> transitions, std::int64_t cutoff_ms);

// The port of the first device in the snapshot with this stable id, or nullptr.
[[nodiscard]] const kalvera_platform::types::topology::UsbPort* port_of(
    const kalvera_platform::types::topology::BusSnapshot& snapshot, std::string_view device_key);

}  // namespace kalvera_core::diagnostics::rules::detail
