#pragma once

#include "kalvera_platform/logging/log.hpp"

namespace kalvera::shell {

// The desktop shell's log, shared by its files.
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera::shell"};

}  // namespace kalvera::shell
