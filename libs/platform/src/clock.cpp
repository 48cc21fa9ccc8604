/*
 * Implements the clock on std::chrono, with wall time and monotonic time both cut to whole
 * milliseconds, and hands out one shared instance.
 */
#include "kalvera_platform/clock.hpp"

#include <chrono>

namespace kalvera_platform {

std::int64_t SystemClock::now_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Only differences between readings mean anything, since the steady clock's epoch is unspecified.
std::int64_t SystemClock::steady_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace kalvera_platform
