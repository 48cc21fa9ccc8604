#pragma once

// The application's owner of everything a diagnostics run needs and produces:
// the rule engine, the finding store, the recent device events and traffic
// windows, the history facts, the summary of the last run, the troubleshooting
// assistant's session, the power alerts and the finding decisions taken over
// from the database. Each part sits behind its own labelled lock; a full run
// takes "Diagnostik-Engine" → "Befundspeicher" → "Ereignisfenster" →
// "Durchsatzfenster" → "Historienfakten" in this order and the assistant's
// checks the same order without the store.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_core/diagnostics/assistant.hpp"
#include "kalvera_core/diagnostics/engine.hpp"
#include "kalvera_core/diagnostics/event_window.hpp"
#include "kalvera_core/diagnostics/findings.hpp"
#include "kalvera_core/diagnostics/history_facts.hpp"
#include "kalvera_core/diagnostics/traffic_window.hpp"
#include "kalvera_core/power/alerts.hpp"
#include "kalvera_platform/json/write.hpp"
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

// One rule's outcome in the last full run.
struct RuleScope {
    std::string rule_id;
    std::string name;                         // the rule's title in the UI language of the run
    std::string_view outcome;                 // "evaluated", "skipped" or "disabled"
    std::optional<std::string_view> missing;  // the missing input of a skipped rule
    std::uint64_t findings = 0;

    friend bool operator==(const RuleScope&, const RuleScope&) = default;
};

// What the last full run examined.
struct ScopeSummary {
    std::vector<RuleScope> rules;
    std::uint64_t duration_us = 0;
    std::uint64_t evaluated = 0;
    std::uint64_t skipped = 0;
    bool complete = false;
    std::uint64_t rule_panics = 0;
    std::int64_t last_run_ms = 0;

    friend bool operator==(const ScopeSummary&, const ScopeSummary&) = default;
};

// The diagnostics view of the page and the report: every finding in store
// order, the open findings per severity (only those that occur, mildest
// first) and the scope of the last run.
struct DiagnosticsView {
    std::vector<DiagnosticFinding> findings;
    std::vector<std::pair<kalvera_platform::types::diagnostics::FindingSeverity, std::uint64_t>> counts;
    ScopeSummary scope;
};

// What the assistant's checks found for one device: its findings (from a
// fresh store) and the ids of the rules that could not be evaluated.
struct SubsetResult {
    std::vector<DiagnosticFinding> findings;
    std::vector<kalvera_core::diagnostics::rule::RuleId> not_checked;
};

template <class Sink>
void write_json(Sink& sink, const RuleScope& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "ruleId", value.rule_id);
    json::field(sink, "name", value.name);
    json::field(sink, "outcome", value.outcome);
    json::field(sink, "missing", value.missing);
    json::field(sink, "findings", value.findings);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const ScopeSummary& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "rules", value.rules);
    json::field(sink, "durationUs", value.duration_us);
    json::field(sink, "evaluated", value.evaluated);
    json::field(sink, "skipped", value.skipped);
    json::field(sink, "complete", value.complete);
    json::field(sink, "rulePanics", value.rule_panics);
    json::field(sink, "lastRunMs", value.last_run_ms);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const DiagnosticsView& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "findings", value.findings);
    json::field(sink, "counts", value.counts);
    json::field(sink, "scope", value.scope);
    sink.end_object();
}

// The summary of one engine run at `now_ms`.
[[nodiscard]] ScopeSummary scope_summary(const kalvera_core::diagnostics::engine::ScopeReport& report,
                                         std::uint64_t rule_panics, std::int64_t now_ms);

class DiagnosticsHub {
public:
    using AssistantStep = kalvera_core::diagnostics::assistant::AssistantStep;
    using AssistantSymptom = kalvera_core::diagnostics::assistant::AssistantSymptom;

    DiagnosticsHub();
    DiagnosticsHub(const DiagnosticsHub&) = delete;
    DiagnosticsHub& operator=(const DiagnosticsHub&) = delete;

    // One full run over the snapshot and its budget reports at `now_ms`; the
    // findings it raised, refreshed, woke or resolved, in store order.
    [[nodiscard]] std::vector<DiagnosticFinding> run(
        const kalvera_platform::types::topology::BusSnapshot& snapshot,
        const std::vector<kalvera_platform::types::power::HubBudgetReport>& budgets, std::int64_t now_ms);

    // The findings, their counts at `now_ms` and the last run's scope.
    [[nodiscard]] DiagnosticsView view(std::int64_t now_ms) const;
    // The user's decision on one finding; the finding as it is now, or none
    // when the store has no such id.
    [[nodiscard]] std::optional<DiagnosticFinding> set_state(std::int64_t finding_id,
                                                             kalvera_platform::types::diagnostics::FindingState state);

