#pragma once

// Showing files to the user: opening one with the program the desktop
// associates with it, or showing it in the file manager. The program is
// started through `xdg-open` with the path as its one argument, never through
// a shell, and not waited for.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kalvera::commands::files {

// Starts a program with its arguments without waiting for it; the system's
// error text when it cannot be started.
using Launcher = std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)>;

// posix_spawnp with the environment of this process; the child is reaped on a
// short-lived thread.
[[nodiscard]] std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// Opens `path`. "{} gibt es nicht" when it does not exist, "Datei nicht zu
// öffnen: {}" when the opener cannot be started.
[[nodiscard]] std::expected<void, std::string> open_with_shell(const std::filesystem::path& path,
                                                               const Launcher& launch = spawn_detached);

// Shows `path` in the file manager (its folder is opened). "{} gibt es nicht"
// when it does not exist, "Ordner nicht zu öffnen: {}" when the opener cannot
// be started.
[[nodiscard]] std::expected<void, std::string> reveal(const std::filesystem::path& path,
                                                      const Launcher& launch = spawn_detached);

// Shows config.toml of `folder` in the file manager when it exists, else
// opens the folder itself.
[[nodiscard]] std::expected<void, std::string> open_config_folder(const std::filesystem::path& folder,
                                                                  const Launcher& launch = spawn_detached);

// The folder the program's resources lie in: the folder of the running
// program; the system's error text when that cannot be found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resource_folder();

// Opens "LICENSE-THIRD-PARTY.txt" of `resources` (or the resolver's failure
// as "Lizenzverzeichnis nicht gefunden: {}") and answers its full path.
[[nodiscard]] std::expected<std::string, std::string> open_third_party_licenses(
    const std::expected<std::filesystem::path, std::string>& resources, const Launcher& launch = spawn_detached);

}  // namespace kalvera::commands::files
