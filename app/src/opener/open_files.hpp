#pragma once

// The program's one file opener: opening a file with the program the desktop
// associates with it, or showing it selected in the file manager. Every
// command that shows the user a file goes through here, with one set of
// sentences.
//
// Opening runs `xdg-open` with the path as its one argument, never through a
// shell; its exit says whether the desktop could open the path, so it is
// waited for, a few seconds at most (the callers run off the command thread).
// Showing asks the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems with the file's URI); without a
// file manager on the bus, the file's folder is opened instead.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kalvera::opener {

// Runs an opener with its arguments; the system's error text when it cannot
// be started, or how it ended when it failed.
using Launcher = std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)>;

// Asks the file manager to show the items (file URIs) selected; the bus's
// error text when no file manager answers.
using ItemShower = std::function<std::expected<void, std::string>(const std::vector<std::string>& uris)>;

// What the opener asks of the desktop. An empty member stands for the real one.
struct Desktop {
    ItemShower show_items;
    Launcher launch;
};

// How long an opener is waited for. One still running then is taken to show
// the path itself (some run the viewer in the foreground).
inline constexpr std::chrono::milliseconds kOpenerWait{5000};

// Starts `argv` detached and waits at most kOpenerWait for how it ends
// (kalvera_platform::os::run_detached): the real launcher.
[[nodiscard]] std::expected<void, std::string> launch_opener(const std::vector<std::string>& argv);

// The real file manager: org.freedesktop.FileManager1.ShowItems on the session bus.
[[nodiscard]] std::expected<void, std::string> show_in_file_manager(const std::vector<std::string>& uris);

// Test hook: the desktop that calls without one of their own use from now
// on; Desktop{} restores the real one.
void set_desktop(Desktop desktop);

// The desktop set by set_desktop (the real one unless a test replaced it).
[[nodiscard]] Desktop current_desktop();

// Opens `path`. "{} gibt es nicht" when it does not exist, "Datei nicht zu
// öffnen: {}" when the opener cannot be started or fails.
[[nodiscard]] std::expected<void, std::string> open_with_shell(const std::filesystem::path& path,
                                                               const Desktop& desktop = current_desktop());

// Shows `path` selected in the file manager; without one, opens its folder.
// "{} gibt es nicht" when it does not exist, "Ordner nicht zu öffnen: {}"
// when neither the file manager nor the opener shows it.
[[nodiscard]] std::expected<void, std::string> reveal(const std::filesystem::path& path,
                                                      const Desktop& desktop = current_desktop());

// Shows config.toml of `folder` selected in the file manager when it
// exists, else opens the folder itself.
[[nodiscard]] std::expected<void, std::string> open_config_folder(const std::filesystem::path& folder,
                                                                  const Desktop& desktop = current_desktop());

// The folder the program's resources lie in: the folder of the running
// program; the system's error text when that cannot be found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resource_folder();

// Opens "LICENSE-THIRD-PARTY.txt" of `resources` (or the resolver's failure
// as "Lizenzverzeichnis nicht gefunden: {}") and answers its full path.
[[nodiscard]] std::expected<std::string, std::string> open_third_party_licenses(
    const std::expected<std::filesystem::path, std::string>& resources, const Desktop& desktop = current_desktop());

}  // namespace kalvera::opener
