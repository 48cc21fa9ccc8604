#include "commands/open_files.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera_i18n/language.hpp"

extern char** environ;

namespace kalvera::commands::files {

namespace {

namespace fs = std::filesystem;
using kalvera_i18n::pick;

std::string sentence(std::string_view de, std::string_view en, std::string_view value) {
    return fmt::format(fmt::runtime(pick(de, en)), value);
}

std::string missing(const fs::path& path) { return sentence("{} gibt es nicht", "{} does not exist", path.string()); }

// True when something is at `path` (a dangling link counts as nothing).
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error) && !error;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args.front(), nullptr, nullptr, args.data(), environ);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    // Reaped in the background so that no zombie stays behind; nobody waits for it.
    std::jthread([pid] {
        runtime::name_current_thread("kalvera-open");
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::expected<void, std::string> open_with_shell(const fs::path& path, const Launcher& launch) {
    if (!present(path)) return std::unexpected(missing(path));
    if (auto started = launch({"xdg-open", path.string()}); !started) {
        return std::unexpected(
            sentence("Datei nicht zu öffnen: {}", "The file could not be opened: {}", started.error()));
    }
    return {};
}

std::expected<void, std::string> reveal(const fs::path& path, const Launcher& launch) {
    if (!present(path)) return std::unexpected(missing(path));
    if (auto started = launch({"xdg-open", path.parent_path().string()}); !started) {
        return std::unexpected(
            sentence("Ordner nicht zu öffnen: {}", "The folder could not be opened: {}", started.error()));
    }
    return {};
}

std::expected<void, std::string> open_config_folder(const fs::path& folder, const Launcher& launch) {
    const fs::path file = folder / "config.toml";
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
    if (!resources) {
        return std::unexpected(sentence("Lizenzverzeichnis nicht gefunden: {}",
                                        "The license directory was not found: {}", resources.error()));
    }
    const fs::path file = *resources / "LICENSE-THIRD-PARTY.txt";
    if (auto opened = open_with_shell(file, launch); !opened) return std::unexpected(opened.error());
    return file.string();
}

}  // namespace kalvera::commands::files
