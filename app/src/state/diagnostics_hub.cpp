/*
 * Runs the diagnostic rules over a bus snapshot and tracks the resulting findings from raising to
 * storage. A full run prunes the event and traffic windows, applies the engine's drafts to the
 * finding store, reapplies decisions loaded from the database and returns the findings that
 * changed. Persisting translates hub instance ids into stored places and holds a row back until
 * the writer accepts it. The assistant's checks use the same engine and windows, but a throwaway
 * store. The shared state sits behind separate locks, so methods that hold several at once depend
 * on a common order.
 */
#include "kalvera/state/diagnostics_hub.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera::diagnostics {

namespace logging = kalvera_platform::logging;
namespace types = kalvera_platform::types;
using kalvera_core::diagnostics::findings::FindingChange;
using kalvera_platform::json::json_word;
using types::diagnostics::FindingEvidence;
using types::diagnostics::FindingState;

namespace {

constexpr logging::Logger kLog{"kalvera::diagnostics"};

// A missing device or port leaves its slot empty but keeps the separator, so rule "r" with only
// port "p" gives "r||p" and with only device "p" gives "r|p|". The lookup in run compares this
// text with the keys restore_states takes from row.key(), so both formats have to change together.
std::string key_of(const std::optional<std::string>& device, const std::optional<types::identity::PortKey>& port,
                   std::string_view rule) {
    std::string key(rule);
    key.push_back('|');
    if (device) key += *device;
    key.push_back('|');
    if (port) key += port->text();
    return key;
}

// Uses the finding's own device and port, not its stored place, because run compares the result
// with the keys in the store's change list.
std::string finding_key_of(const DiagnosticFinding& finding) {
    return key_of(finding.device_id, finding.port_key, finding.rule_id);
}

using EvidenceTuple = std::tuple<std::string, std::string_view, std::string_view>;

// Sorting makes two lists comparable whatever their order. Duplicates still count: two equal lines
// do not match a list that holds the line once.
std::vector<EvidenceTuple> sorted_tuples(const std::vector<FindingEvidence>& evidence) {
    std::vector<EvidenceTuple> out;
    out.reserve(evidence.size());
    for (const auto& line : evidence)
        out.emplace_back(line.description, json_word(line.quality), json_word(line.source));
    std::sort(out.begin(), out.end());
    return out;
}

// A stored dismissal applies again only on the same grounds: same severity
// and the same evidence lines, in any order.
bool same_grounds(const kalvera_storage::rows::StoredFindingState& row, const DiagnosticFinding& finding) {
    if (row.severity != json_word(finding.severity)) return false;
    auto stored = types::diagnostics::read_evidence_list(row.evidence_json);
    // Unreadable evidence counts as different grounds, so the finding stays raised instead of
    // being dismissed on a guess.
    if (!stored) {
        kLog.debug("gespeicherte Evidenz unlesbar", {{"error", stored.error().message}, {"rule", row.rule_id}});
        return false;
    }
    return sorted_tuples(*stored) == sorted_tuples(finding.evidence);
}

}  // namespace

// Entries are added or overwritten but not removed here, so a finding about a hub that has just
// left the bus can still be traced to its place.
void add_hub_anchors(const types::topology::BusSnapshot& snapshot, HubAnchors& anchors) {
    for (const auto& controller : snapshot.controllers) {
        // A root hub has no device entry of its own to point to; it is anchored to its controller
        // with an empty port chain.
        anchors[controller.root_hub.instance_id] =
            HubAnchor{std::nullopt, types::identity::PortKey{controller.controller_id, {}}};
    }
    for (const auto* device : snapshot.devices()) {
        if (device->child_hub) anchors[device->child_hub->instance_id] = HubAnchor{device->stable_id, std::nullopt};
    }
}

// Rules may name a hub by its instance id, while rows are kept under the device's stable id or a
// port. A child hub "H" anchored to device "D" is stored as "D" with the finding's port; a root
// hub is stored without a device, under its anchor's port. An id without an anchor passes through
// unchanged.
StoredPlace stored_place(const DiagnosticFinding& finding, const HubAnchors& anchors) {
    if (!finding.device_id) return {std::nullopt, finding.port_key};
    if (auto it = anchors.find(*finding.device_id); it != anchors.end()) {
        if (it->second.device_id) return {it->second.device_id, finding.port_key};
        return {std::nullopt, it->second.port};
    }
    return {finding.device_id, finding.port_key};
}

