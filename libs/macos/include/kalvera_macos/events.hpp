#pragma once

// The hot-plug notification source: arrival and removal notifications of USB
// host devices, run on a thread of their own ("kalvera-iokit-notify") in
// one-second slices, turned into RawDeviceEvents on a channel. Devices present
// at start produce no notices.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kalvera_macos/error.hpp"
#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/sync/mpsc_queue.hpp"

namespace kalvera_macos::events {

using NoticeQueue = kalvera_platform::sync::MpscQueue<kalvera_platform::events::RawDeviceEvent>;

// The length of one run-loop slice of the notification thread.
inline constexpr std::chrono::milliseconds kRunSlice{1000};

// What a notification stamps on its notices, and where they go.
struct MatchContext {
    std::shared_ptr<NoticeQueue> sender;
    kalvera_platform::events::RawDeviceEventKind kind = kalvera_platform::events::RawDeviceEventKind::Arrival;
};

class MacNotificationSource {
public:
    // Starts the notification thread and waits until it has registered.
    [[nodiscard]] static std::expected<std::unique_ptr<MacNotificationSource>, error::MacError> start(
        std::shared_ptr<registry::Registry> registry);

    // Stops and joins the notification thread.
    ~MacNotificationSource();
    MacNotificationSource(const MacNotificationSource&) = delete;
    MacNotificationSource& operator=(const MacNotificationSource&) = delete;

    // The receiving side of the notice channel on the first call; none afterwards.
    [[nodiscard]] std::shared_ptr<NoticeQueue> take_receiver();

private:
    MacNotificationSource() = default;

    std::shared_ptr<registry::NotificationPort> run_loop_;
    std::optional<std::jthread> thread_;
    std::mutex receiver_mutex_;
    std::shared_ptr<NoticeQueue> receiver_;
};

// The IOKit matching callback: empties the iterator (re-arming it) and sends one
// notice per entry.
void on_match(const MatchContext& context, registry::Iterator& iterator);

}  // namespace kalvera_macos::events
