#include "kalvera/startup/desktop_host.hpp"

#include "kalvera/shell/print.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "kalvera/commands/settings.hpp"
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

constexpr logging::Logger kLog{"kalvera::main"};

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

// The write end of the pipe that signal handlers report to.
std::atomic<int> signal_pipe_out{-1};

extern "C" void report_signal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    const int fd = signal_pipe_out.load();
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

// Takes SIGINT and SIGTERM while the window runs and ends the loop on them.
// The libraries of the window start threads of their own, some with every
// signal unblocked, so the signals are caught with a handler (whichever
// thread runs it) that reports to a pipe the watching thread reads.
class SignalWatch {
public:
    SignalWatch() {
        if (::pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
        signal_pipe_out = pipe_[1];
        struct sigaction action {};
        action.sa_handler = report_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &previous_int_);
        ::sigaction(SIGTERM, &action, &previous_term_);
        thread_ = std::thread([this] { watch(); });
    }
    ~SignalWatch() {
        done_ = true;
        const unsigned char wake = 0;
        if (pipe_[1] >= 0) (void)!::write(pipe_[1], &wake, 1);
        thread_.join();
        ::sigaction(SIGINT, &previous_int_, nullptr);
        ::sigaction(SIGTERM, &previous_term_, nullptr);
        signal_pipe_out = -1;
        for (int fd : pipe_)
            if (fd >= 0) ::close(fd);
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
        // This thread may take the signals too (the others block them).
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        unsigned char received = 0;
        for (;;) {
            const ssize_t got = ::read(pipe_[0], &received, 1);
            if (got == 1 || (got < 0 && errno != EINTR)) break;
        }
        if (done_ || received == 0) return;
        kLog.info("Signal empfangen — Kalvera wird beendet", {{"signal", static_cast<int>(received)}});
        std::lock_guard lock(mutex_);
        received_ = received;
        if (desktop_ != nullptr) desktop_->quit(0);
    }

    int pipe_[2] = {-1, -1};
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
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
        kLog.info("Kalvera beendet");
    }
    dispatcher.set(nullptr);
    runtime.stop();
    return code;
}

}  // namespace kalvera::startup