// The place comes in separately because the finding's own device id may be a hub instance id. The
// row must carry the translated place, or the stored decision would not be found again by run.
kalvera_storage::rows::FindingRow finding_row(const DiagnosticFinding& finding, const StoredPlace& place) {
    kalvera_storage::rows::FindingRow row;
    row.rule_id = finding.rule_id;
    row.severity = std::string(json_word(finding.severity));
    row.state = std::string(json_word(finding.state.kind()));
    row.snoozed_until_ms = finding.state.until_ms();
    row.confidence = std::string(json_word(finding.confidence));
    row.recommendation_key = finding.recommendation_key;
    row.device_id = place.device_id;
    // Controller and port chain are filled together or stay empty together.
    if (place.port) {
        row.controller_id = place.port->controller_id;
        row.port_chain = place.port->text();
    }
    row.first_seen_ms = finding.first_seen_ms;
    row.last_seen_ms = finding.last_seen_ms;
    row.evidence_json = types::diagnostics::evidence_list_text(finding.evidence);
    return row;
}

ScopeSummary scope_summary(const kalvera_core::diagnostics::engine::ScopeReport& report, std::uint64_t rule_panics,
                           std::int64_t now_ms) {
    using Kind = kalvera_core::diagnostics::engine::RuleOutcome::Kind;
    ScopeSummary summary;
    summary.rules.reserve(report.outcomes.size());
    for (const auto& outcome : report.outcomes) {
        RuleScope scope;
        scope.rule_id = std::string(outcome.rule_id);
        scope.name = std::string(outcome.title);
        scope.outcome = outcome.outcome.word();
        // The missing inputs are copied only for a skipped rule and the finding count only for an
        // evaluated one; other outcomes leave both at their defaults.
        if (outcome.outcome.kind == Kind::Skipped) scope.missing = outcome.outcome.missing;
        if (outcome.outcome.kind == Kind::Evaluated) scope.findings = outcome.outcome.findings;
        summary.rules.push_back(std::move(scope));
    }
    summary.duration_us = report.duration_us;
    summary.evaluated = report.evaluated();
    summary.skipped = report.skipped();
    summary.complete = report.is_complete();
    summary.rule_panics = rule_panics;
    summary.last_run_ms = now_ms;
    return summary;
}

DiagnosticsHub::DiagnosticsHub() : engine_(kalvera_core::diagnostics::engine::DiagnosticsEngine::standard()) {}

