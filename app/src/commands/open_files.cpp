/*
 * Hands paths to the desktop's opener after checking that they exist, and words each failure in
 * German or English. Opening a file and showing its folder are the two basic paths; the
 * configuration folder and the license file are reached through them. The launcher is a parameter,
 * so a caller can replace the process start. Calls share no state, and the first failure ends a
 * call with its text as the error.
 */
#include "commands/open_files.hpp"

#include <fmt/format.h>

#include <system_error>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera::commands::files {

namespace {

namespace fs = std::filesystem;
using kalvera_i18n::pick;

// The pattern is picked at run time, so fmt cannot check it while compiling: a pattern asking for
// more than the one value throws.
std::string sentence(std::string_view de, std::string_view en, std::string_view value) {
    return fmt::format(fmt::runtime(pick(de, en)), value);
}

std::string missing(const fs::path& path) { return sentence("{} gibt es nicht", "{} does not exist", path.string()); }

// True when something is at `path` (a dangling link counts as nothing).
bool present(const fs::path& path) {
    // With the error code nothing is thrown; a lookup that fails, for example in a folder without
    // access, counts as nothing there.
    std::error_code error;
    return fs::exists(path, error) && !error;
}

}  // namespace

std::expected<void, std::string> launch_opener(const std::vector<std::string>& argv) {
    return kalvera_platform::os::run_detached(argv, kOpenerWait);
}

std::expected<void, std::string> open_with_shell(const fs::path& path, const Launcher& launch) {
    if (!present(path)) return std::unexpected(missing(path));
    if (auto started = launch(kalvera_platform::os::desktop_open_command(path.string())); !started) {
        return std::unexpected(
            sentence("Datei nicht zu öffnen: {}", "The file could not be opened: {}", started.error()));
    }
    return {};
}

std::expected<void, std::string> reveal(const fs::path& path, const Launcher& launch) {
    if (!present(path)) return std::unexpected(missing(path));
    // For "/a/b.txt" the opener gets "/a".
    if (auto started = launch(kalvera_platform::os::desktop_open_command(path.parent_path().string())); !started) {
        return std::unexpected(
            sentence("Ordner nicht zu öffnen: {}", "The folder could not be opened: {}", started.error()));
    }
    return {};
}

std::expected<void, std::string> open_config_folder(const fs::path& folder, const Launcher& launch) {
    const fs::path file = folder / "config.toml";
    // A missing folder is reported by open_with_shell, which checks again.
    if (present(file)) return reveal(file, launch);
    return open_with_shell(folder, launch);
}

std::expected<fs::path, std::string> resource_folder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.message());
    return program.parent_path();
}

std::expected<std::string, std::string> open_third_party_licenses(const std::expected<fs::path, std::string>& resources,
                                                                  const Launcher& launch) {
    // Taking the resolver's result whole lets the caller pass its failure on unchecked.
    if (!resources) {
        return std::unexpected(sentence("Lizenzverzeichnis nicht gefunden: {}",
                                        "The license directory was not found: {}", resources.error()));
    }
    const fs::path file = *resources / "LICENSE-THIRD-PARTY.txt";
    if (auto opened = open_with_shell(file, launch); !opened) return std::unexpected(opened.error());
    return file.string();
}

}  // namespace kalvera::commands::files
