/*
 * Runs AppDesktopHost over a fixture registry and a temporary folder and reads back what it asked
 * of a fake window. HostedApp hands the host a builder for the application state; started() runs
 * it, and from then on changes made to the registry come back as tray refreshes, event lines and
 * notifications, which the tests wait for by polling. exiting() cuts the window off, while the
 * tray goes on counting. The tray's count and lines, the pause flag, the hidden flag and the
 * language belong to the process, so a test has to leave them fit for the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera/startup/desktop_host.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera/state/window_hidden.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/logging/repeat_fold.hpp"
#include "kalvera_storage/writer/write_op.hpp"
#include "kalvera_testing/log_capture.hpp"
#include "test_support.hpp"

namespace {
namespace desktop_host_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kalvera::startup::AppDesktopHost;
using kalvera::startup::DeferredDispatcher;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera::testing::folders_in;
using kalvera::testing::wait_until;
using kalvera_i18n::UiLanguage;
using kalvera_platform::events::DeviceEvent;
using kalvera_platform::events::DeviceEventKind;

const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
const fs::path kStick = fs::path(KALVERA_TEST_DATA_DIR) / "fixtures" / "stick_on_hs02.json";

// Records what the application asks of the window; safe from any thread.
class FakeDesktop final : public kalvera::shell::Desktop {
public:
    void show_window() override {}
    void hide_window() override {}
    // Appends instead of overwriting, so back() is the count shown last and size() the number of
    // refreshes; the hot-plug test needs both.
    void refresh_tray(std::size_t device_count) override {
        std::lock_guard lock(mutex_);
        refreshes_.push_back(device_count);
    }
    bool has_tray() const override { return true; }
    void notify(std::string title, std::string body, Delivered done) override {
        std::optional<std::string> failure;
        {
            // The lock covers the bookkeeping alone. `done` runs after it is released, so a
            // callback that turns to this window again does not block on the same mutex. A refused
            // notification is put into notes_ as well, which lets a test tell "offered and
            // refused" from "not offered".
            std::lock_guard lock(mutex_);
            notes_.emplace_back(std::move(title), std::move(body));
            failure = refusal_;
        }
        if (done) done(std::move(failure));
    }
    // From now on the notification server refuses every notification with `reason`.
    void refuse_notes(std::string reason) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(reason);
    }
    void quit(int code) override {
        std::lock_guard lock(mutex_);
        quits_.push_back(code);
    }
    bool send(kalvera::bridge::ChannelId, std::string) override { return false; }

    std::vector<std::size_t> refreshes() const {
        std::lock_guard lock(mutex_);
        return refreshes_;
    }
    std::vector<std::pair<std::string, std::string>> notes() const {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    std::vector<int> quits() const {
        std::lock_guard lock(mutex_);
        return quits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::size_t> refreshes_;
    std::vector<std::pair<std::string, std::string>> notes_;
    std::optional<std::string> refusal_;
    std::vector<int> quits_;
};

// Answers every command with its own name.
class EchoDispatcher final : public kalvera::bridge::Dispatcher {
public:
    void invoke(std::string_view name, std::string, kalvera::bridge::Responder responder) override {
        responder.answer("\"" + std::string(name) + "\"");
    }
};

// Holds the last reply, or nothing if the call was abandoned. There is no lock and no waiting
// here, so it suits only callers whose answer arrives before invoke returns.
class Recorder final : public kalvera::bridge::ReplyTarget {
public:
    void deliver(kalvera::bridge::CommandReply reply) override { got = std::move(reply); }
    void abandon() override {}
    std::optional<kalvera::bridge::CommandReply> got;
};

// The host over the laptop fixture with a real database in a temporary
// folder, started on a fake window.
class HostedApp : public ::testing::Test {
protected:
    void SetUp() override {
        kalvera_i18n::set_language(UiLanguage::German);
        // The tray's device count is the process's: a test that ran before may
        // have left its bus's count there.
        kalvera::tray::observe_events({}, 0);
        // Written before the host starts, because the state is built from these folders. The tests
        // compare German log records and event lines, hence German both here and in the process's
        // language.
        kalvera::testing::write_file(kalvera::testing::config_folder_in(dir.path()) / "config.toml",
                                     "[general]\nlanguage = \"de\"\n");
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        registry = *loaded;
    }

    // The host goes first, while the runtime it works with still runs. Several tests have called
    // exiting() themselves by then, so a second call has to do nothing. The two flags outlive the
    // fixture and would otherwise leak into the next test.
    void TearDown() override {
        host.exiting();
        runtime.stop();
        kalvera::tray::PAUSED = false;
        kalvera::background::set_hidden(false);
    }

    // This is called while the fixture is being constructed, before SetUp has loaded the registry.
    // The lambda therefore captures `this` and reads `registry` only when the host builds its
    // state in started(); capturing the pointer by value would pass on a null one.
    kalvera::startup::StateBuilder builder() {
        return [this]() {
            InitOptions options;
            options.runtime = &runtime;
            options.folders = folders_in(dir.path());
            options.backend = kalvera_macos::fixture_backend(registry);
            options.config_watch_period = 10ms;
            return AppState::initialise(std::move(options));
        };
    }

    void start() {
        host.started(desktop);
        ASSERT_TRUE(host.app());
    }

    // Returns after the writer has been flushed, so the row is in the database when the test reads
    // it back through the host in its next line.
    void set_setting(const std::string& key, const std::string& value) {
        const auto& storage = host.app()->storage();
        ASSERT_TRUE(storage);
        ASSERT_TRUE(storage->writer.send_blocking(kalvera_storage::writer::WriteOp::SetSetting{key, value}));
        ASSERT_TRUE(storage->writer.flush());
    }

    // Members are destroyed from the bottom up: the host goes before the dispatcher, the window
    // and the runtime it was given, and the temporary folder goes last. Keep `host` at the end
    // when adding members.
    kalvera::testing::TempDir dir;
    kalvera::testing::LogCapture log;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    FakeDesktop desktop;
    DeferredDispatcher dispatcher;
    AppDesktopHost host{builder(), [](const std::shared_ptr<AppState>&) { return std::make_unique<EchoDispatcher>(); },
                        dispatcher};
};

TEST_F(HostedApp, CloseToTrayFollowsTheStoredRowExactly) {
    EXPECT_FALSE(host.close_to_tray()) << "no state yet";
    start();
    EXPECT_FALSE(host.close_to_tray()) << "no row";
    // Only the exact text "true" counts: other case, a leading space and an empty value all mean
    // false. The closing "true" follows four refused values and shows that the row is read again
    // at each call.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"TRUE", false}, {"false", false}, {" true", false}, {"", false}, {"true", true},
    };
    for (const auto& [value, expected] : cases) {
        set_setting("ui.close_to_tray", value);
        EXPECT_EQ(host.close_to_tray(), expected) << '"' << value << '"';
    }
}

TEST_F(HostedApp, AHotPlugRefreshesTheTrayUntilTheLoopEnds) {
    start();
    // One refresh at once with the count known so far, then one per batch.
    ASSERT_FALSE(desktop.refreshes().empty());
    ASSERT_TRUE(wait_until([&] { return log.count("Hotplug-Überwachung aktiv") == 1; }));
    // SetUp put the process's count to 0, so the first refresh may still carry 0. A count above it
    // means that the bus has been listed, and only then is there a baseline to compare with.
    ASSERT_TRUE(wait_until([&] { return desktop.refreshes().back() > 0; }))
        << "refreshes: " << ::testing::PrintToString(desktop.refreshes()) << "\n"
        << log.text();
    // The baseline is measured, not written down, so the test does not depend on how many devices
    // the fixture has: with 5 known, the plug-in below must bring 6.
    const std::size_t before = desktop.refreshes().back();
    EXPECT_EQ(before, kalvera::tray::observed_device_count());

    const auto port = registry->find("HS02");
    ASSERT_TRUE(port);
    auto stick = registry->add_subtree(port, kalvera::testing::read_file(kStick));
    ASSERT_TRUE(stick) << stick.error().message_text();
    ASSERT_TRUE(wait_until([&] { return desktop.refreshes().back() == before + 1; }));
    const auto lines = host.recent_events();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Flash Drive: angesteckt");

    // Once the loop has ended, batches no longer reach the window.
    host.exiting();
    const auto seen = desktop.refreshes().size();
    ASSERT_TRUE(registry->remove_subtree(*stick));
    // The tray's own count shows that the unplug batch has been handled. Without this wait the
    // comparison of refreshes could pass simply because the batch had not arrived yet.
    ASSERT_TRUE(wait_until([&] { return kalvera::tray::observed_device_count() == before; }));
    EXPECT_EQ(desktop.refreshes().size(), seen);
    EXPECT_EQ(host.recent_events().back(), "Flash Drive: abgezogen");
}

TEST_F(HostedApp, NotificationsGoThroughTheWindowWhileItRuns) {
    start();
    kalvera_core::notify::Notification toast;
    toast.rule_id = "r1";
    toast.title = "Neues Gerät";
    toast.body = "<b>Stick</b> & Co";
    // The body holds markup and must reach the window unchanged, so no escaping may happen on the
    // way there.
    host.app()->notify()->deliver({toast});
    EXPECT_EQ(desktop.notes(),
              (std::vector<std::pair<std::string, std::string>>{{"Neues Gerät", "<b>Stick</b> & Co"}}));

    host.exiting();
    // After the loop's end the window is not asked again: its list stays at one entry, and the
    // delivery turns into one warning. That the count is exactly 1 also shows that the first
    // delivery gave none.
    host.app()->notify()->deliver({toast});
    EXPECT_EQ(desktop.notes().size(), 1u);
    EXPECT_EQ(log.count("Hinweis nicht zustellbar"), 1u);
}

TEST_F(HostedApp, ANotificationTheServerRefusesIsWarnedAboutAndTheTestSaysSo) {
    start();
    desktop.refuse_notes("org.freedesktop.Notifications was not provided");
    kalvera_core::notify::Notification toast;
    toast.rule_id = "r1";
    toast.title = "Neues Gerät";
    toast.body = "Stick";
    kalvera_core::notify::Notification later = toast;
    later.rule_id = "r2";
    host.app()->notify()->deliver({toast, later});
    // Both were offered; each failure is one warning naming its rule.
    EXPECT_EQ(desktop.notes().size(), 2u);
    EXPECT_EQ(log.count("Hinweis nicht zustellbar — Regel bleibt aktiv"), 2u);

    const auto toaster = host.app()->notify()->toaster();
    ASSERT_TRUE(toaster);
    const auto sent = kalvera::notify::send_test(*toaster);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(),
              "Der Hinweis ließ sich nicht zustellen (org.freedesktop.Notifications was not provided). Prüfen Sie "
              "die Mitteilungen in den Systemeinstellungen von macOS.");
    host.exiting();
}

TEST_F(HostedApp, StoredRulesAreLoadedAndAPlugInIsShownAsANotification) {
    // The second run's records are waited for, alike as they are to the
    // first run's: a minute passes between records, so each is written.
    const kalvera_testing::EveryRecordWritten every_record_written;
    // An earlier run stored one rule.
    start();
    set_setting("notify.rules",
                R"([{"id":"r","trigger":{"kind":"deviceConnected"},"deviceFilter":null,"channel":"toast",)"
                R"("enabled":true}])");
    // The first run has to let go of the database before the second opens the same folder. The
    // rule was stored after this run had started; the next start is what loads it.
    host.exiting();
    runtime.stop();
    // One log capture hears both runs, so the second run's watch is recognised by one record more
    // than there were before it.
    const auto armed = log.count("Hotplug-Überwachung aktiv");

    kalvera::runtime::Runtime again;
    FakeDesktop second;
    DeferredDispatcher unused;
    AppDesktopHost next(
        [&] {
            InitOptions options;
            options.runtime = &again;
            options.folders = folders_in(dir.path());
            options.backend = kalvera_macos::fixture_backend(registry);
            return AppState::initialise(std::move(options));
        },
        {}, unused);
    next.started(second);
    ASSERT_EQ(next.app()->notify()->rules().size(), 1u);
    ASSERT_TRUE(wait_until([&] { return log.count("Hotplug-Überwachung aktiv") == armed + 1; }));
    const auto port = registry->find("HS02");
    ASSERT_TRUE(port);
    ASSERT_TRUE(registry->add_subtree(port, kalvera::testing::read_file(kStick)));
    EXPECT_TRUE(wait_until([&] { return !second.notes().empty(); }));
    // Ends the second host while its window and runtime still exist; both are locals of this test,
    // which TearDown does not know.
    next.exiting();
    again.stop();
}

TEST_F(HostedApp, PauseAndHiddenFlag) {
    start();
    EXPECT_FALSE(host.paused());
    EXPECT_TRUE(host.toggle_pause());
    EXPECT_TRUE(host.paused());
    EXPECT_TRUE(kalvera::tray::PAUSED.load());
    EXPECT_FALSE(host.toggle_pause());
    EXPECT_FALSE(host.paused());
    EXPECT_EQ(
        log.with("Überwachung umgeschaltet"),
        (std::vector<std::string>{"Überwachung umgeschaltet paused=true", "Überwachung umgeschaltet paused=false"}));

    // Set twice on purpose: only a change is logged. The count stays at 1 after the repeated
    // `true` and becomes 2 with the `false` below.
    host.set_window_hidden(true);
    host.set_window_hidden(true);
    EXPECT_TRUE(kalvera::background::is_hidden());
    EXPECT_EQ(log.count("Fensterzustand für die Lastbegrenzung geändert"), 1u);
    host.set_window_hidden(false);
    EXPECT_FALSE(kalvera::background::is_hidden());
    EXPECT_EQ(log.count("Fensterzustand für die Lastbegrenzung geändert"), 2u);
}

TEST_F(HostedApp, TheLoopsEndClosesTheDatabaseOnce) {
    start();
    // Both ways of ending run one after the other, and the second must find nothing left to close.
    // No quit is asked of the window either; that is kept for a start that failed.
    host.shutdown();  // the tray's quit
    host.exiting();   // then the loop's end
    EXPECT_EQ(log.count("Beobachtungen beendet, Datenbank geschlossen"), 1u);
    EXPECT_TRUE(desktop.quits().empty());
}

TEST_F(HostedApp, CommandsWaitForTheStateAndThenReachTheHandler) {
    // Each question gets a target of its own, read as soon as invoke returns. Before the start the
    // dispatcher must therefore refuse at once and not keep the call for later, or `early` would
    // be empty.
    auto ask = [&] {
        auto target = std::make_shared<Recorder>();
        dispatcher.invoke("tray_state", "{}", kalvera::bridge::Responder(target));
        return target->got;
    };
    const auto early = ask();
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->ok);
    EXPECT_EQ(early->json, "\"Kalvera startet noch — bitte gleich noch einmal versuchen.\"");
    start();
    const auto later = ask();
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->ok);
    EXPECT_EQ(later->json, "\"tray_state\"");
}

TEST(DesktopHost, AStateThatCannotBeBuiltEndsTheLoopWithOne) {
    kalvera::testing::LogCapture log;
    FakeDesktop desktop;
    DeferredDispatcher dispatcher;
    // The builder fails, so the host asks the window to quit with code 1 and stays without a
    // state. The calls after it check that the host can still be asked and ended in that
    // condition.
    AppDesktopHost host([] { return std::unexpected(std::string("Registry-Datei unlesbar")); }, {}, dispatcher);
    host.started(desktop);
    EXPECT_EQ(desktop.quits(), std::vector<int>{1});
    EXPECT_FALSE(host.app());
    EXPECT_FALSE(host.close_to_tray());
    EXPECT_EQ(log.count("Anwendungszustand nicht aufbaubar error=\"Registry-Datei unlesbar\""), 1u);
    host.shutdown();
    host.exiting();
}

TEST(TrayEvents, LinesInBothLanguages) {
    struct Case {
        DeviceEventKind kind;
        std::string name;
        std::string german;
        std::string english;
    };
    // An empty name is replaced by wording in the language asked for. The last two kinds have no
    // phrase of their own and share the general "state changed".
    const std::vector<Case> cases = {
        {DeviceEventKind::DeviceConnected, "", "Unbenanntes Gerät: angesteckt", "Unnamed device: connected"},
        {DeviceEventKind::HubConnected, "Hub", "Hub: angesteckt", "Hub: connected"},
        {DeviceEventKind::HubDisconnected, "Hub", "Hub: abgezogen", "Hub: disconnected"},
        {DeviceEventKind::DeviceReconnected, "Maus", "Maus: wieder da", "Maus: back"},
        {DeviceEventKind::DeviceProblem, "Maus", "Maus: Problem", "Maus: problem"},
        {DeviceEventKind::DeviceProblemResolved, "Maus", "Maus: Problem behoben", "Maus: problem resolved"},
        {DeviceEventKind::SpeedChanged, "Stick", "Stick: Geschwindigkeit geändert", "Stick: speed changed"},
        {DeviceEventKind::EjectVetoed, "Stick", "Stick: Zustand geändert", "Stick: state changed"},
        {DeviceEventKind::PortStatusChanged, "Port 1.4", "Port 1.4: Zustand geändert", "Port 1.4: state changed"},
    };
    for (const auto& c : cases) {
        DeviceEvent event;
        event.kind = c.kind;
        event.display_name = c.name;
        EXPECT_EQ(kalvera::tray::event_line(event, UiLanguage::German), c.german);
        EXPECT_EQ(kalvera::tray::event_line(event, UiLanguage::English), c.english);
    }
}

TEST(TrayEvents, KeepsTheLastFiveOfABatchAndAnEmptyBatchOnlyCountsDevices) {
    std::vector<DeviceEvent> batch;
    // Seven events, even numbers connected and odd ones disconnected. Five are kept, so 0 and 1
    // drop out and the lines begin with 2, oldest first.
    for (int i = 0; i < 7; ++i) {
        DeviceEvent event;
        event.kind = i % 2 == 0 ? DeviceEventKind::DeviceConnected : DeviceEventKind::DeviceDisconnected;
        event.display_name = "Gerät " + std::to_string(i);
        batch.push_back(event);
    }
    std::vector<std::size_t> heard;
    // The listener holds a reference to the local `heard`, and the tray outlives this test, so it
    // has to be taken out again before the end. That is also why the count 12 is not heard.
    kalvera::tray::set_batch_listener([&](std::size_t count) { heard.push_back(count); });
    kalvera::tray::observe_events(batch, 9);
    const std::vector<std::string> lines = {"Gerät 2: angesteckt", "Gerät 3: abgezogen", "Gerät 4: angesteckt",
                                            "Gerät 5: abgezogen", "Gerät 6: angesteckt"};
    EXPECT_EQ(kalvera::tray::recent_events(UiLanguage::German), lines);
    EXPECT_EQ(kalvera::tray::recent_events(UiLanguage::English).back(), "Gerät 6: connected");
    // An empty batch leaves the lines alone, yet it sets the new count and calls the listener.
    kalvera::tray::observe_events({}, 11);
    EXPECT_EQ(kalvera::tray::recent_events(UiLanguage::German), lines);
    EXPECT_EQ(kalvera::tray::observed_device_count(), 11u);
    kalvera::tray::set_batch_listener({});
    kalvera::tray::observe_events({}, 12);
    EXPECT_EQ(heard, (std::vector<std::size_t>{9, 11}));
}

TEST(WindowHidden, WaitingForTheWindowToComeBack) {
    kalvera::background::set_hidden(false);
    // A default stop token can never ask for a stop, so only the flag and the time limit decide
    // here: visible gives true even with no time to wait, hidden gives false once the 20 ms are
    // over.
    EXPECT_TRUE(kalvera::background::wait_until_visible({}, 0ms)) << "visible: at once";
    kalvera::background::set_hidden(true);
    EXPECT_FALSE(kalvera::background::wait_until_visible({}, 20ms));
    {
        std::stop_source stop;
        stop.request_stop();
        // The stop was requested beforehand, so the wait ends with false although the window is
        // still hidden; the 10 s are only an upper limit.
        EXPECT_FALSE(kalvera::background::wait_until_visible(stop.get_token(), 10s));
    }
    // The jthread joins when the test ends, so it cannot change the flag during a later test. It
    // also leaves the flag at visible.
    std::jthread shower([] {
        std::this_thread::sleep_for(30ms);
        kalvera::background::set_hidden(false);
    });
    EXPECT_TRUE(kalvera::background::wait_until_visible({}, 10s));
}

}  // namespace desktop_host_test_cases
}  // namespace
