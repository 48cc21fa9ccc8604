/*
 * Holds the state that traffic capture shares between its viewers, the poll loop and the status
 * display. Viewers register under an id and get a receiver that fires once their entry is dropped
 * or replaced. When the last one leaves through viewer_gone and no background wish is set, the
 * polling flag is cleared, which the poll task reads as its end. Finished windows go through
 * record_history and then publish, which numbers the frame, sends it and refreshes the status.
 */
#include "kalvera/state/traffic_hub.hpp"

#include <utility>

#include "kalvera/state/clock.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera_core/traffic/directory.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "state/log.hpp"

namespace kalvera::traffic {

using kalvera_core::traffic::classify::ProxyKind;

namespace {

constexpr std::string_view kUncorrelated = "etw-uncorrelated";

}  // namespace

bool CancelSignal::Receiver::fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
}

// The predicate is tested before sleeping, so a signal that fired earlier returns true at once.
// False means the timeout passed with the flag still unset.
bool CancelSignal::Receiver::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->fired_cv.wait_for(lock, timeout, [&] { return state_->fired; });
}

// Firing before the state is replaced wakes the receivers of the old signal, which this object
// could no longer reach afterwards. The self check keeps an assignment to itself from firing a
// live signal.
CancelSignal& CancelSignal::operator=(CancelSignal&& other) noexcept {
    if (this != &other) {
        fire();
        state_ = std::move(other.state_);
    }
    return *this;
}

void CancelSignal::fire() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->fired = true;
    }
    // The flag was set under the mutex, so a waiter between its test and its sleep cannot miss
    // this. Notifying after the unlock spares the woken thread a wait for the lock.
    state_->fired_cv.notify_all();
}

CancelSignal::Receiver TrafficHub::add_viewer(std::uint32_t id) {
    CancelSignal signal;
    // Taken before the signal is moved into the map, as the local object gives up its state there.
    auto receiver = signal.receiver();
    auto viewers = lock_or_recover(viewers_, "Zuschauerliste");
    // Replacing an entry drops (and so fires) the earlier signal.
    viewers->channels.insert_or_assign(id, std::move(signal));
    return receiver;
}

// Leaves polling as it is even when the list becomes empty; only viewer_gone also checks whether
// capture is still wanted.
bool TrafficHub::remove_viewer(std::uint32_t id) {
    auto viewers = lock_or_recover(viewers_, "Zuschauerliste");
    return viewers->channels.erase(id) > 0;
}

void TrafficHub::viewer_gone(std::uint32_t id) {
    auto viewers = lock_or_recover(viewers_, "Zuschauerliste");
    viewers->channels.erase(id);
    stop_if_unwanted(*viewers);
}

// Removes the entry only if its signal still feeds this receiver. If id 7 registers twice, the
// second signal replaces the first; a late farewell with the first receiver then leaves the newer
// entry alone.
void TrafficHub::viewer_gone(std::uint32_t id, const CancelSignal::Receiver& receiver) {
    auto viewers = lock_or_recover(viewers_, "Zuschauerliste");
    const auto found = viewers->channels.find(id);
    if (found != viewers->channels.end() && found->second.feeds(receiver)) viewers->channels.erase(found);
    stop_if_unwanted(*viewers);
}

std::size_t TrafficHub::viewer_count() const { return lock_or_recover(viewers_, "Zuschauerliste")->channels.size(); }

// Returns whether the wish changed, so a caller can react to the change alone. Switching on starts
// no polling here; that is left to the caller, while switching off stops it if no viewer is left.
bool TrafficHub::set_background(bool on) {
    auto viewers = lock_or_recover(viewers_, "Zuschauerliste");
    const bool changed = viewers->background != on;
    if (changed) {
        viewers->background = on;
        if (!on) stop_if_unwanted(*viewers);
    }
    return changed;
}

// The callers pass the list while holding its lock, so no viewer can register between the test and
// the clearing of the flag. Clearing is just a request: the poll task sees it on its next turn.
void TrafficHub::stop_if_unwanted(const Viewers& viewers) {
    if (!viewers.channels.empty() || viewers.background) return;
    polling.exchange(false);
    refresh_status();
}

void TrafficHub::record_history(const std::optional<kalvera_storage::writer::StorageWriter>& writer,
                                persist::TrafficSink& sink, const kalvera_core::config::AppConfig& config,
                                const kalvera_platform::types::topology::BusSnapshot& snapshot,
                                const std::vector<TrafficMetrics>& windows, std::int64_t now_ms) {
    if (!writer) return;
    // The first op the writer refuses ends the batch. With four ops and the second refused, one is
    // sent, two are never tried and the drop counter rises by one, as it counts abandoned batches
    // and not ops.
    for (auto& op : sink.write_ops_if_enabled(config.traffic, snapshot, windows, now_ms)) {
        if (!writer->try_send(std::move(op))) {
            sink.forget_rows();
            const auto dropped = history_drops.fetch_add(1) + 1;
            kLog.debug("Traffic-Fenster nicht in die Historie geschrieben — Warteschlange voll",
                       {{"dropped", dropped}});
            return;
        }
    }
}

