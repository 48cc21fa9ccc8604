/*
 * Holds link counters in memory that callers set by name and read back, with one mutex guarding
 * both the map and the failure switch.
 */
#include "kalvera_macos/traffic/fixture_link_counters.hpp"

#include <string>

namespace kalvera_macos::link_counters {

std::optional<LinkCounterMap> FixtureLinkCounters::read() {
    std::lock_guard lock(mutex_);
    // Failing hides the counters without clearing them; changes made meanwhile appear once it is
    // switched off.
    if (failing_) return std::nullopt;
    return counters_;
}

void FixtureLinkCounters::set(std::string_view name, std::uint32_t ibytes, std::uint32_t obytes) {
    std::lock_guard lock(mutex_);
    counters_.insert_or_assign(std::string(name), LinkCounter{ibytes, obytes});
}

void FixtureLinkCounters::remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (const auto it = counters_.find(name); it != counters_.end()) counters_.erase(it);
}

void FixtureLinkCounters::fail(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

}  // namespace kalvera_macos::link_counters
