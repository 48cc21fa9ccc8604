/*
 * Keeps the latest device events and the device count for the tray, and switches monitoring on and
 * off through PAUSED. observe_events stores a batch under one mutex, releases it and then calls
 * the registered listener under another. The texts are put together only when asked for, in the
 * language of that request.
 */
#include "kalvera/state/tray.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "kalvera_platform/logging/log.hpp"

namespace kalvera::tray {

constexpr kalvera_platform::logging::Logger kLog{kalvera_platform::logging::kDefaultTarget};

using kalvera_i18n::pick;
using kalvera_platform::events::DeviceEvent;
using kalvera_platform::events::DeviceEventKind;

namespace {

// Holds name and kind instead of a finished line, so a change of language also applies to events
// already stored.
struct Recent {
    std::string name;
    DeviceEventKind kind = DeviceEventKind::DeviceConnected;
};

std::mutex recent_mutex;  // "Ereignisse des Infobereichs"
std::deque<Recent> recent;
std::size_t last_device_count = 0;

// Held while the listener is replaced or called, so that a listener that was
// taken away is never called afterwards.
std::mutex listener_mutex;
// Runs with listener_mutex held, so it must not call set_batch_listener itself: that would lock
// the same mutex twice.
BatchListener listener;

std::string_view kind_label(DeviceEventKind kind, kalvera_i18n::UiLanguage lang) {
    switch (kind) {
        case DeviceEventKind::DeviceConnected:
        case DeviceEventKind::HubConnected:
            return pick(lang, "angesteckt", "connected");
        case DeviceEventKind::DeviceDisconnected:
        case DeviceEventKind::HubDisconnected:
            return pick(lang, "abgezogen", "disconnected");
        case DeviceEventKind::DeviceReconnected:
            return pick(lang, "wieder da", "back");
        case DeviceEventKind::DeviceProblem:
            return pick(lang, "Problem", "problem");
        case DeviceEventKind::DeviceProblemResolved:
            return pick(lang, "Problem behoben", "problem resolved");
        case DeviceEventKind::SpeedChanged:
            return pick(lang, "Geschwindigkeit geändert", "speed changed");
        // These kinds have no wording of their own and share the general text after the switch.
        case DeviceEventKind::ControllerChanged:
        case DeviceEventKind::PortStatusChanged:
        case DeviceEventKind::EjectRequested:
        case DeviceEventKind::EjectVetoed:
            break;
    }
    return pick(lang, "Zustand geändert", "state changed");
}

// An empty name gets a substitute: with DeviceProblem in English the result is "Unnamed device:
// problem".
std::string line(const std::string& name, DeviceEventKind kind, kalvera_i18n::UiLanguage lang) {
    std::string out = name.empty() ? std::string(pick(lang, "Unbenanntes Gerät", "Unnamed device")) : name;
    out += ": ";
    out += kind_label(kind, lang);
    return out;
}

}  // namespace

bool toggle_pause() {
    bool expected = PAUSED.load();
    // A failed exchange loads the current value into expected, so the next try negates what is
    // really stored. Two calls at once thus flip twice and neither is lost. The return value is
    // the new state.
    while (!PAUSED.compare_exchange_weak(expected, !expected)) {
    }
    kLog.info("Überwachung umgeschaltet", {{"paused", !expected}});
    return !expected;
}

void observe_events(const std::vector<DeviceEvent>& events, std::size_t device_count) {
    {
        // This lock ends before the listener is called, so the listener may use recent_events or
        // observed_device_count without blocking itself.
        std::lock_guard lock(recent_mutex);
        for (const auto& event : events) recent.push_back(Recent{event.display_name, event.kind});
        while (recent.size() > kRecentEvents) recent.pop_front();
        last_device_count = device_count;
    }
    std::lock_guard lock(listener_mutex);
    // Called once per batch, not per event, and also for a batch without events.
    if (listener) listener(device_count);
}

std::size_t observed_device_count() {
    std::lock_guard lock(recent_mutex);
    return last_device_count;
}

std::string event_line(const DeviceEvent& event, kalvera_i18n::UiLanguage lang) {
    return line(event.display_name, event.kind, lang);
}

std::vector<std::string> recent_events(kalvera_i18n::UiLanguage lang) {
    std::lock_guard lock(recent_mutex);
    std::vector<std::string> out;
    out.reserve(recent.size());
    for (const auto& entry : recent) out.push_back(line(entry.name, entry.kind, lang));
    return out;
}

// Waits for a running call of the old listener to finish, so the caller may free what that
// listener uses once this returns. The old one is handed back and can be put in place again later.
BatchListener set_batch_listener(BatchListener next) {
    std::lock_guard lock(listener_mutex);
    return std::exchange(listener, std::move(next));
}

}  // namespace kalvera::tray
