#include "kalvera/startup/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "startup/log.hpp"

namespace kalvera::startup {

namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The quit signals this process was started with ignored, one bit each
// (1 << number): `nohup` ignores SIGHUP, a non-interactive shell ignores
// SIGINT in its background jobs. Noted once, before the first thread and
// before anything could change a disposition; read-only afterwards.
unsigned long ignored_at_exec = 0;
bool noted_at_exec = false;

// Whether `number` is ignored now, asked of the kernel directly. Its
// structure starts with the handler on every architecture we build for; the
// buffer is larger than the structure.
bool ignored_now(int number) noexcept {
    struct {
        std::uintptr_t handler;
        unsigned long rest[16];
    } current{};
    if (::syscall(SYS_rt_sigaction, number, nullptr, &current, _NSIG / 8) != 0) return false;
    return current.handler == reinterpret_cast<std::uintptr_t>(SIG_IGN);
}

void note_ignored_at_exec() noexcept {
    if (noted_at_exec) return;
    noted_at_exec = true;
    for (const int number : kQuitSignals) {
        if (ignored_now(number)) ignored_at_exec |= 1UL << number;
    }
}

bool was_ignored_at_exec(int number) { return (ignored_at_exec & (1UL << number)) != 0; }

// The quit signals this program watches: those not ignored when it started.
sigset_t quit_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kQuitSignals) {
        if (!was_ignored_at_exec(number)) sigaddset(&set, number);
    }
    return set;
}

// In a child between fork and exec: the program it becomes starts with the
// watched quit signals deliverable (an ignored one stays ignored, as this
// program got it) and SIGXFSZ at its default, as from a shell. Only
// async-signal-safe calls.
extern "C" void unblock_in_child() {
    const sigset_t set = quit_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::signal(SIGXFSZ, SIG_DFL);
}

std::once_flag child_unblock_once;
std::once_flag note_once;

}  // namespace

void block_quit_signals_at_exec() noexcept {
    note_ignored_at_exec();
    unsigned long mask = 0;
    for (const int number : kQuitSignals) {
        if (!was_ignored_at_exec(number)) mask |= 1UL << (number - 1);
    }
    // The kernel's signal set: bit n-1 for signal n.
    (void)::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, nullptr, sizeof mask);
}

void block_quit_signals() {
    // Where no pre-init step ran (a test program), the dispositions of now count.
    std::call_once(note_once, [] { note_ignored_at_exec(); });
    const sigset_t set = quit_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Children started with fork (GLib's and WebKit's among them) would keep
    // the mask across exec; posix_spawn is given an empty mask where we call it.
    std::call_once(child_unblock_once, [] { (void)pthread_atfork(nullptr, nullptr, unblock_in_child); });
}

struct SignalWatch::Impl {
    Bounds bounds;
    // The signal descriptor the quit signals are read from, and a pipe whose
    // byte wakes the reader when the watch goes away.
    int signals_fd = -1;
    int wake[2] = {-1, -1};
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
            pollfd watched[2] = {{signals_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLNVAL)) != 0) return;
            if ((watched[0].revents & POLLIN) == 0) continue;
            signalfd_siginfo info{};
            const ssize_t got = ::read(signals_fd, &info, sizeof info);
            if (got != static_cast<ssize_t>(sizeof info)) continue;
            received(static_cast<int>(info.ssi_signo));
        }
    }

    void received(int number) {
        std::unique_lock lock(mutex);
        if (done) return;
        if (requested) {
            kLog.debug("Weiteres Signal — das Beenden läuft schon", {{"signal", number}});
            return;
        }
        requested = std::chrono::steady_clock::now();
        signalled = true;
        kLog.info("Signal empfangen — Kalvera wird beendet", {{"signal", number}});
        changed.notify_all();
        call_quit(lock);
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
    // Already done on main's first line; here for a watch made elsewhere.
    block_quit_signals();
    const sigset_t set = quit_signal_set();
    impl_->signals_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (impl_->signals_fd < 0 || ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
        // Without a way to read them, the signals end the process by their
        // default action rather than never.
        kLog.warn("Signale nicht lesbar — sie beenden Kalvera ohne Abschluss", {{"error", errno}});
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    } else {
        impl_->reader = std::thread([impl = impl_.get()] { impl->read_signals(); });
    }
    impl_->timer = std::thread([impl = impl_.get()] { impl->guard_bounds(); });
}

SignalWatch::~SignalWatch() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->done = true;
    }
    impl_->changed.notify_all();
    if (impl_->wake[1] >= 0) {
        const unsigned char wake = 0;
        (void)!::write(impl_->wake[1], &wake, 1);
    }
    if (impl_->reader.joinable()) impl_->reader.join();
    if (impl_->timer.joinable()) impl_->timer.join();
    for (int fd : {impl_->signals_fd, impl_->wake[0], impl_->wake[1]})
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
