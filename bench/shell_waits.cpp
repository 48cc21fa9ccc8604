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
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "kalvera/bridge/channels.hpp"
#include "kalvera/bridge/dispatcher.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/shell/print.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/logging/setup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the messages of the events channel that mention the stick.
class Channels final : public kalvera::bridge::ChannelSink {
public:
    bool send(kalvera::bridge::ChannelId, std::string message) override {
        if (message.find("Flash Drive") == std::string::npos) return true;
        {
            std::lock_guard lock(mutex_);
            ++seen_;
        }
        changed_.notify_all();
        return true;
    }
    [[nodiscard]] std::uint64_t seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool wait_beyond(std::uint64_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return seen_ > count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t seen_ = 0;
};

class Reply final : public kalvera::bridge::ReplyTarget {
public:
    void deliver(kalvera::bridge::CommandReply reply) override { promise.set_value(std::move(reply)); }
    void abandon() override { promise.set_value(kalvera::bridge::CommandReply::rejection("abandoned")); }
    std::promise<kalvera::bridge::CommandReply> promise;
};

struct Environment {
    fs::path root;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    std::shared_ptr<kalvera::state::AppState> app;
    std::unique_ptr<kalvera::commands::CommandHandler> handler;
    Channels channels;
    std::string stick;
    bool waits_started = false;

    Environment() {
        kalvera_platform::logging::init(kalvera_platform::logging::LoggingOptions{
            .level_text = "error", .max_log_files = 1, .folder = std::nullopt});
        std::string pattern = (fs::temp_directory_path() / "kalvera-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        const fs::path source = KALVERA_SOURCE_DIR;
        registry =
            *kalvera_macos::registry::FixtureRegistry::load_file(source / "libs/macos/tests/fixtures/laptop.json");
        stick = read_file(source / "app/tests/fixtures/stick_on_hs02.json");
        kalvera::state::InitOptions options;
        options.runtime = &runtime;
        options.folders.env = [config = (root / "config").string(), data = (root / "data").string(),
                               home = root.string()](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "XDG_CONFIG_HOME") return config;
            if (std::string_view(name) == "XDG_DATA_HOME") return data;
            if (std::string_view(name) == "HOME") return home;
            return std::nullopt;
        };
        options.backend = kalvera_macos::fixture_backend(registry);
        app = *kalvera::state::AppState::initialise(std::move(options));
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

}  // namespace
