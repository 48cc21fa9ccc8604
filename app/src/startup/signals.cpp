#include "kalvera/startup/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "startup/log.hpp"

namespace kalvera::startup {

namespace {

// The write end of the pipe the handler reports to.
std::atomic<int> signal_pipe_out{-1};

extern "C" void report_signal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    const int fd = signal_pipe_out.load();
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

}  // namespace

struct SignalWatch::Impl {
    Bounds bounds;
    int pipe[2] = {-1, -1};
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> quit;
    std::optional<std::chrono::steady_clock::time_point> requested;
    // Held while the program's quit runs, so that quitting() can wait it out.
    std::mutex calling;
    bool signalled = false;
    bool quit_called = false;
    bool done = false;
    std::thread reader;
    std::thread timer;

    void read_signals() {
        runtime::name_current_thread("kalvera-signals");
        for (;;) {
            unsigned char received = 0;
            const ssize_t got = ::read(pipe[0], &received, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1) return;
            std::unique_lock lock(mutex);
            if (done) return;
            if (requested) {
                kLog.debug("Weiteres Signal — das Beenden läuft schon", {{"signal", static_cast<int>(received)}});
                continue;
            }
            requested = std::chrono::steady_clock::now();
            signalled = true;
            kLog.info("Signal empfangen — Kalvera wird beendet", {{"signal", static_cast<int>(received)}});
            changed.notify_all();
            call_quit(lock);
        }
    }

    // With the lock held; calls the program's quit once, outside the lock. The
    // two locks are always taken in one order (mutex, then calling): `calling`
    // is let go before `mutex` is taken again.
    void call_quit(std::unique_lock<std::mutex>& lock) {
        if (quit_called || !quit || !signalled) return;
        quit_called = true;
        auto fn = quit;
        std::unique_lock call(calling);
        lock.unlock();
        fn();
        call.unlock();
        lock.lock();
    }

    // Ends the process when the start does not get ready in time, or the
    // whole quit takes longer than it may.
    void guard_bounds() {
        runtime::name_current_thread("kalvera-quit");
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done || requested.has_value(); });
        if (done) return;
        const auto asked = *requested;
        if (!changed.wait_until(lock, asked + bounds.start, [&] { return done || quit_called; })) {
            kLog.warn("Start nicht rechtzeitig beendet — Kalvera endet sofort",
                      {{"timeout_ms", static_cast<std::int64_t>(bounds.start.count())}});
            lock.unlock();
            end_process_now(0);
        }
        if (!changed.wait_until(lock, asked + bounds.whole, [&] { return done; })) {
            kLog.warn("Beenden dauerte zu lange — Kalvera endet sofort",
                      {{"timeout_ms", static_cast<std::int64_t>(bounds.whole.count())}});
            lock.unlock();
            end_process_now(0);
        }
    }
};

SignalWatch::SignalWatch() : SignalWatch(Bounds{}) {}

SignalWatch::SignalWatch(Bounds bounds) : impl_(std::make_unique<Impl>()) {
    impl_->bounds = bounds;
    ::signal(SIGXFSZ, SIG_IGN);
    if (::pipe2(impl_->pipe, O_CLOEXEC) != 0) impl_->pipe[0] = impl_->pipe[1] = -1;
    signal_pipe_out = impl_->pipe[1];
    struct sigaction action {};
    action.sa_handler = report_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Threads started before (none in the program; some in tests) may block them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    if (impl_->pipe[0] >= 0) impl_->reader = std::thread([impl = impl_.get()] { impl->read_signals(); });
    impl_->timer = std::thread([impl = impl_.get()] { impl->guard_bounds(); });
}

SignalWatch::~SignalWatch() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, nullptr);
    ::sigaction(SIGTERM, &ignore, nullptr);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->done = true;
    }
    impl_->changed.notify_all();
    signal_pipe_out = -1;
    // Wakes the reader: a zero byte on the pipe it reads.
    if (impl_->pipe[1] >= 0) {
        const unsigned char wake = 0;
        (void)!::write(impl_->pipe[1], &wake, 1);
    }
    if (impl_->reader.joinable()) impl_->reader.join();
    if (impl_->timer.joinable()) impl_->timer.join();
    for (int fd : impl_->pipe)
        if (fd >= 0) ::close(fd);
}

void SignalWatch::on_quit(std::function<void()> quit) {
    std::unique_lock lock(impl_->mutex);
    impl_->quit = std::move(quit);
    impl_->call_quit(lock);
    impl_->changed.notify_all();
}

void SignalWatch::quitting() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->requested) impl_->requested = std::chrono::steady_clock::now();
        impl_->quit_called = true;
        impl_->quit = nullptr;
    }
    impl_->changed.notify_all();
    // A quit being called now ends before what it reaches goes away.
    std::lock_guard call(impl_->calling);
}

std::optional<std::chrono::steady_clock::time_point> SignalWatch::requested_at() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requested;
}

void stop_runtime_within_bound(runtime::Runtime& runtime, std::chrono::steady_clock::time_point asked) {
    const auto deadline = std::max(asked + kWorkBound, std::chrono::steady_clock::now());
    if (runtime.stop_until(deadline)) return;
    kLog.warn("Laufende Arbeit beim Beenden abgebrochen", {{"busy", runtime.blocking_busy()}});
    kLog.info("Kalvera beendet");
    end_process_now(0);
}

void end_process_now(int code) {
    runtime::run_abandon_actions();
    if (auto logger = spdlog::default_logger()) logger->flush();
    std::_Exit(code);
}

}  // namespace kalvera::startup
