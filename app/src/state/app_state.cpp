/*
 * Builds the application's shared state and answers queries against it. One build path leaves bus,
 * monitor and database unset and records a reason; the other chooses a bus source, scans once,
 * opens the database and then starts the background tasks. The tasks are handed single members
 * such as hubs, subscriptions and writers, not the state object. Query methods read the latest
 * snapshot from the store or ask the database, and return an error text or a note where a part is
 * absent. At the end the benchmark is stopped first, then the database is closed on a thread of
 * its own with a bounded wait.
 */
#include "kalvera/state/app_state.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "kalvera/persist/persist.hpp"
#include "kalvera/state/background.hpp"
#include "kalvera/state/clock.hpp"
#include "kalvera/state/power_sampler.hpp"
#include "kalvera_benchmark/benchmark_io.hpp"
#include "kalvera_core/power/budget.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/system_power.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/span.hpp"
#include "kalvera_platform/version.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/repo/queries.hpp"
#include "state/log.hpp"

namespace kalvera::state {

namespace fs = std::filesystem;
namespace logging = kalvera_platform::logging;
namespace monitor = kalvera_core::monitor;
namespace topology = kalvera_platform::types::topology;
using kalvera_i18n::pick;

namespace {

// The longest that shutdown() blocks for the closing thread. The time-out messages there carry the
// 5 as a literal, so both have to change together.
constexpr auto kShutdownWait = std::chrono::seconds(5);
// The longest that rescan() blocks its caller; with the pause below that is about 250 looks at the
// snapshot number (5000 ms / 20 ms).
constexpr auto kRescanWait = std::chrono::seconds(5);
constexpr auto kRescanPoll = std::chrono::milliseconds(20);

// Null handles mean a session without a database. A problem text is set for a corrupt database
// only; other failures are logged and leave it empty, and storage_info() then shows its general
// sentence.
struct OpenedStorage {
    std::shared_ptr<StorageHandles> handles;
    std::optional<std::string> problem;
    // The folder the database is (or was to be) in.
    std::optional<fs::path> folder;
};

// Leaves the folder field empty in every outcome; open_storage() fills it in afterwards.
OpenedStorage open_storage_at(const fs::path& path, kalvera_storage::StorageOptions options) {
    auto opened = kalvera_storage::Storage::open(path.string(), options);
    if (opened) {
        kLog.info("Datenbank geöffnet");
        kLog.debug("Ort der Datenbank", {{"path", path.string()}});
        return {std::make_shared<StorageHandles>(std::move(*opened)), std::nullopt, std::nullopt};
    }
    const auto& error = opened.error();
    // Corruption is kept apart from other errors because the user has to learn what became of the
    // old file; that text ends up in storage_info().
    if (error.kind() == kalvera_storage::StorageError::Kind::Corrupt) {
        // A path in the error tells that the file was moved aside and where to. Without one the
        // file is still in its place, and the text asks the user to rename it.
        const bool archived = !error.path().empty();
        kLog.error("Datenbank beschädigt — diese Sitzung läuft ohne Chronik", {{"archived", archived}});
        kLog.debug("Einzelheiten zur beschädigten Datenbank", {{"error", error.message()}});
        std::string problem;
        if (archived) {
            // Two format calls instead of pick(), so that each format string stays a constant that
            // fmt can check while compiling.
            problem = kalvera_i18n::is_english()
                          ? fmt::format(
                                "The database was corrupt and could not be opened. Kalvera moved it aside unchanged: "
                                "{}. This session runs without history; a new, empty database is created at the next "
                                "start. The old file stays in place until you delete it.",
                                error.path())
                          : fmt::format(
                                "Die Datenbank war beschädigt und ließ sich nicht öffnen. Kalvera hat sie unverändert "
                                "beiseitegelegt: {}. Diese Sitzung läuft ohne Chronik; beim nächsten Start wird eine "
                                "neue, leere Datenbank angelegt. Die alte Datei bleibt liegen, bis Sie sie löschen.",
                                error.path());
        } else {
            problem = std::string(
                pick("Die Datenbank ist beschädigt und ließ sich weder öffnen noch beiseitelegen. Diese Sitzung läuft "
                     "ohne Chronik. Beenden Sie Kalvera und benennen Sie die Datei kalvera.db im Datenordner um, "
                     "damit beim nächsten Start eine neue angelegt werden kann.",
                     "The database is corrupt and could be neither opened nor moved aside. This session runs without "
                     "history. Quit Kalvera and rename the file kalvera.db in the data folder so that a new one can "
                     "be created at the next start."));
        }
        return {nullptr, std::move(problem), std::nullopt};
    }
    // No problem text is set here, so the session simply goes on without history.
    kLog.warn("keine Persistenz", {{"error", error.message()}});
    kLog.debug("Ort der Datenbank", {{"path", path.string()}});
    return {};
}

// The folder is recorded even when opening fails, so it is missing only when no data folder could
// be determined at all.
OpenedStorage open_storage(const config::FolderSources& folders, const kalvera_core::config::AppConfig& config) {
    const auto folder = config::data_directory(folders);
    if (!folder) {
        kLog.warn("kein Benutzerprofil-Pfad ermittelbar — keine Persistenz");
        return {};
    }
    kalvera_storage::StorageOptions options;
    // These values are taken once, at opening. Later changes to the configuration reach the
    // maintenance task through its own subscription.
    options.retention = maintenance_retention(config);
    options.resolved_findings_days = config.retention.resolved_findings_days;
    auto opened = open_storage_at(*folder / config::kDatabaseFileName, options);
    opened.folder = *folder;
    return opened;
}

// When the counts cannot be read the hub is left untouched, and the start goes on.
void load_history_facts(const kalvera_storage::read_pool::ReadPool& reader, diagnostics::DiagnosticsHub& hub) {
    auto rows = kalvera_storage::repo::phantom_counts(reader);
    if (!rows) {
        kLog.warn("Phantom-Zahlen nicht lesbar — D-010 bleibt ungeprüft", {{"error", rows.error().message()}});
        return;
    }
    kalvera_core::diagnostics::facts::HistoryFacts facts;
    // Both maps share the key of vendor and product: a row with 3 devices and 2 chains gives
    // records = 3 and port_chains = 2 for that pair.
    for (const auto& [vid, pid, devices, chains] : *rows) {
        facts.records[{vid, pid}] = devices;
        facts.port_chains[{vid, pid}] = chains;
    }
    hub.set_history(std::move(facts));
}

// Moves the already loaded configuration out of the options, so that the file isn't read a second
// time; call it once per options object.
std::shared_ptr<config::ConfigHub> make_config_hub(InitOptions& options) {
    const fs::path folder = config::config_directory(options.folders);
    if (options.first_load) return config::ConfigHub::from_outcome(folder, std::move(*options.first_load));
    return config::ConfigHub::load(folder);
}

// The body of "kalvera-shutdown": the closing writes, the flush, then the
// writer's end and the WAL checkpoint.
std::expected<void, kalvera_storage::StorageError> close_storage(kalvera_storage::Storage storage, std::int64_t now) {
    // The writer is taken while the storage is still whole, since close() consumes it. The first
    // send or flush that fails returns its error at once, and close() is then not reached.
    const auto writer = storage.writer();
    for (auto& op : persist::shutdown_ops(now)) {
        if (auto sent = writer.send(std::move(op)); !sent) return std::unexpected(sent.error());
    }
    if (auto flushed = writer.flush(); !flushed) return std::unexpected(flushed.error());
    return std::move(storage).close();
}

}  // namespace

// The two build paths and the part they share. Each fills a fresh state and returns it only when
// every step has run, so a caller never holds a half-filled one.
struct Builder {
    static std::expected<std::shared_ptr<AppState>, std::string> mock(InitOptions& options);
    static std::expected<std::shared_ptr<AppState>, std::string> macos(InitOptions& options);
    static void benchmark(AppState& state, InitOptions& options);
};

// Called on both paths, so a benchmark hub exists even without a bus backend. A platform passed in
// through the options wins over the built-in one and is moved out of them.
void Builder::benchmark(AppState& state, InitOptions& options) {
    state.benchmark_ = std::make_shared<benchmark::BenchmarkHub>();
    state.benchmark_platform_ = options.benchmark_platform
                                    ? std::move(options.benchmark_platform)
                                    : std::make_shared<kalvera_benchmark::benchmark_io::LinuxBenchmarkPlatform>();
    state.benchmark_stop_wait_ = options.benchmark_stop_wait;
}

// Writer, reader and path are read from the storage before it is moved into the slot. Members are
// initialised in the order of their declaration, so the slot has to stay declared after the other
// three.
StorageHandles::StorageHandles(kalvera_storage::Storage storage)
    : writer(storage.writer()), reader(storage.read_pool()), path(storage.path()), slot(std::move(storage)) {}

// Only the path with a backend can refuse, for want of a runtime or a bus source. Later failures
// there, such as a first scan, a database or a task that does not come up, are logged and the
// state is still returned.
std::expected<std::shared_ptr<AppState>, std::string> AppState::initialise(InitOptions options) {
    bound_allocator_arenas();
    return options.mock ? Builder::mock(options) : Builder::macos(options);
}

std::expected<std::shared_ptr<AppState>, std::string> Builder::mock(InitOptions& options) {
    std::shared_ptr<AppState> state(new AppState());
    // An empty snapshot instead of none: budgets() and traffic_overview() use the store without a
    // null check.
    state->snapshots_ = std::make_shared<kalvera_core::snapshot_store::SnapshotStore>(topology::BusSnapshot{});
    std::string reason(
        pick("Dieser Build enthält kein simuliertes Backend.", "This build does not include a simulated backend."));
    kLog.warn("kein Plattform-Backend verfügbar", {{"reason", reason}});
    state->traffic_ = std::make_shared<traffic::TrafficHub>();
    state->diagnostics_ = std::make_shared<diagnostics::DiagnosticsHub>();
    state->notify_ = std::make_shared<notify::NotifyHub>();
    state->config_ = make_config_hub(options);
    Builder::benchmark(*state, options);
    // The machine's battery and power adapter are no part of the bus backend:
    // they are read as in a run without --mock (from no source when the
    // fixture named cannot be loaded).
    if (options.backend || options.folders.env) {
        // Without a registry the power source stays unset, and system_power() answers with the
        // reason stored below.
        if (auto registry = choose_registry(options.folders.env, std::move(options.backend))) {
            state->power_source_ = std::make_shared<kalvera_macos::system_power::MacSystemPowerSource>(registry);
        }
    }
    // This is what makes bus() refuse although a snapshot store exists. It is moved last because
    // the log line above still needs the text.
    state->without_backend_ = std::move(reason);
    return state;
}

std::expected<std::shared_ptr<AppState>, std::string> Builder::macos(InitOptions& options) {
    // Checked before anything is built, since every task below is started on this runtime.
    if (options.runtime == nullptr) return std::unexpected(std::string("no runtime to run the background work"));
    runtime::Runtime& runtime = *options.runtime;

    std::shared_ptr<AppState> state(new AppState());
    state->snapshots_ = std::make_shared<kalvera_core::snapshot_store::SnapshotStore>(topology::BusSnapshot{});

    // The one place where the bus source is chosen.
    auto source = choose_bus_source(options.folders.env, std::move(options.backend), options.disk_arbitration);
    if (!source) return std::unexpected(std::move(source.error()));
    // A reference into `source`, which is used down to the start of the notification thread;
    // `source` must not be moved from before then.
    const kalvera_macos::Backend& backend = source->backend;
    state->fixture_watch_ = source->follow_fixture_file();
    state->enumerator_ = std::make_shared<kalvera_macos::enumerator::MacDeviceEnumerator>(backend);
    state->power_source_ = std::make_shared<kalvera_macos::system_power::MacSystemPowerSource>(backend.registry);
    state->ejector_ = std::make_shared<kalvera_macos::disk_eject::DiskEjector>(backend, source->disks);
    state->traffic_sources_ = traffic::TrafficSources{backend.registry, source->links, source->media};
    // Kept as a plain pointer for start_traffic_capture(), so the runtime has to outlive the
    // state. It stays null on the mock path.
    state->runtime_ = &runtime;
    kLog.info("Plattform-Backend gebunden", {{"source", "MacOs"}});

    monitor::DeviceMonitor device_monitor(state->enumerator_, state->snapshots_);
    // The event broadcast and the sending end of the input are taken now, because the monitor and
    // the receiver are moved into the monitor thread further down.
    state->events_ = device_monitor.events();
    auto [input, receiver] = monitor::input_channel();
    state->monitor_input_ = input;

    // Runs on the calling thread, ahead of the database, so that the startup writes can compare
    // the devices present now with what was stored. A failed scan does not stop the start.
    if (auto first = device_monitor.scan_once(now_ms()); !first) {
        kLog.warn("erster Scan fehlgeschlagen", {{"error", first.error().message()}});
    }

    // The configuration comes before the database, which takes its retention settings from it.
    state->config_ = make_config_hub(options);
    auto opened = open_storage(options.folders, state->config_->current());
    state->storage_ = std::move(opened.handles);
    state->storage_problem_ = std::move(opened.problem);
    state->database_folder_ = std::move(opened.folder);
    // Null when no database could be opened; each use below is guarded by that.
    const auto& storage = state->storage_;

    state->diagnostics_ = std::make_shared<diagnostics::DiagnosticsHub>();

    if (storage) {
        // Read before the startup writes are queued, so the value comes from before this run's
        // own. An unreadable one stays empty and is passed on as such.
        std::optional<std::int64_t> last_alive;
        if (auto read = kalvera_storage::repo::last_alive_ms(storage->reader); read) {
            last_alive = *read;
        } else {
            kLog.warn("letztes Lebenszeichen nicht lesbar", {{"error", read.error().message()}});
        }
        const auto snapshot = state->snapshots_->current_shared();
        for (auto& op : persist::startup_ops(*snapshot, last_alive, now_ms())) {
            // The first refused write ends the loop, as the rest would go to the same writer. What
            // was already queued stays queued.
            if (auto sent = storage->writer.send_blocking(std::move(op)); !sent) {
                kLog.warn("Gerätebestand nicht persistiert", {{"error", sent.error().message()}});
                break;
            }
        }
        // Restored before the monitor and the diagnostics task start, so that their first pass
        // already finds the states of earlier sessions.
        if (auto stored = kalvera_storage::repo::stored_finding_states(storage->reader); stored) {
            state->diagnostics_->restore_states(*stored);
        } else {
            kLog.warn("gespeicherte Befundzustände nicht lesbar", {{"error", stored.error().message()}});
        }
    }

    state->notify_ = std::make_shared<notify::NotifyHub>();
    // For the tasks that also run without a database: an empty writer tells them there is nowhere
    // to store.
    std::optional<kalvera_storage::writer::StorageWriter> writer;
    if (storage) writer = storage->writer;
    Reporting reporting{state->snapshots_,        state->diagnostics_, state->notify_, state->session_events_, writer,
                        state->last_scan_failure_};
    // The monitor and its receiver are moved away here and must not be used afterwards. From this
    // point on another thread works with the snapshot store and the hubs.
    if (auto started = spawn_monitor(runtime, std::move(device_monitor), std::move(receiver), reporting); !started) {
        kLog.error("Überwachungs-Thread nicht startbar", {{"error", started.error()}});
    }

    if (storage) {
        // The interval is read once for this start, while maintenance below gets a subscription to
        // the configuration.
        const auto interval = state->config_->current().database.integrity_check_interval_days;
        if (auto started = spawn_integrity_check(runtime, storage->reader, storage->writer, state->integrity_note_,
                                                 interval, kalvera_storage::damage_marker_path(storage->path));
            !started) {
            kLog.warn("Integritätsprüfung nicht startbar", {{"error", started.error()}});
        }
        if (auto started =
                spawn_maintenance(runtime, state->config_->subscribe(), storage->writer, options.maintenance_period);
            !started) {
            kLog.warn("Wartungstakt nicht startbar", {{"error", started.error()}});
        }
        // Loaded before the diagnostics task starts, so that its first pass can already use the
        // counts.
        load_history_facts(storage->reader, *state->diagnostics_);
    }

    if (auto started = spawn_diagnostics_task(runtime, state->snapshots_, state->diagnostics_, state->notify_, writer,
                                              options.diagnostics_period);
        !started) {
        kLog.warn("Diagnostiktakt nicht startbar", {{"error", started.error()}});
    }

    state->traffic_ = std::make_shared<traffic::TrafficHub>();
    Builder::benchmark(*state, options);

    // The background capture is given the writer itself, not an optional one, so it runs only with
    // a database. start_traffic_capture() works without one too.
    if (storage) {
        traffic::spawn_background_capture(
            runtime, traffic::BackgroundParts{state->traffic_, state->diagnostics_, state->snapshots_, storage->writer,
                                              state->config_->subscribe(), state->traffic_sources_});
    }
    power_sampler::spawn(runtime,
                         power_sampler::SamplerParts{
                             .power_view = state->power_view_.subscribe(),
                             .config = state->config_->subscribe(),
                             .writer = writer,
                             .snapshots = state->snapshots_,
                             .diagnostics = state->diagnostics_,
                             .system_power = [source = state->power_source_]()
                                 -> std::expected<kalvera_platform::types::power::SystemPowerFacts, std::string> {
                                 // The lambda holds its own share of the power source, so the
                                 // source lives as long as the sampler does. The platform error is
                                 // turned into plain text here.
                                 auto facts = source->snapshot();
                                 if (!facts) return std::unexpected(facts.error().message());
                                 return *facts;
                             },
                             .hidden = options.window_hidden,
                             .clock = {},
                         });

    // Registry notifications enter through the same input channel that rescan() sends to, so both
    // are handled by the one monitor thread.
    if (auto started = start_notification_bridge(runtime, backend.registry, input); !started) {
        kLog.error("Benachrichtigungs-Thread nicht startbar", {{"error", started.error()}});
    }
    spawn_power_alert_switch(runtime, state->diagnostics_, state->notify_, state->config_->subscribe(),
                             options.config_watch_period);
    // The debounce setting also travels through the monitor's input, so a changed value reaches
    // the running monitor without a restart.
    spawn_debounce_setting(runtime, input, state->config_->subscribe(), options.config_watch_period);
    return state;
}

// May be called more than once: after the first call the slot is empty, and later calls return
// early.
void AppState::shutdown() {
    fixture_watch_.reset();
    // Before the database is taken away, because a running benchmark may hold a writer from
    // benchmark_context().
    stop_benchmark();
    if (!storage_) return;
    // Taken before the closer starts, so the closing writes carry the moment the shutdown began.
    const std::int64_t now = now_ms();
    std::optional<kalvera_storage::Storage> storage;
    {
        // The swap empties the slot under the lock, so just one caller gets the storage, and the
        // slow closing happens with the lock released.
        auto slot = lock_or_recover(storage_->slot, "Datenbank");
        storage.swap(*slot);
    }
    if (!storage) return;

    // Shared, because the closing thread may outlive this frame after a time-out and still needs
    // the promise to answer into.
    auto reply = std::make_shared<std::promise<std::expected<void, kalvera_storage::StorageError>>>();
    auto answer = reply->get_future();
    try {
        std::thread closer([reply, storage = std::move(*storage), now]() mutable {
            runtime::name_current_thread("kalvera-shutdown");
            try {
                reply->set_value(close_storage(std::move(storage), now));
            } catch (...) {
                // The waiting side counts a missing answer as a time-out.
            }
        });
        // Detached: the wait below has a deadline, and a database that hangs on
        // close must not keep the program from ending.
        closer.detach();
    } catch (const std::system_error& error) {
        kLog.warn("Abschluss-Thread nicht startbar — Datenbank bleibt ungeschlossen", {{"error", error.what()}});
        return;
    }
    // If the closer ends without an answer, `reply` in this frame keeps the promise alive, so the
    // wait runs for its full five seconds.
    if (answer.wait_for(kShutdownWait) != std::future_status::ready) {
        kLog.warn("Datenbank nicht rechtzeitig geschlossen — das WAL wird beim nächsten Start eingespielt",
                  {{"timeout_s", 5}});
        return;
    }
    try {
        auto closed = answer.get();
        if (closed) {
            kLog.info("Beobachtungen beendet, Datenbank geschlossen");
        } else {
            kLog.warn("Datenbank nicht sauber geschlossen", {{"error", closed.error().message()}});
        }
    } catch (const std::future_error&) {
        kLog.warn("Datenbank nicht rechtzeitig geschlossen — das WAL wird beim nächsten Start eingespielt",
                  {{"timeout_s", 5}});
    }
}

// Works with and without a database; without one, only the retention and a note are filled in.
StorageInfo AppState::storage_info() const {
    StorageInfo info;
    info.retention = maintenance_retention(config_->current());
    if (!storage_) {
        // The stored text about a corrupt database goes first, as it says where the old file is.
        info.note = storage_problem_ ? *storage_problem_
                                     : std::string(pick("Keine Datenbank geöffnet — die Chronik dieser Sitzung geht "
                                                        "beim Beenden verloren.",
                                                        "No database is open — this session's history is lost when "
                                                        "the app quits."));
        return info;
    }
    info.available = true;
    info.path = storage_->path;
    // A count that cannot be read leaves its field at the default and doesn't spoil the rest of
    // the answer.
    if (auto count = kalvera_storage::repo::device_count(storage_->reader); count) info.device_count = *count;
    if (auto count = kalvera_storage::repo::count(storage_->reader, kalvera_storage::tables::Table::ConnectionEvents);
        count) {
        info.event_count = *count;
    }
    std::error_code error;
    const auto main_size = fs::file_size(storage_->path, error);
    if (!error) {
        std::uint64_t total = main_size;
        // SQLite keeps recent writes and shared memory in these sibling files. Either may be
        // absent, so each has its own error code: 4096 bytes plus a WAL of 8192 and no -shm gives
        // 12288.
        for (const char* suffix : {"-wal", "-shm"}) {
            std::error_code sibling_error;
            const auto size = fs::file_size(storage_->path + suffix, sibling_error);
            if (!sibling_error) total += size;
        }
        info.size_bytes = total;
    }
    // The most serious note wins: a known problem, then damage the writer has met, then the result
    // of the integrity check.
    if (storage_problem_) {
        info.note = storage_problem_;
    } else if (storage_->writer.damaged()) {
        info.note = damaged_note_text(kalvera_i18n::language());
    } else {
        // The lock lasts to the end of the statement, so the note is copied while it is held.
        info.note = *lock_or_recover(*integrity_note_, "Integritätsprüfung");
    }
    return info;
}

// The returned pointer keeps its snapshot alive and unchanged, even when the monitor publishes a
// newer one meanwhile.
std::expected<std::shared_ptr<const topology::BusSnapshot>, std::string> AppState::bus() const {
    if (without_backend_) return std::unexpected(*without_backend_);
    return snapshots_->current_shared();
}

// The sentence for methods that find their part missing: the recorded reason if there is one, else
// a general one.
std::string AppState::bus_refusal() const {
    if (without_backend_) return *without_backend_;
    return std::string(pick("Die Überwachung läuft nicht.", "Monitoring is not running."));
}

// Does not go through bus(): on the mock path the battery can be readable although the bus is
// refused.
std::expected<kalvera_platform::types::power::SystemPowerFacts, std::string> AppState::system_power() const {
    const logging::Span span("poll.power_data");
    if (!power_source_) return std::unexpected(bus_refusal());
    auto facts = power_source_->snapshot();
    if (!facts) return std::unexpected(facts.error().message());
    return *facts;
}

std::expected<std::vector<kalvera_platform::types::power::HubPowerFacts>, std::string> AppState::power_budgets() const {
    const logging::Span span("poll.power_data");
    const auto seen = bus();
    if (!seen) return std::unexpected(seen.error());
    const auto& snapshot = *seen;
    namespace quality = kalvera_platform::quality;
    // Reports and hubs come from the same snapshot and are matched by position, so both have to
    // list the hubs in the same order.
    const auto reports = kalvera_core::power::snapshot_budget_reports(*snapshot);
    const auto hubs = snapshot->hubs();
    std::vector<kalvera_platform::types::power::HubPowerFacts> out;
    out.reserve(hubs.size());
    for (std::size_t i = 0; i < hubs.size(); ++i) {
        const auto& hub = *hubs[i];
        kalvera_platform::types::power::HubPowerFacts facts;
        facts.hub = hub.instance_id;
        facts.is_bus_powered = hub.is_bus_powered;
        facts.hub_type = quality::Qualified<topology::HubKind>::of(hub.kind, quality::DataQuality::Reported,
                                                                   quality::DataSource::HubCapabilitiesEx);
        facts.highest_port_number = quality::Qualified<std::uint8_t>::of(
            hub.highest_port_number, quality::DataQuality::Reported, quality::DataSource::HubNodeInformation);
        // With 3 hubs and 2 reports, the third hub is still listed, just without a budget.
        if (i < reports.size()) facts.budget = reports[i];
        out.push_back(std::move(facts));
    }
    return out;
}

// Unlike power_budgets() this does not refuse without a backend; it works on the empty snapshot
// instead.
std::vector<kalvera_platform::types::power::HubBudgetReport> AppState::budgets() const {
    return kalvera_core::power::snapshot_budget_reports(*snapshots_->current_shared());
}

std::expected<kalvera_core::enrich::DeviceDetails, std::string> AppState::device_details(const std::string& device_id,
                                                                                         bool refresh) {
    if (!enumerator_) return std::unexpected(bus_refusal());
    const auto snapshot = snapshots_->current_shared();
    // Points into `snapshot`, which therefore has to stay in scope until the details are built.
    const auto* port = snapshot->find_device_port(device_id);
    if (port == nullptr || !port->device) {
        return std::unexpected(
            std::string(pick("Das Gerät ist nicht mehr angeschlossen.", "The device is no longer connected.")));
    }
    // The port is part of the key, so a device plugged in elsewhere is read afresh instead of
    // being served from its old place.
    const auto key = std::make_pair(device_id, port->port_key.text());
    // A refresh skips the lookup and the pruning, but its result still replaces the cached one.
    if (!refresh) {
        auto cache = lock_or_recover(details_cache_, "Detail-Zwischenspeicher");
        // Drops the entries of devices that are gone. It compares the device only, so an entry
        // under a former port stays while the device is connected anywhere.
        std::erase_if(*cache,
                      [&](const auto& entry) { return snapshot->find_device_port(entry.first.first) == nullptr; });
        if (auto hit = cache->find(key); hit != cache->end()) return hit->second;
    }
    const auto& device = *port->device;
    // The cache lock was released above, so a slow device holds up no other caller. Two callers
    // may then read the same device at once, and the later result is kept.
    auto raw = enumerator_->read_descriptors(
        kalvera_platform::types::identity::DeviceRef{device_id, port->port_key, device.instance_id});
    if (!raw) return std::unexpected(raw.error().message());
    auto details = kalvera_core::enrich::enrich_device_details(device, *port, *raw);
    (*lock_or_recover(details_cache_, "Detail-Zwischenspeicher"))[key] = details;
    return details;
}

std::pair<std::vector<kalvera_platform::events::DeviceEvent>, std::uint64_t> AppState::session_events() const {
    // One lock covers both copies, so the list and the total belong to the same moment.
    auto events = lock_or_recover(*session_events_, "Sitzungsereignisse");
    return {std::vector<kalvera_platform::events::DeviceEvent>(events->events.begin(), events->events.end()),
            events->total};
}

std::expected<monitor::EventBroadcast::Receiver, std::string> AppState::subscribe_events() const {
    if (events_) return events_->subscribe();
    return std::unexpected(bus_refusal());
}

// Blocks the caller until a newer snapshot, a scan failure or the deadline, whichever comes first.
std::expected<topology::BusSnapshot, std::string> AppState::rescan() const {
    if (!monitor_input_) return std::unexpected(bus_refusal());
    // Number and time are noted before the request is sent, so that even a very quick scan counts
    // as newer.
    const std::uint64_t seq = snapshots_->current_seq();
    const std::int64_t requested = now_ms();
    if (!monitor_input_->send(monitor::Rescan{})) {
        return std::unexpected(
            std::string(pick("Die Überwachung läuft nicht mehr.", "Monitoring is no longer running.")));
    }
    const auto deadline = std::chrono::steady_clock::now() + kRescanWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // With 7 noted above, any snapshot from 8 on will do, even one that a notification set
        // off. It is checked before the failure, so a success wins.
        if (snapshots_->current_seq() > seq) return snapshots_->current();
        {
            auto failure = lock_or_recover(*last_scan_failure_, "Scanfehler");
            // Leaves out failures from before the request: for a request at 1000, one stamped 990
            // is ignored and one stamped 1000 counts.
            if (*failure && failure->value().first >= requested) {
                return std::unexpected(
                    kalvera_i18n::is_english()
                        ? fmt::format("The bus could not be rescanned: {}", failure->value().second)
                        : fmt::format("Der Bus ließ sich nicht neu einlesen: {}", failure->value().second));
            }
        }
        // Sleeps outside the block above, so the monitor can record a failure in the meantime.
        std::this_thread::sleep_for(kRescanPoll);
    }
    return std::unexpected(
        std::string(pick("Der Scan antwortete nicht rechtzeitig.", "The scan did not respond in time.")));
}

