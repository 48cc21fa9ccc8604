#include "kalvera/runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kalvera_platform/os.hpp"

namespace kalvera::runtime {

namespace {

// The blocking pool: threads that wait for work, more when all are busy.
struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t busy = 0;
    std::size_t keep = 1;
    bool stopping = false;
};

// How long a pool thread beyond the kept ones waits for work before it ends.
constexpr std::chrono::seconds kIdleEnd{30};

void pool_worker(const std::shared_ptr<Pool>& pool) {
    name_current_thread("kalvera-blocking");
    std::unique_lock lock(pool->mutex);
    for (;;) {
        ++pool->idle;
        const bool woken = pool->wake.wait_for(lock, kIdleEnd, [&] { return pool->stopping || !pool->queue.empty(); });
        --pool->idle;
        if (pool->stopping) break;
        if (!woken) {
            if (pool->threads > pool->keep) break;
            continue;
        }
        std::function<void()> job = std::move(pool->queue.front());
        pool->queue.pop_front();
        ++pool->busy;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // The work answers for itself; a stray exception must not end the thread.
        }
        job = nullptr;  // what it captured goes before the lock is taken again
        lock.lock();
        --pool->busy;
    }
    --pool->threads;
    pool->ended.notify_all();
}

// The pool of the command bodies: lanes of waiting work, and threads that take
// what has been let in.
struct CommandPool {
    struct Lane {
        std::deque<std::function<void()>> waiting;
        std::size_t running = 0;  // let in and not yet ended
    };
    struct Admitted {
        std::string lane;
        std::function<void()> work;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::map<std::string, Lane, std::less<>> lanes;
    std::deque<Admitted> admitted;  // let in, waiting for a thread
    std::string last_lane;          // the lane let in last: the turn goes on after it
    std::size_t running = 0;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;

    // Whether one more body of `lane` may start now.
    [[nodiscard]] bool may_start(const Lane& lane) const {
        if (lane.running >= Runtime::kCommandsPerLane) return false;
        return running < Runtime::kMaxCommandThreads || lane.running == 0;
    }

    // Lets waiting work in, lane after lane, while the bounds allow. Under the lock.
    void admit() {
        if (lanes.empty()) return;
        bool progress = true;
        while (progress) {
            progress = false;
            auto it = lanes.upper_bound(last_lane);
            for (std::size_t n = 0; n < lanes.size(); ++n, ++it) {
                if (it == lanes.end()) it = lanes.begin();
                auto& [name, lane] = *it;
                if (lane.waiting.empty() || !may_start(lane)) continue;
                admitted.push_back(Admitted{name, std::move(lane.waiting.front())});
                lane.waiting.pop_front();
                ++lane.running;
                ++running;
                last_lane = name;
                progress = true;
                break;
            }
        }
        // A lane that is done with everything is forgotten.
        std::erase_if(lanes,
                      [](const auto& entry) { return entry.second.running == 0 && entry.second.waiting.empty(); });
    }

    // Starts threads until every admitted body has one. Under the lock.
    void staff(const std::shared_ptr<CommandPool>& self);
};

constexpr std::size_t kKeptCommandThreads = 2;

void command_worker(const std::shared_ptr<CommandPool>& pool) {
    name_current_thread("kalvera-command");
    std::unique_lock lock(pool->mutex);
    for (;;) {
        ++pool->idle;
        const bool woken =
            pool->wake.wait_for(lock, kIdleEnd, [&] { return pool->stopping || !pool->admitted.empty(); });
        --pool->idle;
        if (pool->stopping) break;
        if (!woken) {
            if (pool->threads > kKeptCommandThreads) break;
            continue;
        }
        auto job = std::move(pool->admitted.front());
        pool->admitted.pop_front();
        lock.unlock();
        try {
            job.work();
        } catch (...) {
            // The body answers for itself; a stray exception must not end the thread.
        }
        job.work = nullptr;  // what it captured goes before the lock is taken again
        lock.lock();
        --pool->running;
        if (auto lane = pool->lanes.find(job.lane); lane != pool->lanes.end()) --lane->second.running;
        if (!pool->stopping) {
            pool->admit();
            pool->staff(pool);
        }
    }
    --pool->threads;
    pool->ended.notify_all();
}

void CommandPool::staff(const std::shared_ptr<CommandPool>& self) {
    std::size_t woken = 0;
    while (admitted.size() > idle + woken) {
        try {
            std::thread([self] { command_worker(self); }).detach();
            ++threads;
            ++woken;
        } catch (const std::system_error&) {
            break;  // the body waits for a thread that becomes free
        }
    }
    wake.notify_all();
}

// Counts the threads of one kind that still run, so a stop can wait for them
// with a deadline.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;