// Returns copies of the findings whose state changed in this pass, leaving out suppressed ones and
// those put straight back into a state the user had chosen earlier.
std::vector<DiagnosticFinding> DiagnosticsHub::run(const types::topology::BusSnapshot& snapshot,
                                                   const std::vector<types::power::HubBudgetReport>& budgets,
                                                   std::int64_t now_ms) {
    {
        // This lock ends with the block, because the restore step below takes it again while it
        // holds decisions_.
        auto anchors = lock_or_recover(anchors_, "Hub-Zuordnung");
        add_hub_anchors(snapshot, *anchors);
    }
    // These five locks stay held until the method returns. run_subset takes engine, events,
    // traffic and history in the same relative order; a method that took two of them the other way
    // round could deadlock with this one.
    auto engine = lock_or_recover(engine_, "Diagnostik-Engine");
    auto store = lock_or_recover(store_, "Befundspeicher");
    auto events = lock_or_recover(events_, "Ereignisfenster");
    auto traffic = lock_or_recover(traffic_, "Durchsatzfenster");
    auto history = lock_or_recover(history_, "Historienfakten");
    // Pruning comes before the inputs are built, so the rules see trimmed windows and the
    // emptiness test below counts only what is left.
    events->prune(now_ms);
    traffic->prune(now_ms);

    // An empty traffic window or empty history is handed over as a null pointer rather than as an
    // empty object.
    const kalvera_core::diagnostics::rule::RuleInputs inputs{
        .snapshot = snapshot,
        .events = *events,
        .budgets = budgets,
        .traffic = traffic->empty() ? nullptr : &*traffic,
        .history = history->empty() ? nullptr : &*history,
        .now_ms = now_ms,
    };
    auto output = engine->run(inputs);
    runs_.fetch_add(1);
    *lock_or_recover(scope_, "Prüfumfang") = scope_summary(output.report, engine->failures(), now_ms);

    {
        // The monitor sees the budgets even while power alerts are switched off, so its state
        // keeps up. The switch only decides whether its drafts join those of the rules.
        auto alerts = lock_or_recover(power_alerts_, "Energie-Alarme");
        alerts->on_budgets(budgets);
        auto drafts = alerts->drafts();
        if (power_alerts_enabled_.load()) {
            for (auto& draft : drafts) output.drafts.push_back(std::move(draft));
        }
    }

    // Snoozes are woken before the drafts are applied, and both steps use the same now_ms.
    store->wake_snoozed(now_ms);
    const auto update = store->apply(std::move(output.drafts), now_ms);

    // Keys of findings that were raised in this run and at once returned to a stored state. They
    // are later taken out of both the log count and the result.
    std::set<std::string, std::less<>> restored;
    {
        auto decisions = lock_or_recover(decisions_, "gespeicherte Befundzustände");
        if (!decisions->empty()) {
            auto anchors = lock_or_recover(anchors_, "Hub-Zuordnung");
            for (const auto& [key, change] : update.changes) {
                // A stored decision is matched only when its finding is newly raised; other
                // changes leave it waiting.
                if (change != FindingChange::Raised) continue;
                const auto tracked = store->tracked().find(key);
                if (tracked == store->tracked().end()) continue;
                const DiagnosticFinding& finding = tracked->second.finding;
                // Decisions are keyed by stored place, so the finding has to be translated before
                // the lookup.
                const StoredPlace place = stored_place(finding, *anchors);
                auto decision = decisions->find(key_of(place.device_id, place.port, finding.rule_id));
                if (decision == decisions->end()) continue;
                // The row is moved out first because erasing destroys the entry. A decision is
                // used up by this first match even if it turns out not to apply, so a later raise
                // of the same finding starts without it.
                const auto row = std::move(decision->second);
                decisions->erase(decision);
                std::optional<FindingState> state;
                // A snooze returns only while it still has time to run: one until 5000 is restored
                // at 4999 but not at 5000.
                if (row.state == "snoozed" && row.snoozed_until_ms && now_ms < *row.snoozed_until_ms) {
                    state = FindingState::snoozed(*row.snoozed_until_ms);
                } else if (row.state == "dismissed" && same_grounds(row, finding)) {
                    state = FindingState::dismissed();
                }
                // The key counts as restored only if the store accepted the state; otherwise the
                // finding is still reported as raised.
                if (state && store->set_state(finding.id, *state)) restored.insert(key);
            }
        }
    }

    // The sizes are unsigned, so the comparison guards against wrapping: 3 raised and 1 restored
    // give 2, while 1 raised and 1 restored give 0.
    const std::size_t raised = update.raised() > restored.size() ? update.raised() - restored.size() : 0;
    if (raised > 0 || update.resolved() > 0) {
        kLog.info("Diagnostik: Befunde geändert", {{"raised", raised}, {"resolved", update.resolved()}});
    }

    std::set<std::string, std::less<>> changed;
    for (const auto& [key, change] : update.changes) {
        if (change != FindingChange::Suppressed && !restored.contains(key)) changed.insert(key);
    }
    std::vector<DiagnosticFinding> result;
    // The store hands out pointers to its own findings, so they are copied while its lock is held.
    // The result follows the store's order, not that of the change list.
    for (const DiagnosticFinding* finding : store->all()) {
        if (changed.contains(finding_key_of(*finding))) result.push_back(*finding);
    }
    return result;
}

// The rows are complete, and the anchor lock is released, before queue_rows takes its own lock.
void DiagnosticsHub::persist(const kalvera_storage::writer::StorageWriter& writer,
                             const std::vector<DiagnosticFinding>& findings) {
    queue_rows(writer, finding_rows(findings));
}

// New rows are merged with those the writer refused earlier, then everything waiting is offered
// again. A call without rows therefore still retries the backlog.
void DiagnosticsHub::queue_rows(const kalvera_storage::writer::StorageWriter& writer,
                                std::vector<kalvera_storage::rows::FindingRow> rows) {
    auto unsaved = lock_or_recover(unsaved_, "ungespeicherte Befunde");
    if (rows.empty() && unsaved->empty()) return;
    // The database keeps one row per rule, device and port: the newest row
    // of a finding stands for the ones before it.
    for (auto& row : rows) {
        // A separator character between the parts keeps neighbouring texts from running together.
        // A missing device or port counts as empty text.
        std::string key = row.rule_id + '\x1f' + row.device_id.value_or("") + '\x1f' + row.port_chain.value_or("");
        (*unsaved)[std::move(key)] = std::move(row);
    }
    // Erasing yields the next iterator, so the loop advances by hand only after a refusal. A
    // refused row stays in the map for the next call and does not stop the rows behind it.
    for (auto it = unsaved->begin(); it != unsaved->end();) {
        if (writer.try_send(kalvera_storage::writer::WriteOp::finding(it->second))) {
            it = unsaved->erase(it);
        } else {
            kLog.warn("Befund nicht persistiert", {{"rule", it->second.rule_id}});
            ++it;
        }
    }
}

