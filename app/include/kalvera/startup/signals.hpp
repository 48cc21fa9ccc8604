#pragma once

// SIGINT, SIGTERM and SIGHUP from the first line of main to the process's
// end, each unless the process was started with it ignored (`nohup` ignores
// SIGHUP, a shell script's background job SIGINT): such a signal stays
// ignored, here and in the programs this one starts. The watched ones are
// blocked in every thread from the start and taken by one thread of their own
// from a signal descriptor: no handler runs on whichever thread the kernel
// would pick, so nothing can defer or lose them. The first one asks the
// running program to quit in order; every later one is only noted. A start
// that cannot get to its orderly end in time (a registry source that hangs
// while it opens, a slow load) ends the process at once: nothing of this run
// is open yet that the shutdown would close. SIGXFSZ is ignored, so a write
// over the file-size limit fails with its error instead of ending the
// process. Child processes start with none of these signals blocked and
// SIGXFSZ at its default; a quit signal ignored at start stays ignored in them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "kalvera/runtime/runtime.hpp"

namespace kalvera::startup {

// Notes which quit signals the process was started with ignored, then blocks
// the others in the calling thread. System calls only, nothing of the C
// library's or a sanitizer's set-up: made for the executable's pre-init entry,
// which runs before any library constructor could start a thread or change a
// disposition.
void block_quit_signals_at_exec() noexcept;

// Blocks the watched quit signals in the calling thread, so also in every
// thread it starts from now on, and makes sure a child process (forked or
// spawned) gets them unblocked again. Called on the first line of main, before
// anything could start a thread; harmless to call again. Without the pre-init
// step (a test program) the dispositions at the first call count as inherited.
void block_quit_signals();

class SignalWatch {
public:
    struct Bounds {
        // From the first signal to the process's end when the program never
        // got ready to quit in order (still starting).
        std::chrono::milliseconds start{5'000};
        // From the first signal to the process's end whatever happens: the
        // orderly quit (running work 5 s, the database 5 s) plus a margin.
        std::chrono::milliseconds whole{12'000};
    };

    SignalWatch();
    explicit SignalWatch(Bounds bounds);
    // Leaves the signals blocked: one that comes later stays pending until the
    // process, ending anyway, is gone.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The program is ready to quit in order: the first signal calls `quit` on
    // the watch's thread, at once when it has already come.
    void on_quit(std::function<void()> quit);

    // The orderly quit has begun (by a signal or otherwise): later signals are
    // only noted, and the process ends within the whole bound from now (or
    // from the first signal).
    void quitting();

    // When the quit was asked for (the first signal, or quitting()), if it was.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> requested_at() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// How long running work may go on after the quit was asked for, beside the
// closing of the database.
inline constexpr std::chrono::seconds kWorkBound{5};

// Stops `runtime` within kWorkBound from `asked`; when work still runs then,
// the process ends (exit 0) without waiting for it, after "Kalvera beendet".
void stop_runtime_within_bound(runtime::Runtime& runtime, std::chrono::steady_clock::time_point asked);

// Ends the process at once with `code` after the work that had to be left
// running has removed what it leaves behind (runtime::run_abandon_actions)
// and the log is flushed. No destructor runs.
[[noreturn]] void end_process_now(int code);

}  // namespace kalvera::startup
