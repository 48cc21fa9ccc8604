/*
 * Builds the whole application state over a recorded device registry and checks it from outside:
 * through the log, through SQL against the real database file, and through the state's own
 * answers. Most tests use a fixture class whose start() loads the registry, prepares the options
 * and initialises the state; changing the registry afterwards plays the part of plugging and
 * unplugging. Threads carry such a change on to the session list, the database and the
 * diagnostics, so results are polled with a wait instead of being read at once. The other tests
 * call the initialisation or smaller helpers directly, mostly without a bus backend.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera/state/background.hpp"
#include "kalvera/state/clock.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera/state/views.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_macos/traffic/fixture_link_counters.hpp"
#include "kalvera_platform/events.hpp"
#include "sql_reader.hpp"
#include "test_support.hpp"

namespace {
namespace app_state_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera::testing::database_in;
using kalvera::testing::folders_in;
using kalvera::testing::SqlReader;
using kalvera::testing::wait_until;
using kalvera_platform::events::DeviceEvent;
using kalvera_platform::events::DeviceEventKind;

// Several expected numbers come from this recording: three devices on one controller. A device
// added to the file changes the counts in many tests below.
const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
// A subtree, not a whole registry: it is hung below the laptop's HS02 port and appears there as
// "Flash Drive" on port chain 2.
const fs::path kStick = fs::path(KALVERA_TEST_DATA_DIR) / "fixtures" / "stick_on_hs02.json";

// The application built over the laptop fixture with a real database in a
// temporary folder, its threads on a runtime of its own.
class RunningApp : public ::testing::Test {
protected:
    // gtest runs this even after a fatal failure, so app is null when start() gave up early. The
    // state is shut down before the runtime that carries its threads is stopped. PAUSED is a
    // process-wide variable and would otherwise stay set for the tests that follow.
    void TearDown() override {
        if (app) app->shutdown();
        runtime.stop();
        kalvera::tray::PAUSED = false;
    }

    void SetUp() override {
        // German texts, whatever the machine's locale.
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
        // The state reads this configuration during its start, so the file names the same language
        // as the call above; the log lines and error sentences compared below are German.
        kalvera::testing::write_file(kalvera::testing::config_folder_in(dir.path()) / "config.toml",
                                     "[general]\nlanguage = \"de\"\n");
    }

    // Returns void because gtest's ASSERT macros need that. `adjust` sees the options after the
    // defaults have been filled in and can override each of them; `app` is assigned only once the
    // initialisation has succeeded.
    void start(const std::function<void(InitOptions&)>& adjust = {}) {
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        registry = *loaded;
        // Runs before the backend is made and before the first scan, so a failure set up here is
        // already in force when the state starts.
        if (registry_setup) registry_setup(*registry);
        InitOptions options;
        options.runtime = &runtime;
        options.folders = folders_in(dir.path());
        // Backend and test share one registry object; that is why a change made through `registry`
        // later looks like a change on the bus.
        options.backend = kalvera_macos::fixture_backend(registry);
        // A short period, so that a test waiting for a configuration change does not wait long.
        options.config_watch_period = 10ms;
        if (adjust) adjust(options);
        auto built = AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
    }

    // Waits until the database answers `sql` with `expected` (the reporter
    // queues a batch's rows after it has listed the batch's events).
    bool wait_for_count(const std::string& sql, long long expected) {
        SqlReader db(database_in(dir.path()));
        // The comparison is exact: a count that has already gone past `expected` does not satisfy
        // the wait. A surplus row therefore shows up as a failure.
        return wait_until([&] { return db.count(sql) == expected; });
    }

    // Waits until everything queued so far is committed.
    void flush() {
        // storage() is empty in a session without a database, so it is checked before it is
        // dereferenced.
        ASSERT_TRUE(app->storage());
        ASSERT_TRUE(app->storage()->writer.flush());
    }

    // Returns a copy of the first match, which stays valid while the application's threads add
    // further events. Kind and name are both compared because connecting and disconnecting carry
    // the same display name.
    std::optional<DeviceEvent> session_event(DeviceEventKind kind, const std::string& name) const {
        for (const auto& event : app->session_events().first) {
            if (event.kind == kind && event.display_name == name) return event;
        }
        return std::nullopt;
    }

    // Waits until the bridge is armed and its first rescan has been stored
    // (the start's scan is number 1, the bridge's number 2).
    void wait_until_settled() {
        // After this wait no scan of the start is still on its way, which matters to tests that
        // make the next scan fail: otherwise the bridge's own rescan could run into the failure
        // first.
        ASSERT_TRUE(wait_until([&] { return log.count("Hotplug-Überwachung aktiv") == 1; }));
        // At least 2 rather than exactly 2, because a further rescan may already have raised the
        // number.
        ASSERT_TRUE(wait_until([&] { return app->snapshots()->current_seq() >= 2; }));
    }

    // Needs start() first, since the registry is loaded there. The added entry is kept in `stick`
    // so that a test can remove the same subtree again.
    void plug_stick() {
        const auto port = registry->find("HS02");
        ASSERT_TRUE(port);
        auto added = registry->add_subtree(port, kalvera::testing::read_file(kStick));
        ASSERT_TRUE(added) << added.error().message_text();
        stick = *added;
    }

    // Members are destroyed from the bottom up: the state goes before the runtime its threads run
    // on, and the folder with the database goes last. Keep this order when adding members.
    kalvera::testing::TempDir dir;
    kalvera::testing::LogCapture log;
    // Counts the threads started on it and can be told to fail the next start of a named thread;
    // the tests use both.
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    kalvera_macos::registry::EntryPtr stick;
    std::shared_ptr<AppState> app;
    // Must be set before start(); an empty function is skipped.
    std::function<void(kalvera_macos::registry::FixtureRegistry&)> registry_setup;
};

TEST_F(RunningApp, StartWritesTheInventoryAndTheHeartbeat) {
    // Taken before the start, so the heartbeat written during the start cannot be smaller.
    const auto before = kalvera::state::now_ms();
    start();
    // Rows are written through a queue; without the flush the SQL below could run before they are
    // committed.
    flush();
    EXPECT_EQ(log.count("Plattform-Backend gebunden source=MacOs"), 1u);
    EXPECT_EQ(log.count("Datenbank geöffnet"), 1u);
    EXPECT_EQ(app->snapshots()->current().devices().size(), 3u);

    SqlReader db(database_in(dir.path()));
    EXPECT_EQ(db.count("SELECT count(*) FROM devices"), 3);
    // An observation without an end time is one whose device is still connected, so each of the
    // three devices has one open row.
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations WHERE disconnected_at_ms IS NULL"), 3);
    const auto alive = db.value("SELECT value FROM settings_kv WHERE key = 'session.lastAliveMs'");
    ASSERT_TRUE(alive);
    EXPECT_GE(std::stoll(*alive), before);

    const auto info = app->storage_info();
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.path, database_in(dir.path()).string());
    EXPECT_EQ(info.device_count, 3);
    // Devices found by the first scan are inventory, not events: three devices are stored and yet
    // the event count is 0.
    EXPECT_EQ(info.event_count, 0);
    ASSERT_TRUE(info.size_bytes);
    EXPECT_GE(*info.size_bytes, fs::file_size(database_in(dir.path())));
    EXPECT_FALSE(info.note);

    const auto facts = app->app_info();
    EXPECT_EQ(facts.channel, "direct");
    // Both stay unset although the devices come from a recording, because the backend was handed
    // in through the options.
    EXPECT_FALSE(facts.mock_backend);
    EXPECT_FALSE(facts.fixture);
    EXPECT_TRUE(facts.live_monitoring);
    // Monitor, integrity check, maintenance, diagnostics and hot-plug bridge.
    EXPECT_EQ(runtime.threads_started(), 5u);
}

TEST_F(RunningApp, PluggingADeviceInReachesTheSessionTheDatabaseAndTheDiagnostics) {
    start();
    // With the bridge armed, the stick reaches the state as a hot-plug change. The diagnostics'
    // run count is read after this and before the plug, as the mark that the later count must
    // pass.
    ASSERT_TRUE(wait_until([&] { return log.count("Hotplug-Überwachung aktiv") == 1; }));
    const auto runs_before = app->diagnostics()->runs();
    // Subscribed before the stick is plugged in, so that both events are in the receiver when it
    // is drained at the end.
    auto events = app->subscribe_events();
    ASSERT_TRUE(events);

    plug_stick();
    ASSERT_TRUE(wait_until([&] { return session_event(DeviceEventKind::DeviceConnected, "Flash Drive").has_value(); }));
    const auto event = *session_event(DeviceEventKind::DeviceConnected, "Flash Drive");
    // The identifier is optional in an event; the SQL below is built from it, so the test cannot
    // go on without it.
    ASSERT_TRUE(event.stable_id);
    const std::string id = *event.stable_id;

    // The diagnostics saw the event and ran on the batch (the run comes after
    // the batch's events have joined the session list).
    const auto window = app->diagnostics()->window_events();
    EXPECT_TRUE(std::any_of(window.begin(), window.end(), [&](const DeviceEvent& e) { return e == event; }));
    EXPECT_TRUE(wait_until([&] { return app->diagnostics()->runs() > runs_before; }));

    // The event reaches the session list before its rows reach the database, so the queries below
    // wait for the log row first.
    ASSERT_TRUE(wait_for_count("SELECT count(*) FROM event_log WHERE device_id = '" + id + "'", 1));
    SqlReader db(database_in(dir.path()));
    EXPECT_EQ(db.value("SELECT product FROM devices WHERE device_id = '" + id + "'"), "Flash Drive");
    // The reader gives values as text and SQL's null as "NULL"; here it means that the observation
    // is still open.
    EXPECT_EQ(db.rows("SELECT port_chain, disconnected_at_ms FROM device_observations WHERE device_id = '" + id + "'"),
              (std::vector<std::vector<std::string>>{{"2", "NULL"}}));
    // The stored time must be the event's own timestamp, not the time at which the row was
    // written.
    EXPECT_EQ(
        db.rows("SELECT kind, port_chain, ts_ms FROM connection_events WHERE device_id = '" + id + "'"),
        (std::vector<std::vector<std::string>>{{"deviceConnected", "2", std::to_string(event.timestamp_utc_ms)}}));
    EXPECT_EQ(db.rows("SELECT kind, severity, message FROM event_log WHERE device_id = '" + id + "'"),
              (std::vector<std::vector<std::string>>{{"deviceConnected", "info", "Flash Drive"}}));

    // Unplugging ends the observation.
    ASSERT_TRUE(registry->remove_subtree(stick));
    ASSERT_TRUE(
        wait_until([&] { return session_event(DeviceEventKind::DeviceDisconnected, "Flash Drive").has_value(); }));
    // The count goes from 1 to 2: the disconnection adds a row of its own and leaves the first one
    // in place.
    ASSERT_TRUE(wait_for_count("SELECT count(*) FROM event_log WHERE device_id = '" + id + "'", 2));
    // The observation opened by the plug is closed in place, so exactly one ended row exists for
    // the device.
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations WHERE device_id = '" + id +
                       "' AND disconnected_at_ms IS NOT NULL"),
              1);

    // The broadcast carried both events as well, in order.
    std::vector<DeviceEventKind> seen;
    // try_recv does not wait; the loop ends at the first call that brings no value. That is enough
    // here, since both events have already been seen in the session list and the database.
    for (auto received = events->try_recv(); received.value; received = events->try_recv()) {
        seen.push_back(received.value->kind);
    }
    EXPECT_EQ(seen,
              (std::vector<DeviceEventKind>{DeviceEventKind::DeviceConnected, DeviceEventKind::DeviceDisconnected}));
    EXPECT_EQ(app->session_events().second, 2u);
}

// Pausing must not cost any history: the event is expected in the session list and in the database
// while the flag is set.
TEST_F(RunningApp, PausedMonitoringStillRecordsTheEvent) {
    start();
    ASSERT_TRUE(wait_until([&] { return log.count("Hotplug-Überwachung aktiv") == 1; }));
    kalvera::tray::PAUSED = true;
    plug_stick();
    ASSERT_TRUE(wait_until([&] { return session_event(DeviceEventKind::DeviceConnected, "Flash Drive").has_value(); }));
    EXPECT_TRUE(wait_for_count("SELECT count(*) FROM event_log WHERE message = 'Flash Drive'", 1));
}

TEST_F(RunningApp, ShutdownClosesEveryObservationAndCheckpointsOnce) {
    start();
    // There is no wait for the bridge here. A stick that arrives before it is armed is still
    // found, as the bridge's first rescan differs from the scan of the start.
    plug_stick();
    ASSERT_TRUE(wait_for_count("SELECT count(*) FROM event_log WHERE message = 'Flash Drive'", 1));
    // Lets the integrity check finish first, so that the shutdown does not meet it halfway.
    ASSERT_TRUE(wait_until([&] { return log.count("Integritätsprüfung der Datenbank ohne Befund") == 1; }));
    const auto before = kalvera::state::now_ms();
    app->shutdown();
    EXPECT_EQ(log.count("Beobachtungen beendet, Datenbank geschlossen"), 1u);
    app->shutdown();  // a second shutdown finds the database closed
    EXPECT_EQ(log.count("Beobachtungen beendet, Datenbank geschlossen"), 1u);

    // SQLite keeps its write-ahead log beside the database under this name. After a full
    // checkpoint the file is either gone or empty, and both are accepted.
    const fs::path wal = database_in(dir.path()).string() + "-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "the WAL was checkpointed";
    SqlReader db(database_in(dir.path()));
    // Three devices from the start and the stick make four observations, and the shutdown has to
    // close all of them.
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations"), 4);
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations WHERE disconnected_at_ms IS NULL"), 0);
    const auto alive = std::stoll(db.value("SELECT value FROM settings_kv WHERE key = 'session.lastAliveMs'").value());
    EXPECT_GE(alive, before);
    // The shutdown uses one moment for everything: the end time of all four observations equals
    // the last heartbeat to the millisecond.
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations WHERE disconnected_at_ms = " + std::to_string(alive)),
              4);

    // Writes after the close fail instead of reaching a closed database.
    EXPECT_FALSE(app->storage()->writer.flush());
}

TEST_F(RunningApp, ACorruptDatabaseIsArchivedAndTheSessionGoesOn) {
    // 8192 letters do not form a SQLite header, so the file is there but cannot be opened as a
    // database.
    kalvera::testing::write_file(database_in(dir.path()), std::string(8192, 'x'));
    start();
    EXPECT_FALSE(app->storage());
    ASSERT_TRUE(app->storage_problem());
    // The sentence tells the user that the file was put aside; further down it must also contain
    // the full path of the archived file.
    EXPECT_NE(app->storage_problem()->find("beiseitegelegt"), std::string::npos) << *app->storage_problem();
    EXPECT_EQ(log.count("Datenbank beschädigt — diese Sitzung läuft ohne Chronik archived=true"), 1u);

    std::vector<fs::path> archived;
    // The archive lies in the database's own folder, with a name of its own. Exactly one is
    // expected, so a single start must not put the file aside twice.
    for (const auto& entry : fs::directory_iterator(database_in(dir.path()).parent_path())) {
        if (entry.path().filename().string().starts_with("kalvera.corrupt-")) archived.push_back(entry.path());
    }
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived.front().extension(), ".db");
    EXPECT_NE(app->storage_problem()->find(archived.front().string()), std::string::npos);
    EXPECT_EQ(app->storage_info().note, app->storage_problem());
    EXPECT_FALSE(app->storage_info().available);
    // Without a database: no integrity check, no maintenance.
    EXPECT_EQ(runtime.threads_started(), 3u);

    plug_stick();
    // Session events do not depend on storage: the stick is still reported with no database open.
    EXPECT_TRUE(wait_until([&] { return session_event(DeviceEventKind::DeviceConnected, "Flash Drive").has_value(); }));
    app->shutdown();
    EXPECT_EQ(log.count("Beobachtungen beendet, Datenbank geschlossen"), 0u);
}

TEST_F(RunningApp, WithoutADataFolderTheSessionRunsWithoutHistoryAndWithoutAProblemSentence) {
    // The adjustment runs after the default folders are set and replaces their environment lookup.
    // The inner function owns a copy of the path, so it stays usable after this lambda has
    // returned.
    start([&](InitOptions& options) {
        // A configuration folder, but no home and no data folder.
        options.folders.env = [config =
                                   (dir.path() / "config").string()](const char* name) -> std::optional<std::string> {
            // Compared as string_view because == on two C strings would compare addresses.
            if (std::string_view(name) == "XDG_CONFIG_HOME") return config;
            return std::nullopt;
        };
    });
    EXPECT_FALSE(app->storage());
    // Unlike a corrupt file, a missing data folder is no storage problem. Only the note in the
    // storage information says that the history will be lost.
    EXPECT_FALSE(app->storage_problem());
    EXPECT_EQ(log.count("kein Benutzerprofil-Pfad ermittelbar — keine Persistenz"), 1u);
    EXPECT_EQ(app->storage_info().note,
              "Keine Datenbank geöffnet — die Chronik dieser Sitzung geht beim Beenden verloren.");
}

TEST_F(RunningApp, AFailedScanIsReportedOnceToTheRescan) {
    start();
    // Without this the bridge's first rescan could still be running and meet the failure set below
    // in place of the requested one.
    wait_until_settled();
    ASSERT_TRUE(app->rescan());  // an unchanged bus answers with a newer snapshot

    // Stays in force until clear_failures(), so retries by the monitor fail as well.
    registry->fail_matching("AppleUSBHostController", static_cast<kalvera_macos::registry::ReturnCode>(0xe00002c0));
    const auto outcome = app->rescan();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("Der Bus ließ sich nicht neu einlesen: ")) << outcome.error();
    // Dereferencing copies the stored value, so the checks below work on the copy and not on state
    // that the monitor may change.
    const auto failure = *lock_or_recover(*app->last_scan_failure(), "Scanfehler");
    ASSERT_TRUE(failure);
    // The answer is a fixed opening plus the recorded failure text. Matching both ends shows that
    // the caller gets the reason of the scan itself.
    EXPECT_TRUE(outcome.error().ends_with(failure->second));
    // The loop logs its retry right after reporting the failure.
    EXPECT_TRUE(wait_until([&] { return log.count("Rescan fehlgeschlagen; er wird wiederholt") == 1; }));

    // Once the bus reads again, the rescan answers; the old failure is not reported again.
    registry->clear_failures();
    std::this_thread::sleep_for(5ms);  // failures are told apart from requests by the millisecond
    const auto again = app->rescan();
    EXPECT_TRUE(again) << (again ? "" : again.error());
}

TEST_F(RunningApp, MaintenanceRenewsTheHeartbeatOnItsPeriod) {
    start([](InitOptions& options) { options.maintenance_period = 30ms; });
    flush();
    SqlReader db(database_in(dir.path()));
    // This value may already be a renewed one. That does no harm, because the wait asks for a
    // strictly later value and the next round of maintenance brings it.
    const auto first = std::stoll(db.value("SELECT value FROM settings_kv WHERE key = 'session.lastAliveMs'").value());
    EXPECT_TRUE(wait_until([&] {
        return std::stoll(db.value("SELECT value FROM settings_kv WHERE key = 'session.lastAliveMs'").value()) > first;
    }));
}

TEST_F(RunningApp, ThreadsThatCannotStartAreLoggedAndTheStateIsStillBuilt) {
    // Registered before start(), because the threads are started while the state is being
    // initialised. Each failure is tied to a thread's name.
    runtime.fail_next_start("kalvera-monitor");
    runtime.fail_next_start("kalvera-notify");
    start();
    EXPECT_EQ(log.count("Überwachungs-Thread nicht startbar"), 1u);
    EXPECT_EQ(log.count("Benachrichtigungs-Thread nicht startbar"), 1u);
    // The first scan is made by the initialisation itself and not by the monitor thread, so the
    // devices are there even though that thread never ran.
    EXPECT_EQ(app->snapshots()->current().devices().size(), 3u) << "the first scan stays";
}

// With `mock` set and no backend in the build, calls that need the bus answer with the same
// reason, while lists such as traffic rows and budgets are simply empty.
TEST(AppStateMock, BuildsNoThreadsAndAnswersTheReason) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    kalvera::testing::TempDir dir;
    kalvera::testing::LogCapture log;
    kalvera::runtime::Runtime runtime;
    InitOptions options;
    options.mock = true;
    options.runtime = &runtime;
    options.folders = folders_in(dir.path());
    auto built = AppState::initialise(std::move(options));
    ASSERT_TRUE(built);
    const auto& app = *built;
    const std::string reason = "Dieser Build enthält kein simuliertes Backend.";

    EXPECT_EQ(runtime.threads_started(), 0u);
    EXPECT_EQ(log.count("kein Plattform-Backend verfügbar reason=\"" + reason + "\""), 1u);
    EXPECT_EQ(app->bus().error(), reason);
    EXPECT_EQ(app->rescan().error(), reason);
    EXPECT_EQ(app->subscribe_events().error(), reason);
    EXPECT_TRUE(app->traffic_overview().rows.empty()) << "no bus to list without a backend";
    // Has no error to return; without a bus it just leaves polling switched off.
    app->start_traffic_capture();
    EXPECT_FALSE(app->traffic()->polling.load());
    // The missing backend is reported before the device is looked up. With a backend, the same
    // unknown identifier gives the sentence about a device that is no longer connected.
    EXPECT_EQ(app->device_details("0123456789abcdef", false).error(), reason);
    EXPECT_EQ(app->power_budgets().error(), reason);
    EXPECT_TRUE(app->budgets().empty());
    EXPECT_FALSE(app->app_info().live_monitoring);
    // The folders are usable here, so it is the mock start itself that creates no database.
    EXPECT_FALSE(fs::exists(database_in(dir.path())));

    const auto info = app->storage_info();
    EXPECT_FALSE(info.available);
    // The retention comes from the configuration and is reported without a database too; these are
    // the defaults.
    EXPECT_EQ(info.retention, (kalvera_storage::retention::RetentionConfig{90, 90, 7, 90, 365}));
    // Called twice with nothing opened: neither call may log that observations were ended.
    app->shutdown();
    app->shutdown();
    EXPECT_TRUE(log.with("Beobachtungen").empty());
}

TEST(AppStateMock, TheMachinesPowerFactsAreReadWithoutABusBackend) {
    // The battery and adapter are no part of the bus: --mock reads them as ever.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    InitOptions options;
    options.mock = true;
    options.runtime = &runtime;
    // The variable points the registry at the recording, so the facts do not depend on the battery
    // of the machine that runs the test.
    options.folders = folders_in(dir.path(), {{"KALVERA_REGISTRY_FIXTURE", kLaptop.string()}});
    auto built = AppState::initialise(std::move(options));
    ASSERT_TRUE(built);
    const auto facts = (*built)->system_power();
    EXPECT_TRUE(facts) << facts.error();
    // The same state still refuses what belongs to the bus, so the fixture variable does not bring
    // a bus backend in through the back door.
    EXPECT_EQ((*built)->power_budgets().error(), "Dieser Build enthält kein simuliertes Backend.");
    runtime.stop();
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

TEST(AppStateConfig, TheStartupReadsRecoveryIsReportedByTheHub) {
    kalvera::testing::TempDir dir;
    kalvera::testing::LogCapture log;
    const fs::path folder = kalvera::testing::config_folder_in(dir.path());
    // An unclosed table header and a key without a value: the parser cannot accept this, so the
    // load has to recover.
    kalvera::testing::write_file(folder / "config.toml", "[general\nlanguage = \n");
    auto first = kalvera_core::config::load(folder);
    ASSERT_TRUE(first.recovered);
    ASSERT_TRUE(fs::exists(folder / "config.toml.bak"));

    InitOptions options;
    options.mock = true;
    options.folders = folders_in(dir.path());
    // The recovery took place before the state exists; this hands its result over. It is a copy,
    // since `first` is compared again below.
    options.first_load = first;
    auto app = AppState::initialise(std::move(options));
    ASSERT_TRUE(app);
    EXPECT_TRUE((*app)->config()->recovered());
    EXPECT_EQ((*app)->config()->problems(), first.warnings);
    // Makes the comparison above meaningful: two empty lists would be equal as well.
    EXPECT_FALSE(first.warnings.empty());
}

TEST(AppStateConfig, StorageInfoReportsTheRetentionTheMaintenanceApplies) {
    kalvera::testing::TempDir dir;
    kalvera::testing::LogCapture log;
    kalvera::testing::write_file(
        kalvera::testing::config_folder_in(dir.path()) / "config.toml",
        "[general]\nlanguage = \"de\"\n[retention]\ntraffic_samples_days = 7\npower_samples_days = 14\n"
        "traffic_rollup_1m_days = 0\nevent_log_days = 30\n[database]\nmax_db_size_mb = 200\n");
    InitOptions options;
    options.mock = true;
    options.folders = folders_in(dir.path());
    auto app = AppState::initialise(std::move(options));
    ASSERT_TRUE(app);
    const auto config = (*app)->config()->current();
    // The fields are event log, connection events, raw samples, one-minute and one-hour rollups.
    // The file gives 30 for the event log and 0 for the one-minute rollup; raw samples come out as
    // 14, the larger of the 7 traffic days and 14 power days. The two values not in the file keep
    // their defaults, 90 and 365.
    EXPECT_EQ((*app)->storage_info().retention, (kalvera_storage::retention::RetentionConfig{30, 90, 14, 0, 365}));
    EXPECT_EQ(kalvera::state::maintenance_retention(config), (*app)->storage_info().retention);
    // The setting is in units of 1024 * 1024 bytes: 200 * 1,048,576 = 209,715,200.
    EXPECT_EQ(kalvera::state::maintenance_size_cap(config), 209'715'200u);
    auto uncapped = config;
    // Zero means no limit, and it is expressed as an empty result rather than a cap of 0 bytes.
    uncapped.database.max_db_size_mb = 0;
    EXPECT_FALSE(kalvera::state::maintenance_size_cap(uncapped));
}

// What the bus source holds for each way of choosing it: the variable unset
// (the live machine), a good fixture file, a broken one, a backend handed in.
TEST(AppStateSource, TheBusSourceIsChosenOnceAndCarriesEverythingThatDiffers) {
    kalvera::testing::TempDir dir;
    const fs::path broken = dir.path() / "broken.json";
    kalvera::testing::write_file(broken, "{ \"root\": ");
    const auto env_with = [](const std::optional<std::string>& fixture) {
        return [fixture](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "KALVERA_REGISTRY_FIXTURE") return fixture;
            return std::nullopt;
        };
    };
    auto given_registry = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
    ASSERT_TRUE(given_registry);
    enum class Chosen { Live, Fixture, Given };
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        bool given;
        // Empty for the rows whose choice must fail; their remaining columns are not checked.
        std::optional<Chosen> kind;  // none: the choice fails
        std::size_t controllers;
        bool recorded;  // counters set by hand, nothing ejected
    };
    // The last row gives a broken file and a backend together. It can succeed only if the variable
    // is ignored once a backend is handed in.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, false, Chosen::Live, 0, false},
        {"empty", std::string(), false, Chosen::Live, 0, false},
        {"good fixture", kLaptop.string(), false, Chosen::Fixture, 1, true},
        {"missing fixture", "/nonexistent/bus.json", false, std::nullopt, 0, true},
        {"broken fixture", broken.string(), false, std::nullopt, 0, true},
        {"given, variable ignored", broken.string(), true, Chosen::Given, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<kalvera_macos::Backend> given;
        // Made anew in each round because the choice below takes it over by move; the registry
        // behind it is shared by the rounds.
        if (c.given) given = kalvera_macos::fixture_backend(*given_registry);
        auto source = kalvera::state::choose_bus_source(env_with(c.variable), std::move(given));
        if (!c.kind) {
            ASSERT_FALSE(source);
            EXPECT_FALSE(source.error().empty());
            // A failed choice has no source to look at, so the checks below are for successful
            // rows.
            continue;
        }
        ASSERT_TRUE(source) << source.error();
        ASSERT_TRUE(source->backend.registry && source->backend.usb && source->links && source->disks);
        EXPECT_EQ(
            std::dynamic_pointer_cast<kalvera_macos::link_counters::FixtureLinkCounters>(source->links) != nullptr,
            c.recorded);
        // Only a file named by the variable is followed for changes. A backend handed in may hold
        // a recording as well, but there is no file to watch.
        EXPECT_EQ(source->fixture_file.has_value(), c.kind == Chosen::Fixture);
        EXPECT_EQ(source->follow_fixture_file() != nullptr, c.kind == Chosen::Fixture);
        kalvera_macos::enumerator::MacDeviceEnumerator enumerator(source->backend);
        EXPECT_EQ(enumerator.snapshot()->controllers.size(), c.controllers);

        // A start without a bus backend takes the registry alone, chosen alike,
        // for the machine's battery and power adapter.
        std::optional<kalvera_macos::Backend> given_again;
        if (c.given) given_again = kalvera_macos::fixture_backend(*given_registry);
        const auto registry = kalvera::state::choose_registry(env_with(c.variable), std::move(given_again));
        ASSERT_NE(registry, nullptr);
        EXPECT_EQ(std::dynamic_pointer_cast<kalvera_macos::registry::FixtureRegistry>(registry) != nullptr,
                  c.kind != Chosen::Live);
    }
    // This function has no error text: a fixture that cannot be loaded gives a null registry,
    // whereas choosing the bus source gives a sentence.
    EXPECT_EQ(kalvera::state::choose_registry(env_with("/nonexistent/bus.json"), std::nullopt), nullptr);

    auto missing = kalvera::state::choose_bus_source(env_with("/nonexistent/bus.json"), std::nullopt);
    ASSERT_FALSE(missing);
    // The sentence names the file without its folder.
    EXPECT_EQ(missing.error(), "Die Fixture-Datei 'bus.json' gibt es nicht.");

    // An arbitration handed in replaces the source's own.
    const auto disks = kalvera_macos::disk_eject::make_absent_arbitration("de", "en");
    auto with_disks = kalvera::state::choose_bus_source(env_with(std::nullopt),
                                                        kalvera_macos::fixture_backend(*given_registry), disks);
    ASSERT_TRUE(with_disks);
    // Compared as pointers: the very object handed in must be used, not an equal one.
    EXPECT_EQ(with_disks->disks, disks);
}

// The start over each choice: a broken fixture file stops it with the
// loader's sentence; a good one is read and its file followed.
TEST(AppStateSource, TheStartFollowsAGoodFixtureFileAndRefusesABrokenOne) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    kalvera::testing::TempDir dir;
    kalvera::testing::write_file(kalvera::testing::config_folder_in(dir.path()) / "config.toml",
                                 "[general]\nlanguage = \"de\"\n");
    // Lies in the test's own folder, because the test first breaks the file and later replaces it.
    const fs::path bus = dir.path() / "bus.json";
    kalvera::runtime::Runtime runtime;

    kalvera::testing::write_file(bus, "{ \"root\": ");
    {
        InitOptions options;
        options.runtime = &runtime;
        options.folders = folders_in(dir.path(), {{"KALVERA_REGISTRY_FIXTURE", bus.string()}});
        auto refused = AppState::initialise(std::move(options));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("bus.json"), std::string::npos) << refused.error();
        // The refusal comes before any thread is started, so the same runtime can serve the second
        // attempt.
        EXPECT_EQ(runtime.threads_started(), 0u);
    }

    // The broken file is still at this path; without overwrite_existing the copy would fail.
    fs::copy_file(kLaptop, bus, fs::copy_options::overwrite_existing);
    InitOptions options;
    options.runtime = &runtime;
    options.folders = folders_in(dir.path(), {{"KALVERA_REGISTRY_FIXTURE", bus.string()}});
    auto built = AppState::initialise(std::move(options));
    ASSERT_TRUE(built) << built.error();
    const auto& app = *built;
    EXPECT_TRUE(app->bus().has_value());
    EXPECT_FALSE(app->app_info().mock_backend);
    EXPECT_FALSE(app->app_info().fixture);
    EXPECT_FALSE(app->snapshots()->current_shared()->devices().empty());

    // The file replaced by an empty bus: the watch reloads it and the
    // monitor sees every device go.
    const fs::path next = dir.path() / "next.json";
    // Copied beside the target first and then renamed over it. A rename within one folder replaces
    // the file in a single step, so the watch cannot read a half-written file.
    fs::copy_file(fs::path(KALVERA_FIXTURES_DIR) / "empty.json", next);
    fs::rename(next, bus);
    EXPECT_TRUE(wait_until([&] { return app->snapshots()->current_shared()->devices().empty(); }));
    app->shutdown();
    runtime.stop();
}

// The list holds 1000 entries. After 1001 pushes event 1 has been dropped, the oldest is 2 and the
// newest 1001, while the total still counts the dropped one.
TEST(SessionEvents, KeepsTheNewestThousandAndCountsAll) {
    kalvera::state::SessionEvents events;
    for (std::uint64_t id = 1; id <= 1001; ++id) {
        DeviceEvent event;
        event.id = id;
        events.push(event);
    }
    EXPECT_EQ(events.total, 1001u);
    ASSERT_EQ(events.events.size(), 1000u);
    EXPECT_EQ(events.events.front().id, 2u);
    EXPECT_EQ(events.events.back().id, 1001u);
}

}  // namespace app_state_test_cases
}  // namespace

namespace {
namespace app_state_test_cases {

TEST_F(RunningApp, DeviceDetailsOfAPresentDeviceAndTheClearedSession) {
    start();
    // A copy, so the identifier taken from it does not depend on what the monitor stores later.
    const auto snapshot = app->snapshots()->current();
    const std::string id = snapshot.devices().front()->stable_id;
    // Dereferences the result without a check, so each use needs a successful ASSERT before it.
    const auto text = [](const auto& details) { return kalvera_platform::json::to_compact(*details); };

    const auto first = app->device_details(id, false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_NE(text(first).find(R"("displayName":"USB Keyboard")"), std::string::npos);
    const auto again = app->device_details(id, false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(text(again) == text(first));
    const auto refreshed = app->device_details(id, true);
    ASSERT_TRUE(refreshed);
    // The bus has not changed, so a repeated call, a refreshed one and the one after clearing must
    // all give the same text.
    EXPECT_TRUE(text(refreshed) == text(first));
    EXPECT_EQ(app->device_details("0123456789abcdef", false).error(), "Das Gerät ist nicht mehr angeschlossen.");

    // Clearing the session empties the event list and its count.
    plug_stick();
    ASSERT_TRUE(wait_until([&] { return app->session_events().second == 1; }));
    app->clear_session_data();
    // List and total are emptied together. This differs from the limit of the list, which drops
    // entries but keeps counting them.
    EXPECT_EQ(app->session_events().second, 0u);
    EXPECT_TRUE(app->session_events().first.empty());
    const auto reread = app->device_details(id, false);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(text(reread) == text(first));
}

TEST_F(RunningApp, PowerBudgetsPairEveryHubWithItsReport) {
    start();
    const auto facts = app->power_budgets();
    ASSERT_TRUE(facts);
    const auto budgets = app->budgets();
    // Reports and budgets are matched by position, so their sizes must agree before the first of
    // each is compared.
    ASSERT_EQ(facts->size(), budgets.size());
    ASSERT_FALSE(facts->empty());
    const auto& root = facts->front();
    // The first report belongs to the root hub of the first controller.
    EXPECT_EQ(root.hub, app->snapshots()->current().controllers.front().root_hub.instance_id);
    EXPECT_EQ(root.budget, budgets.front());
    EXPECT_EQ(kalvera_platform::json::to_compact(root.hub_type),
              R"({"value":"rootHub","quality":"reported","source":"hub_capabilities_ex","note":null})");
    // The first ten characters end right after the 7; quality and source of the value are left out
    // of the comparison.
    EXPECT_EQ(kalvera_platform::json::to_compact(root.highest_port_number).substr(0, 10), R"({"value":7)");
}

TEST(AppStateViews, StorageInfoAndAppInfoJson) {
    kalvera::state::StorageInfo info;
    info.retention = kalvera_storage::retention::RetentionConfig::defaults();
    info.note = "Hinweis";
    // The whole text is compared, so the order of the keys counts too. Values that are not set are
    // written as null and not left out.
    EXPECT_EQ(kalvera_platform::json::to_compact(info),
              R"({"available":false,"path":null,"deviceCount":null,"eventCount":null,)"
              R"("retention":{"eventLogDays":90,"connectionEventsDays":90,"rawSamplesDays":7,"rollup1mDays":90,)"
              R"("rollup1hDays":365},"sizeBytes":null,"note":"Hinweis"})");
    kalvera::state::AppInfo app{"1.0.0", "direct", false, std::nullopt, true};
    EXPECT_EQ(kalvera_platform::json::to_compact(app),
              R"({"version":"1.0.0","channel":"direct","mockBackend":false,"fixture":null,"liveMonitoring":true})");
    kalvera::state::Usb4Status usb4;
    // The router's name is left empty and must appear as null; the availability is not set here
    // and shows its initial state.
    usb4.routers.push_back({"r1", std::nullopt, "svc", true});
    EXPECT_EQ(kalvera_platform::json::to_compact(usb4),
              R"({"availability":{"state":"notImplemented"},"routers":[{"instanceId":"r1","name":null,)"
              R"("service":"svc","isHostRouter":true}],"snapshot":null})");
    EXPECT_EQ(kalvera_platform::json::to_compact(kalvera::state::DemoStage{"devices", std::nullopt, 3, std::nullopt}),
              R"({"view":"devices","anchor":null,"select":3,"tab":null})");
}

}  // namespace app_state_test_cases
}  // namespace

namespace {
namespace app_state_test_cases {

TEST_F(RunningApp, ASecondStartClosesTheLastSessionAndSkipsARecentIntegrityCheck) {
    start();
    // The second start can skip the check only if the first one has completed, so the shutdown
    // waits for its log line.
    ASSERT_TRUE(wait_until([&] { return log.count("Integritätsprüfung der Datenbank ohne Befund") == 1; }));
    app->shutdown();
    // Lets go of the first state before the second opens the same database. TearDown then finds
    // app null and skips its shutdown.
    app.reset();
    runtime.stop();

    kalvera::runtime::Runtime second;
    auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
    ASSERT_TRUE(loaded);
    InitOptions options;
    options.runtime = &second;
    options.folders = folders_in(dir.path());
    options.backend = kalvera_macos::fixture_backend(*loaded);
    auto again = AppState::initialise(std::move(options));
    ASSERT_TRUE(again);
    ASSERT_TRUE((*again)->storage()->writer.flush());
    SqlReader db(database_in(dir.path()));
    EXPECT_EQ(db.count("SELECT count(*) FROM devices"), 3);
    // The recording is the same, so the three devices are recognised and not stored again. Each
    // start opens three observations: 3 closed by the first shutdown plus 3 open ones make 6.
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations"), 6);
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations WHERE disconnected_at_ms IS NULL"), 3);
    // The check of the first start is recent: the second start does not repeat it.
    second.stop();
    // The log capture spans both starts, so a count of 1 is the line from the first. It is read
    // after the second runtime has been stopped, when its threads can no longer add to it.
    EXPECT_EQ(log.count("Integritätsprüfung der Datenbank ohne Befund"), 1u);
    (*again)->shutdown();
}

TEST_F(RunningApp, WithoutHotPlugNoticesTheBusIsStillReadOnRequest) {
    // Has to be in place before the start, since the bridge asks for its notification port while
    // starting.
    registry_setup = [](kalvera_macos::registry::FixtureRegistry& reg) { reg.fail_notification_port(true); };
    start();
    ASSERT_TRUE(wait_until([&] { return log.count("Hotplug-Überwachung nicht startbar") == 1; }));
    plug_stick();
    const auto rescanned = app->rescan();
    ASSERT_TRUE(rescanned);
    // The three devices of the recording plus the stick: a requested scan reads the bus by itself
    // and needs no notice.
    EXPECT_EQ(rescanned->devices().size(), 4u);
}

}  // namespace app_state_test_cases
}  // namespace

namespace {
namespace app_state_test_cases {

TEST_F(RunningApp, APoisonedLockIsTakenOverWithOneWarning) {
    start();
    wait_until_settled();
    try {
        // An exception thrown while the lock is held marks it as poisoned. It is caught right
        // below, as only the mark it leaves is of interest.
        app->last_scan_failure()->with("Scanfehler", [](auto&) { throw std::runtime_error("Absturz im Abschnitt"); });
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(app->last_scan_failure()->is_poisoned());

    // A failing scan has to record its failure behind this very lock, which forces the poisoned
    // lock to be taken over.
    registry->fail_matching("AppleUSBHostController", static_cast<kalvera_macos::registry::ReturnCode>(0xe00002c0));
    EXPECT_FALSE(app->rescan());
    const std::string warning =
        "Sperre nach einem Absturz übernommen — der Zustand dahinter kann unvollständig sein what=Scanfehler";
    // Taking the lock over also clears the mark, so later uses of it in the same rescan add no
    // second warning.
    EXPECT_EQ(log.count(warning), 1u);
    registry->clear_failures();
    std::this_thread::sleep_for(5ms);  // failures are told apart from requests by the millisecond
    EXPECT_TRUE(app->rescan());
    EXPECT_EQ(log.count(warning), 1u) << "the lock after that gives no warning";
}

TEST_F(RunningApp, TrafficPollingAndThePowerSamplerRunOnTheApplicationsRuntime) {
    start();
    // The sampler starts in the background pace: the power view is not shown.
    ASSERT_TRUE(wait_until([&] { return log.count("Energie-Abtaster current=Background") == 1; }));
    EXPECT_FALSE(app->traffic()->polling.load()) << "no viewer, no background capture";

    // A telemetry viewer's polling, and the overview of the current bus.
    (void)app->traffic()->add_viewer(3);
    app->start_traffic_capture();
    // Polling is already on, so the second call starts nothing: the generation stays at 1.
    app->start_traffic_capture();
    EXPECT_EQ(app->traffic()->generation.load(), 1u);
    EXPECT_TRUE(app->traffic()->status().capturing);
    EXPECT_FALSE(app->traffic_overview().rows.empty());
    // The last viewer has left and background capture is off, so nothing keeps the capture
    // running.
    app->traffic()->viewer_gone(3);
    EXPECT_FALSE(app->traffic()->status().capturing);

    // Background capture switched on in the settings keeps polling without a viewer.
    auto config = app->config()->current();
    config.traffic.background_capture = true;
    ASSERT_TRUE(app->config()->apply(config));
    // The change is picked up by another thread, so both the log line and the capture state are
    // waited for.
    ASSERT_TRUE(wait_until([&] { return log.count("Traffic-Erfassung im Hintergrund eingeschaltet") == 1; }));
    EXPECT_TRUE(wait_until([&] { return app->traffic()->status().capturing; }));

    // The power view shown: the sampler takes the foreground pace.
    app->power_view().send(true);
    EXPECT_TRUE(wait_until([&] { return log.count("Energie-Abtaster current=Foreground") == 1; }));
}

}  // namespace app_state_test_cases
}  // namespace
