/*
 * Starts other programs as child processes and turns error numbers and wait statuses into text.
 * The launching functions go through start(), which spawns the child, and reap(), which collects
 * its wait status. run_for_output does both on the caller's thread and reads the child's stdout in
 * between. The detached functions leave the reaping to a background thread, which passes the
 * status back through a shared Ending.
 */
#include "kalvera_platform/os.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "kalvera_i18n/language.hpp"

extern char** environ;

namespace kalvera_platform::os {

namespace {

using kalvera_i18n::pick;

struct StartOptions {
    bool search_path = true;  // posix_spawnp instead of posix_spawn
    bool new_session = false;
    const posix_spawn_file_actions_t* actions = nullptr;
};

// Starts `argv` with this process's environment, no signal blocked (the
// program blocks its quit signals in every thread) and SIGXFSZ at its default
// (the program ignores it); the child's id, or the error number.
std::expected<pid_t, int> start(const std::vector<std::string>& argv, const StartOptions& options) {
    // args.front() would be null for an empty list. run_detached also relies on this check when it
    // calls argv.front().
    if (argv.empty()) return std::unexpected(EINVAL);
    // Holds pointers into argv's strings, ended by the null that exec needs; they are used only
    // until the spawn call returns.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    if (const int rc = ::posix_spawnattr_init(&attributes); rc != 0) return std::unexpected(rc);
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags = static_cast<short>(flags | POSIX_SPAWN_SETSID);
    ::posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    const int rc = options.search_path
                       ? ::posix_spawnp(&pid, args.front(), options.actions, &attributes, args.data(), environ)
                       : ::posix_spawn(&pid, args.front(), options.actions, &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

// Waits for the child to end; its wait status, or the error number.
std::expected<int, int> reap(pid_t pid) {
    int status = 0;
    // A signal handler can interrupt the wait with EINTR, which says nothing about the child, so
    // the wait is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return status;
}

// How a detached child ended, told by the thread that reaps it.
struct Ending {
    std::mutex mutex;
    std::condition_variable ended;
    // Empty until the child has been reaped; read and written under the mutex.
    std::optional<int> status;
};

// Starts `argv` detached and reaps it on a short-lived thread of its own,
// which records how it ended in the answer.
std::expected<std::shared_ptr<Ending>, std::string> start_detached(const std::vector<std::string>& argv) {
    const auto pid = start(argv, StartOptions{.search_path = true, .new_session = true});
    if (!pid) return std::unexpected(errno_text(pid.error()));
    auto ending = std::make_shared<Ending>();
    // The thread holds its own reference to the Ending, so a caller may give up waiting and drop
    // its one. Reaping here also keeps an ended child from staying a zombie.
    std::thread([child = *pid, ending] {
        name_current_thread("kalvera-open");
        const auto status = reap(child);
        {
            std::lock_guard lock(ending->mutex);
            // A failed wait counts as status 0, which ending() reports as success.
            ending->status = status ? *status : 0;
        }
        ending->ended.notify_all();
    }).detach();
    return ending;
}

}  // namespace

std::string errno_text(int code) {
    char buffer[256] = {};
    // GNU strerror_r: the text may or may not be in the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string();
}

void name_current_thread(std::string_view name) {
    // Linux allows 16 bytes with the closing null and rejects longer names outright, so the name
    // is cut to 15.
    const std::string cut(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

// A wait status packs exit code and signal together: on Linux 512 means exit status 2, and 9 means
// signal 9. The message shows only the program's file name, so /usr/bin/tool appears as tool.
std::expected<void, std::string> ending(std::string_view program, int wait_status) {
    const std::string name = std::filesystem::path(program).filename().string();
    if (WIFEXITED(wait_status)) {
        if (WEXITSTATUS(wait_status) == 0) return {};
        // The text is chosen at run time, so fmt can't check it at compile time; both languages
        // must keep the two placeholders.
        return std::unexpected(fmt::format(fmt::runtime(pick("{} endete mit dem Status {}", "{} ended with status {}")),
                                           name, WEXITSTATUS(wait_status)));
    }
    return std::unexpected(
        fmt::format(fmt::runtime(pick("{} wurde vom Signal {} beendet", "{} was ended by signal {}")), name,
                    WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0));
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    auto started = start_detached(argv);
    if (!started) return std::unexpected(std::move(started.error()));
    return {};
}

std::expected<void, std::string> run_detached(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
    auto started = start_detached(argv);
    if (!started) return std::unexpected(std::move(started.error()));
    Ending& end = **started;
    std::unique_lock lock(end.mutex);
    // The predicate also covers a child that ended before the wait began. Running out of time
    // counts as success, and the child keeps running.
    if (!end.ended.wait_for(lock, bound, [&] { return end.status.has_value(); })) return {};
    return ending(argv.front(), *end.status);
}

std::expected<Output, std::string> run_for_output(const std::string& path, const std::vector<std::string>& args) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the dup2 copy on its stdout
    // doesn't inherit the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    const auto pid = start(argv, StartOptions{.search_path = false, .actions = &actions});
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (!pid) {
        ::close(pipe_fds[0]);
        return std::unexpected(errno_text(pid.error()));
    }
    Output output;
    char buffer[4096];
    // The end of the output arrives once every write end is closed, which is why the parent closed
    // its own first. Reading comes before reap(), since a child with a full pipe would block and
    // never exit.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);
    const auto status = reap(*pid);
    if (!status) return std::unexpected(errno_text(status.error()));
    output.wait_status = *status;
    return output;
}

// The target stays one argument, so spaces in it need no quoting.
std::vector<std::string> desktop_open_command(std::string target) {
    return {std::string(kDesktopOpener), std::move(target)};
}

}  // namespace kalvera_platform::os
