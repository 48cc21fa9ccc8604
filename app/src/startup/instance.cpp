#include "kalvera/startup/instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>

#include "kalvera_i18n/language.hpp"

namespace kalvera::startup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "kalvera.lock";

std::string_view mode_word(RunMode mode) {
    switch (mode) {
        case RunMode::Window:
            return "window";
        case RunMode::Serve:
            return "serve";
        case RunMode::Headless:
            break;
    }
    return "headless";
}

}  // namespace

std::string instance_text(RunMode mode, long pid, std::optional<std::uint16_t> port) {
    std::string text = fmt::format("{} {}", mode_word(mode), pid);
    if (port) text += fmt::format(" {}", *port);
    return text + "\n";
}

RunningInstance read_instance_text(const std::string& text) {
    RunningInstance running;
    std::istringstream in(text);
    std::string word;
    if (!(in >> word)) return running;
    if (word == "window") {
        running.mode = RunMode::Window;
    } else if (word == "serve") {
        running.mode = RunMode::Serve;
    }
    long pid = 0;
    if (in >> pid && pid > 0) running.pid = pid;
    long port = 0;
    if (in >> port && port > 0 && port <= 65535) running.port = static_cast<std::uint16_t>(port);
    return running;
}

std::string already_running_text(const RunningInstance& running) {
    const bool en = kalvera_i18n::is_english();
    const std::string process = running.pid ? fmt::format(" (pid {})", *running.pid) : std::string();
    std::string how;
    switch (running.mode) {
        case RunMode::Window:
            how = en ? " in its window" : " in seinem Fenster";
            break;
        case RunMode::Serve:
            if (running.port) {
                how = fmt::format(fmt::runtime(en ? " and serves the page at http://127.0.0.1:{}/"
                                                  : " und zeigt die Oberfläche unter http://127.0.0.1:{}/"),
                                  *running.port);
            } else {
                how = en ? " for the browser" : " für den Browser";
            }
            break;
        case RunMode::Headless:
            how = en ? " without a window" : " ohne Fenster";
            break;
    }
    return en ? fmt::format("Kalvera is already running{}{}; this start ends and changes nothing.", process, how)
              : fmt::format("Kalvera läuft schon{}{}; dieser Start endet und ändert nichts.", process, how);
}

std::expected<InstanceLock, RunningInstance> InstanceLock::acquire(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    const fs::path path = folder / kLockName;
    // Never through a symbolic link; not handed to child processes.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceLock(-1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        std::string text(256, '\0');
        const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
        ::close(fd);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return std::unexpected(read_instance_text(text));
    }
    return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

void InstanceLock::note(RunMode mode, std::optional<std::uint16_t> port) const {
    if (fd_ < 0) return;
    const std::string text = instance_text(mode, static_cast<long>(::getpid()), port);
    if (::ftruncate(fd_, 0) != 0) return;
    (void)!::pwrite(fd_, text.data(), text.size(), 0);
}

}  // namespace kalvera::startup
