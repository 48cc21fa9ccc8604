// The command bodies over the state that exists: the bus, device details,
// user notes on devices, history, power, the push channels and the fixed
// answers of this system.

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "commands/log.hpp"
#include "commands/push.hpp"
#include "kalvera/commands/settings.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera_core/config/json_form.hpp"
#include "kalvera_core/config/model.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_core/topology.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/repo/power_history.hpp"
#include "kalvera_storage/repo/queries.hpp"
#include "kalvera_storage/user_meta.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera::commands {

// Answers the page's commands from the application state. A body typically binds its arguments
// first, then fetches what it needs from the state, and ends in a JSON answer or a refusal with
// one sentence. Database reads use the storage reader and changes go through the storage writer;
// without a database, some bodies refuse and others answer with empty values. Group creation and
// deletion wait for the writer and answer the new list, while other small writes answer as soon as
// they are queued. The two subscriptions leave a forwarder running on the runtime after their
// reply.
std::stop_token quit_token(const Call& call) { return call.handler.runtime->stop_token(); }

namespace {

using bridge::CommandReply;
using kalvera_storage::writer::WriteOp;

// Observation rows for a time range; `truncated` tells the page that the range held more than it
// was given.
struct HistoryTimeline {
    std::vector<kalvera_storage::rows::ObservationRow> sessions;
    bool truncated = false;
};

// The key strings here and in the overloads below are what the page reads, so renaming a member is
// harmless but renaming a key changes the answer.
template <class Sink>
void write_json(Sink& sink, const HistoryTimeline& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "sessions", value.sessions);
    json::field(sink, "truncated", value.truncated);
    sink.end_object();
}

// Used by both get_config and set_config, so the page gets the same shape after reading and after
// saving.
struct ConfigView {
    kalvera_core::config::AppConfig config;
    std::vector<std::string> problems;
    bool recovered = false;
    std::string path;
};

template <class Sink>
void write_json(Sink& sink, const ConfigView& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "config", value.config);
    json::field(sink, "problems", value.problems);
    json::field(sink, "recovered", value.recovered);
    json::field(sink, "path", value.path);
    sink.end_object();
}

// The layout texts are passed on as stored, without being parsed; none means the row is missing or
// could not be read.
struct UiSettings {
    bool close_to_tray = false;
    std::optional<std::string> overview_layout;
    std::optional<std::string> column_sets;
};

template <class Sink>
void write_json(Sink& sink, const UiSettings& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "closeToTray", value.close_to_tray);
    json::field(sink, "overviewLayout", value.overview_layout);
    json::field(sink, "columnSets", value.column_sets);
    sink.end_object();
}

// `enabled` comes from a stored setting, `paused` from a flag in memory.
struct TrayState {
    bool enabled = false;
    bool paused = false;
};

template <class Sink>
void write_json(Sink& sink, const TrayState& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "enabled", value.enabled);
    json::field(sink, "paused", value.paused);
    sink.end_object();
}

// The three parts are read separately, so one can be filled while another is empty.
struct UserMetaOverview {
    std::vector<std::pair<std::string, std::string>> custom_names;
    std::vector<std::string> favorites;
    std::vector<kalvera_storage::user_meta::DeviceGroup> groups;
};

template <class Sink>
void write_json(Sink& sink, const UserMetaOverview& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "customNames", value.custom_names);
    json::field(sink, "favorites", value.favorites);
    json::field(sink, "groups", value.groups);
    sink.end_object();
}

// A value or the sentence of what went wrong.
template <class T>
CommandReply answer_or_refuse(const std::expected<T, std::string>& result) {
    if (!result) return refuse(result.error());
    return answer(*result);
}

// Picked by the error type: a storage error has to be turned into its message first, where the
// overload above already holds the sentence.
template <class T>
CommandReply answer_or_refuse(const std::expected<T, kalvera_storage::StorageError>& result) {
    if (!result) return refuse(result.error().message());
    return answer(*result);
}

// ---- page shell and fixed answers ----

}  // namespace

// Two answers exist, so whatever is not English is reported as "de".
CommandReply bodies::ui_language(Call&) { return answer(std::string(kalvera_i18n::is_english() ? "en" : "de")); }

CommandReply bodies::demo_stage(Call&) { return answer_null(); }

CommandReply bodies::get_app_info(Call& call) { return answer(call.state->app_info()); }

CommandReply bodies::get_config(Call& call) {
    const auto& hub = call.state->config();
    return answer(ConfigView{hub->current(), hub->problems(), hub->recovered(), hub->config_path().string()});
}

