#pragma once

// The runtime of the background work: an asio task executor with its worker
// threads, a pool for blocking work, and the long-lived named threads of the
// application. Whoever owns the Runtime decides when all of it stops; the
// application state only starts work on it and keeps no handles.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kalvera::runtime {

class Runtime {
public:
    explicit Runtime(unsigned task_threads = 2, unsigned blocking_threads = 4);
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

    // Runs `work` on the executor / on the blocking pool.
    void post(std::function<void()> work);
    void run_blocking(std::function<void()> work);

    // Requests every thread and task to stop and waits for the threads
    // started here. Safe to call more than once.
    void stop();

    [[nodiscard]] std::stop_token stop_token() const;

    // The threads started here so far.
    [[nodiscard]] std::size_t threads_started() const;

    // Test hook: the next thread start with this name fails.
    void fail_next_start(std::string name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sleeps for `duration` unless a stop is requested first; false when it was.
bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration);

// Names the calling thread (the kernel keeps the first 15 bytes).
void name_current_thread(const std::string& name);

}  // namespace kalvera::runtime
