#pragma once

#include "kalvera_platform/logging/log.hpp"

namespace kalvera::startup {

// The start-up's log, shared by its files.
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera::main"};

}  // namespace kalvera::startup
