// What the page waits for while the program is loaded: the answer time of
// "get_app_info" (asked again and again, one after another) and the time from
// pulling a memory stick out of the laptop fixture's registry until the events
// channel carries its removal. Measured under three loads:
//   idle           nothing else runs;
//   writer_busy    another connection holds the database's write lock, as a
//                  long wipe holds the writer, while the page stores settings
//                  ("set_ui_setting", "notify_set_rules", "export_schedules_set")
//                  whose answers wait for the commit;
//   slow_commands  100 commands in flight at all times: 16 manual prints that
//                  wait on a main loop that never answers, and 84 history,
//                  power and rescan commands, each sent again once answered.
// Goals under every load: get_app_info p99 < 50 ms and an unplug on the events
// channel < 500 ms (the slowest one). The program exits with 1 when a goal is
// missed. Also reported: how long a "history_timeline" of the page waited.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalvera/bridge/channels.hpp"
#include "kalvera/bridge/dispatcher.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/shell/print.hpp"
#include "kalvera/state/app_state.hpp"
#include "laptop_app.hpp"
#include "stick_channel.hpp"

namespace {
namespace command_waits_bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kalvera::bridge::CommandReply;

constexpr double kAppInfoGoalMs = 50.0;
constexpr double kUnplugGoalMs = 500.0;
constexpr int kSlowInFlight = 100;
constexpr int kStuckPrints = 16;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, unsigned percent) {
    if (values.empty()) return 0;
    const std::size_t at = std::min(values.size() - 1, values.size() * percent / 100);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

using Channels = kalvera_bench::StickChannel;

// One answer, awaited with a limit.
class Answer final : public kalvera::bridge::ReplyTarget {
public:
    void deliver(CommandReply reply) override {
        {
            std::lock_guard lock(mutex_);
            reply_ = std::move(reply);
        }
        done_.notify_all();
    }
    void abandon() override { deliver(CommandReply::rejection("abandoned")); }
    std::optional<CommandReply> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [&] { return reply_.has_value(); })) return std::nullopt;
        return reply_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<CommandReply> reply_;
};

// The commands of the flood that are sent again once answered.
class Flood {
public:
    explicit Flood(kalvera::commands::CommandHandler& handler) : handler_(handler) {}

    void start(int count) {
        static const std::vector<std::pair<std::string, std::string>> kCommands = {
            {"history_timeline", R"({"fromMs":0,"toMs":9000000000000})"},
            {"history_recorded", "{}"},
            {"power_history", R"({"fromMs":0,"toMs":9000000000000})"},
            {"rescan_bus", "{}"},
        };
        running_ = true;
        for (int i = 0; i < count; ++i) {
            const auto& [name, arguments] = kCommands[static_cast<std::size_t>(i) % kCommands.size()];
            send(name, arguments);
        }
    }
    // Sends nothing more and waits until every command of the flood answered.
    bool stop(std::chrono::milliseconds limit) {
        running_ = false;
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
    }
    [[nodiscard]] std::uint64_t answered() const { return answered_.load(); }

private:
    class Again final : public kalvera::bridge::ReplyTarget {
    public:
        Again(Flood& flood, std::string name, std::string arguments)
            : flood_(flood), name_(std::move(name)), arguments_(std::move(arguments)) {}
        void deliver(CommandReply) override { flood_.answered(name_, arguments_); }
        void abandon() override { flood_.answered(name_, arguments_); }

    private:
        Flood& flood_;
        std::string name_;
        std::string arguments_;
    };

    void send(const std::string& name, const std::string& arguments) {
        {
            std::lock_guard lock(mutex_);
            ++in_flight_;
        }
        handler_.invoke(name, arguments, kalvera::bridge::Responder(std::make_shared<Again>(*this, name, arguments)));
    }
    void answered(const std::string& name, const std::string& arguments) {
        ++answered_;
        if (running_) {
            send(name, arguments);
        }
        std::lock_guard lock(mutex_);
        --in_flight_;
        idle_.notify_all();
    }

    kalvera::commands::CommandHandler& handler_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> answered_{0};
    std::mutex mutex_;
    std::condition_variable idle_;
    int in_flight_ = 0;
};

struct Figures {
    std::vector<double> app_info_ms;
    std::vector<double> unplug_ms;
    std::vector<double> history_ms;
    int unanswered = 0;
};