std::vector<kalvera_storage::rows::FindingRow> DiagnosticsHub::finding_rows(
    const std::vector<DiagnosticFinding>& findings) const {
    std::vector<kalvera_storage::rows::FindingRow> out;
    // Returns before the lock, as no anchors are needed for an empty list.
    if (findings.empty()) return out;
    auto anchors = lock_or_recover(anchors_, "Hub-Zuordnung");
    out.reserve(findings.size());
    for (const auto& finding : findings) out.push_back(finding_row(finding, stored_place(finding, *anchors)));
    return out;
}

// Resolves the findings of a device that has gone and returns those that were active until then.
// Snoozed or dismissed ones are not part of the result.
std::vector<DiagnosticFinding> DiagnosticsHub::device_removed(const std::string& device_id, std::int64_t at_ms) {
    auto store = lock_or_recover(store_, "Befundspeicher");
    std::vector<std::int64_t> ids;
    for (const DiagnosticFinding* finding : store->all()) {
        // The ids must be noted before resolve_removed runs, since afterwards the earlier state
        // can no longer be read from the finding.
        if (finding->device_id == device_id && finding->state == FindingState::active()) ids.push_back(finding->id);
    }
    const std::size_t resolved = store->resolve_removed(device_id, at_ms);
    if (resolved == 0) return {};
    kLog.debug("Befunde mit Gerät aufgelöst", {{"resolved", resolved}, {"device", device_id}});
    std::vector<DiagnosticFinding> out;
    for (const DiagnosticFinding* finding : store->all()) {
        // Checking the state again leaves out noted findings that the store did not resolve.
        if (std::find(ids.begin(), ids.end(), finding->id) != ids.end() && finding->state == FindingState::resolved()) {
            out.push_back(*finding);
        }
    }
    return out;
}

// Fills the decisions that run consults when a finding is raised, so it takes effect only for
// findings raised after this call.
void DiagnosticsHub::restore_states(const std::vector<kalvera_storage::rows::StoredFindingState>& rows) {
    auto decisions = lock_or_recover(decisions_, "gespeicherte Befundzustände");
    for (const auto& row : rows) {
        if (row.state != "dismissed" && row.state != "snoozed") continue;
        // The first row for a key wins; an entry already waiting is not replaced by a later one.
        decisions->try_emplace(row.key(), row);
    }
    if (!decisions->empty()) {
        kLog.info("Diagnostik: Befundzustände aus der Datenbank übernommen", {{"count", decisions->size()}});
    }
}

// Each part is locked, reset and released in turn, so this method does not hold two of these locks
// together.
void DiagnosticsHub::forget_all() {
    {
        auto traffic = lock_or_recover(traffic_, "Verkehrsfenster");
        // The tier is carried over, because replacing the window would otherwise reset it along
        // with the data.
        const auto tier = traffic->tier();
        *traffic = kalvera_core::diagnostics::facts::TrafficWindow{};
        traffic->set_tier(tier);
    }
    *lock_or_recover(store_, "Befunde") = kalvera_core::diagnostics::findings::FindingStore{};
    *lock_or_recover(events_, "Ereignisfenster") = kalvera_core::diagnostics::events::EventWindow{};
    *lock_or_recover(history_, "Verlaufsfakten") = kalvera_core::diagnostics::facts::HistoryFacts{};
    // Without a session, the assistant methods other than assistant_start return nullopt.
    lock_or_recover(assistant_, "Assistent")->reset();
    lock_or_recover(decisions_, "Gespeicherte Entscheidungen")->clear();
    *lock_or_recover(power_alerts_, "Energie-Alarme") = kalvera_core::power::alerts::PowerAlertMonitor{};
}

