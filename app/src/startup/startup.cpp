#include "kalvera/startup.hpp"

#include "kalvera/export/scheduler.hpp"
#include "kalvera_export/request.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "kalvera/assets/assets.hpp"
#include "kalvera/bridge/bridge.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/shell/desktop.hpp"
#include "kalvera/startup/desktop_host.hpp"
#include "kalvera/startup/instance.hpp"
#include "kalvera/startup/signals.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera/state/window_hidden.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/version.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "startup/log.hpp"

namespace kalvera::startup {

namespace logging = kalvera_platform::logging;

namespace {

// The stored notification rules; none without a database, a row or a read.
std::optional<std::string> stored_rules(const state::AppState& state) {
    if (!state.storage()) return std::nullopt;
    auto text = kalvera_storage::repo::setting(state.storage()->reader,
                                               std::string(kalvera_storage::settings_keys::notify_rules));
    if (!text) return std::nullopt;
    return *text;
}

}  // namespace

Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments parsed;
    // By index, so that an option can take the argument after it as its value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--minimized") {
            parsed.minimized = true;
        } else if (arg == "--mock") {
            parsed.mock = true;
        } else if (arg == "--serve") {
            parsed.serve = 0;
            // A port may follow: decimal digits only; anything else is the next argument.
            if (i + 1 < args.size()) {
                const std::string& next = args[i + 1];
                const bool digits = !next.empty() && next.size() <= 10 &&
                                    std::all_of(next.begin(), next.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (digits) {
                    ++i;
                    const unsigned long port = std::stoul(next);
                    if (port > 65535) {
                        parsed.bad_port = next;
                    } else {
                        parsed.serve = static_cast<std::uint16_t>(port);
                    }
                }
            }
        }
    }
    return parsed;
}

std::optional<bridge::Asset> embedded_asset(std::string_view path) {
    const auto found = assets::find(path);
    if (!found) return std::nullopt;
    bridge::Asset asset;
    asset.bytes = found->bytes;
    asset.mime_type = found->mime_type;
    asset.brotli = found->brotli;
    if (found->mime_type.starts_with("text/html")) asset.content_security_policy = assets::content_security_policy();
    return asset;
}

EarlyStart start_logging(const config::FolderSources& folders) {
    // Until logging is set up, records go nowhere: the folder lookup's warning
    // reaches the log when the application state looks the folder up again.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("kalvera"));
    EarlyStart early;
    early.config_folder = config::config_directory(folders);
    early.first_load = kalvera_core::config::load(early.config_folder);
    early.logging = logging::init(logging::LoggingOptions{
        .level_text = early.first_load.config.logging.level,
        .max_log_files = early.first_load.config.logging.max_log_files,
        .folder = early.config_folder,
    });
    // The measured spans are timed whatever the log filter says.
    perf_stats::install_layer();
    kLog.info("Kalvera startet", {{"version", kalvera_platform::kVersion}});
    return early;
}

namespace {

// A second start on folders another process runs on: one sentence, nothing touched.
int already_running(const RunningInstance& running) {
    std::fprintf(stderr, "kalvera: %s\n", already_running_text(running).c_str());
    return kExitAlreadyRunning;
}

}  // namespace

