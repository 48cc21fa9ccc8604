#include "kalvera/startup/desktop_host.hpp"

#include "kalvera/shell/print.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "kalvera/commands/settings.hpp"
#include "kalvera/startup/instance.hpp"
#include "kalvera/state/notify_hub.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera/state/window_hidden.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "startup/log.hpp"

namespace kalvera::startup {

namespace {

// How long a notification waits for the window's loop to hand it to the
// notification server.
constexpr std::chrono::seconds kNotifyWait{5};

// A stored setting; none without a database, a row or a successful read.
std::optional<std::string> stored_setting(const state::AppState& app, std::string_view key) {
    if (!app.storage()) return std::nullopt;
    auto text = kalvera_storage::repo::setting(app.storage()->reader, std::string(key));
    if (!text) return std::nullopt;
    return *text;
}

}  // namespace

// ---- DeferredDispatcher ---------------------------------------------------------

void DeferredDispatcher::invoke(std::string_view name, std::string arguments, bridge::Responder responder) {
    std::shared_ptr<bridge::Dispatcher> target;
    {
        std::lock_guard lock(mutex_);
        target = target_;
    }
    if (!target) {
        responder.reject(kalvera_i18n::pick("Kalvera startet noch — bitte gleich noch einmal versuchen.",
                                            "Kalvera is still starting — please try again in a moment."));
        return;
    }
    target->invoke(name, std::move(arguments), std::move(responder));
}

void DeferredDispatcher::set(std::shared_ptr<bridge::Dispatcher> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
}

// ---- the notification service ------------------------------------------------------

// Notifications go to the shell while its loop runs, and the caller learns
// whether the notification server took them; afterwards they are refused, so
// the hub logs them instead.
class AppDesktopHost::DesktopToaster final : public notify::Toaster {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        std::optional<std::string> failure;
    };
    static std::string closed_text() { return std::string(kalvera_i18n::pick("Fenster geschlossen", "window closed")); }
    struct Answer {
        explicit Answer(std::shared_ptr<Outcome> o) : outcome(std::move(o)) {}
        Answer(const Answer&) = delete;
        Answer& operator=(const Answer&) = delete;
        ~Answer() { give(closed_text()); }
        void give(std::optional<std::string> failure) {
            {
                std::lock_guard lock(outcome->mutex);
                if (outcome->answered) return;
                outcome->answered = true;
                outcome->failure = std::move(failure);
            }
            outcome->done.notify_all();
        }
        std::shared_ptr<Outcome> outcome;
    };

public:
    explicit DesktopToaster(shell::Desktop& desktop) : desktop_(&desktop) {}

    std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
        auto outcome = std::make_shared<Outcome>();
        {
            std::lock_guard lock(mutex_);
            if (desktop_ == nullptr) return std::unexpected(closed_text());
            // Answers once: with the server's outcome, or as closed when the
            // loop drops the notification without showing it.
            auto answer = std::make_shared<Answer>(outcome);
            desktop_->notify(title, body,
                             [answer](std::optional<std::string> failure) { answer->give(std::move(failure)); });
        }
        std::unique_lock wait(outcome->mutex);
        if (!outcome->done.wait_for(wait, kNotifyWait, [&] { return outcome->answered; })) {
            return std::unexpected(std::string(
                kalvera_i18n::pick("keine Antwort vom Mitteilungsdienst", "no answer from the notification service")));
        }
        if (outcome->failure) return std::unexpected(*outcome->failure);
        return {};
    }

    void detach() {
        std::lock_guard lock(mutex_);
        desktop_ = nullptr;
    }

private:
    std::mutex mutex_;
    shell::Desktop* desktop_;
};

// ---- AppDesktopHost ---------------------------------------------------------------

AppDesktopHost::AppDesktopHost(StateBuilder build_state, DispatcherBuilder build_dispatcher,
                               DeferredDispatcher& dispatcher)
    : build_state_(std::move(build_state)), build_dispatcher_(std::move(build_dispatcher)), dispatcher_(dispatcher) {}

AppDesktopHost::~AppDesktopHost() { detach(); }

void AppDesktopHost::started(shell::Desktop& desktop) {
    // PDF printing runs its hidden views on this window's loop.
    shell::print::set_shell_loop(true);
    auto built = build_state_();
    if (!built) {
        kLog.error("Anwendungszustand nicht aufbaubar", {{"error", built.error()}});
        std::fprintf(stderr, "kalvera: %s\n", built.error().c_str());
        desktop.quit(1);
        return;
    }
    std::shared_ptr<state::AppState> app = std::move(*built);
    {
        std::lock_guard lock(mutex_);
        app_ = app;
    }
    if (build_dispatcher_) {
        std::shared_ptr<bridge::Dispatcher> built_dispatcher(build_dispatcher_(app));
        if (auto handler = std::dynamic_pointer_cast<commands::CommandHandler>(built_dispatcher)) {
            handler->attach_channels(&desktop);
            handler->window_visible().send(!background::is_hidden());
            std::lock_guard lock(mutex_);
            handler_ = std::move(handler);
        }
        dispatcher_.set(std::move(built_dispatcher));
    }

    // Notifications through the shell, then the stored rules.
    toaster_ = std::make_shared<DesktopToaster>(desktop);
    app->notify()->attach(toaster_);
    app->notify()->load_rules(stored_setting(*app, kalvera_storage::settings_keys::notify_rules));

    // The tray follows every batch the monitor reports; the batches reported
    // while the state was built are shown at once.
    tray::set_batch_listener([&desktop](std::size_t device_count) { desktop.refresh_tray(device_count); });
    {
        std::lock_guard lock(mutex_);
        listening_ = true;
    }
    desktop.refresh_tray(tray::observed_device_count());
}