void TrafficHub::publish(std::vector<TrafficMetrics> windows, std::int64_t now_ms) {
    // An empty batch sends no frame and uses up no sequence number, so a poll without finished
    // windows leaves no gap in the numbering.
    if (windows.empty()) return;
    std::uint64_t seq = 0;
    {
        // Reading and stepping the counter under one lock keeps two publishers from getting the
        // same number. The lock is released before the frame is sent.
        auto counter = lock_or_recover(frame_counter_, "Rahmenzähler");
        *counter = kalvera_platform::types::traffic::next_frame_seq(*counter);
        seq = *counter;
    }
    telemetry_.send(TelemetryFrame{
        .seq = seq,
        .sent_at_ms = now_ms,
        .traffic = std::move(windows),
        .power = {},
        .tier_active = active_tier(),
    });
    refresh_status();
}

// Without a snapshot only the capability and the capturing flag are filled in. With one, each
// directory entry gets a row, even if nothing was counted for it.
TrafficOverview TrafficHub::overview(const kalvera_platform::types::topology::BusSnapshot* snapshot) {
    TrafficOverview overview;
    overview.capability = capability();
    overview.capturing = polling.load();
    if (snapshot == nullptr) return overview;
    const auto directory = kalvera_core::traffic::directory::DeviceDirectory::from_snapshot(*snapshot);
    {
        auto aggregator = lock_or_recover(aggregator_, "Aggregator");
        for (const auto& [key, entry] : directory.entries()) {
            const auto totals = aggregator->totals(entry.stable_id);
            overview.rows.push_back(TrafficRow{
                .device_id = entry.stable_id,
                .latest = aggregator->latest(entry.stable_id),
                .session_rx_bytes = totals.rx,
                .session_tx_bytes = totals.tx,
                .proxy = entry.kind,
                .explanation = std::string(kalvera_core::traffic::classify::explanation(entry.kind)),
            });
        }
        overview.top_talkers = aggregator->top_talkers(5, state::now_ms());
    }
    // The earlier guard ended with its scope; if it were still alive, the same mutex would be
    // locked twice. The extra row for unassigned traffic appears only when bytes were counted
    // under that key.
    auto aggregator = lock_or_recover(aggregator_, "Aggregator");
    const auto totals = aggregator->totals(kUncorrelated);
    if (totals.rx != 0 || totals.tx != 0) {
        overview.rows.push_back(TrafficRow{
            .device_id = std::string(kUncorrelated),
            .latest = aggregator->latest(kUncorrelated),
            .session_rx_bytes = totals.rx,
            .session_tx_bytes = totals.tx,
            .proxy = ProxyKind::Uncorrelated,
            .explanation = std::string(kalvera_core::traffic::classify::explanation(ProxyKind::Uncorrelated)),
        });
    }
    return overview;
}

// A running helper wins over polling. One that has a mode but is not running falls through to the
// polling test, which needs both the polling flag and the permission for tier A.
std::optional<TrafficCapability> TrafficHub::active_tier() const {
    if (const auto mode = helper_->mode(); mode && helper_->running()) {
        return *mode == helper_client::TierMode::TierB ? TrafficCapability::Etw : TrafficCapability::Pcap;
    }
    if (polling.load() && tier_a_allowed.load()) return TrafficCapability::Proxy;
    return std::nullopt;
}

CaptureCapabilityState TrafficHub::capability() const {
    return kalvera_platform::types::capability::local_capability_state(active_tier(), perf_counters_broken.load());
}

// Publishes only on a difference, so subscribers are not woken by repeats. Nothing watches the
// flags read here, so code that changes polling or tier_a_allowed has to call this afterwards.
void TrafficHub::refresh_status() {
    const CaptureStatus now{polling.load(), active_tier()};
    status_.send_if_modified([&](CaptureStatus& current) {
        if (current == now) return false;
        current = now;
        return true;
    });
}

kalvera_etw::pcap::detect::PcapInstallation TrafficHub::pcap_installation() const {
    // The guard is a temporary that lives until the end of the return statement, so the copy is
    // made under the lock.
    return *lock_or_recover(pcap_installation_, "USBPcap-Stand");
}

void TrafficHub::set_pcap_installation(kalvera_etw::pcap::detect::PcapInstallation record) {
    *lock_or_recover(pcap_installation_, "USBPcap-Stand") = std::move(record);
}

kalvera_platform::helper_proto::EtwStats TrafficHub::etw_stats() const {
    return *lock_or_recover(etw_stats_, "ETW-Zähler");
}

}  // namespace kalvera::traffic
