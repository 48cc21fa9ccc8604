#pragma once

// Services of the operating system that several layers need: the system's
// text for an error number, naming threads, and starting other programs —
// detached (what they show outlives this program), or to read what they print —
// among them the desktop's opener, `xdg-open`. Programs are always started
// directly with their arguments, never through a shell.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kalvera_platform::os {

// The system's text for an error number ("No such file or directory"), as
// strerror gives it; the same in both UI languages.
[[nodiscard]] std::string errno_text(int code);

// Names the calling thread; the kernel keeps the first 15 bytes.
void name_current_thread(std::string_view name);

// How a finished program ended, for the user, or nothing when it succeeded
// (exit status 0): "{program} endete mit dem Status {n}" / "{program} ended
// with status {n}", "{program} wurde vom Signal {n} beendet" / "{program} was
// ended by signal {n}". `wait_status` is waitpid's; `program` is shown by its
// file name.
[[nodiscard]] std::expected<void, std::string> ending(std::string_view program, int wait_status);

// Starts `argv` (argv[0] looked up on PATH, with the environment of this
// process) detached: in a session of its own, so that what it starts outlives
// this program and is not reached by signals sent to its process group, and
// with no signal blocked that this program blocks for itself. The child is
// always reaped, on a short-lived thread ("kalvera-open"); nobody waits for it.
// The system's error text when it cannot be started (also for an empty argv).
[[nodiscard]] std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// spawn_detached, then waits at most `bound` for the program to end: how it
// ended (see `ending`) when it ended within the bound, success when it is
// still running then (an opener may show the file itself until it is closed).
[[nodiscard]] std::expected<void, std::string> run_detached(const std::vector<std::string>& argv,
                                                            std::chrono::milliseconds bound);

// What a program printed and how it ended.
struct Output {
    int wait_status = 0;
    std::string text;  // its standard output, as bytes
};

// Runs the program at `path` (not looked up on PATH) with `args`, standard
// input and error on /dev/null, reads its standard output to the end and waits
// for it. The system's error text when it cannot be started or waited for.
[[nodiscard]] std::expected<Output, std::string> run_for_output(const std::string& path,
                                                                const std::vector<std::string>& args);

// The program that opens a file, folder or address with what the desktop
// associates with it.
inline constexpr std::string_view kDesktopOpener = "xdg-open";

// The command line that opens `target` with the desktop's opener: the target
// is its one argument.
[[nodiscard]] std::vector<std::string> desktop_open_command(std::string target);

}  // namespace kalvera_platform::os