CommandReply bodies::set_config(Call& call) {
    auto config = kalvera_core::config::read_json(call.args.object("config"));
    // A config that cannot be read is a binding failure of this argument, whereas one that reads
    // well but cannot be applied is an ordinary refusal below.
    if (!config) call.args.fail("config", config.error().message());
    const auto& hub = call.state->config();
    auto applied = hub->apply(std::move(*config));
    if (!applied) return refuse(applied.error().message());
    // Answers the config that apply returned, not the one the page sent, and reads the problems
    // and the recovered flag after the change.
    return answer(ConfigView{std::move(*applied), hub->problems(), hub->recovered(), hub->config_path().string()});
}

namespace {

// One settings row; none without a database, a row or a read.
std::optional<std::string> setting_row(const state::AppState& app, std::string_view key) {
    // Must come first, since the reader is reached through the storage handle.
    if (!app.storage()) return std::nullopt;
    auto value = kalvera_storage::repo::setting(app.storage()->reader, std::string(key));
    // A failed read looks just like an unset setting to the callers.
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

CommandReply bodies::get_ui_settings(Call& call) {
    UiSettings settings;
    // Just the exact text "true" switches this on; a missing row, "1" or "True" all count as off.
    settings.close_to_tray = setting_row(*call.state, "ui.close_to_tray") == std::optional<std::string>("true");
    settings.overview_layout = setting_row(*call.state, "overview.widget_layout");
    settings.column_sets = setting_row(*call.state, "devices.column_sets");
    return answer(settings);
}

CommandReply bodies::tray_state(Call& call) {
    TrayState state;
    state.enabled = setting_row(*call.state, "ui.close_to_tray") == std::optional<std::string>("true");
    state.paused = tray::PAUSED.load();
    return answer(state);
}

// Each part is empty without a database or when its read fails; never an error.
CommandReply bodies::get_user_meta(Call& call) {
    UserMetaOverview meta;
    if (const auto& storage = call.state->storage()) {
        namespace user_meta = kalvera_storage::user_meta;
        if (auto names = user_meta::all_custom_names(storage->reader)) meta.custom_names = std::move(*names);
        if (auto favorites = user_meta::favorites(storage->reader)) meta.favorites = std::move(*favorites);
        if (auto groups = user_meta::groups(storage->reader)) meta.groups = std::move(*groups);
    }
    return answer(meta);
}

CommandReply bodies::tray_toggle_pause(Call&) { return answer(tray::toggle_pause()); }

CommandReply bodies::perf_stats_export(Call&) {
    return refuse("Der JSON-Export der Messwerte gibt es nur im Debug-Build              (Kapitel 12.2.2).",
                  "The JSON export of the measurements is only available in debug builds (chapter 12.2.2).");
}

// ---- devices and the bus ----

CommandReply bodies::get_bus_snapshot(Call& call) {
    const auto bus = call.state->bus();
    if (!bus) return refuse(bus.error());
    // The first star opens the result, the second the shared snapshot inside it.
    return answer(**bus);
}

// Keeps the flattened rows as finished JSON and rebuilds them when the bus has a new snapshot, so
// repeated calls between two bus changes cost no flattening.
CommandReply bodies::get_device_rows(Call& call) {
    const auto bus = call.state->bus();
    if (!bus) return refuse(bus.error());
    const auto& snapshot = *bus;
    auto& impl = call.handler;
    // Covers the text and the snapshot it belongs to as a pair, and is held until the reply is
    // built. Callers arriving together for one snapshot therefore flatten it once.
    std::lock_guard lock(impl.rows_mutex);
    // Compares identity, not content. The cache holds a weak reference, so it keeps no old
    // snapshot alive, and once that snapshot is gone lock gives null, which differs from any live
    // one even if its address is used again.
    if (impl.rows_of.lock() != snapshot) {
        // The text is set before the snapshot it belongs to: if flattening throws, the old pair
        // stays intact and the next call tries again.
        impl.rows_json = kalvera_platform::json::to_compact(kalvera_core::flatten::flatten_devices(*snapshot));
        impl.rows_of = snapshot;
    }
    return CommandReply::answer(impl.rows_json);
}

CommandReply bodies::get_physical_topology(Call& call) {
    const auto bus = call.state->bus();
    if (!bus) return refuse(bus.error());
    return answer(kalvera_core::topology::build_physical_topology(**bus));
}

CommandReply bodies::rescan_bus(Call& call) { return answer_or_refuse(call.app().rescan()); }

namespace {

// Both detail commands end here and differ only in `refresh`, so they bind the same argument and
// fail with the same texts.
CommandReply device_details(Call& call, bool refresh) {
    const std::string device_id = call.args.text("deviceId");
    return answer_or_refuse(call.app().device_details(device_id, refresh));
}

}  // namespace

CommandReply bodies::get_device_details(Call& call) { return device_details(call, false); }

CommandReply bodies::device_refresh_descriptors(Call& call) { return device_details(call, true); }

CommandReply bodies::get_usb4_status(Call&) {
    // This is finished JSON, passed on as it stands; the same answer goes out whatever is
    // connected.
    return CommandReply::answer(R"({"availability":{"state":"noUsb4Hardware"},"routers":[],"snapshot":null})");
}

CommandReply bodies::get_storage_info(Call& call) { return answer(call.state->storage_info()); }

CommandReply bodies::set_view_visibility(Call& call) {
    const std::string view = call.args.text("view");
    const bool visible = call.args.boolean("visible");
    // Both arguments are bound before this test, so a bad "visible" fails for any view. Names
    // other than "power" are accepted and change nothing.
    if (view == "power") call.state->power_view().send(visible);
    return answer_null();
}

namespace {

// ---- groups, favourites, names ----

constexpr std::string_view kNoGroupsDe = "Ohne Datenbank gibt es keine Gruppen.";
constexpr std::string_view kNoGroupsEn = "Groups are not available without a database.";

// The caller must have checked that there is a database.
CommandReply group_list(const state::StorageHandles& storage) {
    return answer_or_refuse(kalvera_storage::user_meta::groups(storage.reader));
}

}  // namespace

CommandReply bodies::list_device_groups(Call& call) {
    // Reading groups without a database gives an empty list, while changing them is refused.
    if (!call.state->storage()) return CommandReply::answer("[]");
    return group_list(*call.state->storage());
}

namespace {

using GroupCheck = std::function<bool(const std::vector<kalvera_storage::user_meta::DeviceGroup>&)>;

// Queues `op`, waits until the writer has committed it and answers the group
// list. The flush names any request that failed since the previous flush,
// also those of other commands and of the background writes; such a failure
// is this command's only when the list shows that `op` did not take effect.
CommandReply write_then_list(Call& call, WriteOp op, const GroupCheck& took_effect) {
    const auto& storage = call.state->storage();
    if (!storage) return refuse(kNoGroupsDe, kNoGroupsEn);
    // When queuing fails nothing was handed over, so there is no point in flushing or reading the
    // list.
    if (auto sent = storage->writer.send_blocking(std::move(op)); !sent) return refuse(sent.error().message());
    // Has to come before the read below, or the list could still lack the change.
    const auto committed = storage->writer.flush();
    auto groups = kalvera_storage::user_meta::groups(storage->reader);
    // A failed flush alone is not enough to refuse: if the list shows the change, the list is
    // answered. If the list cannot be read either, the flush error is the one reported.
    if (!committed && (!groups || !took_effect(*groups))) return refuse(committed.error().message());
    // After a good flush the list is answered without asking `took_effect`; a failed read of it is
    // still a refusal.
    return answer_or_refuse(groups);
}

}  // namespace

CommandReply bodies::create_device_group(Call& call) {
    std::string name = call.args.text("name");
    std::optional<std::string> color = call.args.opt_text("color");
    // The writer would refuse a blank name only in its log; the page hears of it here.
    if (call.state->storage() && !kalvera_storage::user_meta::clean_name(name)) {
        return refuse("Eine Gruppe braucht einen Namen.", "A group needs a name.");
    }
    // The operation carries the name as the page sent it, but the list is compared with the
    // cleaned form.
    const auto stored_name = kalvera_storage::user_meta::clean_name(name);
    auto created = [&stored_name, &color](const auto& groups) {
        return std::ranges::any_of(groups, [&](const auto& group) {
            // `stored_name` can be none here: without a database the blank-name test above is
            // skipped, and write_then_list refuses for the missing database before this runs.
            return stored_name && group.name == *stored_name && group.color == color;
        });
    };
    // The name and colour are copied, not moved, because `created` refers to `color` after the
    // operation was sent. Capturing by reference works since the check runs before this call
    // returns.
    return write_then_list(call, WriteOp::CreateGroup{name, color}, created);
}

CommandReply bodies::delete_device_group(Call& call) {
    const std::int64_t group_id = call.args.i64("groupId");
    // Asks whether the id is absent, so an id that never existed counts as deleted too.
    auto deleted = [group_id](const auto& groups) {
        return std::ranges::none_of(groups, [&](const auto& group) { return group.group_id == group_id; });
    };
    return write_then_list(call, WriteOp::DeleteGroup{group_id}, deleted);
}

namespace {

// Queues `op` and answers null once it is queued.
CommandReply queue_write(Call& call, WriteOp op, std::string_view no_db_de, std::string_view no_db_en) {
    const auto& storage = call.state->storage();
    if (!storage) return refuse(no_db_de, no_db_en);
    // Only a failure to queue reaches the page. There is no flush here, so what later goes wrong
    // in the writer is not part of this reply.
    if (auto sent = storage->writer.send_blocking(std::move(op)); !sent) return refuse(sent.error().message());
    return answer_null();
}

}  // namespace

CommandReply bodies::assign_device_group(Call& call) {
    const std::int64_t group_id = call.args.i64("groupId");
    std::string device_id = call.args.text("deviceId");
    // All three arguments are bound before the database is looked at, so a malformed call is
    // reported as such even without one.
    const bool member = call.args.boolean("member");
    return queue_write(call, WriteOp::AssignGroup{std::move(device_id), group_id, member}, kNoGroupsDe, kNoGroupsEn);
}

CommandReply bodies::set_device_favorite(Call& call) {
    std::string device_id = call.args.text("deviceId");
    const bool favorite = call.args.boolean("favorite");
    return queue_write(call, WriteOp::SetFavorite{std::move(device_id), favorite},
                       "Ohne Datenbank lässt sich kein Favorit merken.",
                       "Favorites cannot be saved without a database.");
}

CommandReply bodies::set_device_custom_name(Call& call) {
    std::string device_id = call.args.text("deviceId");
    // An absent and a null name are the same here: the operation then carries no name.
    std::optional<std::string> name = call.args.opt_text("name");
    return queue_write(call, WriteOp::SetCustomName{std::move(device_id), std::move(name)},
                       "Ohne Datenbank lässt sich kein Name merken.", "Names cannot be saved without a database.");
}

namespace {

// The same three keys that get_ui_settings reads; a new setting has to be added in both places to
// be saved and shown.
constexpr std::array<std::string_view, 3> kUiSettingKeys{"overview.widget_layout", "devices.column_sets",
                                                         "ui.close_to_tray"};

}  // namespace

CommandReply bodies::set_ui_setting(Call& call) {
    std::string key = call.args.text("key");
    std::string value = call.args.text("value");
    // Refuses any other key, so the page cannot write settings rows outside this list.
    if (std::find(kUiSettingKeys.begin(), kUiSettingKeys.end(), key) == kUiSettingKeys.end()) {
        return refuse(with_cause("unbekannte Einstellung: ", "unknown setting: ", key));
    }
    return save_setting(call, key, std::move(value));
}

namespace {

// ---- history and power ----

constexpr std::string_view kNoHistoryDe = "Ohne Datenbank gibt es keine Historie — diese Sitzung läuft im Notbetrieb.";
constexpr std::string_view kNoHistoryEn =
    "Without a database there is no history — this session is running in fallback mode.";

}  // namespace

CommandReply bodies::history_sources(Call&) { return CommandReply::answer("[]"); }

CommandReply bodies::history_recorded(Call& call) {
    const auto& storage = call.state->storage();
    if (!storage) return refuse(kNoHistoryDe, kNoHistoryEn);
    return answer_or_refuse(kalvera_storage::repo::recorded_devices(storage->reader, 5000));
}

CommandReply bodies::history_timeline(Call& call) {
    const std::int64_t from_ms = call.args.i64("fromMs");
    const std::int64_t to_ms = call.args.i64("toMs");
    const auto& storage = call.state->storage();
    if (!storage) return refuse(kNoHistoryDe, kNoHistoryEn);
    // Doubles as the test for more rows: if 10,000 come back, the answer is cut to 9,999 and
    // marked truncated; 9,999 or fewer are answered whole and unmarked.
    constexpr std::size_t kAsked = 10'000;
    auto rows = kalvera_storage::repo::observations_in_range(storage->reader, from_ms, to_ms, kAsked);
    if (!rows) return refuse(rows.error().message());
    HistoryTimeline timeline{std::move(*rows), false};
    if (timeline.sessions.size() >= kAsked) {
        timeline.sessions.resize(kAsked - 1);
        timeline.truncated = true;
    }
    return answer(timeline);
}

CommandReply bodies::history_device_sessions(Call& call) {
    const std::string device_id = call.args.text("deviceId");
    const auto& storage = call.state->storage();
    if (!storage) return refuse(kNoHistoryDe, kNoHistoryEn);
    return answer_or_refuse(kalvera_storage::repo::device_observations(storage->reader, device_id, 500));
}

CommandReply bodies::history_forget_device(Call& call) {
    std::string device_id = call.args.text("deviceId");
    auto& app = call.app();
    // Holding the shared snapshot keeps `port` valid while it is looked at, even if the bus
    // changes meanwhile.
    const auto snapshot = app.snapshots()->current_shared();
    // A port that is found but has no device on it does not block the deletion. This test precedes
    // the one for the database, so a connected device gets this reply in either case.
    if (const auto* port = snapshot->find_device_port(device_id); port != nullptr && port->device) {
        return refuse(
            "Dieses Gerät ist gerade angeschlossen. Solange es steckt, trägt Kalvera es sofort wieder ein — bitte "
            "erst abziehen und dann löschen.",
            "This device is currently connected. As long as it is plugged in, Kalvera records it again "
            "immediately — unplug it first, then delete.");
    }
    const auto& storage = app.storage();
    if (!storage) {
        return refuse("Ohne Datenbank ist zu diesem Gerät nichts gespeichert — diese Sitzung läuft im Notbetrieb.",
                      "Without a database nothing is stored for this device — this session is running in fallback "
                      "mode.");
    }
    // Unlike the queued writes, this returns the outcome of the deletion itself, so the page hears
    // of a failure.
    auto deleted = storage->writer.delete_device(std::move(device_id));
    if (!deleted) {
        // A closed writer's message is given alone, without the sentence about the device data
        // that introduces the other causes.
        if (deleted.error().kind() == kalvera_storage::StorageError::Kind::Closed) {
            return refuse(deleted.error().message());
        }
        return refuse(with_cause("Die Daten des Geräts ließen sich nicht löschen: ",
                                 "The device data could not be deleted: ", deleted.error().message()));
    }
    // The log line leaves out which device it was.
    kLog.info("Gespeicherte Daten eines Geräts gelöscht");
    return answer_null();
}

CommandReply bodies::history_run_import(Call& call) {
    (void)call.app();
    return refuse("Den Historienimport gibt es auf diesem System nicht.",
                  "History import is not available on this system.");
}

CommandReply bodies::power_history(Call& call) {
    const std::int64_t from_ms = call.args.i64("fromMs");
    const std::int64_t to_ms = call.args.i64("toMs");
    const auto& storage = call.state->storage();
    if (!storage) return refuse(kNoHistoryDe, kNoHistoryEn);
    // Equal bounds are empty too: from 1000 to 1000 is refused. Without a database that refusal
    // comes first, whatever the range.
    if (to_ms <= from_ms) return refuse("Der Zeitraum ist leer.", "The time range is empty.");
    return answer_or_refuse(kalvera_storage::repo::power_history(storage->reader, from_ms, to_ms));
}

CommandReply bodies::get_system_power(Call& call) { return answer_or_refuse(call.state->system_power()); }

CommandReply bodies::get_power_budgets(Call& call) { return answer_or_refuse(call.state->power_budgets()); }

// ---- push channels ----

CommandReply bodies::subscribe_events(Call& call) {
    // Bound before the receiver is taken, so a bad channel reference leaves no subscription
    // behind.
    const bridge::ChannelId channel = call.args.channel("channel");
    auto receiver = call.state->subscribe_events();
    if (!receiver) return refuse(receiver.error());
    auto* runtime = call.handler.runtime;
    // Shared so that the callback below can hold it; once this body returns, that callback is what
    // keeps the forwarder alive.
    auto forwarder = std::make_shared<channels::EventForwarder>(std::move(*receiver), call.handler.outlet, channel);
    // The runtime calls step at the tick interval with the current time and gets its result back.
    // The clock is copied into the callback, so it does not reach into `call` later.
    runtime->spawn_watch(std::chrono::milliseconds(channels::kTickMs),
                         [forwarder, clock = call.handler.clock] { return forwarder->step(clock()); });
    // Answers right away; the events themselves travel over the channel.
    return answer_null();
}

CommandReply bodies::subscribe_snapshots(Call& call) {
    const bridge::ChannelId channel = call.args.channel("channel");
    auto* runtime = call.handler.runtime;
    // Takes two subscriptions, one for the snapshots and one for the visibility, so step can take
    // both into account. Neither returns a result to check, so there is no refusal here as there
    // is for events.
    auto forwarder = std::make_shared<channels::SnapshotForwarder>(
        call.state->snapshots()->subscribe(), call.handler.visible.subscribe(), call.handler.outlet, channel);
    runtime->spawn_watch(std::chrono::milliseconds(channels::kTickMs),
                         [forwarder, clock = call.handler.clock] { return forwarder->step(clock()); });
    return answer_null();
}

}  // namespace kalvera::commands
