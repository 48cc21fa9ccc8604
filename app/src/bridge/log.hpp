#pragma once

#include "kalvera_platform/logging/log.hpp"

namespace kalvera::bridge {

// The loopback bridge's log.
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera::bridge"};

}  // namespace kalvera::bridge