struct Environment : kalvera_bench::LaptopApp {
    std::unique_ptr<kalvera::commands::CommandHandler> handler;
    Channels channels;

    Environment() {
        handler = std::make_unique<kalvera::commands::CommandHandler>(
            app, kalvera::commands::HandlerOptions{.runtime = &runtime, .clock = {}});
        handler->attach_channels(&channels);
        (void)call("subscribe_events", R"({"channel":")" + kalvera::bridge::channel_argument(1) + "\"}");
    }

    std::shared_ptr<Answer> send(std::string_view name, std::string arguments = "{}") {
        auto answer = std::make_shared<Answer>();
        handler->invoke(name, std::move(arguments), kalvera::bridge::Responder(answer));
        return answer;
    }
    std::optional<CommandReply> call(std::string_view name, std::string arguments = "{}",
                                     std::chrono::milliseconds limit = 30s) {
        return send(name, std::move(arguments))->wait(limit);
    }

    // Asks get_app_info one call after the other until `stop`, recording each wait.
    std::jthread probe(Figures& figures, std::mutex& mutex) {
        return std::jthread([this, &figures, &mutex](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                const auto start = Clock::now();
                const auto reply = call("get_app_info", "{}", 20s);
                const double waited = ms_since(start);
                std::lock_guard lock(mutex);
                if (!reply) ++figures.unanswered;
                figures.app_info_ms.push_back(waited);
                std::this_thread::sleep_for(2ms);
            }
        });
    }

    // Plugs the stick in (untimed), then pulls it out and times its removal on
    // the events channel, and a history_timeline of the page meanwhile.
    void plug_cycle(Figures& figures, std::mutex& mutex) {
        const auto before = channels.seen();
        auto entry = registry->add_subtree(registry->find("HS02"), stick);
        channels.wait_beyond(before, 30s);
        const auto plugged = channels.seen();
        const auto start = Clock::now();
        registry->remove_subtree(*entry);
        const bool seen = channels.wait_beyond(plugged, 30s);
        const double unplug = ms_since(start);
        const auto history_start = Clock::now();
        const auto history = call("history_timeline", R"({"fromMs":0,"toMs":9000000000000})", 10s);
        const double history_wait = ms_since(history_start);
        std::lock_guard lock(mutex);
        figures.unplug_ms.push_back(seen ? unplug : 30'000.0);
        figures.history_ms.push_back(history ? history_wait : 10'000.0);
    }

    // Runs `cycles` plug cycles with get_app_info probed meanwhile.
    void measure(Figures& figures, int cycles) {
        std::mutex mutex;
        {
            auto prober = probe(figures, mutex);
            for (int i = 0; i < cycles; ++i) plug_cycle(figures, mutex);
        }
    }
};

// Holds the database's write lock from a connection of its own.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
        sqlite3_busy_timeout(db_, 5000);
        held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock() {
        if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    [[nodiscard]] bool held() const { return held_; }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

// The folder of the environment, with the database, once one was made:
// removed before the program leaves, which tears nothing down.
std::unique_ptr<kalvera_bench::FolderRemovedAtExit>& environment_folder() {
    static std::unique_ptr<kalvera_bench::FolderRemovedAtExit> folder;
    return folder;
}

Environment& environment() {
    // Left in place at exit: the stuck prints of the last load still hold their threads.
    static auto* env = [] {
        auto* made = new Environment;
        environment_folder() = std::make_unique<kalvera_bench::FolderRemovedAtExit>(made->root);
        return made;
    }();
    return *env;
}

struct Result {
    std::string load;
    double app_info_p99 = 0;
    double app_info_max = 0;
    double unplug_median = 0;
    double unplug_max = 0;
    double history_max = 0;
    std::size_t samples = 0;
    int unanswered = 0;
    [[nodiscard]] bool met() const {
        return unanswered == 0 && app_info_p99 < kAppInfoGoalMs && unplug_max < kUnplugGoalMs;
    }
};

std::vector<Result>& results() {
    static std::vector<Result> list;
    return list;
}

void report(benchmark::State& state, const std::string& load, const Figures& figures) {
    Result result;
    result.load = load;
    result.app_info_p99 = percentile(figures.app_info_ms, 99);
    result.app_info_max = percentile(figures.app_info_ms, 100);
    result.unplug_median = percentile(figures.unplug_ms, 50);
    result.unplug_max = percentile(figures.unplug_ms, 100);
    result.history_max = percentile(figures.history_ms, 100);
    result.samples = figures.app_info_ms.size();
    result.unanswered = figures.unanswered;
    state.counters["app_info_p99_ms"] = result.app_info_p99;
    state.counters["app_info_max_ms"] = result.app_info_max;
    state.counters["app_info_calls"] = static_cast<double>(result.samples);
    state.counters["unplug_median_ms"] = result.unplug_median;
    state.counters["unplug_max_ms"] = result.unplug_max;
    state.counters["history_max_ms"] = result.history_max;
    results().push_back(result);
}

void BM_Idle(benchmark::State& state) {
    auto& env = environment();
    Figures figures;
    for (auto _ : state) env.measure(figures, 6);
    report(state, "idle", figures);
}

// The database is held in windows of 3.5 s (the writer gives up on a lock
// after 5 s); in each, the page stores its settings and two plug cycles run.
void BM_WriterBusy(benchmark::State& state) {
    auto& env = environment();
    Figures figures;
    const std::string rules =
        R"({"rules":[{"id":"r","trigger":{"kind":"powerAlert"},"deviceFilter":null,"channel":"logOnly","enabled":false}]})";
    for (auto _ : state) {
        for (int window = 0; window < 3; ++window) {
            std::vector<std::shared_ptr<Answer>> stores;
            {
                auto lock = std::make_optional<WriteLock>(env.app->storage()->path);
                if (!lock->held()) {
                    state.SkipWithError("the database could not be held");
                    return;
                }
                const auto start = Clock::now();
                std::mutex mutex;
                auto prober = env.probe(figures, mutex);
                for (int i = 0; i < 3; ++i) {
                    stores.push_back(env.send("set_ui_setting", R"({"key":"overview.widget_layout","value":")" +
                                                                    std::to_string(window * 10 + i) + "\"}"));
                    stores.push_back(env.send("notify_set_rules", rules));
                    stores.push_back(env.send("export_schedules_set", R"({"schedules":[]})"));
                }
                for (int i = 0; i < 2; ++i) env.plug_cycle(figures, mutex);
                while (ms_since(start) < 3500) std::this_thread::sleep_for(10ms);
                // Let go before the prober ends: its last call may wait for the writer.
                lock.reset();
            }
            for (const auto& store : stores) (void)store->wait(30s);
        }
    }
    report(state, "writer_busy", figures);
}

void BM_SlowCommands(benchmark::State& state) {
    auto& env = environment();
    Figures figures;
    kalvera::shell::print::set_shell_loop(true);
    const std::string manual = R"({"html":"<html><body><h1>Handbuch</h1></body></html>"})";
    for (int i = 0; i < kStuckPrints; ++i) (void)env.send("open_manual_pdf", manual);
    Flood flood(*env.handler);
    flood.start(kSlowInFlight - kStuckPrints);
    for (auto _ : state) env.measure(figures, 6);
    const auto answered = flood.answered();
    if (!flood.stop(60s)) state.SkipWithError("the flood did not end");
    state.counters["flood_answers"] = static_cast<double>(answered);
    report(state, "slow_commands", figures);
}

BENCHMARK(BM_Idle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterBusy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowCommands)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace command_waits_bench
}  // namespace

int main(int argc, char** argv) {
    using namespace command_waits_bench;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bool all_met = true;
    for (const auto& r : results()) {
        std::printf(
            "%-13s get_app_info p99 %.1f ms (max %.1f, %zu calls%s), unplug on the events channel median %.0f ms, "
            "slowest %.0f ms, history_timeline slowest %.0f ms: %s\n",
            r.load.c_str(), r.app_info_p99, r.app_info_max, r.samples, r.unanswered > 0 ? ", some unanswered" : "",
            r.unplug_median, r.unplug_max, r.history_max, r.met() ? "goals met" : "GOAL MISSED");
        all_met = all_met && r.met();
    }
    std::printf("goals: get_app_info p99 < %.0f ms, unplug < %.0f ms under every load\n", kAppInfoGoalMs,
                kUnplugGoalMs);
    std::fflush(stdout);
    // The stuck prints still hold their threads: leave without tearing the program down.
    if (const auto& folder = environment_folder()) folder->remove_now();
    std::_Exit(all_met && results().size() == 3 ? 0 : 1);
}
