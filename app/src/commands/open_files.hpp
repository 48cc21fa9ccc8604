#pragma once

// Showing files to the user: opening one with the program the desktop
// associates with it, or showing it in the file manager. The program is
// started through `xdg-open` with the path as its one argument, never through
// a shell; its exit says whether the desktop could open the path, so it is
// waited for, a few seconds at most (the callers run off the command thread).

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kalvera::commands::files {

// Runs an opener with its arguments; the system's error text when it cannot
// be started, or how it ended when it failed.
using Launcher = std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)>;

// How long an opener is waited for. One still running then is taken to show
// the path itself (some run the viewer in the foreground).
inline constexpr std::chrono::milliseconds kOpenerWait{5000};

// Starts `argv` detached and waits at most kOpenerWait for how it ends
// (kalvera_platform::os::run_detached): the launcher the functions below use.
[[nodiscard]] std::expected<void, std::string> launch_opener(const std::vector<std::string>& argv);

// Opens `path`. "{} gibt es nicht" when it does not exist, "Datei nicht zu
// öffnen: {}" when the opener cannot be started or fails.
[[nodiscard]] std::expected<void, std::string> open_with_shell(const std::filesystem::path& path,
                                                               const Launcher& launch = launch_opener);

// Shows `path` in the file manager (its folder is opened). "{} gibt es nicht"
// when it does not exist, "Ordner nicht zu öffnen: {}" when the opener cannot
// be started or fails.
[[nodiscard]] std::expected<void, std::string> reveal(const std::filesystem::path& path,
                                                      const Launcher& launch = launch_opener);

// Shows config.toml of `folder` in the file manager when it exists, else
// opens the folder itself.
[[nodiscard]] std::expected<void, std::string> open_config_folder(const std::filesystem::path& folder,
                                                                  const Launcher& launch = launch_opener);

// The folder the program's resources lie in: the folder of the running
// program; the system's error text when that cannot be found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resource_folder();

// Opens "LICENSE-THIRD-PARTY.txt" of `resources` (or the resolver's failure
// as "Lizenzverzeichnis nicht gefunden: {}") and answers its full path.
[[nodiscard]] std::expected<std::string, std::string> open_third_party_licenses(
    const std::expected<std::filesystem::path, std::string>& resources, const Launcher& launch = launch_opener);

}  // namespace kalvera::commands::files
