#pragma once

#include "kalvera_platform/logging/log.hpp"

namespace kalvera::commands {

// The command handler's log, shared by its files.
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera::commands"};

}  // namespace kalvera::commands
