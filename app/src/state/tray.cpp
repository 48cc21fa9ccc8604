#include "kalvera/state/tray.hpp"

#include <mutex>

namespace kalvera::tray {

namespace {
std::mutex device_count_mutex;
std::size_t last_device_count = 0;
}  // namespace

bool toggle_pause() {
    bool expected = PAUSED.load();
    while (!PAUSED.compare_exchange_weak(expected, !expected)) {
    }
    return !expected;
}

void observe_events(const std::vector<kalvera_platform::events::DeviceEvent>& /*events*/, std::size_t device_count) {
    std::lock_guard lock(device_count_mutex);
    last_device_count = device_count;
}

std::size_t observed_device_count() {
    std::lock_guard lock(device_count_mutex);
    return last_device_count;
}

}  // namespace kalvera::tray
