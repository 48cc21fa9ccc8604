// The command bodies of the traffic view and its capture panel, of the
// diagnostics view and its troubleshooting assistant, and the telemetry and
// capture-status channels.

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "commands/log.hpp"
#include "commands/push.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_core/diagnostics/assistant.hpp"
#include "kalvera_etw/pcap/detect.hpp"
#include "kalvera_etw/pcap/spawner.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_storage/repo/traffic_history.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera::commands {

namespace {

using bridge::CommandReply;
namespace assistant = kalvera_core::diagnostics::assistant;
namespace detect = kalvera_etw::pcap::detect;
using kalvera_platform::types::diagnostics::DiagnosticFinding;
using kalvera_platform::types::diagnostics::FindingState;

constexpr std::string_view kHelperMissingDe = "Der Hilfsprozess fehlt in dieser Installation.";
constexpr std::string_view kHelperMissingEn = "The helper process is missing from this installation.";
constexpr std::string_view kPcapProjectUrl = "https://github.com/desowin/usbpcap";
// 24 · 60 · 60 · 1000, the factor that turns whole snooze days into clock time.
constexpr std::int64_t kDayMs = 86'400'000;

// The handler's clock in milliseconds since the epoch; 0 before 1970.
std::int64_t now_of(const Call& call) { return std::max<std::int64_t>(call.handler.now_ms(), 0); }

// ---- traffic and capture ----

struct PcapState {
    // The text members of this record are views and own nothing, so whatever they point to has to
    // live until the record has been written out. The version is the exception, as a string of its
    // own.
    std::string_view driver;
    std::optional<std::string> version;
    bool usable = false;
    bool needs_reboot = false;
    bool lacks_descriptor_injection = false;
    std::string_view explanation;
    std::string_view project_url;
};

// The quoted keys are what the page receives. Renaming a C++ member leaves the reply as it is,
// while changing a key changes it for the reader on the other side.
template <class Sink>
void write_json(Sink& sink, const PcapState& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "driver", value.driver);
    json::field(sink, "version", value.version);
    json::field(sink, "usable", value.usable);
    json::field(sink, "needsReboot", value.needs_reboot);
    json::field(sink, "lacksDescriptorInjection", value.lacks_descriptor_injection);
    json::field(sink, "explanation", value.explanation);
    json::field(sink, "projectUrl", value.project_url);
    sink.end_object();
}

// One reply for the whole capture panel. capture_state fills it by separate calls to the hub and
// its helper, with no lock held across them here, so two fields can stem from slightly different
// moments.
struct CaptureState {
    kalvera_platform::types::capability::CaptureCapabilityState capability;
    helper_client::TierBState tier_b;
    helper_client::TierBState tier_c;
    kalvera_platform::helper_proto::EtwStats etw_stats;
    kalvera_etw::pcap::parser::PcapStats pcap_stats;
    std::optional<std::string> pcap_stopped;
    PcapState pcap;
    bool helper_available = false;
};

template <class Sink>
void write_json(Sink& sink, const CaptureState& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "capability", value.capability);
    json::field(sink, "tierB", value.tier_b);
    json::field(sink, "tierC", value.tier_c);
    json::field(sink, "etwStats", value.etw_stats);
    json::field(sink, "pcapStats", value.pcap_stats);
    json::field(sink, "pcapStopped", value.pcap_stopped);
    json::field(sink, "pcap", value.pcap);
    json::field(sink, "helperAvailable", value.helper_available);
    sink.end_object();
}

// Gives names to the id and byte count that the storage query returns as a bare pair, so that they
// can be written as an object.
struct TrafficHistoryDevice {
    std::string device_id;
    std::int64_t total_bytes = 0;
};

template <class Sink>
void write_json(Sink& sink, const TrafficHistoryDevice& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "deviceId", value.device_id);
    json::field(sink, "totalBytes", value.total_bytes);
    sink.end_object();
}

}  // namespace

CommandReply bodies::get_traffic_overview(Call& call) { return answer(call.state->traffic_overview()); }

CommandReply bodies::get_traffic_tiers(Call& call) { return answer(call.state->traffic()->capability()); }

