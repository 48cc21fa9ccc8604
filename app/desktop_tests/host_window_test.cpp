// The application behind a real window: the tray follows a fixture hot-plug,
// closing the window hides it when the setting asks for it, and the tray's
// quit closes the database.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera/startup/desktop_host.hpp"
#include "kalvera/state/window_hidden.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_storage/writer/write_op.hpp"
#include "shell/probe.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kalvera;

// stick_on_hs02.json is not a whole machine like laptop.json: the test adds it below the port HS02
// of the running laptop fixture.
const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
const fs::path kStick = fs::path(KALVERA_APP_TEST_DATA_DIR) / "fixtures" / "stick_on_hs02.json";

// Owns the tray host's bus name while it lives, so that the icon can be made.
class TrayWatcherName {
public:
    // Turns the default main context by hand, because the name callbacks arrive there and no
    // application loop runs yet. state_ leaves 0 when either callback runs: 1 for a name acquired,
    // 2 for one lost or not to be had, for instance because another process holds it.
    TrayWatcherName() {
        // GLib keeps &state_ as user data until the name is given up, so the object must stay at
        // its address.
        id_ = g_bus_own_name(
            G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
            [](GDBusConnection*, const gchar*, gpointer p) { *static_cast<int*>(p) = 1; },
            [](GDBusConnection*, const gchar*, gpointer p) { *static_cast<int*>(p) = 2; }, &state_, nullptr);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (state_ == 0 && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
    }
    ~TrayWatcherName() { g_bus_unown_name(id_); }
    [[nodiscard]] bool owned() const { return state_ == 1; }

private:
    guint id_ = 0;
    int state_ = 0;
};

class NoCommands final : public bridge::Dispatcher {
public:
    // Rejects at once, so a caller gets an answer although no command exists here.
    void invoke(std::string_view, std::string, bridge::Responder responder) override { responder.reject("none"); }
};

// Adds a look at the running window to the application's host.
class ProbedHost final : public shell::DesktopHost {
public:
    // Keeps a reference, so the wrapped host must outlive this one.
    explicit ProbedHost(startup::AppDesktopHost& host) : host_(host) {}
    void started(shell::Desktop& started_desktop) override {
        // The timer comes last: tick() uses desktop, which must be set before the first step runs.
        host_.started(started_desktop);
        desktop = &started_desktop;
        ticker_ = g_timeout_add(50, &ProbedHost::tick, this);
    }
    bool close_to_tray() override { return host_.close_to_tray(); }
    void set_window_hidden(bool hidden) override { host_.set_window_hidden(hidden); }
    bool paused() override { return host_.paused(); }
    bool toggle_pause() override { return host_.toggle_pause(); }
    std::vector<std::string> recent_events() override { return host_.recent_events(); }
    void shutdown() override { host_.shutdown(); }
    void exiting() override {
        // Stops the timer before desktop becomes null, since a later tick would hand the steps a
        // null pointer. A zero ticker_ means tick() has already ended its own source.
        if (ticker_ != 0) g_source_remove(ticker_);
        ticker_ = 0;
        desktop = nullptr;
        host_.exiting();
    }

