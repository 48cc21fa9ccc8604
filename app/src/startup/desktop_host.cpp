#include "kalvera/startup/desktop_host.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "kalvera/state/notify_hub.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera/state/window_hidden.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/settings_keys.hpp"

namespace kalvera::startup {

namespace logging = kalvera_platform::logging;

namespace {

constexpr std::string_view kTarget = "kalvera::main";

void log(logging::Level level, std::string_view message, logging::Fields fields = {}) {
    logging::write_to(level, kTarget, message, fields);
}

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

// Notifications go to the shell while its loop runs; afterwards they are
// refused, so the hub logs them instead.
class AppDesktopHost::DesktopToaster final : public notify::Toaster {
public:
    explicit DesktopToaster(shell::Desktop& desktop) : desktop_(&desktop) {}

    std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        if (desktop_ == nullptr) return std::unexpected(std::string("Fenster geschlossen"));
        desktop_->notify(title, body);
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
    auto built = build_state_();
    if (!built) {
        log(logging::Level::error, "Anwendungszustand nicht aufbaubar", {{"error", built.error()}});
        std::fprintf(stderr, "kalvera: %s\n", built.error().c_str());
        desktop.quit(1);
        return;
    }
    std::shared_ptr<state::AppState> app = std::move(*built);
    {
        std::lock_guard lock(mutex_);
        app_ = app;
    }
    if (build_dispatcher_) dispatcher_.set(std::shared_ptr<bridge::Dispatcher>(build_dispatcher_(app)));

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
    if (!app) return false;
    return stored_setting(*app, kalvera_storage::settings_keys::close_to_tray) == "true";
}

void AppDesktopHost::set_window_hidden(bool hidden) { background::set_hidden(hidden); }

bool AppDesktopHost::paused() { return tray::PAUSED.load(); }

bool AppDesktopHost::toggle_pause() { return tray::toggle_pause(); }

std::vector<std::string> AppDesktopHost::recent_events() { return tray::recent_events(kalvera_i18n::language()); }

void AppDesktopHost::shutdown() {
    if (const auto app = this->app()) app->shutdown();
}

void AppDesktopHost::exiting() {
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
}

// ---- run_window ----------------------------------------------------------------

namespace {

// Takes SIGINT and SIGTERM while the window runs and ends the loop on them.
class SignalWatch {
public:
    SignalWatch() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        // Every thread started from here on inherits the blocked set.
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        thread_ = std::thread([this] { watch(); });
    }
    ~SignalWatch() {
        done_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    void attach(shell::Desktop& desktop) {
        std::lock_guard lock(mutex_);
        desktop_ = &desktop;
        if (received_ != 0) desktop.quit(0);
    }
    void detach() {
        std::lock_guard lock(mutex_);
        desktop_ = nullptr;
    }

private:
    void watch() {
        runtime::name_current_thread("kalvera-signals");
        int received = 0;
        while (sigwait(&signals_, &received) != 0) {
        }
        if (done_) return;
        log(logging::Level::info, "Signal empfangen — Kalvera wird beendet", {{"signal", received}});
        std::lock_guard lock(mutex_);
        received_ = received;
        if (desktop_ != nullptr) desktop_->quit(0);
    }

    sigset_t signals_{};
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    shell::Desktop* desktop_ = nullptr;
    int received_ = 0;
    std::thread thread_;
};

// Lends the window's start and end to the signal watch as well.
class WatchedHost final : public shell::DesktopHost {
public:
    WatchedHost(AppDesktopHost& host, SignalWatch& watch) : host_(host), watch_(watch) {}

    void started(shell::Desktop& desktop) override {
        host_.started(desktop);
        watch_.attach(desktop);
    }
    bool close_to_tray() override { return host_.close_to_tray(); }
    void set_window_hidden(bool hidden) override { host_.set_window_hidden(hidden); }
    bool paused() override { return host_.paused(); }
    bool toggle_pause() override { return host_.toggle_pause(); }
    std::vector<std::string> recent_events() override { return host_.recent_events(); }
    void shutdown() override { host_.shutdown(); }
    void exiting() override {
        watch_.detach();
        host_.exiting();
    }

private:
    AppDesktopHost& host_;
    SignalWatch& watch_;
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
        SignalWatch watch;
        WatchedHost watched(host, watch);
        code = shell::run_desktop(options, dispatcher, watched);
    }
    if (const auto app = host.app()) {
        // A second call after the loop's own finds the database closed.
        app->shutdown();
        log(logging::Level::info, "Kalvera beendet");
    }
    dispatcher.set(nullptr);
    runtime.stop();
    return code;
}

}  // namespace kalvera::startup