    void started() {
        std::lock_guard lock(mutex);
        ++count;
    }
    void finished() {
        std::lock_guard lock(mutex);
        --count;
        ended.notify_all();
    }
    // True when at most `own` (the caller itself) still run at the deadline.
    bool wait(std::chrono::steady_clock::time_point deadline, std::size_t own) {
        std::unique_lock lock(mutex);
        return ended.wait_until(lock, deadline, [&] { return count <= own; });
    }
};

}  // namespace

struct Runtime::Impl {
    asio::io_context tasks;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{tasks.get_executor()};
    std::vector<std::thread> task_threads;
    Running tasks_running;
    std::shared_ptr<Pool> blocking = std::make_shared<Pool>();
    std::shared_ptr<CommandPool> commands = std::make_shared<CommandPool>();
    std::stop_source stop_source;

    std::mutex mutex;
    std::vector<std::jthread> threads;
    std::shared_ptr<Running> threads_running = std::make_shared<Running>();
    std::multiset<std::string> failing_starts;
    std::size_t started = 0;
    bool stopped = false;

    explicit Impl(unsigned blocking_threads) { blocking->keep = blocking_threads == 0 ? 1 : blocking_threads; }
};

namespace {

// The runtime whose named thread runs the calling code, if any.
thread_local const void* named_thread_of = nullptr;

}  // namespace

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

namespace {

struct AbandonList {
    std::mutex mutex;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::function<void()>> undo;
};

AbandonList& abandon_list() {
    static auto* list = new AbandonList;  // outlives every thread that may still hold an action
    return *list;
}

}  // namespace

AbandonAction::AbandonAction(std::function<void()> undo) {
    auto& list = abandon_list();
    std::lock_guard lock(list.mutex);
    id_ = list.next++;
    list.undo.emplace(id_, std::move(undo));
}

AbandonAction::~AbandonAction() {
    auto& list = abandon_list();
    std::lock_guard lock(list.mutex);
    list.undo.erase(id_);
}

void run_abandon_actions() {
    std::map<std::uint64_t, std::function<void()>> undo;
    {
        auto& list = abandon_list();
        std::lock_guard lock(list.mutex);
        undo.swap(list.undo);
    }
    for (auto& [id, fn] : undo) {
        try {
            fn();
        } catch (...) {
            // The process ends right after: what could not be undone stays.
        }
    }
}

void name_current_thread(const std::string& name) { kalvera_platform::os::name_current_thread(name); }

bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads) : impl_(std::make_shared<Impl>(blocking_threads)) {
    if (task_threads == 0) task_threads = 1;
    for (unsigned i = 0; i < task_threads; ++i) {
        impl_->tasks_running.started();
        impl_->task_threads.emplace_back([impl = impl_] {
            name_current_thread("kalvera-runtime");
            impl->tasks.run();
            impl->tasks_running.finished();
        });
    }
}

Runtime::~Runtime() { stop(); }

