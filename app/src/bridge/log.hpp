#pragma once

#include "kalvera_platform/logging/log.hpp"

namespace kalvera::bridge {

// The loopback bridge's log, under the program's default target.
inline constexpr kalvera_platform::logging::Logger kLog{kalvera_platform::logging::kDefaultTarget};

}  // namespace kalvera::bridge
