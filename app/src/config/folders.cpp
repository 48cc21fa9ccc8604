/*
 * Finds the per-user folders for settings and data from the environment, the account database and
 * the temporary directory. These inputs come in through FolderSources, so the lookup can run on
 * other values than those of the system. A settings folder is always answered, if need be under
 * the temporary directory, while the data folder can be absent. The choice of a replacement folder
 * is kept for the process behind a mutex.
 */
#include "kalvera/config/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/log.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera::config {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> account_home_from_passwd() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it names no limit, so 16384 bytes serve as the start.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        // The buffer doubles on each ERANGE. From 16384 it grows to 2 MiB, and if even that is too
        // small the search ends without a home.
        if (buffer.size() > (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    // Copied, because pw_dir points into the local buffer.
    return std::string(found->pw_dir);
}

bool is_absolute(const std::optional<std::string>& value) { return value && !value->empty() && (*value)[0] == '/'; }

// A directory that is really ours: no symbolic link, owned by this user.
// Rights for anyone else are taken away.
bool is_private_directory(const fs::path& path) {
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a symbolic link and judge its target.
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Mode 0755 has 055 left under the mask and is reduced to 0700; if that fails, the folder is
    // rejected.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

std::mutex fallback_mutex;
// Made once per process (and temporary directory) when the fixed name is not usable.
std::optional<std::pair<fs::path, fs::path>> fresh_fallback;

fs::path temporary_fallback(const fs::path& temp_directory) {
    fs::path fixed = temp_directory / "Kalvera";
    std::lock_guard lock(fallback_mutex);
    // Once a replacement was made, later calls for the same directory get it again, even if the
    // fixed name has become usable, so the settings do not move in mid-run.
    if (fresh_fallback && fresh_fallback->first == temp_directory) return fresh_fallback->second;
    // A folder that already exists is no failure but has to pass the check below.
    if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
        if (is_private_directory(fixed)) return fixed;
    }
    std::string pattern = (temp_directory / "Kalvera-XXXXXX").string();
    // mkdtemp writes the final name into `pattern`, which is why the string is read afterwards.
    if (::mkdtemp(pattern.data()) != nullptr) {
        fresh_fallback.emplace(temp_directory, fs::path(pattern));
        kLog.warn("Konfigurationsordner im temporären Verzeichnis ersetzt",
                  {{"unusable", fixed.string()}, {"folder", pattern}});
        return fresh_fallback->second;
    }
    // Not even a fresh folder could be made: a name nobody can guess, which a
    // save then tries to create.
    std::random_device random;
    return temp_directory / fmt::format("Kalvera-{:08x}{:08x}", random(), random());
}

}  // namespace

FolderSources FolderSources::from_system() {
    FolderSources sources;
    sources.env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    sources.account_home = account_home_from_passwd;
    std::error_code error;
    sources.temp_directory = fs::temp_directory_path(error);
    if (error) sources.temp_directory = "/tmp";
    return sources;
}

std::optional<fs::path> user_config_home(const FolderSources& sources) {
    if (const auto xdg = sources.env("XDG_CONFIG_HOME"); is_absolute(xdg)) return fs::path(*xdg);
    auto home = sources.env("HOME");
    // An unset, empty or relative HOME gives way to the account's entry.
    if (!is_absolute(home)) home = sources.account_home();
    if (!is_absolute(home)) return std::nullopt;
    return fs::path(*home) / ".config";
}

std::optional<fs::path> user_data_home(const FolderSources& sources) {
    if (const auto xdg = sources.env("XDG_DATA_HOME"); is_absolute(xdg)) return fs::path(*xdg);
    auto home = sources.env("HOME");
    if (!is_absolute(home)) home = sources.account_home();
    if (!is_absolute(home)) return std::nullopt;
    return fs::path(*home) / ".local" / "share";
}

std::optional<fs::path> data_directory(const FolderSources& sources) {
    if (auto base = user_data_home(sources)) return *base / kApplicationId;
    return std::nullopt;
}

fs::path config_directory(const FolderSources& sources) {
    if (auto base = user_config_home(sources)) return *base / kApplicationId;
    kLog.warn("kein Konfigurationsordner — Einstellungen bleiben flüchtig");
    return temporary_fallback(sources.temp_directory);
}

fs::path config_directory() { return config_directory(FolderSources::from_system()); }

}  // namespace kalvera::config
