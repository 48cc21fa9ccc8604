#include "kalvera/startup/instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "kalvera_i18n/language.hpp"

namespace kalvera::startup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "kalvera.lock";
constexpr const char* kNoteName = "kalvera.instance";
constexpr const char* kNoteDraftName = "kalvera.instance.part";

// How long a second start waits for the holder's note when the one it finds
// is missing or names a process that is gone (a holder that has just taken
// the lock after a crash writes its own at once).
constexpr std::chrono::seconds kNoteWait{5};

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

// A process that runs (not ended, not a zombie waiting for its parent).
bool process_alive(long pid) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state follows the command name in parentheses, which may hold anything.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::string read_note(const fs::path& folder) {
    const int fd = ::open((folder / kNoteName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text(256, '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// Makes the configuration folder when it is missing, private to the user; a
// folder that exists keeps the mode its owner gave it.
void make_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec))) return;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) == 0) (void)::chmod(folder.c_str(), 0700);
}

bool take(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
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
    } else if (word == "headless") {
        running.mode = RunMode::Headless;
    } else {
        return running;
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
    if (running.mode) {
        switch (*running.mode) {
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
    }
    return en ? fmt::format("Kalvera is already running{}{}; this start ends and changes nothing.", process, how)
              : fmt::format("Kalvera läuft schon{}{}; dieser Start endet und ändert nichts.", process, how);
}

std::string unusable_lock_text(const UnusableLock& unusable) {
    const std::string path = unusable.path.string();
    return kalvera_i18n::is_english()
               ? fmt::format(
                     "{} is not a plain file (a link, a folder or the like), so Kalvera cannot make sure "
                     "that it runs only once; this start ends. Remove {} and start Kalvera again.",
                     path, path)
               : fmt::format(
                     "{} ist keine gewöhnliche Datei (ein Verweis, ein Ordner oder Ähnliches), so kann "
                     "Kalvera nicht sicherstellen, dass es nur einmal läuft; dieser Start endet. Entfernen "
                     "Sie {} und starten Sie Kalvera erneut.",
                     path, path);
}

namespace {

// The lock file in `folder` taken and held: its descriptor; -1 when no file
// could be made there (a read-only folder, a folder below a file), with why.
struct Taken {
    int fd = -1;
    std::error_code error;
};

std::expected<Taken, LockRefusal> take_in(const fs::path& folder) {
    make_folder(folder);
    const fs::path path = folder / kLockName;
    // Never through a symbolic link, never blocking on a pipe; not handed to
    // child processes.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st {};
    if (fd < 0) {
        const std::error_code error(errno, std::system_category());
        // Something that is no plain file: refused. Nothing at all could be
        // made: the caller decides.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected(UnusableLock{path});
        return Taken{-1, error};
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(UnusableLock{path});
    }
    const auto deadline = std::chrono::steady_clock::now() + kNoteWait;
    for (;;) {
        if (take(fd)) return Taken{fd, {}};
        RunningInstance running = read_instance_text(read_note(folder));
        if ((running.pid && process_alive(*running.pid)) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            // A note of a process that is gone says nothing about the holder.
            if (!running.pid || !process_alive(*running.pid)) running = RunningInstance{};
            return std::unexpected(running);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::string no_lock_text(const NoLock& missing) {
    const std::string path = missing.path.string();
    const std::string why = missing.error.message();
    return kalvera_i18n::is_english()
               ? fmt::format(
                     "{} cannot be made ({}), so Kalvera cannot make sure that only one program writes its "
                     "history; this start ends. Make the folder writable and start Kalvera again.",
                     path, why)
               : fmt::format(
                     "{} lässt sich nicht anlegen ({}), so kann Kalvera nicht sicherstellen, dass nur ein "
                     "Programm seine Chronik schreibt; dieser Start endet. Machen Sie den Ordner beschreibbar "
                     "und starten Sie Kalvera erneut.",
                     path, why);
}

std::expected<InstanceLock, LockRefusal> InstanceLock::acquire(const fs::path& folder, RunMode mode) {
    return acquire(std::vector<LockPlace>{LockPlace{folder, false}}, mode);
}

std::expected<InstanceLock, LockRefusal> InstanceLock::acquire(const std::vector<LockPlace>& places, RunMode mode) {
    InstanceLock lock;
    for (const LockPlace& place : places) {
        auto taken = take_in(place.folder);
        // The locks taken so far are released with `lock`.
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (taken->fd < 0) {
            if (place.required) return std::unexpected(NoLock{place.folder / kLockName, taken->error});
            continue;
        }
        lock.held_.push_back(Held{taken->fd, place.folder});
    }
    lock.note(mode);
    return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : held_(std::exchange(other.held_, {})) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        for (const Held& held : held_) ::close(held.fd);
        held_ = std::exchange(other.held_, {});
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    for (const Held& held : held_) ::close(held.fd);
}

void InstanceLock::note(RunMode mode, std::optional<std::uint16_t> port) const {
    const std::string text = instance_text(mode, static_cast<long>(::getpid()), port);
    for (const Held& held : held_) {
        const fs::path draft = held.folder / kNoteDraftName;
        // Only the holder writes the draft; whatever stands there (a link
        // included) is replaced, never written through.
        (void)::unlink(draft.c_str());
        const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!whole || ::rename(draft.c_str(), (held.folder / kNoteName).c_str()) != 0) (void)::unlink(draft.c_str());
    }
}

}  // namespace kalvera::startup
