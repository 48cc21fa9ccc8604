#pragma once

// The running application behind the desktop window: the state is built once
// the window exists (a second start that only brings the first window forward
// never opens the database), notifications go out through the shell, the
// tray follows every bus batch, and the window's close, hide and quit reach
// the application.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kalvera/bridge/dispatcher.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/shell/desktop.hpp"
#include "kalvera/startup/signals.hpp"
#include "kalvera/state/app_state.hpp"

namespace kalvera::startup {

// Builds the application state (AppState::initialise with the start-up's options).
using StateBuilder = std::function<std::expected<std::shared_ptr<state::AppState>, std::string>()>;
// Builds the page's command handler over the built state.
using DispatcherBuilder = std::function<std::unique_ptr<bridge::Dispatcher>(std::shared_ptr<state::AppState>)>;

// Hands every command to the handler once the state is built; commands that
// come earlier are refused with a sentence.
class DeferredDispatcher final : public bridge::Dispatcher {
public:
    void invoke(std::string_view name, std::string arguments, bridge::Responder responder) override;
    void set(std::shared_ptr<bridge::Dispatcher> target);

private:
    std::mutex mutex_;
    std::shared_ptr<bridge::Dispatcher> target_;
};

class AppDesktopHost final : public shell::DesktopHost {
public:
    AppDesktopHost(StateBuilder build_state, DispatcherBuilder build_dispatcher, DeferredDispatcher& dispatcher);
    ~AppDesktopHost() override;
    AppDesktopHost(const AppDesktopHost&) = delete;
    AppDesktopHost& operator=(const AppDesktopHost&) = delete;

    void started(shell::Desktop& desktop) override;
    [[nodiscard]] bool close_to_tray() override;
    void set_window_hidden(bool hidden) override;
    [[nodiscard]] bool paused() override;
    bool toggle_pause() override;
    [[nodiscard]] std::vector<std::string> recent_events() override;
    void shutdown() override;
    void exiting() override;

    // The state once started() has built it.
    [[nodiscard]] std::shared_ptr<state::AppState> app() const;

private:
    class DesktopToaster;

    void detach();

    StateBuilder build_state_;
    DispatcherBuilder build_dispatcher_;
    DeferredDispatcher& dispatcher_;
    std::shared_ptr<DesktopToaster> toaster_;
    mutable std::mutex mutex_;
    std::shared_ptr<state::AppState> app_;
    // The command handler when the dispatcher built is one: it pushes its
    // channels through the window and follows the window's visibility.
    std::shared_ptr<commands::CommandHandler> handler_;
    bool listening_ = false;
};

// What the window run takes from the command line and the early start-up.
struct WindowStart {
    bool minimized = false;               // "--minimized"
    std::filesystem::path config_folder;  // where the window's size and place are kept (empty: nowhere)
    SignalWatch* signals = nullptr;       // SIGINT, SIGTERM and SIGHUP end the loop through it
    // A second start while another instance runs in its window: the window is
    // only brought forward. When this process finds no other on its session
    // bus (a start from another desktop session), it prints this sentence and
    // ends with kExitAlreadyRunning, building nothing.
    std::optional<std::string> already_running;
};

// Runs the application in its window until the user quits, the window closes
// or SIGINT, SIGTERM or SIGHUP arrives; then closes the history database (at most 5 s)
// and stops `runtime`, waiting for running work at most 5 s from the quit
// (the process ends without it otherwise). The state is built by `build_state` once the window
// exists; a second start only brings the running window forward and answers 0
// without building anything. Answers the exit code.
[[nodiscard]] int run_window(const WindowStart& start, runtime::Runtime& runtime, StateBuilder build_state,
                             DispatcherBuilder build_dispatcher);

}  // namespace kalvera::startup
