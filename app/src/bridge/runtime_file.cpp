/*
 * Publishes where a running bridge can be reached, as one small JSON file per process, and clears
 * away files whose process is gone. Writing and clearing both open the folder first and then work
 * relative to that descriptor, so the folder that was checked is the one that gets changed even if
 * its path is swapped meanwhile. Failures travel as errno values, except in the cleanup, which
 * just returns what it managed to remove.
 */
#include "bridge/runtime_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "kalvera_platform/files/atomic_write.hpp"

namespace kalvera::bridge {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it at scope end; a negative value owns nothing. Copying is off
// because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the runtime folder, making it when missing; refuses anything that is
// not a private directory of this user.
std::expected<int, int> open_private_directory(const fs::path& directory) {
    // EEXIST is no failure here, since the checks below judge whatever already has the name.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    // Judged on the open descriptor, not on the path, so the answer holds for the folder used
    // afterwards.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::unexpected(EPERM);
    }
    // A folder with mode 0755 leaves 055 under this mask and is tightened to 0700; one with 0700
    // leaves 0 and is not touched.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

// The pid in a runtime file's name "bridge-<pid>.json"; none for any other name.
std::optional<pid_t> pid_of_runtime_file(std::string_view name) {
    constexpr std::string_view prefix = "bridge-";
    constexpr std::string_view suffix = ".json";
    // The two parts cannot overlap, so a name passing both tests has at least 12 characters and
    // the length below cannot wrap: "bridge-42.json" gives 14 - 7 - 5 = 2 digits.
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // from_chars stops at the first non-digit and accepts a minus sign, so "42x" fails on the end
    // and "-5" on the sign. Zero and negative ids must not pass, as kill would address process
    // groups with them.
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Whether a process with this id exists (also one of another user).
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::expected<std::string, int> make_token() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // May deliver fewer bytes than asked, hence the loop and the moving offset.
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    std::string token;
    token.reserve(bytes.size() * 2);
    // The padding keeps two digits per byte: 10 becomes "0a".
    for (const unsigned char b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

fs::path runtime_directory(const config::FolderSources& sources) {
    if (const auto xdg = sources.env("XDG_RUNTIME_DIR"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return fs::path(*xdg) / config::kApplicationId;
    }
    return sources.temp_directory / fmt::format("{}-{}", config::kApplicationId, ::geteuid());
}

std::string runtime_file_text(std::uint16_t port, std::string_view token, pid_t pid) {
    // The token goes in without JSON escaping, so it must hold no quotes or backslashes; the hex
    // digits of make_token meet that.
    return fmt::format("{{\"port\":{},\"token\":\"{}\",\"pid\":{}}}\n", port, token, pid);
}

std::expected<fs::path, int> write_runtime_file(const fs::path& directory, std::uint16_t port, std::string_view token,
                                                pid_t pid) {
    const auto dir = open_private_directory(directory);
    if (!dir) return std::unexpected(dir.error());
    Fd dir_fd(*dir);

    const std::string name = fmt::format("bridge-{}.json", pid);
    // Exactly 0600 whatever the umask: the user's own processes read it, nobody else.
    auto written = kalvera_platform::files::replace_file_atomically_at(
        dir_fd.fd, directory, name, runtime_file_text(port, token, pid),
        {.mode = 0600, .exact_mode = true, .temporary_name = "." + name + ".tmp"});
    // An error that comes after the file was replaced still counts as success.
    if (!written && !written.error().replaced()) return std::unexpected(written.error().error.value());
    return directory / name;
}

std::vector<fs::path> remove_dead_runtime_files(const fs::path& directory) {
    std::vector<fs::path> removed;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return removed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return removed;
    }
    // The listing gets a descriptor of its own; `fd` stays for the removals.
    const int listing_fd = ::dup(fd);
    // On success the listing owns its descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (listing == nullptr) {
        if (listing_fd >= 0) ::close(listing_fd);
        ::close(fd);
        return removed;
    }
    Fd dir_fd(fd);
    const pid_t own = ::getpid();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        const auto pid = pid_of_runtime_file(name);
        if (!pid || *pid == own || process_exists(*pid)) continue;
        struct stat file {};
        // A link is judged as itself and then fails the regular-file test.
        if (::fstatat(dir_fd.fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) continue;
        if (::unlinkat(dir_fd.fd, entry->d_name, 0) == 0) removed.push_back(directory / name);
    }
    ::closedir(listing);
    return removed;
}

}  // namespace kalvera::bridge