    // Steps polled on the main loop, one after another.
    std::vector<std::pair<std::string, std::function<bool()>>> steps;
    // The step being polled. It equals steps.size() once the last one has held, which the test
    // asserts after the loop.
    std::size_t index = 0;
    std::string failure;
    shell::Desktop* desktop = nullptr;

private:
    // Runs every 50 ms on the main loop. A step that returns false is called again at the next
    // tick, so a step with a side effect must return true as soon as the effect is made.
    static gboolean tick(gpointer data) {
        auto& self = *static_cast<ProbedHost*>(data);
        const auto now = std::chrono::steady_clock::now();
        // A default time_point means that no step has begun, so the first step's time counts from
        // the first tick and not from construction.
        if (self.step_started_ == std::chrono::steady_clock::time_point{}) self.step_started_ = now;
        // Steps that already hold are passed within one tick, and each one passed restarts the
        // clock.
        while (self.index < self.steps.size() && self.steps[self.index].second()) {
            ++self.index;
            self.step_started_ = now;
        }
        // The 30 s apply to one step, not to the run: six steps may take close to 180 s together.
        if (self.index < self.steps.size() && now - self.step_started_ > 30s) {
            self.failure = "timed out at step: " + self.steps[self.index].first;
            // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared first and
            // exiting() does not remove it a second time. The code 3 differs from the 0 the test
            // expects.
            self.ticker_ = 0;
            self.desktop->quit(3);
            return G_SOURCE_REMOVE;
        }
        if (self.index == self.steps.size()) {
            self.ticker_ = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    startup::AppDesktopHost& host_;
    guint ticker_ = 0;
    std::chrono::steady_clock::time_point step_started_{};
};

// Compares whole lines, so indentation, entry id, label and the ending must all match.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(HostWindow, TheTrayFollowsAHotPlugAndQuitClosesTheDatabase) {
    // Must own the name before run_desktop makes the tray icon, and keep it until the end.
    TrayWatcherName tray_host;
    ASSERT_TRUE(tray_host.owned());
    // The menu line checked below is English text, so the language is fixed here and in the config
    // file. The log lines counted are German regardless.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    kalvera::testing::TempDir dir;
    kalvera::testing::LogCapture log;
    kalvera::testing::write_file(kalvera::testing::config_folder_in(dir.path()) / "config.toml",
                                 "[general]\nlanguage = \"en\"\n");
    auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
    ASSERT_TRUE(loaded) << loaded.error().message_text();
    // The backend and the plug-in step share this registry, so a subtree added by the step reaches
    // the running application.
    auto registry = *loaded;

    runtime::Runtime runtime;
    startup::DeferredDispatcher dispatcher;
    startup::AppDesktopHost host(
        [&]() -> std::expected<std::shared_ptr<state::AppState>, std::string> {
            state::InitOptions options;
            options.runtime = &runtime;
            options.folders = kalvera::testing::folders_in(dir.path());
            options.backend = kalvera_macos::fixture_backend(registry);
            auto built = state::AppState::initialise(std::move(options));
            // The user chose to keep the application in the tray in an earlier run.
            if (built && (*built)->storage()) {
                // Sent and flushed before the state is handed over, so the close request later
                // finds the setting in place.
                const auto& writer = (*built)->storage()->writer;
                (void)writer.send_blocking(kalvera_storage::writer::WriteOp::SetSetting{"ui.close_to_tray", "true"});
                (void)writer.flush();
            }
            return built;
        },
        [](const std::shared_ptr<state::AppState>&) { return std::make_unique<NoCommands>(); }, dispatcher);
    ProbedHost probed(host);
    std::vector<std::string> menu;
    probed.steps = {
        {"tray icon with the device count",
         [&] {
             // Waits for the hot-plug watch as well as the menu: a stick plugged in earlier could
             // go by without an event.
             menu = shell::probe::tray_menu_lines(*probed.desktop);
             return !menu.empty() && log.count("Hotplug-Überwachung aktiv") == 1;
         }},
        {"plug the stick in",
         [&] {
             const auto port = registry->find("HS02");
             return port && registry->add_subtree(port, kalvera::testing::read_file(kStick)).has_value();
         }},
        {"the stick in the recent events",
         [&] {
             menu = shell::probe::tray_menu_lines(*probed.desktop);
             return has_line(menu, "  tray.event.0|Flash Drive: connected|off");
         }},
        {"closing hides the window",
         [&] {
             // Asks once and returns true; the next step waits for the effect.
             shell::probe::request_close(*probed.desktop);
             return true;
         }},
        {"hidden", [&] { return !shell::probe::window_visible(*probed.desktop) && background::is_hidden(); }},
        {"quit from the tray", [&] { return shell::probe::activate_tray_entry(*probed.desktop, "tray.quit"); }},
    };
    shell::DesktopOptions options;
    // The process id keeps two runs on one session bus from sharing an application id.
    options.application_id = "org.kalvera.hosttest" + std::to_string(::getpid());
    // Blocks until the application quits. The steps refer to locals of this test, which therefore
    // all have to be declared before this call.
    const int code = shell::run_desktop(options, dispatcher, probed);
    EXPECT_EQ(probed.failure, "");
    EXPECT_EQ(code, 0);
    ASSERT_EQ(probed.index, probed.steps.size());
    // menu still holds the last snapshot taken by a step, as the tray itself is gone by now.
    EXPECT_TRUE(has_line(menu, "  tray.event.0|Flash Drive: connected|off")) << ::testing::PrintToString(menu);
    EXPECT_EQ(log.count("Beobachtungen beendet, Datenbank geschlossen"), 1u);
    runtime.stop();
    // The hidden flag belongs to the process and not to the host, so it is put back for tests that
    // follow.
    background::set_hidden(false);
}

}  // namespace
