#include "kalvera/startup.hpp"

#include "kalvera/export/scheduler.hpp"
#include "kalvera/export/under_way.hpp"
#include "kalvera_export/request.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/runtime_file.hpp"
#include "kalvera/assets/assets.hpp"
#include "kalvera/bridge/bridge.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/config/folders.hpp"
#include "kalvera/config/language.hpp"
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
        } else if (i > 0 && (arg == "--help" || arg == "-h")) {
            parsed.help = true;
        } else if (i > 0 && arg == "--serve") {
            parsed.serve = 0;
            // What follows and is no option stands where the port goes: decimal digits, 0 to 65535.
            if (i + 1 < args.size() && !args[i + 1].starts_with('-')) {
                const std::string& next = args[++i];
                const bool digits = !next.empty() && next.size() <= 10 &&
                                    std::all_of(next.begin(), next.end(), [](char c) { return c >= '0' && c <= '9'; });
                const unsigned long port = digits ? std::stoul(next) : 0;
                if (!digits || port > 65535) {
                    if (!parsed.bad_port) parsed.bad_port = next;
                } else {
                    parsed.serve = static_cast<std::uint16_t>(port);
                }
            }
        } else if (i > 0) {
            parsed.unknown.push_back(arg);
        }
    }
    return parsed;
}

std::string usage_text() {
    return std::string(kalvera_i18n::pick(
        "Aufruf: kalvera [--serve [PORT]] [--minimized] [--mock] [--help]\n"
        "  --serve [PORT]  zeigt die Oberfläche im Browser auf diesem Rechner (http://127.0.0.1, ohne PORT auf "
        "einem freien)\n"
        "  --minimized     startet ohne sichtbares Fenster, wenn es ein Symbol im Infobereich gibt\n"
        "  --mock          startet ohne Plattform-Backend und ohne Datenbank\n"
        "  --help          zeigt diese Hilfe\n"
        "Ohne Bildschirm läuft Kalvera ohne Fenster; SIGINT, SIGTERM oder SIGHUP beenden es geordnet.\n",
        "Usage: kalvera [--serve [PORT]] [--minimized] [--mock] [--help]\n"
        "  --serve [PORT]  shows the page in a browser on this computer (http://127.0.0.1, on a free port "
        "without PORT)\n"
        "  --minimized     starts without a visible window when there is an icon in the tray\n"
        "  --mock          starts without a platform backend and without a database\n"
        "  --help          shows this help\n"
        "Without a display Kalvera runs without a window; SIGINT, SIGTERM or SIGHUP end it in order.\n"));
}

std::optional<std::string> argument_refusal(const Arguments& arguments) {
    if (arguments.bad_port) {
        return fmt::format(fmt::runtime(kalvera_i18n::pick("kalvera: --serve {}: kein gültiger Port (0 bis 65535)",
                                                           "kalvera: --serve {}: not a valid port (0 to 65535)")),
                           *arguments.bad_port);
    }
    return std::nullopt;
}