DiagnosticsView DiagnosticsHub::view(std::int64_t now_ms) const {
    DiagnosticsView view;
    {
        // Findings and counts are read under one lock, so they describe the same state of the
        // store.
        auto store = lock_or_recover(store_, "Befundspeicher");
        for (const DiagnosticFinding* finding : store->all()) view.findings.push_back(*finding);
        // The map orders the severities from the mildest up.
        for (const auto& [severity, count] : store->counts(now_ms)) view.counts.emplace_back(severity, count);
    }
    view.scope = *lock_or_recover(scope_, "Prüfumfang");
    return view;
}

// Gives nullopt if the store refuses the change or no longer knows the id; otherwise a copy taken
// under the same lock as the change.
std::optional<DiagnosticFinding> DiagnosticsHub::set_state(std::int64_t finding_id, FindingState state) {
    auto store = lock_or_recover(store_, "Befundspeicher");
    if (!store->set_state(finding_id, state)) return std::nullopt;
    const DiagnosticFinding* finding = store->get(finding_id);
    if (finding == nullptr) return std::nullopt;
    return *finding;
}

// Runs only the rules in the symptom's check chain and keeps the drafts for one device. The live
// finding store and the scope summary stay untouched, so an assistant check does not raise or
// resolve findings elsewhere.
SubsetResult DiagnosticsHub::run_subset(const types::topology::BusSnapshot& snapshot,
                                        const std::vector<types::power::HubBudgetReport>& budgets,
                                        AssistantSymptom symptom, const std::string& device_id, std::int64_t now_ms) {
    using Kind = kalvera_core::diagnostics::engine::RuleOutcome::Kind;
    auto engine = lock_or_recover(engine_, "Diagnostik-Engine");
    auto events = lock_or_recover(events_, "Ereignisfenster");
    auto traffic = lock_or_recover(traffic_, "Durchsatzfenster");
    traffic->prune(now_ms);
    auto history = lock_or_recover(history_, "Historienfakten");

    const kalvera_core::diagnostics::rule::RuleInputs inputs{
        .snapshot = snapshot,
        .events = *events,
        .budgets = budgets,
        .traffic = traffic->empty() ? nullptr : &*traffic,
        .history = history->empty() ? nullptr : &*history,
        .now_ms = now_ms,
    };
    auto output = engine->run_subset(inputs, kalvera_core::diagnostics::assistant::check_chain(symptom));

    SubsetResult result;
    for (const auto& outcome : output.report.outcomes) {
        // Any outcome other than an evaluated one goes on this list, so the caller can tell
        // "nothing found" from "not looked at".
        if (outcome.outcome.kind != Kind::Evaluated) result.not_checked.push_back(outcome.rule_id);
    }
    std::vector<kalvera_core::diagnostics::rule::FindingDraft> kept;
    for (auto& draft : output.drafts) {
        if (draft.device_id == device_id) kept.push_back(std::move(draft));
    }
    // A new, empty store turns the drafts into findings without mixing them with tracked ones.
    kalvera_core::diagnostics::findings::FindingStore fresh;
    (void)fresh.apply(std::move(kept), now_ms);
    for (const DiagnosticFinding* finding : fresh.all()) result.findings.push_back(*finding);
    return result;
}

std::optional<DiagnosticsHub::AssistantStep> DiagnosticsHub::assistant_step() const {
    auto session = lock_or_recover(assistant_, "Assistent");
    if (!*session) return std::nullopt;
    return (*session)->step();
}

DiagnosticsHub::AssistantStep DiagnosticsHub::assistant_start(AssistantSymptom symptom) {
    // The new session is prepared before the lock is taken and then replaces whatever session was
    // there, finished or not.
    kalvera_core::diagnostics::assistant::AssistantSession fresh;
    fresh.pick_symptom(symptom);
    auto session = lock_or_recover(assistant_, "Assistent");
    *session = std::move(fresh);
    return (*session)->step();
}

std::optional<DiagnosticsHub::AssistantStep> DiagnosticsHub::assistant_pick_device(std::string device_id) {
    auto session = lock_or_recover(assistant_, "Assistent");
    if (!*session) return std::nullopt;
    (*session)->pick_device(std::move(device_id));
    return (*session)->step();
}

