#include "kalvera/state/clock.hpp"

#include <chrono>

namespace kalvera::state {

std::int64_t now_ms() {
    // Whole milliseconds fit a signed 64-bit count for some 292 million years.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace kalvera::state