// The database is checked before the range, so a session without one hears about that even when
// its range is empty as well. A missing deviceId is handed to the query as an empty optional, not
// turned into an empty string.
CommandReply bodies::traffic_history(Call& call) {
    const std::optional<std::string> device_id = call.args.opt_text("deviceId");
    const std::int64_t from_ms = call.args.i64("fromMs");
    const std::int64_t to_ms = call.args.i64("toMs");
    const auto& storage = call.state->storage();
    if (!storage) {
        return refuse("Ohne Datenbank gibt es keine Historie — diese Sitzung läuft im Notbetrieb.",
                      "Without a database there is no history — this session is running in fallback mode.");
    }
    // Equal bounds count as empty: 5000 to 5000 is refused, 5000 to 5001 reaches the query.
    if (from_ms >= to_ms) return refuse("Der Zeitraum ist leer.", "The time range is empty.");
    auto history = kalvera_storage::repo::traffic_history(storage->reader, device_id, from_ms, to_ms);
    if (!history) return refuse(history.error().message());
    return answer(*history);
}

// More lenient than traffic_history: a session without a database gets an empty list instead of a
// refusal, and the range goes to the query unchecked.
CommandReply bodies::traffic_history_devices(Call& call) {
    const std::int64_t from_ms = call.args.i64("fromMs");
    const std::int64_t to_ms = call.args.i64("toMs");
    std::vector<TrafficHistoryDevice> devices;
    if (const auto& storage = call.state->storage()) {
        // A failed query answers the empty list.
        if (auto totals = kalvera_storage::repo::traffic_devices(storage->reader, from_ms, to_ms)) {
            devices.reserve(totals->size());
            // The ids can be moved out because the query result belongs to this block and is not
            // read again.
            for (auto& [id, bytes] : *totals) devices.push_back(TrafficHistoryDevice{std::move(id), bytes});
        }
    }
    return answer(devices);
}

// The choice between one device and the call without an id is made inside the callback, because
// the aggregator is reachable only through with_aggregator here. Without a deviceId the overload
// that takes no argument runs.
CommandReply bodies::traffic_reset_totals(Call& call) {
    const std::optional<std::string> device_id = call.args.opt_text("deviceId");
    call.state->traffic()->with_aggregator([&](auto& aggregator) {
        if (device_id) {
            aggregator.reset_totals(*device_id);
        } else {
            aggregator.reset_totals();
        }
    });
    return answer_null();
}

// This query also writes: it replaces the hub's installation record before it reads anything.
// capture_pcap_interfaces decides from that same record, so its answer follows from what was
// stored here.
CommandReply bodies::capture_state(Call& call) {
    const auto& hub = call.state->traffic();
    // No capture driver exists on this system: the record is the empty one.
    hub->set_pcap_installation({});
    // A second record in its default state, used to derive the driver word and the texts. It is a
    // named local so that it outlives the views taken from it until the reply is built.
    const detect::PcapInstallation none{};
    const auto& helper = hub->helper();
    CaptureState state;
    state.capability = hub->capability();
    state.tier_b = helper->state_of(helper_client::TierMode::TierB);
    state.tier_c = helper->state_of(helper_client::TierMode::TierC);
    state.etw_stats = hub->etw_stats();
    state.pcap_stats = helper->pcap_stats();
    state.pcap_stopped = helper->pcap_stopped();
    // The values are matched to PcapState by position, so reordering its members changes the
    // meaning of this line; the two neighbouring flags would be swapped without a compiler error.
    // Version, usable and needs_reboot are fixed, the rest comes from the default record.
    state.pcap = PcapState{detect::driver_word(none.driver),  std::nullopt,       false,          false,
                           none.lacks_descriptor_injection(), none.explanation(), kPcapProjectUrl};
    // Agrees with the two tier requests below, which refuse every call with the text about the
    // missing helper process.
    state.helper_available = false;
    return answer(state);
}

// The tool is asked only when its path is known and the driver is running or its state could not
// be determined. In other driver states, and when the listing fails, the page gets an empty list
// and no refusal, so it cannot tell these cases apart from this reply.
CommandReply bodies::capture_pcap_interfaces(Call& call) {
    const auto installation = call.state->traffic()->pcap_installation();
    std::vector<std::uint8_t> numbers;
    if (installation.tool_path && (installation.driver == detect::DriverState::Running ||
                                   installation.driver == detect::DriverState::Undetermined)) {
        if (auto listed = kalvera_etw::pcap::spawner::list_interfaces(*installation.tool_path)) {
            for (const auto& interface : *listed) numbers.push_back(interface.number);
        }
    }
    return answer(numbers);
}

