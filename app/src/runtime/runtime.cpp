#include "kalvera/runtime/runtime.hpp"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kalvera::runtime {

struct Runtime::Impl {
    asio::io_context tasks;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{tasks.get_executor()};
    std::vector<std::thread> task_threads;
    asio::thread_pool blocking;
    std::stop_source stop_source;

    std::mutex mutex;
    std::vector<std::jthread> threads;
    std::multiset<std::string> failing_starts;
    std::size_t started = 0;
    bool stopped = false;

    explicit Impl(unsigned blocking_threads) : blocking(blocking_threads == 0 ? 1 : blocking_threads) {}
};

namespace {

struct Watch : std::enable_shared_from_this<Watch> {
    Watch(asio::io_context& context, std::chrono::milliseconds p, std::function<bool()> s, std::stop_token t)
        : timer(context), period(p), step(std::move(s)), stop(std::move(t)) {}

    void tick() {
        if (stop.stop_requested() || !step()) return;
        timer.expires_after(period);
        timer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error) self->tick();
        });
    }

    asio::steady_timer timer;
    std::chrono::milliseconds period;
    std::function<bool()> step;
    std::stop_token stop;
};

struct Paced : std::enable_shared_from_this<Paced> {
    Paced(asio::io_context& context, std::function<std::optional<std::chrono::milliseconds>()> s, std::stop_token t)
        : timer(context), step(std::move(s)), stop(std::move(t)) {}

    void tick() {
        if (stop.stop_requested()) return;
        const auto pause = step();
        if (!pause) return;
        timer.expires_after(*pause);
        timer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error) self->tick();
        });
    }

    asio::steady_timer timer;
    std::function<std::optional<std::chrono::milliseconds>()> step;
    std::stop_token stop;
};

}  // namespace

void name_current_thread(const std::string& name) {
    const std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads) : impl_(std::make_unique<Impl>(blocking_threads)) {
    if (task_threads == 0) task_threads = 1;
    for (unsigned i = 0; i < task_threads; ++i) {
        impl_->task_threads.emplace_back([this] {
            name_current_thread("kalvera-runtime");
            impl_->tasks.run();
        });
    }
}

Runtime::~Runtime() { stop(); }

std::expected<void, std::string> Runtime::spawn_thread(std::string name, std::function<void(std::stop_token)> body) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return std::unexpected(std::string("the runtime has stopped"));
    if (auto it = impl_->failing_starts.find(name); it != impl_->failing_starts.end()) {
        impl_->failing_starts.erase(it);
        return std::unexpected(std::error_code(EAGAIN, std::generic_category()).message());
    }
    try {
        impl_->threads.emplace_back(
            [name = std::move(name), body = std::move(body), stop = impl_->stop_source.get_token()] {
                name_current_thread(name);
                body(stop);
            });
        ++impl_->started;
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

void Runtime::spawn_watch(std::chrono::milliseconds period, std::function<bool()> step) {
    auto watch = std::make_shared<Watch>(impl_->tasks, period, std::move(step), impl_->stop_source.get_token());
    asio::post(impl_->tasks, [watch] { watch->tick(); });
}

void Runtime::spawn_paced(std::function<std::optional<std::chrono::milliseconds>()> step) {
    auto paced = std::make_shared<Paced>(impl_->tasks, std::move(step), impl_->stop_source.get_token());
    asio::post(impl_->tasks, [paced] { paced->tick(); });
}

void Runtime::post(std::function<void()> work) { asio::post(impl_->tasks, std::move(work)); }

void Runtime::run_blocking(std::function<void()> work) { asio::post(impl_->blocking, std::move(work)); }

void Runtime::stop() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
        impl_->stop_source.request_stop();
        threads.swap(impl_->threads);
    }
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
    impl_->keep_running.reset();
    impl_->tasks.stop();
    for (auto& thread : impl_->task_threads) {
        if (thread.joinable()) thread.join();
    }
    impl_->blocking.stop();
    impl_->blocking.join();
}

std::stop_token Runtime::stop_token() const { return impl_->stop_source.get_token(); }

std::size_t Runtime::threads_started() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->started;
}

void Runtime::fail_next_start(std::string name) {
    std::lock_guard lock(impl_->mutex);
    impl_->failing_starts.insert(std::move(name));
}

}  // namespace kalvera::runtime