std::optional<std::string> ignored_arguments_note(const Arguments& arguments) {
    if (arguments.unknown.empty()) return std::nullopt;
    const bool german = kalvera_i18n::language() == kalvera_i18n::UiLanguage::German;
    std::string names;
    for (const auto& arg : arguments.unknown) {
        if (!names.empty()) names += ", ";
        names += german ? fmt::format("„{}“", arg) : fmt::format("\"{}\"", arg);
    }
    const bool one = arguments.unknown.size() == 1;
    return fmt::format(
        fmt::runtime(german
                         ? (one ? "kalvera: unbekanntes Argument übergangen: {} — kalvera --help zeigt, welche es gibt"
                                : "kalvera: unbekannte Argumente übergangen: {} — kalvera --help zeigt, welche es gibt")
                         : (one ? "kalvera: unknown argument ignored: {} — kalvera --help shows the ones there are"
                                : "kalvera: unknown arguments ignored: {} — kalvera --help shows the ones there are")),
        names);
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

// A second start on folders another process runs on: one sentence, nothing
// touched. Or a lock that cannot be held where it belongs.
int refused_start(const LockRefusal& refusal) {
    if (const auto* running = std::get_if<RunningInstance>(&refusal)) {
        std::fprintf(stderr, "kalvera: %s\n", already_running_text(*running).c_str());
        return kExitAlreadyRunning;
    }
    if (const auto* missing = std::get_if<NoLock>(&refusal)) {
        std::fprintf(stderr, "kalvera: %s\n", no_lock_text(*missing).c_str());
        return 1;
    }
    std::fprintf(stderr, "kalvera: %s\n", unusable_lock_text(std::get<UnusableLock>(refusal)).c_str());
    return 1;
}

// The lock in the configuration folder, and beside the history database,
// which no second program may write whatever its configuration folder: when
// the database is there, a start that cannot lock beside it ends.
std::vector<LockPlace> lock_places(const std::filesystem::path& config_folder, const config::FolderSources& folders,
                                   bool mock) {
    std::vector<LockPlace> places{LockPlace{config_folder, false}};
    if (const auto data = config::data_directory(folders)) {
        std::error_code ignored;
        places.push_back(
            LockPlace{*data, !mock && std::filesystem::exists(*data / config::kDatabaseFileName, ignored)});
    }
    return places;
}

// The soft limit of open descriptors as it was and as it is now, and the hard one.
struct DescriptorLimit {
    rlim_t before = 0;
    rlim_t now = 0;
    rlim_t hard = 0;
    bool raised = true;
};

// The bridge alone may hold a thousand connections: the soft limit (often
// 1024 in a desktop session) goes up to the hard one.
DescriptorLimit raise_descriptor_limit() {
    DescriptorLimit limit;
    rlimit values{};
    if (::getrlimit(RLIMIT_NOFILE, &values) != 0) return DescriptorLimit{0, 0, 0, false};
    limit.before = limit.now = values.rlim_cur;
    limit.hard = values.rlim_max;
    if (values.rlim_cur < values.rlim_max) {
        values.rlim_cur = values.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &values) == 0) {
            limit.now = values.rlim_max;
        } else {
            limit.raised = false;
        }
    }
    return limit;
}

void log_descriptor_limit(const DescriptorLimit& limit) {
    const auto figure = [](rlim_t value) {
        return value == RLIM_INFINITY ? std::int64_t{-1} : static_cast<std::int64_t>(value);
    };
    if (!limit.raised) {
        kLog.debug("Grenze offener Dateien nicht anhebbar",
                   {{"soft", figure(limit.before)}, {"hard", figure(limit.hard)}});
        return;
    }
    kLog.debug("Grenze offener Dateien",
               {{"soft_before", figure(limit.before)}, {"soft", figure(limit.now)}, {"hard", figure(limit.hard)}});
}

}  // namespace