std::expected<void, std::string> Runtime::spawn_thread(std::string name, std::function<void(std::stop_token)> body) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return std::unexpected(std::string("the runtime has stopped"));
    if (auto it = impl_->failing_starts.find(name); it != impl_->failing_starts.end()) {
        impl_->failing_starts.erase(it);
        return std::unexpected(kalvera_platform::os::errno_text(EAGAIN));
    }
    try {
        impl_->threads_running->started();
        impl_->threads.emplace_back([name = std::move(name), body = std::move(body),
                                     stop = impl_->stop_source.get_token(), running = impl_->threads_running,
                                     impl = static_cast<const void*>(impl_.get())] {
            name_current_thread(name);
            named_thread_of = impl;
            body(stop);
            running->finished();
        });
        ++impl_->started;
    } catch (const std::system_error& error) {
        impl_->threads_running->finished();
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

void Runtime::run_blocking(std::function<void()> work) {
    const auto& pool = impl_->blocking;
    {
        std::lock_guard lock(pool->mutex);
        if (pool->stopping) return;
        pool->queue.push_back(std::move(work));
        // Every idle thread already has a job waiting for it: one more thread.
        if (pool->queue.size() > pool->idle && pool->threads < kMaxBlockingThreads) {
            try {
                std::thread([pool] { pool_worker(pool); }).detach();
                ++pool->threads;
            } catch (const std::system_error&) {
                // The work waits for a thread that becomes free.
            }
        }
    }
    pool->wake.notify_one();
}

void Runtime::run_command(std::string_view lane, std::function<void()> work) {
    const auto& pool = impl_->commands;
    std::lock_guard lock(pool->mutex);
    if (pool->stopping) return;
    auto found = pool->lanes.find(lane);
    if (found == pool->lanes.end()) found = pool->lanes.emplace(std::string(lane), CommandPool::Lane{}).first;
    found->second.waiting.push_back(std::move(work));
    pool->admit();
    pool->staff(pool);
}

void Runtime::stop() {
    // As good as no deadline, without the overflow of the largest time point.
    (void)stop_until(std::chrono::steady_clock::now() + std::chrono::hours(24 * 365));
}

bool Runtime::stop_until(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return true;
        impl_->stopped = true;
        impl_->stop_source.request_stop();
        threads.swap(impl_->threads);
    }
    bool all_ended = true;
    // The named threads; one of them may be the caller.
    const std::size_t own = named_thread_of == static_cast<const void*>(impl_.get()) ? 1 : 0;
    const bool named_ended = impl_->threads_running->wait(deadline, own);
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id() || !named_ended) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
    all_ended = all_ended && named_ended;

    impl_->keep_running.reset();
    impl_->tasks.stop();
    const bool tasks_ended = impl_->tasks_running.wait(deadline, 0);
    for (auto& thread : impl_->task_threads) {
        if (!thread.joinable()) continue;
        if (tasks_ended) {
            thread.join();
        } else {
            thread.detach();
        }
    }
    all_ended = all_ended && tasks_ended;

    const auto& pool = impl_->blocking;
    std::deque<std::function<void()>> dropped;
    {
        std::unique_lock lock(pool->mutex);
        pool->stopping = true;
        dropped.swap(pool->queue);
        pool->wake.notify_all();
        if (!pool->ended.wait_until(lock, deadline, [&] { return pool->threads == 0; })) all_ended = false;
    }
    // Dropped work goes outside the lock: what it captured may answer a caller.
    dropped.clear();

    const auto& commands = impl_->commands;
    std::deque<CommandPool::Admitted> dropped_bodies;
    std::map<std::string, CommandPool::Lane, std::less<>> dropped_lanes;
    {
        std::lock_guard lock(commands->mutex);
        commands->stopping = true;
        dropped_bodies.swap(commands->admitted);
        for (auto& [name, lane] : commands->lanes) {
            if (!lane.waiting.empty()) dropped_lanes[name].waiting.swap(lane.waiting);
        }
        commands->wake.notify_all();
    }
    // Their callers learn at once that these bodies will not run.
    dropped_bodies.clear();
    dropped_lanes.clear();
    {
        std::unique_lock lock(commands->mutex);
        if (!commands->ended.wait_until(lock, deadline, [&] { return commands->threads == 0; })) all_ended = false;
    }
    return all_ended;
}

std::size_t Runtime::blocking_busy() const {
    std::lock_guard lock(impl_->blocking->mutex);
    return impl_->blocking->busy;
}

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(impl_->blocking->mutex);
    return impl_->blocking->threads;
}

std::size_t Runtime::commands_running() const {
    std::lock_guard lock(impl_->commands->mutex);
    return impl_->commands->running;
}

std::size_t Runtime::commands_running(std::string_view lane) const {
    std::lock_guard lock(impl_->commands->mutex);
    const auto found = impl_->commands->lanes.find(lane);
    return found == impl_->commands->lanes.end() ? 0 : found->second.running;
}

std::stop_token Runtime::stop_token() const { return impl_->stop_source.get_token(); }

void Runtime::request_stop() { impl_->stop_source.request_stop(); }

std::size_t Runtime::threads_started() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->started;
}

void Runtime::fail_next_start(std::string name) {
    std::lock_guard lock(impl_->mutex);
    impl_->failing_starts.insert(std::move(name));
}

}  // namespace kalvera::runtime
