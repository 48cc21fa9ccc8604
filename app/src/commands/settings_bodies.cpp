// The command bodies of the application itself: the login item, the
// configuration folder and the licence file, the notification rules and the
// test notification, the performance statistics and the wipe of everything
// collected; and the settings rows other features store.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "commands/log.hpp"
#include "kalvera/commands/settings.hpp"
#include "kalvera/config/folders.hpp"
#include "kalvera/data_wipe/data_wipe.hpp"
#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera/persist/persist.hpp"
#include "kalvera/shell/autostart.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera/state/notify_hub.hpp"
#include "kalvera_core/notify/rules.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "opener/open_files.hpp"

namespace kalvera::commands {

namespace {

using bridge::CommandReply;
using kalvera_storage::writer::WriteOp;

// Shared by the three ways of storing a row below, so that each refuses with the same words.
constexpr std::string_view kNoDatabaseDe = "Ohne Datenbank lässt sich keine Einstellung merken.";
constexpr std::string_view kNoDatabaseEn = "Settings cannot be saved without a database.";

// ---- performance statistics ----

struct PerfStatsReport {
    std::vector<perf_stats::SpanStats> spans;
    std::uint64_t unknown_spans = 0;
    std::uint64_t ring_capacity = perf_stats::kRingCapacity;
    bool debug_build = false;
};

template <class Sink>
void write_json(Sink& sink, const PerfStatsReport& value) {
    namespace json = kalvera_platform::json;
    // The keys are written out here and do not follow the member names: renaming a member leaves
    // the answer as it is, while renaming a key changes it for whoever reads it.
    sink.begin_object();
    json::field(sink, "spans", value.spans);
    json::field(sink, "unknownSpans", value.unknown_spans);
    json::field(sink, "ringCapacity", value.ring_capacity);
    json::field(sink, "debugBuild", value.debug_build);
    sink.end_object();
}

}  // namespace

CommandReply bodies::perf_stats(Call&) {
    // The braces fill the first two members in this order; the other two keep the defaults given
    // in the struct.
    return answer(PerfStatsReport{perf_stats::snapshot(), perf_stats::unknown_spans()});
}

CommandReply bodies::perf_stats_reset(Call&) {
    perf_stats::reset();
    kLog.info("Performance-Messwerte zurückgesetzt");
    return answer_null();
}

CommandReply bodies::perf_mark_interactive(Call&) {
    const auto millis = perf_stats::finish_cold_start();
    // No value means there is nothing to report; this is answered with null and not refused, so a
    // repeated call does no harm to the page.
    if (!millis) {
        kLog.debug("Kaltstart war schon gemessen oder lief nicht");
        return answer_null();
    }
    kLog.info("Oberfläche interaktiv (PERF-01)", {{"millis", *millis}});
    return answer(*millis);
}

// ---- notification rules ----

CommandReply bodies::notify_rules(Call& call) { return answer(call.state->notify()->rules()); }

CommandReply bodies::notify_set_rules(Call& call) {
    auto rules = kalvera_core::notify::read_rules_value(call.args.value("rules"));
    // The lines below read the rules without another check, so they rely on fail() not returning.
    if (!rules) call.args.fail("rules", rules.error().message);
    // The text has to be made first, because the next line moves the rules away.
    std::string text = kalvera_core::notify::rules_text(*rules);
    call.state->notify()->set_rules(std::move(*rules));
    return save_setting(call, kalvera_storage::settings_keys::notify_rules, std::move(text));
}

namespace {

// Stands in for the notification service while no window has attached one.
class NoToaster final : public notify::Toaster {
public:
    // Always fails, so that the test takes the same path as with a real service and its error text
    // becomes the refusal.
    std::expected<void, std::string> show(const std::string&, const std::string&) override {
        return std::unexpected(std::string(kalvera_i18n::pick("kein Fenster geöffnet", "no window is open")));
    }
};

}  // namespace

CommandReply bodies::notify_send_test(Call& call) {
    const auto& hub = call.app().notify();
    auto toaster = hub->toaster();
    // Three cases: with a toaster the test is sent through it; without one, a run that delivers to
    // the log gets the refusal below; otherwise NoToaster answers that no window is open.
    if (!toaster && hub->delivers_to_log()) {
        // No window in this run: no system notification can appear, and the page says so.
        return refuse("Ohne Fenster (kalvera --serve) zeigt Kalvera keine Systemhinweise; sie stehen im Protokoll.",
                      "Without a window (kalvera --serve) Kalvera shows no system notifications; they are written "
                      "to the log.");
    }
    NoToaster none;
    auto sent = toaster ? notify::send_test(*toaster) : notify::send_test(none);
    if (!sent) return refuse(sent.error());
    return answer_null();
}

namespace {

// ---- the login item ----

std::string autostart_failure(std::string_view cause) {
    // Each language has its own literal pattern, which fmt can check while compiling; a pattern
    // chosen with pick() would need fmt::runtime.
    return kalvera_i18n::is_english() ? fmt::format("The autostart entry could not be changed ({}).", cause)
                                      : fmt::format("Der Autostart-Eintrag ließ sich nicht ändern ({}).", cause);
}

}  // namespace

CommandReply bodies::set_autostart(Call& call) {
    const bool enabled = call.args.boolean("enabled");
    namespace autostart = shell::autostart;
    // The entry's path is needed for both directions, so its absence is refused before anything is
    // changed.
    const auto entry = autostart::entry_path();
    if (!entry)
        return refuse(autostart_failure(autostart::AutostartError{
            .kind = autostart::AutostartError::Kind::NoFolder,
            .os_code = 0,
            .path = {}}.message()));
    // Starts out as a success, but both branches below assign the real outcome.
    std::expected<void, autostart::AutostartError> changed;
    if (enabled) {
        // Only enabling needs the program's path. Asking for it here keeps disabling possible when
        // the path cannot be found.
        const auto executable = autostart::current_executable();
        if (!executable) {
            return refuse(autostart_failure(autostart::AutostartError{
                .kind = autostart::AutostartError::Kind::BadPath,
                .os_code = 0,
                .path = {}}.message()));
        }
        changed = autostart::enable(*entry, *executable);
    } else {
        changed = autostart::disable(*entry);
    }
    if (!changed) return refuse(autostart_failure(changed.error().message()));
    return answer_null();
}

CommandReply bodies::autostart_state(Call&) {
    const auto entry = shell::autostart::entry_path();
    // Without an entry path the answer is false and not a refusal, unlike in set_autostart.
    return answer(entry && shell::autostart::is_enabled(*entry));
}

// ---- files shown to the user ----

CommandReply bodies::open_config_folder(Call& call) {
    const auto& hub = call.state->config();
    // A session without a configuration hub falls back to the default directory, so the folder can
    // still be opened.
    const std::filesystem::path folder = hub ? hub->folder() : config::config_directory();
    if (auto opened = opener::open_config_folder(folder); !opened) return refuse(opened.error());
    return answer_null();
}

CommandReply bodies::open_third_party_licenses(Call&) {
    auto opened = opener::open_third_party_licenses(opener::resource_folder());
    if (!opened) return refuse(opened.error());
    return answer(*opened);
}

namespace {

// ---- the data wipe ----

// Enters the devices plugged in now again, so that recording goes on from
// the present state. Failures are only logged.
void reenter_present_devices(const state::AppState& app, const kalvera_storage::writer::StorageWriter& writer,
                             std::int64_t now) {
    // Taken after the wipe was committed: a device plugged in or out while
    // the wipe ran is entered as it is now, not as it was before.
    if (!app.snapshots()) return;
    // The shared pointer keeps this one snapshot alive while the operations are made from it, even
    // if a newer one is published meanwhile.
    const auto snapshot = app.snapshots()->current_shared();
    if (!snapshot) return;
    for (auto& op : persist::startup_ops(*snapshot, std::nullopt, now)) {
        if (auto sent = writer.send(std::move(op)); !sent) {
            kLog.warn("Beobachtung nach dem Löschen nicht neu aufgesetzt", {{"error", sent.error().message()}});
            // The first operation that cannot be sent ends the work: the rest are left out and no
            // flush is asked for.
            return;
        }
    }
    // A successful send says only that the operation was handed over; the flush is what reports a
    // failure after that.
    if (auto flushed = writer.flush(); !flushed) {
        kLog.warn("Neuaufsetzen nach dem Löschen nicht bestätigt", {{"error", flushed.error().message()}});
    }
}

}  // namespace

CommandReply bodies::storage_wipe_all(Call& call) {
    // A clock reading below zero becomes 0, so -5 gives 0; the same value serves the re-entry of
    // the devices and the choice of old logs.
    const std::int64_t now = std::max<std::int64_t>(call.handler.now_ms(), 0);
    data_wipe::WipeSummary summary;
    if (call.state && call.state->storage()) {
        const kalvera_storage::writer::StorageWriter writer = call.state->storage()->writer;
        // The database comes first because it is the one step that can refuse: on a failure the
        // session data and the log files are still untouched.
        if (auto wiped = writer.wipe_all(); !wiped) {
            return refuse(with_cause(
                "Die Daten ließen sich nicht löschen: ", "The data could not be deleted: ", wiped.error().message()));
        }
        // Must follow the wipe, which would otherwise delete the rows entered here. Its failures
        // do not change the answer, since the data are gone by then.
        reenter_present_devices(*call.state, writer, now);
        // Stays false in a session without a database, where the rest of the wipe still runs.
        summary.database_wiped = true;
    }
    auto& app = call.app();
    app.clear_session_data();
    const auto folder = app.config() ? app.config()->folder() : config::config_directory();
    const auto logs = data_wipe::delete_old_logs(folder, now);
    summary.log_files_deleted = logs.deleted;
    summary.log_files_kept = logs.kept;
    // Also in a session without a database (a corrupt one was moved aside at start).
    if (const auto& database_folder = app.database_folder()) {
        summary.archives_left = data_wipe::count_archives(*database_folder);
    } else if (const auto path = app.storage_info().path) {
        // Without a known folder it is taken from the database's path: "/x/data/app.db" gives
        // "/x/data". With neither, the count keeps its default.
        summary.archives_left = data_wipe::count_archives(std::filesystem::path(*path).parent_path());
    }
    kLog.info("Alle gesammelten Daten gelöscht",
              {{"database_wiped", summary.database_wiped}, {"log_files_deleted", summary.log_files_deleted}});
    return answer(summary);
}

// Stores one row in one of two ways. With a responder the row goes to the settings thread and this
// call returns at once; without one it waits for the writer's outcome itself. A missing database
// is refused in both cases before anything is queued.
bridge::CommandReply save_setting(Call& call, std::string_view key, std::string value) {
    const auto& storage = call.app().storage();
    if (!storage) return refuse(kNoDatabaseDe, kNoDatabaseEn);
    if (call.responder == nullptr) {
        // No answer path to hand on: wait here.
        auto stored = write_setting(call.app(), key, std::move(value));
        if (!stored) return refuse(stored.error());
        return answer_null();
    }
    // The key is copied because the row outlives this call, while the view may not. The responder
    // moves along with the row, so call.responder must not be used for an answer afterwards.
    call.handler.settings.save(storage->writer, std::string(key), std::move(value), std::move(*call.responder));
    // Says nothing about the row: its outcome goes through the responder that was handed over.
    return answer_null();
}

// Blocks the calling thread until the writer has given the outcome of this very row. It must
// therefore not run on a thread the writer needs to get on, or the wait would not end.
std::expected<void, std::string> write_setting(const state::AppState& app, std::string_view key, std::string value) {
    const auto& storage = app.storage();
    if (!storage) return std::unexpected(std::string(kalvera_i18n::pick(kNoDatabaseDe, kNoDatabaseEn)));
    // The two halves belong together: the reply travels with the operation, and its outcome is
    // read from the other half, which stays here.
    auto [reply, answer] = kalvera_storage::writer::make_reply<kalvera_storage::writer::WriteResult>();
    if (auto sent =
            storage->writer.send_blocking(WriteOp::SetSetting{std::string(key), std::move(value), std::move(reply)});
        !sent) {
        return std::unexpected(sent.error().message());
    }
    // What the caller is told is saved must be in the database.
    auto result = answer.wait();
    // Two layers of failure: no result at all means the writer went away without answering,
    // reported as closed storage; a result holding an error means that the write itself failed.
    if (!result) return std::unexpected(kalvera_storage::StorageError::closed().message());
    if (!*result) return std::unexpected(result->error().message());
    return {};
}

std::expected<void, std::string> write_setting_async(
    const std::optional<kalvera_storage::writer::StorageWriter>& writer, std::string_view key, std::string value) {
    if (!writer) return std::unexpected(std::string(kalvera_i18n::pick(kNoDatabaseDe, kNoDatabaseEn)));
    // This operation carries no reply, unlike the one in write_setting, so success here means only
    // that it was queued. The outcome is taken from the flush that follows.
    if (auto sent = writer->send(WriteOp::SetSetting{std::string(key), std::move(value)}); !sent) {
        return std::unexpected(sent.error().message());
    }
    if (auto committed = writer->flush(); !committed) return std::unexpected(committed.error().message());
    return {};
}

// Falls back to false whenever the setting cannot be had: no state, no database, a failed read or
// no stored value. Only the exact text "true" counts, so "TRUE" or "1" gives false as well.
bool tray_wanted(const state::AppState* app) {
    if (app == nullptr || !app->storage()) return false;
    auto text = kalvera_storage::repo::setting(app->storage()->reader,
                                               std::string(kalvera_storage::settings_keys::close_to_tray));
    return text && *text == std::optional<std::string>("true");
}

}  // namespace kalvera::commands
