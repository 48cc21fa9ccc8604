#pragma once

// The application's owner of everything a diagnostics run needs and produces:
// the rule engine, the finding store, the recent device events and traffic
// windows, the history facts, the power alerts and the finding decisions
// taken over from the database. Each part sits behind its own labelled lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_core/diagnostics/engine.hpp"
#include "kalvera_core/diagnostics/event_window.hpp"
#include "kalvera_core/diagnostics/findings.hpp"
#include "kalvera_core/diagnostics/history_facts.hpp"
#include "kalvera_core/diagnostics/traffic_window.hpp"
#include "kalvera_core/power/alerts.hpp"
#include "kalvera_platform/sync/guarded.hpp"
#include "kalvera_platform/types/diagnostics.hpp"
#include "kalvera_platform/types/power.hpp"
#include "kalvera_platform/types/topology.hpp"
#include "kalvera_storage/rows.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera::diagnostics {

using kalvera_platform::types::diagnostics::DiagnosticFinding;

// Where findings about a hub are stored: under the device that is the hub, or
// (a root hub) under its controller with an empty port chain.
struct HubAnchor {
    std::optional<std::string> device_id;
    std::optional<kalvera_platform::types::identity::PortKey> port;
    friend bool operator==(const HubAnchor&, const HubAnchor&) = default;
};
using HubAnchors = std::map<std::string, HubAnchor, std::less<>>;

// The hub anchors of a snapshot: root hubs first, then every hub device.
void add_hub_anchors(const kalvera_platform::types::topology::BusSnapshot& snapshot, HubAnchors& anchors);

// The (device id, port key) a finding is stored under, given the anchors.
struct StoredPlace {
    std::optional<std::string> device_id;
    std::optional<kalvera_platform::types::identity::PortKey> port;
};
[[nodiscard]] StoredPlace stored_place(const DiagnosticFinding& finding, const HubAnchors& anchors);

// The database row of a finding at its stored place.
[[nodiscard]] kalvera_storage::rows::FindingRow finding_row(const DiagnosticFinding& finding, const StoredPlace& place);

class DiagnosticsHub {
public:
    DiagnosticsHub();
    DiagnosticsHub(const DiagnosticsHub&) = delete;
    DiagnosticsHub& operator=(const DiagnosticsHub&) = delete;

    // One full run over the snapshot and its budget reports at `now_ms`; the
    // findings it raised, refreshed, woke or resolved, in store order.
    [[nodiscard]] std::vector<DiagnosticFinding> run(
        const kalvera_platform::types::topology::BusSnapshot& snapshot,
        const std::vector<kalvera_platform::types::power::HubBudgetReport>& budgets, std::int64_t now_ms);

    // Queues one finding row per finding without waiting; a row the queue
    // refuses is logged and lost.
    void persist(const kalvera_storage::writer::StorageWriter& writer, const std::vector<DiagnosticFinding>& findings);

    // Resolves the active findings of an unplugged device; answers them.
    [[nodiscard]] std::vector<DiagnosticFinding> device_removed(const std::string& device_id, std::int64_t at_ms);

    // Keeps the dismissals and snoozes read from the database at start.
    void restore_states(const std::vector<kalvera_storage::rows::StoredFindingState>& rows);
    void set_history(kalvera_core::diagnostics::facts::HistoryFacts facts);

    // Forgets what this run has learned: findings, event window, traffic
    // samples (the capture tier stays), history facts, stored decisions and
    // power alerts. The engine, the anchors and the switch stay.
    void forget_all();

    // The power-alert switch (on at start): while off, runs leave out A3 and A4.
    void set_power_alerts_enabled(bool enabled) noexcept { power_alerts_enabled_.store(enabled); }
    [[nodiscard]] bool power_alerts_enabled() const noexcept { return power_alerts_enabled_.load(); }

    // Adds one device event to the event window (lock "Ereignisfenster").
    void push_event(kalvera_platform::events::DeviceEvent event);

    // Copies for the views and tests.
    [[nodiscard]] std::vector<DiagnosticFinding> findings() const;
    [[nodiscard]] std::vector<kalvera_platform::events::DeviceEvent> window_events() const;
    [[nodiscard]] std::size_t stored_decisions() const;
    [[nodiscard]] kalvera_core::diagnostics::facts::HistoryFacts history() const;
    [[nodiscard]] std::uint64_t runs() const noexcept { return runs_.load(); }

private:
    template <class T>
    using Guarded = kalvera_platform::sync::Guarded<T>;

    Guarded<kalvera_core::diagnostics::engine::DiagnosticsEngine> engine_;
    Guarded<kalvera_core::diagnostics::findings::FindingStore> store_;
    Guarded<kalvera_core::diagnostics::events::EventWindow> events_;
    Guarded<kalvera_core::diagnostics::facts::TrafficWindow> traffic_;
    Guarded<kalvera_core::diagnostics::facts::HistoryFacts> history_;
    Guarded<std::map<std::string, kalvera_storage::rows::StoredFindingState, std::less<>>> decisions_;
    Guarded<HubAnchors> anchors_;
    Guarded<kalvera_core::power::alerts::PowerAlertMonitor> power_alerts_;
    std::atomic<bool> power_alerts_enabled_{true};
    std::atomic<std::uint64_t> runs_{0};
};

}  // namespace kalvera::diagnostics
