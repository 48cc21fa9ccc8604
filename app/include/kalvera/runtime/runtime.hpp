#pragma once

// The runtime of the background work: an asio task executor with its worker
// threads, a pool for blocking work, and the long-lived named threads of the
// application. Whoever owns the Runtime decides when all of it stops; the
// application state only starts work on it and keeps no handles.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kalvera::runtime {

class Runtime {
public:
    // `blocking_threads`: the pool threads kept waiting for work; more are
    // started when they are all busy (up to kMaxBlockingThreads).
    explicit Runtime(unsigned task_threads = 2, unsigned blocking_threads = 4);

    static constexpr std::size_t kMaxBlockingThreads = 64;
    // The command bodies' own pool: at most this many run at once, and at
    // most kCommandsPerLane of one lane.
    static constexpr std::size_t kMaxCommandThreads = 24;
    static constexpr std::size_t kCommandsPerLane = 4;
    // stop(), then joins whatever is still running.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts a thread with the given name ("kalvera-…"; the kernel keeps the
    // first 15 bytes). The body gets the runtime's stop token and should end
    // soon after a stop is requested. Fails with the operating system's
    // reason when the thread cannot be started.
    [[nodiscard]] std::expected<void, std::string> spawn_thread(std::string name,
                                                                std::function<void(std::stop_token)> body);

    // A task on the executor: `step` runs at once and then every `period`
    // until it returns false or the runtime stops. Steps never overlap.
    void spawn_watch(std::chrono::milliseconds period, std::function<bool()> step);

    // A task on the executor whose pace it sets itself: `step` runs at once,
    // then again after the pause it answers, until it answers none or the
    // runtime stops. Steps never overlap.
    void spawn_paced(std::function<std::optional<std::chrono::milliseconds>()> step);

    // Runs `work` on the executor (short steps only: a step that waits holds
    // one of the few task threads).
    void post(std::function<void()> work);
    // Runs `work` on the blocking pool: on an idle pool thread, or on a new one
    // when every pool thread is busy, so work that waits (on the platform, on
    // the window's loop, on the network) never holds back other work. Idle pool
    // threads end after a while. Work queued when the runtime stops is dropped.
    void run_blocking(std::function<void()> work);
    // Runs a command body that may take long, on a pool of its own apart from
    // the blocking pool and the tasks, so that no flood of commands holds back
    // the program's own work. Bodies of one `lane` (a command and its caller) run at
    // most kCommandsPerLane at once and all lanes together kMaxCommandThreads;
    // the rest wait in their lane, and the lanes take turns when a thread
    // becomes free. A lane with nothing running is let in even when every
    // thread is taken: one command sent without end cannot starve another.
    // Work waiting when the runtime stops is dropped.
    void run_command(std::string_view lane, std::function<void()> work);

    // Requests every thread and task to stop and waits for the threads
    // started here and the running pool work. Safe to call more than once.
    void stop();
    // The same, but waits only until `deadline`: true when everything ended in
    // time. Otherwise what still runs is left running on its own (it keeps
    // what it uses alive), and the caller should end the process.
    [[nodiscard]] bool stop_until(std::chrono::steady_clock::time_point deadline);

    // The pool threads that run work now / that exist now.
    [[nodiscard]] std::size_t blocking_busy() const;
    [[nodiscard]] std::size_t blocking_threads() const;
    // The command bodies that run now, and those of `lane`.
    [[nodiscard]] std::size_t commands_running() const;
    [[nodiscard]] std::size_t commands_running(std::string_view lane) const;

    [[nodiscard]] std::stop_token stop_token() const;
    // Requests the stop that stop() would, without waiting for anything: work
    // that watches the stop token ends while the caller does other things.
    void request_stop();

    // The threads started here so far.
    [[nodiscard]] std::size_t threads_started() const;

    // Test hook: the next thread start with this name fails.
    void fail_next_start(std::string name);

private:
    struct Impl;
    // Shared with the threads, so that what is left running at a bounded stop
    // keeps it alive.
    std::shared_ptr<Impl> impl_;
};

// What work that may still run when the process ends (a stop whose deadline
// passed) must undo then, such as removing the part file it writes. Held for
// as long as the work runs; when the process ends first, end_process runs it.
class AbandonAction {
public:
    explicit AbandonAction(std::function<void()> undo);
    ~AbandonAction();
    AbandonAction(const AbandonAction&) = delete;
    AbandonAction& operator=(const AbandonAction&) = delete;

private:
    std::uint64_t id_ = 0;
};

// Runs the undo of every AbandonAction still held, once each.
void run_abandon_actions();

// Sleeps for `duration` unless a stop is requested first; false when it was.
bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration);

// Names the calling thread (the kernel keeps the first 15 bytes).
void name_current_thread(const std::string& name);

}  // namespace kalvera::runtime