// Works in three stages: read the step under the lock, run the rules without it, then take it
// again to hand over the result. Other assistant calls are thus not blocked while the rules run.
std::optional<DiagnosticsHub::AssistantStep> DiagnosticsHub::assistant_run_checks(
    const types::topology::BusSnapshot& snapshot, const std::vector<types::power::HubBudgetReport>& budgets,
    std::int64_t now_ms) {
    namespace assistant = kalvera_core::diagnostics::assistant;
    std::string device_id;
    AssistantSymptom symptom{};
    {
        auto session = lock_or_recover(assistant_, "Assistent");
        if (!*session) return std::nullopt;
        const auto* ready = std::get_if<assistant::RunChecks>(&(*session)->step());
        // In any other step nothing is run, and the caller gets the current step back unchanged.
        if (ready == nullptr) return (*session)->step();
        // Copied because the pointer leads into the session, which may change once this block
        // releases the lock.
        device_id = ready->device_id;
        symptom = ready->symptom;
    }
    const auto devices = snapshot.devices();
    const bool present =
        std::any_of(devices.begin(), devices.end(), [&](const auto* device) { return device->stable_id == device_id; });
    // A device that is no longer in the snapshot ends the session here, before any rule runs.
    if (!present) {
        auto session = lock_or_recover(assistant_, "Assistent");
        if (!*session) return std::nullopt;
        (*session)->abort(assistant::AbortReason::DeviceDisappeared);
        return (*session)->step();
    }
    auto checked = run_subset(snapshot, budgets, symptom, device_id, now_ms);
    auto session = lock_or_recover(assistant_, "Assistent");
    // The session may have been reset while the checks ran without the lock, so it is tested
    // again.
    if (!*session) return std::nullopt;
    (*session)->checks_done(std::move(checked.findings), std::move(checked.not_checked));
    return (*session)->step();
}

// Follows the same three stages as assistant_run_checks, but starts from the interactive step and
// passes on whether the user performed the action. It does not look for the device in the snapshot
// first.
std::optional<DiagnosticsHub::AssistantStep> DiagnosticsHub::assistant_interactive_done(
    bool performed, const types::topology::BusSnapshot& snapshot,
    const std::vector<types::power::HubBudgetReport>& budgets, std::int64_t now_ms) {
    namespace assistant = kalvera_core::diagnostics::assistant;
    std::string device_id;
    AssistantSymptom symptom{};
    {
        auto session = lock_or_recover(assistant_, "Assistent");
        if (!*session) return std::nullopt;
        const auto* interactive = std::get_if<assistant::Interactive>(&(*session)->step());
        if (interactive == nullptr) return (*session)->step();
        device_id = interactive->device_id;
        symptom = interactive->symptom;
    }
    auto checked = run_subset(snapshot, budgets, symptom, device_id, now_ms);
    auto session = lock_or_recover(assistant_, "Assistent");
    if (!*session) return std::nullopt;
    (*session)->interactive_done(performed, std::move(checked.findings), std::move(checked.not_checked));
    return (*session)->step();
}

std::optional<DiagnosticsHub::AssistantStep> DiagnosticsHub::assistant_abort() {
    auto session = lock_or_recover(assistant_, "Assistent");
    if (!*session) return std::nullopt;
    (*session)->abort(kalvera_core::diagnostics::assistant::AbortReason::Cancelled);
    return (*session)->step();
}

void DiagnosticsHub::set_history(kalvera_core::diagnostics::facts::HistoryFacts facts) {
    *lock_or_recover(history_, "Historienfakten") = std::move(facts);
}

void DiagnosticsHub::push_event(kalvera_platform::events::DeviceEvent event) {
    lock_or_recover(events_, "Ereignisfenster")->push(std::move(event));
}

std::vector<DiagnosticFinding> DiagnosticsHub::findings() const {
    auto store = lock_or_recover(store_, "Befundspeicher");
    std::vector<DiagnosticFinding> out;
    for (const DiagnosticFinding* finding : store->all()) out.push_back(*finding);
    return out;
}

// The events are copied under the lock, so the caller's list does not change with later pushes or
// pruning.
std::vector<kalvera_platform::events::DeviceEvent> DiagnosticsHub::window_events() const {
    const auto window = lock_or_recover(events_, "Ereignisfenster");
    return {window->events().begin(), window->events().end()};
}

std::size_t DiagnosticsHub::window_event_count() const {
    return lock_or_recover(events_, "Ereignisfenster")->events().size();
}

// Counts decisions still waiting for their finding; those already matched in run are gone.
std::size_t DiagnosticsHub::stored_decisions() const {
    return lock_or_recover(decisions_, "gespeicherte Befundzustände")->size();
}

kalvera_core::diagnostics::facts::HistoryFacts DiagnosticsHub::history() const {
    return *lock_or_recover(history_, "Historienfakten");
}

}  // namespace kalvera::diagnostics
