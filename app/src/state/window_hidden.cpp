#include "kalvera/state/window_hidden.hpp"

#include <algorithm>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/sync/latest_value.hpp"

namespace kalvera::background {

constexpr kalvera_platform::logging::Logger kLog{kalvera_platform::logging::kDefaultTarget};

namespace {

using Flag = kalvera_platform::sync::LatestValue<bool>;

// Created on first use, never destroyed: threads may still read it while
// the process ends.
Flag& flag() {
    static Flag* value = new Flag(false);
    return *value;
}

}  // namespace

void set_hidden(bool hidden) {
    bool previous = false;
    flag().send_if_modified([&](bool& value) {
        previous = value;
        value = hidden;
        return true;
    });
    if (previous != hidden) {
        kLog.debug("Fensterzustand für die Lastbegrenzung geändert", {{"hidden", hidden}});
    }
}

bool is_hidden() { return flag().get(); }

bool wait_until_visible(const std::stop_token& stop, std::chrono::milliseconds timeout) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto subscriber = flag().subscribe();
    // A stop request is noticed within this slice; a publication at once.
    constexpr auto kSlice = 50ms;
    while (subscriber.borrow_and_update()) {
        if (stop.stop_requested()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        subscriber.wait_changed(std::min<std::chrono::milliseconds>(left + 1ms, kSlice));
    }
    return true;
}

}  // namespace kalvera::background