namespace {

// What an instance that was killed left behind: its port and token in the
// runtime folder, and the part-files of the exports it was writing.
void clear_what_a_killed_run_left(const config::FolderSources& folders, const std::filesystem::path& config_folder) {
    for (const auto& removed : bridge::remove_dead_runtime_files(bridge::runtime_directory(folders))) {
        kLog.info("Laufzeitdatei einer beendeten Instanz entfernt", {{"file", removed.string()}});
    }
    export_run::remove_stale_parts(config_folder);
}

// What the first SIGINT, SIGTERM or SIGHUP is waited for with. The signal
// thread may still be inside its notification when the waiter wakes, so this
// lives in the caller's frame until the end of the run, not in the wait.
struct QuitWait {
    std::mutex mutex;
    std::condition_variable asked;
    bool quit = false;
};

void wait_for_quit(SignalWatch& signals, QuitWait& wait) {
    signals.on_quit([&wait] {
        {
            std::lock_guard guard(wait.mutex);
            wait.quit = true;
        }
        wait.asked.notify_all();
    });
    std::unique_lock guard(wait.mutex);
    wait.asked.wait(guard, [&wait] { return wait.quit; });
}

// The loopback bridge on `port`, serving `handler`; the lock names the port
// before the address is printed, so a second start made by someone who has
// read the address says where the page is.
std::expected<std::unique_ptr<bridge::Bridge>, std::string> start_bridge(commands::CommandHandler& handler,
                                                                         std::uint16_t port, InstanceLock& lock) {
    // The page's first paint comes whenever the user opens the address in a
    // browser: that is no measure of the start, which stays unmeasured.
    perf_stats::abandon_cold_start();
    bridge::BridgeOptions options;
    options.port = port;
    // The bridge announces itself inside start(), once: by then this is set.
    bridge::Bridge* started_bridge = nullptr;
    options.announce = [&lock, &started_bridge](std::string_view line) {
        lock.note(RunMode::Serve, started_bridge->port());
        // One write with its line end: the console log shares standard output,
        // and a log line of another thread written between the address and its
        // newline would run on from the token's last digit.
        const std::string whole = std::string(line) + '\n';
        std::fwrite(whole.data(), 1, whole.size(), stdout);
        std::fflush(stdout);
    };
    auto bridge = std::make_unique<bridge::Bridge>(handler, embedded_asset, std::move(options));
    started_bridge = bridge.get();
    if (auto started = bridge->start(); !started) return std::unexpected(started.error().message());
    handler.attach_channels(bridge.get());
    return bridge;
}

// Without a window: the state and its threads, the bridge when --serve asks
// for it, until a quit signal; then the orderly end.
int run_without_window(const Arguments& arguments, state::InitOptions options, runtime::Runtime& runtime,
                       SignalWatch& signals, InstanceLock& lock) {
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

    commands::CommandHandler handler(app, commands::HandlerOptions{.runtime = &runtime, .clock = {}});
    std::unique_ptr<bridge::Bridge> bridge;
    if (arguments.serve) {
        auto started = start_bridge(handler, *arguments.serve, lock);
        if (!started) {
            kLog.error("Brücke nicht gestartet", {{"error", started.error()}});
            std::fprintf(stderr, "kalvera: %s\n", started.error().c_str());
            signals.quitting();
            app->shutdown();
            runtime.stop();
            return 1;
        }
        bridge = std::move(*started);
    }

    QuitWait quit_wait;
    wait_for_quit(signals, quit_wait);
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

}  // namespace

int run(int argc, char** argv) {
    // SIGINT, SIGTERM and SIGHUP end the program from here on, whatever it is doing.
    SignalWatch signals;
    const DescriptorLimit descriptors = raise_descriptor_limit();

    const std::vector<std::string> args(argv, argv + argc);
    const Arguments arguments = parse_arguments(args);
    // The help reads no configuration: in the environment's language, whatever
    // state the folders are in.
    if (arguments.help) {
        config::apply_language(kalvera_core::config::Language::System);
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }

    // Every sentence from here on is in the UI language: the configured one,
    // read without touching the file, else the environment's.
    const auto folders = config::FolderSources::from_system();
    const auto config_folder = config::config_directory(folders);
    config::apply_language(config::configured_language(config_folder));
    if (const auto refusal = argument_refusal(arguments)) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        return kExitBadArguments;
    }
    // What a launcher adds (a process-serial number, a desktop file's %U) or a
    // slip of the user's is named and passed over: the start goes on.
    if (const auto note = ignored_arguments_note(arguments)) std::fprintf(stderr, "%s\n", note->c_str());
    const bool window = !arguments.serve && shell::display_available();
    const RunMode mode = window ? RunMode::Window : (arguments.serve ? RunMode::Serve : RunMode::Headless);

    // One running program per set of folders: a second start touches no file
    // of the first (not even the log), except to bring its window forward.
    auto lock = InstanceLock::acquire(lock_places(config_folder, folders, arguments.mock), mode);
    if (!lock) {
        const auto* running = std::get_if<RunningInstance>(&lock.error());
        if (!window || running == nullptr || running->mode != RunMode::Window) return refused_start(lock.error());
        // The running window is brought forward; when it is not on this
        // desktop's session bus, this start ends with the sentence all the same.
        kalvera_export::set_mac_wording(true);
        runtime::Runtime idle(1, 1);
        return run_window(WindowStart{.minimized = arguments.minimized,
                                      .config_folder = {},
                                      .signals = &signals,
                                      .already_running = already_running_text(*running)},
                          idle, {}, {});
    }

    auto early = start_logging(folders);
    log_descriptor_limit(descriptors);
    clear_what_a_killed_run_left(folders, early.config_folder);
    // Reports of this edition speak of macOS, Finder and the menu bar.
    kalvera_export::set_mac_wording(true);

    runtime::Runtime runtime;
    state::InitOptions options;
    options.mock = arguments.mock;
    options.runtime = &runtime;
    options.folders = folders;
    options.first_load = std::move(early.first_load);
    options.window_hidden = [] { return background::is_hidden(); };

    // With a display the application runs in its window, which builds the
    // state once it exists; otherwise headless until a signal ends it.
    if (!window) return run_without_window(arguments, std::move(options), runtime, signals, *lock);
    return run_window(
        WindowStart{.minimized = arguments.minimized,
                    .config_folder = early.config_folder,
                    .signals = &signals,
                    .already_running = std::nullopt},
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

}  // namespace kalvera::startup
