#include "bridge/runtime_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "kalvera_platform/files/atomic_write.hpp"

namespace kalvera::bridge {

namespace fs = std::filesystem;

namespace {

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
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::unexpected(EPERM);
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

}  // namespace

std::expected<std::string, int> make_token() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    std::string token;
    token.reserve(bytes.size() * 2);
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
    if (!written && !written.error().replaced()) return std::unexpected(written.error().error.value());
    return directory / name;
}

}  // namespace kalvera::bridge
