#pragma once

// Speed comparisons shared by the speed and companion rules.

#include "kalvera_platform/types/device.hpp"

namespace kalvera_core::diagnostics::rules::detail {

using kalvera_platform::types::device::Speed;

// Capable of SuperSpeed, running at USB 2.0 speed or below (unknown included).
[[nodiscard]] constexpr bool below_capable_superspeed(Speed speed, Speed capable) noexcept {
    return capable >= Speed::SuperSpeedGen1 && speed <= Speed::HighSpeed;
}

}  // namespace kalvera_core::diagnostics::rules::detail