// The reply does not depend on the option: it is read, its value is dropped and the request is
// refused. Hub and helper are not touched, so a capture state shown before stays valid.
CommandReply bodies::capture_request_tier_b(Call& call) {
    (void)call.args.opt_boolean("includeLegacy");
    return refuse(kHelperMissingDe, kHelperMissingEn);
}

CommandReply bodies::capture_request_tier_c(Call& call) {
    (void)call.args.opt_u8("deviceIndex");
    return refuse(kHelperMissingDe, kHelperMissingEn);
}

namespace {

// Shared by both stop commands. The helper is set to idle without naming a tier, so stopping
// either tier takes the same path and has the same effect. The aggregator is then set back to the
// Proxy tier, so that it no longer claims the tier that has just ended.
CommandReply capture_stop(Call& call) {
    const auto& hub = call.state->traffic();
    hub->helper()->set_state(helper_client::TierIdle{});
    hub->with_aggregator(
        [](auto& aggregator) { aggregator.set_tier(kalvera_platform::types::capability::TrafficCapability::Proxy); });
    return answer_null();
}

// ---- diagnostics ----

// Queues the rows of `findings` without waiting; a row the queue refuses is
// kept by the hub and offered again later. Nothing happens without a database.
void persist_findings(const state::AppState& app, const std::vector<DiagnosticFinding>& findings) {
    // The storage is held by reference and tested before use, because a session can run without
    // one. An empty list also ends here, before rows are built or the writer is touched.
    const auto& storage = app.storage();
    if (!storage || findings.empty()) return;
    app.diagnostics()->queue_rows(storage->writer, app.diagnostics()->finding_rows(findings));
}

}  // namespace

// Shows the findings as the hub has them and starts no checks, unlike diagnostics_run_now.
CommandReply bodies::diagnostics_list(Call& call) { return answer(call.state->diagnostics()->view(now_of(call))); }

// The clock is read once, so the run and the view in the reply refer to the same moment. Without a
// bus the run is skipped and the existing findings are still answered, not a refusal.
CommandReply bodies::diagnostics_run_now(Call& call) {
    auto& app = *call.state;
    const std::int64_t now = now_of(call);
    if (const auto bus = app.bus()) {
        // The local `bus` wraps a pointer, hence the double dereference, and it keeps that value
        // in place for the length of the run. Only the findings the run returns are queued for
        // storage, while the reply carries the full view.
        const auto changed = app.diagnostics()->run(**bus, app.budgets(), now);
        persist_findings(app, changed);
    }
    return answer(app.diagnostics()->view(now));
}

// The wire word is translated into a state before the hub is asked, so an unknown word changes
// nothing. A change is made in the hub first and queued for the database second; the reply is null
// even when no database exists.
CommandReply bodies::diagnostics_set_state(Call& call) {
    const std::int64_t finding_id = call.args.i64("findingId");
    const std::string state_name = call.args.text("stateName");
    const std::optional<std::int64_t> snooze_days = call.args.opt_i64("snoozeDays");
    const std::int64_t now = now_of(call);
    FindingState state;
    if (state_name == "dismissed") {
        state = FindingState::dismissed();
    } else if (state_name == "active") {
        state = FindingState::active();
    } else if (state_name == "snoozed") {
        // A missing, zero or negative count becomes 1 day, as does 1 itself; from 2 on the number
        // is taken as given.
        const std::int64_t days = snooze_days && *snooze_days >= 2 ? *snooze_days : 1;
        // A snooze beyond the millisecond range lasts until its end.
        const std::int64_t room = std::numeric_limits<std::int64_t>::max() - now;
        // The limit is compared by division because days * kDayMs could itself overflow. Once days
        // is at most room / kDayMs, the product fits into room and the sum cannot pass the
        // maximum. With now = 1000 and 3 days the result is 1000 + 259'200'000 = 259'201'000. The
        // subtraction for room cannot overflow either, since now_of never returns a negative
        // number.
        const std::int64_t until =
            days > room / kDayMs ? std::numeric_limits<std::int64_t>::max() : now + days * kDayMs;
        state = FindingState::snoozed(until);
    } else {
        return refuse(with_cause("unbekannter Zustand: ", "unknown state: ", state_name));
    }
    auto& app = *call.state;
    // Yields the changed finding, or nothing when the hub does not find the id. That copy is what
    // gets queued, so the stored row carries the new state.
    auto updated = app.diagnostics()->set_state(finding_id, state);
    if (!updated) return refuse("Befund nicht gefunden.", "Finding not found.");
    persist_findings(app, {*updated});
    return answer_null();
}

