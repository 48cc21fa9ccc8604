#include "kalvera/startup.hpp"

#include <signal.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <utility>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/version.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/settings_keys.hpp"

namespace kalvera::startup {

namespace logging = kalvera_platform::logging;

namespace {

constexpr std::string_view kTarget = "kalvera::main";

void log(logging::Level level, std::string_view message, logging::Fields fields = {}) {
    logging::write_to(level, kTarget, message, fields);
}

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
        }
    }
    return parsed;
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
    log(logging::Level::info, "Kalvera startet", {{"version", kalvera_platform::kVersion}});
    return early;
}

int run(int argc, char** argv) {
    // Termination signals are taken by sigwait below; every thread started
    // from here on inherits the blocked set.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::vector<std::string> args(argv, argv + argc);
    const auto folders = config::FolderSources::from_system();
    auto early = start_logging(folders);
    const Arguments arguments = parse_arguments(args);

    runtime::Runtime runtime;
    state::InitOptions options;
    options.mock = arguments.mock;
    options.runtime = &runtime;
    options.folders = folders;
    options.first_load = std::move(early.first_load);
    auto built = state::AppState::initialise(std::move(options));
    if (!built) {
        log(logging::Level::error, "Anwendungszustand nicht aufbaubar", {{"error", built.error()}});
        std::fprintf(stderr, "kalvera: %s\n", built.error().c_str());
        return 1;
    }
    const std::shared_ptr<state::AppState> app = std::move(*built);
    app->notify()->load_rules(stored_rules(*app));
    if (arguments.minimized) {
        // Without a window there is no icon in the menu bar to bring it back from.
        log(logging::Level::info,
            "Start mit Fenster trotz --minimized — ohne Symbol im Infobereich ließe es sich nicht zurückholen");
    }

    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    log(logging::Level::info, "Signal empfangen — Kalvera wird beendet", {{"signal", received}});
    app->shutdown();
    log(logging::Level::info, "Kalvera beendet");
    runtime.stop();
    return 0;
}

}  // namespace kalvera::startup
