#include "commands/open_files.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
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

std::expected<void, std::string> launch_opener(const std::vector<std::string>& argv) {
    return run_opener(argv, kOpenerWait);
}

std::expected<void, std::string> run_opener(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
    if (argv.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // In a session of its own (what the opener starts outlives this program
    // and is not reached by signals sent to its process group), with no
    // signal blocked that this program waits for itself.
    posix_spawnattr_t attributes;
    if (const int rc = ::posix_spawnattr_init(&attributes); rc != 0)
        return std::unexpected(std::string(std::strerror(rc)));
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK));
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args.front(), nullptr, &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));

    // The opener is reaped on a short-lived thread of its own, which tells
    // the caller how it ended; the caller waits for that at most `bound`.
    struct Ending {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<int> status;
    };
    auto ending = std::make_shared<Ending>();
    std::thread([pid, ending] {
        runtime::name_current_thread("kalvera-open");
        int status = 0;
        pid_t reaped = 0;
        do {
            reaped = ::waitpid(pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        {
            std::lock_guard lock(ending->mutex);
            ending->status = reaped == pid ? status : 0;
        }
        ending->ended.notify_all();
    }).detach();

    std::unique_lock lock(ending->mutex);
    if (!ending->ended.wait_for(lock, bound, [&] { return ending->status.has_value(); })) {
        // Still running: some openers show the file themselves until it is closed.
        return {};
    }
    const int status = *ending->status;
    const std::string program = std::filesystem::path(argv.front()).filename().string();
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return std::unexpected(fmt::format(fmt::runtime(pick("{} endete mit dem Status {}", "{} ended with status {}")),
                                           program, WEXITSTATUS(status)));
    }
    return std::unexpected(
        fmt::format(fmt::runtime(pick("{} wurde vom Signal {} beendet", "{} was ended by signal {}")), program,
                    WIFSIGNALED(status) ? WTERMSIG(status) : 0));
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