int run(int argc, char** argv) {
    // SIGINT and SIGTERM end the program from here on, whatever it is doing.
    SignalWatch signals;

    const std::vector<std::string> args(argv, argv + argc);
    const Arguments arguments = parse_arguments(args);
    const auto folders = config::FolderSources::from_system();
    const bool window = !arguments.serve && shell::display_available();

    // One running program per set of folders: a second start touches no file
    // of the first (not even the log), except to bring its window forward.
    auto lock = InstanceLock::acquire(config::config_directory(folders));
    if (!lock) {
        if (!window || lock.error().mode != RunMode::Window) return already_running(lock.error());
        kalvera_export::set_mac_wording(true);
        runtime::Runtime idle(1, 1);
        return run_window(WindowStart{.minimized = arguments.minimized, .config_folder = {}, .signals = &signals}, idle,
                          [running = lock.error()]() -> std::expected<std::shared_ptr<state::AppState>, std::string> {
                              return std::unexpected(already_running_text(running));
                          },
                          {});
    }

    auto early = start_logging(folders);
    // Reports of this edition speak of macOS, Finder and the menu bar.
    kalvera_export::set_mac_wording(true);
    if (arguments.bad_port) {
        std::fprintf(
            stderr, "kalvera: --serve %s: %s\n", arguments.bad_port->c_str(),
            std::string(kalvera_i18n::pick("kein gültiger Port (0 bis 65535)", "not a valid port (0 to 65535)"))
                .c_str());
        return 2;
    }

    runtime::Runtime runtime;
    state::InitOptions options;
    options.mock = arguments.mock;
    options.runtime = &runtime;
    options.folders = folders;
    options.first_load = std::move(early.first_load);
    options.window_hidden = [] { return background::is_hidden(); };

    // With a display the application runs in its window, which builds the
    // state once it exists; otherwise headless until a signal ends it.
    if (window) {
        lock->note(RunMode::Window);
        return run_window(
            WindowStart{.minimized = arguments.minimized, .config_folder = early.config_folder, .signals = &signals},
            runtime,
            [&] {
                auto built = state::AppState::initialise(std::move(options));
                if (built) export_scheduler::spawn(runtime, *built, {});
                return built;
            },
            [&runtime](std::shared_ptr<state::AppState> app) -> std::unique_ptr<bridge::Dispatcher> {
                return std::make_unique<commands::CommandHandler>(
                    std::move(app), commands::HandlerOptions{.runtime = &runtime, .clock = {}});
            });
    }
    lock->note(arguments.serve ? RunMode::Serve : RunMode::Headless);
    if (!arguments.serve) {
        std::fprintf(
            stderr, "%s\n",
            std::string(kalvera_i18n::pick("kalvera: kein Bildschirm — ohne Fenster weiter; die Oberfläche im Browser: "
                                           "kalvera --serve",
                                           "kalvera: no display — running without a window; the page in a browser: "
                                           "kalvera --serve"))
                .c_str());
    }

    auto built = state::AppState::initialise(std::move(options));
    if (!built) {
        kLog.error("Anwendungszustand nicht aufbaubar", {{"error", built.error()}});
        std::fprintf(stderr, "kalvera: %s\n", built.error().c_str());
        return 1;
    }
    const std::shared_ptr<state::AppState> app = std::move(*built);
    // No window will come to show notifications: they go to the log.
    app->notify()->deliver_to_log();
    app->notify()->load_rules(stored_rules(*app));
    export_scheduler::spawn(runtime, app, {});
    if (arguments.minimized) {
        // Without a window there is no icon in the menu bar to bring it back from.
        kLog.info("Start mit Fenster trotz --minimized — ohne Symbol im Infobereich ließe es sich nicht zurückholen");
    }

    commands::CommandHandler handler(app, commands::HandlerOptions{.runtime = &runtime, .clock = {}});
    std::unique_ptr<bridge::Bridge> bridge;
    if (arguments.serve) {
        // The page's first paint comes whenever the user opens the address in
        // a browser: that is no measure of the start, which stays unmeasured.
        perf_stats::abandon_cold_start();
        bridge::BridgeOptions bridge_options;
        bridge_options.port = *arguments.serve;
        // The lock names the port before the address is printed: a second start
        // made by someone who has read the address says where the page is.
        bridge_options.announce = [&lock, &bridge](std::string_view line) {
            lock->note(RunMode::Serve, bridge->port());
            // One write with its line end: the console log shares standard
            // output, and a log line of another thread written between the
            // address and its newline would run on from the token's last digit.
            const std::string whole = std::string(line) + '\n';
            std::fwrite(whole.data(), 1, whole.size(), stdout);
            std::fflush(stdout);
        };
        bridge = std::make_unique<bridge::Bridge>(handler, embedded_asset, std::move(bridge_options));
        if (auto started = bridge->start(); !started) {
            kLog.error("Brücke nicht gestartet", {{"error", started.error().message()}});
            std::fprintf(stderr, "kalvera: %s\n", started.error().message().c_str());
            bridge.reset();
            signals.quitting();
            app->shutdown();
            runtime.stop();
            return 1;
        }
        handler.attach_channels(bridge.get());
    }

    // Until the first SIGINT or SIGTERM.
    std::mutex mutex;
    std::condition_variable asked;
    bool quit = false;
    signals.on_quit([&] {
        {
            std::lock_guard guard(mutex);
            quit = true;
        }
        asked.notify_all();
    });
    {
        std::unique_lock guard(mutex);
        asked.wait(guard, [&] { return quit; });
    }
    signals.quitting();
    const auto asked_at = signals.requested_at().value_or(std::chrono::steady_clock::now());
    // Running work learns of the stop now and ends while the database closes.
    runtime.request_stop();
    if (bridge) {
        // Ends every open channel stream and connection at once.
        handler.attach_channels(nullptr);
        bridge->stop();
        bridge.reset();
    }
    app->shutdown();
    stop_runtime_within_bound(runtime, asked_at);
    kLog.info("Kalvera beendet");
    return 0;
}

}  // namespace kalvera::startup
