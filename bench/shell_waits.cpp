// A hot-plug's way to the page while commands wait on the window's loop: a
// memory stick is added to the laptop fixture's registry, and the time is
// taken until (a) the events channel carries its arrival and (b) the
// asynchronous history command "history_timeline" answers with its session. Measured
// once with nothing else running ("idle") and once while two manual prints
// ("open_manual_pdf") and a folder picker ("export_schedule_pick_folder")
// wait on a main loop that does not answer ("shell_waits"). Both should show
// the same latency: a wait on the shell holds no thread that the channels or
// the other commands need. Reports the median of the repetitions in ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "kalvera/bridge/channels.hpp"
#include "kalvera/bridge/dispatcher.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/shell/print.hpp"
#include "laptop_app.hpp"
#include "stick_channel.hpp"

namespace {
namespace shell_waits_bench {

using namespace std::chrono_literals;

using Channels = kalvera_bench::StickChannel;

class Reply final : public kalvera::bridge::ReplyTarget {
public:
    void deliver(kalvera::bridge::CommandReply reply) override { promise.set_value(std::move(reply)); }
    void abandon() override { promise.set_value(kalvera::bridge::CommandReply::rejection("abandoned")); }
    std::promise<kalvera::bridge::CommandReply> promise;
};

struct Environment : kalvera_bench::LaptopApp {
    std::unique_ptr<kalvera::commands::CommandHandler> handler;
    Channels channels;
    bool waits_started = false;

    Environment() {
        handler = std::make_unique<kalvera::commands::CommandHandler>(
            app, kalvera::commands::HandlerOptions{.runtime = &runtime, .clock = {}});
        handler->attach_channels(&channels);
        (void)call("subscribe_events", R"({"channel":")" + kalvera::bridge::channel_argument(1) + "\"}");
    }

    kalvera::bridge::CommandReply call(std::string_view name, std::string arguments = "{}") {
        auto reply = std::make_shared<Reply>();
        auto answer = reply->promise.get_future();
        handler->invoke(name, std::move(arguments), kalvera::bridge::Responder(reply));
        if (answer.wait_for(30s) != std::future_status::ready) {
            return kalvera::bridge::CommandReply::rejection("no answer");
        }
        return answer.get();
    }

    // Two prints and a folder picker wait on a main loop that never runs
    // their work; their answers are not awaited.
    void start_shell_waits() {
        if (waits_started) return;
        waits_started = true;
        kalvera::shell::print::set_shell_loop(true);
        const std::string manual = R"({"html":"<html><body><h1>Handbuch</h1></body></html>"})";
        for (const auto* name : {"open_manual_pdf", "open_manual_pdf", "export_schedule_pick_folder"}) {
            handler->invoke(name, name[0] == 'o' ? manual : "{}",
                            kalvera::bridge::Responder(std::make_shared<Reply>()));
        }
    }

    // The sessions the history holds, through the asynchronous command the history view uses.
    std::size_t history_sessions() {
        const auto reply = call("history_timeline", R"({"fromMs":0,"toMs":9000000000000})");
        const auto doc = nlohmann::json::parse(reply.json, nullptr, false);
        if (!reply.ok || !doc.is_object() || !doc.contains("sessions")) return 0;
        return doc["sessions"].size();
    }
};

Environment& environment() {
    // Left in place at exit: the waits on the loop that never answers still hold their threads.
    static auto* env = new Environment;
    // Its folder, with the database, goes at the end all the same.
    static const kalvera_bench::FolderRemovedAtExit folder(env->root);
    return *env;
}

void wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200us);
}

void BM_HotplugReachesThePage(benchmark::State& state) {
    auto& env = environment();
    const bool with_waits = state.range(0) != 0;
    if (with_waits) env.start_shell_waits();
    double channel_ms = 0;
    double history_ms = 0;
    for (auto _ : state) {
        const auto seen = env.channels.seen();
        const auto sessions = env.history_sessions();
        const auto start = std::chrono::steady_clock::now();
        auto entry = env.registry->add_subtree(env.registry->find("HS02"), env.stick);
        env.channels.wait_beyond(seen, 30s);
        channel_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        wait_for([&] { return env.history_sessions() > sessions; });
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        history_ms = elapsed * 1000.0;
        state.SetIterationTime(elapsed);
        state.counters["channel_ms"] = channel_ms;
        state.counters["history_ms"] = history_ms;

        // Unplug again, untimed, and let the bus settle.
        const auto after = env.channels.seen();
        env.registry->remove_subtree(*entry);
        env.channels.wait_beyond(after, 30s);
    }
    state.counters["busy_pool_threads"] = static_cast<double>(env.runtime.blocking_busy());
}

BENCHMARK(BM_HotplugReachesThePage)
    ->ArgName("shell_waits")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace shell_waits_bench
}  // namespace