    // The assistant's checks: the symptom's rules over the inputs, for one
    // device only, into a fresh store. Neither the hub's findings nor the
    // scope summary change.
    [[nodiscard]] SubsetResult run_subset(const kalvera_platform::types::topology::BusSnapshot& snapshot,
                                          const std::vector<kalvera_platform::types::power::HubBudgetReport>& budgets,
                                          AssistantSymptom symptom, const std::string& device_id, std::int64_t now_ms);

    // The troubleshooting assistant. Each answers the session's step after
    // the operation, or none while no session exists; the start always
    // replaces the session.
    [[nodiscard]] std::optional<AssistantStep> assistant_step() const;
    [[nodiscard]] AssistantStep assistant_start(AssistantSymptom symptom);
    [[nodiscard]] std::optional<AssistantStep> assistant_pick_device(std::string device_id);
    [[nodiscard]] std::optional<AssistantStep> assistant_run_checks(
        const kalvera_platform::types::topology::BusSnapshot& snapshot,
        const std::vector<kalvera_platform::types::power::HubBudgetReport>& budgets, std::int64_t now_ms);
    [[nodiscard]] std::optional<AssistantStep> assistant_interactive_done(
        bool performed, const kalvera_platform::types::topology::BusSnapshot& snapshot,
        const std::vector<kalvera_platform::types::power::HubBudgetReport>& budgets, std::int64_t now_ms);
    [[nodiscard]] std::optional<AssistantStep> assistant_abort();

    // Queues one finding row per finding without waiting (queue_rows).
    void persist(const kalvera_storage::writer::StorageWriter& writer, const std::vector<DiagnosticFinding>& findings);

    // Queues finding rows without waiting: the monitor and the commands never
    // wait for the database behind them. A row the queue refuses (full while
    // the writer is behind, or closed) is logged and kept, the newest per
    // finding, and offered again before the rows of the next call, so that a
    // dismissal or snooze made meanwhile still reaches the database.
    void queue_rows(const kalvera_storage::writer::StorageWriter& writer,
                    std::vector<kalvera_storage::rows::FindingRow> rows);

    // The database rows of the findings at their stored places (one hold of
    // "Hub-Zuordnung"), for writers that queue them their own way.
    [[nodiscard]] std::vector<kalvera_storage::rows::FindingRow> finding_rows(
        const std::vector<DiagnosticFinding>& findings) const;

    // Resolves the active findings of an unplugged device; answers them.
    [[nodiscard]] std::vector<DiagnosticFinding> device_removed(const std::string& device_id, std::int64_t at_ms);

    // Keeps the dismissals and snoozes read from the database at start.
    void restore_states(const std::vector<kalvera_storage::rows::StoredFindingState>& rows);
    void set_history(kalvera_core::diagnostics::facts::HistoryFacts facts);

    // Forgets what this run has learned: findings, event window, traffic
    // samples (the capture tier stays), history facts, the assistant's
    // session, stored decisions and power alerts. The engine, the scope
    // summary, the anchors and the switch stay.
    void forget_all();

    // The power-alert switch (on at start): while off, runs leave out A3 and A4.
    void set_power_alerts_enabled(bool enabled) noexcept { power_alerts_enabled_.store(enabled); }
    [[nodiscard]] bool power_alerts_enabled() const noexcept { return power_alerts_enabled_.load(); }

    // Adds one device event to the event window (lock "Ereignisfenster").
    void push_event(kalvera_platform::events::DeviceEvent event);

    // The traffic window under "Durchsatzfenster": the traffic poll sets its
    // tier and pushes sealed windows.
    [[nodiscard]] auto traffic_window() { return lock_or_recover(traffic_, "Durchsatzfenster"); }
    // The power alerts under "Energie-Alarme": the power sampler feeds them.
    [[nodiscard]] auto power_alerts() { return lock_or_recover(power_alerts_, "Energie-Alarme"); }
    // The hub anchors under "Hub-Zuordnung", for rows written elsewhere.
    [[nodiscard]] HubAnchors anchors() const { return *lock_or_recover(anchors_, "Hub-Zuordnung"); }

    // Copies for the views and tests.
    [[nodiscard]] std::vector<DiagnosticFinding> findings() const;
    [[nodiscard]] std::vector<kalvera_platform::events::DeviceEvent> window_events() const;
    // How many events the window holds, without copying them.
    [[nodiscard]] std::size_t window_event_count() const;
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
    Guarded<ScopeSummary> scope_;
    Guarded<std::optional<kalvera_core::diagnostics::assistant::AssistantSession>> assistant_;
    Guarded<std::map<std::string, kalvera_storage::rows::StoredFindingState, std::less<>>> decisions_;
    Guarded<HubAnchors> anchors_;
    // Finding rows the writer's queue refused, by their database key.
    Guarded<std::map<std::string, kalvera_storage::rows::FindingRow, std::less<>>> unsaved_;
    Guarded<kalvera_core::power::alerts::PowerAlertMonitor> power_alerts_;
    std::atomic<bool> power_alerts_enabled_{true};
    std::atomic<std::uint64_t> runs_{0};
};

}  // namespace kalvera::diagnostics
