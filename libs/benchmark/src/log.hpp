#pragma once

#include "kalvera_platform/logging/log.hpp"

namespace kalvera::benchmark {

// The benchmark's one log, shared by its files.
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera::benchmark"};

}  // namespace kalvera::benchmark