bool AppDesktopHost::close_to_tray() {
    const auto app = this->app();
    return commands::tray_wanted(app.get());
}

void AppDesktopHost::set_window_hidden(bool hidden) {
    background::set_hidden(hidden);
    std::shared_ptr<commands::CommandHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) handler->window_visible().send(!hidden);
}

bool AppDesktopHost::paused() { return tray::PAUSED.load(); }

bool AppDesktopHost::toggle_pause() { return tray::toggle_pause(); }

std::vector<std::string> AppDesktopHost::recent_events() { return tray::recent_events(kalvera_i18n::language()); }

void AppDesktopHost::shutdown() {
    if (const auto app = this->app()) app->shutdown();
}

void AppDesktopHost::exiting() {
    shell::print::set_shell_loop(false);
    detach();
    shutdown();
}

std::shared_ptr<state::AppState> AppDesktopHost::app() const {
    std::lock_guard lock(mutex_);
    return app_;
}

void AppDesktopHost::detach() {
    bool listening = false;
    {
        std::lock_guard lock(mutex_);
        listening = std::exchange(listening_, false);
    }
    // After this no batch reaches the shell any more: the listener is
    // replaced under the lock its calls hold.
    if (listening) tray::set_batch_listener({});
    if (toaster_) toaster_->detach();
    std::shared_ptr<commands::CommandHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = std::exchange(handler_, nullptr);
    }
    if (handler) handler->attach_channels(nullptr);
}

// ---- run_window ----------------------------------------------------------------

namespace {

// Lends the window's start and end to the signal watch as well: once the
// window runs, the first signal ends its loop; from the first step of a quit
// on, signals are only noted.
class WatchedHost final : public shell::DesktopHost {
public:
    WatchedHost(AppDesktopHost& host, SignalWatch* watch, const std::optional<std::string>& already_running)
        : host_(host), watch_(watch), already_running_(already_running) {}

    void started(shell::Desktop& desktop) override {
        if (already_running_) {
            // The instance the lock names is not on this session bus: its
            // window cannot be brought forward from here.
            std::fprintf(stderr, "kalvera: %s\n", already_running_->c_str());
            desktop.quit(kExitAlreadyRunning);
            return;
        }
        host_.started(desktop);
        if (watch_ != nullptr) watch_->on_quit([&desktop] { desktop.quit(0); });
    }
    bool close_to_tray() override { return host_.close_to_tray(); }
    void set_window_hidden(bool hidden) override { host_.set_window_hidden(hidden); }
    bool paused() override { return host_.paused(); }
    bool toggle_pause() override { return host_.toggle_pause(); }
    std::vector<std::string> recent_events() override { return host_.recent_events(); }
    void shutdown() override {
        if (watch_ != nullptr) watch_->quitting();
        host_.shutdown();
    }
    void exiting() override {
        if (watch_ != nullptr) watch_->quitting();
        host_.exiting();
    }

private:
    AppDesktopHost& host_;
    SignalWatch* watch_;
    const std::optional<std::string>& already_running_;
};

}  // namespace

int run_window(const WindowStart& start, runtime::Runtime& runtime, StateBuilder build_state,
               DispatcherBuilder build_dispatcher) {
    shell::DesktopOptions options;
    options.minimized = start.minimized;
    options.config_directory = start.config_folder;

    DeferredDispatcher dispatcher;
    AppDesktopHost host(std::move(build_state), std::move(build_dispatcher), dispatcher);
    int code = 0;
    {
        WatchedHost watched(host, start.signals, start.already_running);
        code = shell::run_desktop(options, dispatcher, watched);
    }
    std::optional<std::chrono::steady_clock::time_point> asked;
    if (start.signals != nullptr) {
        start.signals->quitting();
        asked = start.signals->requested_at();
    }
    // Running work learns of the stop now and ends while the database closes.
    runtime.request_stop();
    const auto app = host.app();
    // A second call after the loop's own finds the database closed.
    if (app) app->shutdown();
    dispatcher.set(nullptr);
    if (app) {
        stop_runtime_within_bound(runtime, asked.value_or(std::chrono::steady_clock::now()));
        kLog.info("Kalvera beendet");
    } else {
        runtime.stop();
    }
    return code;
}

}  // namespace kalvera::startup
