#pragma once

#include "kalvera_platform/logging/log.hpp"

namespace kalvera::state {

// The application state's log, shared by its files.
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera::state"};

}  // namespace kalvera::state

namespace kalvera::traffic {

// The traffic poll's and hub's log.
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera::traffic"};

}  // namespace kalvera::traffic
