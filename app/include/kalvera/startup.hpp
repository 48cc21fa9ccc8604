#pragma once

// The program's start: the command line, the early start-up (configuration
// folder, first read of config.toml, logging) and the headless run until a
// termination signal.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kalvera/bridge/assets.hpp"
#include "kalvera/config/folders.hpp"
#include "kalvera_core/config/file.hpp"
#include "kalvera_platform/logging/setup.hpp"

namespace kalvera::startup {

// What the command line asks for. Flags count only as whole arguments, at any
// position; the first argument is the program's path. Anything else is
// ignored: launchers add arguments of their own (a process-serial number, a
// desktop file's field code), and the start goes on.
struct Arguments {
    bool minimized = false;  // "--minimized"
    bool mock = false;       // "--mock"
    bool help = false;       // "--help" or "-h": the usage, nothing started
    // "--serve [PORT]": serve the page and the commands on the loopback
    // bridge; 0 (or no port after the flag) chooses a free port.
    std::optional<std::uint16_t> serve;
    // The text after "--serve" that stands where the port goes but is none
    // (not only digits, or above 65535).
    std::optional<std::string> bad_port;
    // The arguments that are none of the above (the program's path aside), in
    // their order: ignored, named once on standard error.
    std::vector<std::string> unknown;
};

[[nodiscard]] Arguments parse_arguments(const std::vector<std::string>& args);

// The exit code of a start refused for its command line.
inline constexpr int kExitBadArguments = 2;

// The short usage that --help prints, in the UI language.
[[nodiscard]] std::string usage_text();

// The one sentence a refused command line gets, in the UI language; none
// when the command line is fine. Only a --serve port that is none is refused.
[[nodiscard]] std::optional<std::string> argument_refusal(const Arguments& arguments);

// The one line that names the ignored arguments, in the UI language; none
// when there are none.
[[nodiscard]] std::optional<std::string> ignored_arguments_note(const Arguments& arguments);

// What the early start-up found.
struct EarlyStart {
    std::filesystem::path config_folder;
    kalvera_core::config::LoadOutcome first_load;
    kalvera_platform::logging::LoggingStatus logging;
};

// Finds the configuration folder, reads config.toml for the logging settings
// and sets up logging: standard output and the daily log file in the
// configuration folder, filtered by KALVERA_LOG, else logging.level, else
// "info". Then writes the first record, "Kalvera startet".
[[nodiscard]] EarlyStart start_logging(const config::FolderSources& folders);

// The page's files as the loopback bridge serves them: the embedded table.
[[nodiscard]] std::optional<bridge::Asset> embedded_asset(std::string_view path);

// The whole program: the command line, the one-instance lock, then in its
// window or without one the application state with its threads, waiting for
// the user's quit or SIGINT, SIGTERM or SIGHUP, and the shutdown. Answers the
// exit code.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace kalvera::startup
