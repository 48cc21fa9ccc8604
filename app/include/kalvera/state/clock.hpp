#pragma once

#include <cstdint>

namespace kalvera::state {

// The application's clock: wall-clock milliseconds since the Unix epoch, 0
// before the epoch, the largest signed 64-bit value when it would overflow.
[[nodiscard]] std::int64_t now_ms();

}  // namespace kalvera::state