namespace {

// ---- the troubleshooting assistant ----

struct AssistantStepRecord {
    std::string label;
    bool performed = true;
};

template <class Sink>
void write_json(Sink& sink, const AssistantStepRecord& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "label", value.label);
    json::field(sink, "performed", value.performed);
    sink.end_object();
}

// One flat record for all kinds of step, so the page always reads the same shape. Only `step` and
// `nothing_found` are set for every step; the other members stay empty unless the current step has
// something to put there. The views among them need text that outlives the record.
struct AssistantView {
    std::string_view step;
    std::optional<std::string_view> symptom;
    std::optional<std::string> device_id;
    std::optional<std::string_view> instruction;
    std::optional<std::string_view> action;
    std::vector<DiagnosticFinding> findings;
    std::vector<std::string> not_checked;
    std::vector<AssistantStepRecord> steps_taken;
    std::optional<std::string_view> abort_reason;
    std::string_view nothing_found;

    static AssistantView from_step(const assistant::AssistantStep& step) {
        AssistantView view;
        view.step = assistant::step_name(step);
        view.nothing_found = assistant::AssistantSession::nothing_found();
        // Each alternative fills just the members it knows. A step type without a branch compiles
        // without complaint and yields only its name and the nothing-found text, so a new type
        // that carries data needs a branch here.
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, assistant::PickDevice>) {
                    // The symptom is known at this point but the device is still to be chosen, so
                    // device_id stays empty.
                    view.symptom = assistant::wire_name(s.symptom);
                } else if constexpr (std::is_same_v<T, assistant::RunChecks>) {
                    view.symptom = assistant::wire_name(s.symptom);
                    view.device_id = s.device_id;
                } else if constexpr (std::is_same_v<T, assistant::Interactive>) {
                    view.symptom = assistant::wire_name(s.symptom);
                    view.device_id = s.device_id;
                    // The same action is sent twice: as a sentence for the user to read and as a
                    // fixed word for the page to act on.
                    view.instruction = assistant::instruction(s.action);
                    view.action = assistant::wire_name(s.action);
                } else if constexpr (std::is_same_v<T, assistant::Summary>) {
                    view.findings = s.findings;
                    // Copied element by element, which lets the step keep its own container and
                    // element type while the view holds strings.
                    view.not_checked.assign(s.not_checked.begin(), s.not_checked.end());
                    // Takes over only the label and whether the step was carried out; anything
                    // else in the record does not reach the page.
                    for (const auto& record : s.records) view.steps_taken.push_back({record.label, record.performed});
                } else if constexpr (std::is_same_v<T, assistant::Aborted>) {
                    view.abort_reason = assistant::explanation(s.reason);
                }
            },
            step);
        return view;
    }
};

template <class Sink>
void write_json(Sink& sink, const AssistantView& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "step", value.step);
    json::field(sink, "symptom", value.symptom);
    json::field(sink, "deviceId", value.device_id);
    json::field(sink, "instruction", value.instruction);
    json::field(sink, "action", value.action);
    json::field(sink, "findings", value.findings);
    json::field(sink, "notChecked", value.not_checked);
    json::field(sink, "stepsTaken", value.steps_taken);
    json::field(sink, "abortReason", value.abort_reason);
    json::field(sink, "nothingFound", value.nothing_found);
    sink.end_object();
}

// No step is answered as null, not as an error. Callers for which a missing step is a failure have
// to test for it first, as the device choice and the continue command do.
CommandReply answer_step(const std::optional<assistant::AssistantStep>& step) {
    if (!step) return answer_null();
    return answer(AssistantView::from_step(*step));
}

// Shared by the device choice and the continue command, the two that need a flow already under
// way.
constexpr std::string_view kNoFlowDe = "Es läuft kein Ablauf.";
constexpr std::string_view kNoFlowEn = "No flow is running.";

}  // namespace

CommandReply bodies::diagnostics_assistant_step(Call& call) {
    return answer_step(call.state->diagnostics()->assistant_step());
}

// The symptom word is checked before the hub is called, so an unknown one leaves a flow that may
// be running untouched.
CommandReply bodies::diagnostics_assistant_start(Call& call) {
    const std::string name = call.args.text("symptom");
    const auto symptom = assistant::symptom_from_wire(name);
    if (!symptom) return refuse(with_cause("unbekanntes Symptom: ", "unknown symptom: ", name));
    return answer_step(call.state->diagnostics()->assistant_start(*symptom));
}