AppInfo AppState::app_info() const {
    AppInfo info;
    info.version = kalvera_platform::kVersion;
    info.channel = "direct";
    // Tells whether the monitor's input channel was set up, which the mock path does not do.
    info.live_monitoring = monitor_input_.has_value();
    return info;
}

traffic::TrafficOverview AppState::traffic_overview() const {
    // Held in a local, because the overview gets a bare pointer into it.
    const auto snapshot = snapshots_->current_shared();
    return traffic_->overview(snapshot.get());
}

void AppState::start_traffic_capture() {
    // Without a backend there is nothing to poll, and the call has no effect.
    if (runtime_ == nullptr) return;
    std::optional<kalvera_storage::writer::StorageWriter> writer;
    if (storage_) writer = storage_->writer;
    traffic::spawn_poll_task(
        *runtime_,
        traffic::PollParts{traffic_, diagnostics_, config_->subscribe(), writer, snapshots_, traffic_sources_, {}});
}

// Gathers what a run needs at this moment. The writer stays unset without a database.
benchmark::RunContext AppState::benchmark_context() const {
    benchmark::RunContext context;
    if (snapshots_) {
        const auto snapshot = snapshots_->current_shared();
        context.devices = benchmark::device_entries(snapshot.get());
    }
    if (storage_) context.writer = storage_->writer;
    context.platform = benchmark_platform_;
    return context;
}

void AppState::stop_benchmark() const {
    // When cancel() reports nothing to cancel, there is nothing to wait for either.
    if (!benchmark_ || !benchmark_->cancel()) return;
    kLog.info("laufende Messung wird zum Beenden abgebrochen");
    const auto deadline = std::chrono::steady_clock::now() + benchmark_stop_wait_;
    // Cancelling only asks; the run ends by itself, so its state is polled every 10 ms. After the
    // deadline the shutdown goes on even if it is still running.
    while (benchmark_->view().running) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kLog.warn("Messung endete nicht rechtzeitig",
                      {{"timeout_ms", std::to_string(benchmark_stop_wait_.count())}});
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Empties what is held in memory and leaves the database alone. The parts are cleared one after
// another, not in one step, so a reader in between can see some of them still filled.
void AppState::clear_session_data() {
    *lock_or_recover(*session_events_, "Sitzungsereignisse") = SessionEvents{};
    lock_or_recover(details_cache_, "Detail-Zwischenspeicher")->clear();
    diagnostics_->forget_all();
    traffic_->aggregator()->reset_totals();
}

}  // namespace kalvera::state
