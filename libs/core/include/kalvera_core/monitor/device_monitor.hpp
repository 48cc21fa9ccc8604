#pragma once

// One rescan of the bus: ask the platform enumerator for a snapshot, number
// it, diff it against the current one, store it and broadcast the events.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_core/differ.hpp"
#include "kalvera_core/snapshot_store.hpp"
#include "kalvera_platform/error.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/sync/broadcast.hpp"
#include "kalvera_platform/traits.hpp"

namespace kalvera_core::monitor {

// Room of the event broadcast: a receiver further behind loses the oldest
// events and is told how many.
inline constexpr std::size_t kEventCapacity = 512;

using EventBroadcast = kalvera_platform::sync::Broadcast<kalvera_platform::events::DeviceEvent>;

// Told of each finished timing span ("scan.full_snapshot", "event.to_ui") with
// its duration from opening to closing; the performance statistics hook in
// here. Called on the monitor thread.
using SpanObserver = std::function<void(std::string_view name, std::chrono::nanoseconds elapsed)>;

class DeviceMonitor {
public:
    // Device events carry the names given by `display_name`.
    DeviceMonitor(std::shared_ptr<kalvera_platform::traits::DeviceEnumerator> enumerator,
                  std::shared_ptr<snapshot_store::SnapshotStore> store,
                  differ::DisplayNameFn display_name = naming::display_name);

    DeviceMonitor(DeviceMonitor&&) noexcept = default;
    DeviceMonitor& operator=(DeviceMonitor&&) noexcept = default;
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // One rescan at `scan_ms`: the events of this scan in ascending id order,
    // or the enumerator's error. On failure store, differ state and broadcast
    // stay untouched.
    [[nodiscard]] std::expected<std::vector<kalvera_platform::events::DeviceEvent>,
                                kalvera_platform::error::PlatformError>
    scan_once(std::int64_t scan_ms);

    // The sending side of the event broadcast; keep it to hand out receivers.
    [[nodiscard]] const std::shared_ptr<EventBroadcast>& events() const { return events_; }
    [[nodiscard]] const std::shared_ptr<snapshot_store::SnapshotStore>& store() const { return store_; }
    [[nodiscard]] const differ::DifferState& differ_state() const { return differ_; }

    void set_span_observer(SpanObserver observer) { span_observer_ = std::move(observer); }

private:
    std::shared_ptr<kalvera_platform::traits::DeviceEnumerator> enumerator_;
    std::shared_ptr<snapshot_store::SnapshotStore> store_;
    std::shared_ptr<EventBroadcast> events_;
    differ::DifferState differ_;
    differ::DisplayNameFn display_name_;
    SpanObserver span_observer_;
};

}  // namespace kalvera_core::monitor
