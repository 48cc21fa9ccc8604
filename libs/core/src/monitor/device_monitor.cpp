/*
 * Runs one device scan from enumeration to broadcast. scan_once reads the stored snapshot, takes a
 * new one from the enumerator, diffs the two, stores the new one and sends the events to the
 * subscribers before returning them. The differ state is a member, so removals and event numbers
 * carry over from one scan to the next.
 */
#include "kalvera_core/monitor/device_monitor.hpp"

#include <utility>

#include "kalvera_platform/logging/span.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::monitor {
namespace {

// A timing span from construction to destruction, reported to the observer
// and to the process's span layer.
class Span {
public:
    Span(const SpanObserver& observer, std::string_view name)
        : observer_(observer), name_(name), start_(std::chrono::steady_clock::now()), span_(name) {}
    // A copy would report the same span a second time from its own destructor.
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    ~Span() {
        if (observer_) observer_(name_, std::chrono::steady_clock::now() - start_);
    }

private:
    // Held by reference, so the observer must outlive the span.
    const SpanObserver& observer_;
    std::string_view name_;
    std::chrono::steady_clock::time_point start_;
    kalvera_platform::logging::Span span_;
};

}  // namespace

DeviceMonitor::DeviceMonitor(std::shared_ptr<kalvera_platform::traits::DeviceEnumerator> enumerator,
                             std::shared_ptr<snapshot_store::SnapshotStore> store, differ::DisplayNameFn display_name)
    : enumerator_(std::move(enumerator)),
      store_(std::move(store)),
      events_(std::make_shared<EventBroadcast>(kEventCapacity)),
      display_name_(display_name) {}

std::expected<std::vector<kalvera_platform::events::DeviceEvent>, kalvera_platform::error::PlatformError>
DeviceMonitor::scan_once(std::int64_t scan_ms) {
    const snapshot_store::SnapshotPtr previous = store_->current_shared();

    // The span covers the whole rescan: enumeration, diff, store and broadcast.
    const Span scan_span(span_observer_, "scan.full_snapshot");
    auto scanned = enumerator_->snapshot();
    // A failed enumeration leaves the store and the differ state as they were and sends nothing;
    // the scan span is still reported.
    if (!scanned) return std::unexpected(std::move(scanned.error()));

    kalvera_platform::types::topology::BusSnapshot next = std::move(*scanned);
    // Follows on from the stored snapshot, 7 giving 8, and stays at the maximum instead of
    // wrapping to 0.
    next.seq = kalvera_platform::sat_add<std::uint64_t>(previous->seq, 1);

    std::vector<kalvera_platform::events::DeviceEvent> events =
        differ::diff_snapshots(*previous, next, scan_ms, differ_, display_name_);

    // The diff has to come first, because next is moved from here. Storing before sending means
    // that a receiver of an event no longer finds the previous snapshot in the store.
    store_->update(std::move(next));

    for (const auto& event : events) {
        const Span send_span(span_observer_, "event.to_ui");
        events_->send(event);
    }
    return events;
}

}  // namespace kalvera_core::monitor