// Two hub calls in a fixed order: the device is handed to the flow first, then the check chain
// runs for it. The refusals are kept apart by cause: no flow, no bus, or a chain that did not run.
// The bus is asked for only after the device has been accepted.
CommandReply bodies::diagnostics_assistant_pick_device(Call& call) {
    std::string device_id = call.args.text("deviceId");
    auto& app = *call.state;
    if (!app.diagnostics()->assistant_pick_device(std::move(device_id))) return refuse(kNoFlowDe, kNoFlowEn);
    const auto bus = app.bus();
    if (!bus) return refuse(bus.error());
    const auto step = app.diagnostics()->assistant_run_checks(**bus, app.budgets(), now_of(call));
    if (!step) return refuse("Die Prüfkette lief nicht.", "The check chain did not run.");
    return answer_step(step);
}

// The bus is fetched before the hub learns whether the user carried out the action. Without a bus
// the command is refused and the flow has not moved, so the same answer can be sent again.
CommandReply bodies::diagnostics_assistant_continue(Call& call) {
    const bool performed = call.args.boolean("performed");
    auto& app = *call.state;
    const auto bus = app.bus();
    if (!bus) return refuse(bus.error());
    const auto step = app.diagnostics()->assistant_interactive_done(performed, **bus, app.budgets(), now_of(call));
    if (!step) return refuse(kNoFlowDe, kNoFlowEn);
    return answer_step(step);
}

CommandReply bodies::diagnostics_assistant_abort(Call& call) {
    return answer_step(call.state->diagnostics()->assistant_abort());
}

// ---- telemetry and capture-status channels ----

CommandReply bodies::subscribe_telemetry(Call& call) {
    const bridge::ChannelId channel = call.args.channel("channel");
    auto* runtime = call.handler.runtime;
    auto& app = *call.state;
    const auto& hub = app.traffic();
    // The receiver is taken and the viewer registered before the capture starts, so the forwarder
    // is already listening when the first data arrives.
    auto receiver = hub->subscribe();
    auto cancel = hub->add_viewer(channel);
    app.start_traffic_capture();
    // The receiver and the cancel handle move into the forwarder, which from here on holds
    // everything the subscription needs. It also gets its own subscription to the visibility of
    // the window.
    auto forwarder = std::make_shared<channels::TelemetryForwarder>(
        hub, std::move(receiver), std::move(cancel), call.handler.visible.subscribe(), call.handler.outlet, channel);
    // The lambda keeps its own shared reference. The local one ends with this function, so the
    // forwarder lives for as long as the runtime keeps the watch. The result of step() goes back
    // to the runtime on each tick.
    runtime->spawn_watch(std::chrono::milliseconds(channels::kTickMs), [forwarder] { return forwarder->step(); });
    return answer_null();
}

// Takes the channel's number, under another argument name than the subscription uses. The result
// of the removal is dropped, so the reply is null whether or not such a viewer existed.
CommandReply bodies::unsubscribe_telemetry(Call& call) {
    const std::uint32_t channel = call.args.u32("channelId");
    (void)call.state->traffic()->remove_viewer(channel);
    return answer_null();
}

CommandReply bodies::subscribe_capture_status(Call& call) {
    const bridge::ChannelId channel = call.args.channel("channel");
    auto* runtime = call.handler.runtime;
    auto forwarder = std::make_shared<channels::CaptureStatusForwarder>(call.state->traffic()->subscribe_status(),
                                                                        call.handler.outlet, channel);
    // The current status is sent at once, so the page need not wait for the first tick. It also
    // tests the channel: if nothing can be delivered, the command is refused and no watch is
    // started. No viewer is registered here, unlike for telemetry.
    if (!forwarder->send_current()) {
        return refuse("Der Kanal zur Seite nimmt keine Nachricht an.", "The channel to the page accepts no message.");
    }
    runtime->spawn_watch(std::chrono::milliseconds(channels::kTickMs), [forwarder] { return forwarder->step(); });
    return answer_null();
}

CommandReply bodies::capture_stop_tier_b(Call& call) { return capture_stop(call); }
CommandReply bodies::capture_stop_tier_c(Call& call) { return capture_stop(call); }

}  // namespace kalvera::commands
