// get_device_rows on a 200-device bus, called 10 000 times one after another:
// through the command handler directly and over the loopback bridge (HTTP
// keep-alive, token header). Prints both rates and their ratio. Target: at
// least 2 000 calls/s over the bridge. The client is one keep-alive connection
// over a plain socket (keep_alive_client.hpp); p99_us is the 99th percentile
// of a call's time. tray_state is a cheap command beside it.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus_fixture.hpp"
#include "kalvera/bridge/bridge.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "keep_alive_client.hpp"

namespace {

namespace fs = std::filesystem;
using kalvera::bridge::CommandReply;
using kalvera::bridge::Responder;

// This count is also part of the benchmark names that main looks up. If it changes without those
// strings, the closing summary is no longer printed.
constexpr int kCalls = 10'000;

// The application on the 200-device bus with its database in a temporary folder.
struct Running {
    // A step that fails returns early and leaves handler null, so callers must test handler before
    // they use the object. The destructor still runs after such a partial start.
    Running() {
        std::string pattern = (fs::temp_directory_path() / "kalvera-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place. root is set only once the folder exists, so
        // the destructor has nothing to remove after a failure here.
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root = pattern;
        auto loaded = kalvera_macos::registry::FixtureRegistry::load(kalvera_bench::bus_document(), "bench");
        if (!loaded) return;
        registry = *loaded;
        kalvera::state::InitOptions options;
        options.runtime = &runtime;
        options.backend = kalvera_macos::fixture_backend(registry);
        // Points the configuration, data and home folders into the temporary folder and reports
        // every other variable as unset. The lambda holds its own copy of root, so it does not
        // depend on this object's lifetime.
        options.folders.env = [root = root](const char* name) -> std::optional<std::string> {
            const std::string key = name;
            if (key == "XDG_CONFIG_HOME") return (root / "config").string();
            if (key == "XDG_DATA_HOME") return (root / "data").string();
            if (key == "HOME") return root.string();
            return std::nullopt;
        };
        options.folders.account_home = [] { return std::optional<std::string>(); };
        options.folders.temp_directory = root;
        auto built = kalvera::state::AppState::initialise(std::move(options));
        if (!built) return;
        app = *built;
        handler = std::make_unique<kalvera::commands::CommandHandler>(
            app, kalvera::commands::HandlerOptions{.runtime = &runtime, .clock = {}});
    }
    // The handler goes before the application it was built on, and the runtime stops after the
    // application has shut down. The folder is removed last, when its users have been stopped. The
    // error_code overload reports a failed removal without throwing.
    ~Running() {
        handler.reset();
        if (app) app->shutdown();
        runtime.stop();
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    fs::path root;
    // Declared before app and handler, which were given its address, so it is destroyed after
    // them.
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    std::shared_ptr<kalvera::state::AppState> app;
    std::unique_ptr<kalvera::commands::CommandHandler> handler;
};

// Waits for the answer, which the handler gives on its own thread.
class Waiter final : public kalvera::bridge::ReplyTarget {
public:
    // The reply is stored under the lock, so an answer that arrives before get() starts waiting is
    // not lost: the wait finds its condition already true.
    void deliver(CommandReply reply) override {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
        done_.notify_one();
    }
    // Turns a dropped call into a failed reply, so that get() returns instead of waiting forever.
    void abandon() override { deliver(CommandReply{false, ""}); }
    // Moves the reply out but leaves the optional set, so a second call would return at once with
    // a moved-from reply. Use a new Waiter for each call.
    CommandReply get() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return reply_.has_value(); });
        return std::move(*reply_);
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<CommandReply> reply_;
};

// The application is started before the timed loop, so its start is not part of the rate. Each
// call waits for its reply before the next begins, which keeps one request in flight.
void BM_HandlerDirect(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    Running running;
    if (!running.handler) {
        state.SkipWithError("application did not start");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto waiter = std::make_shared<Waiter>();
        running.handler->invoke("get_device_rows", "{}", Responder(waiter));
        const auto reply = waiter->get();
        if (!reply.ok) {
            // SkipWithError only marks the run as failed; the break is what stops further calls.
            state.SkipWithError("call failed");
            break;
        }
        bytes += reply.json.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
// The answer is made on another thread, so the CPU time of this one would miss most of the work;
// real time covers the whole wait.
BENCHMARK(BM_HandlerDirect)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The declaration order matters for teardown: the client goes first, then the bridge, which was
// given a reference to the handler, and last the application that owns the handler.
void over_bridge(benchmark::State& state, std::string_view command) {
    spdlog::set_level(spdlog::level::warn);
    Running running;
    if (!running.handler) {
        state.SkipWithError("application did not start");
        return;
    }
    kalvera::bridge::BridgeOptions options;
    options.announce = [](std::string_view) {};
    // Lies inside the temporary root, so it is removed together with it.
    options.runtime_directory = running.root / "run";
    kalvera::bridge::Bridge bridge(*running.handler, {}, options);
    if (!bridge.start()) {
        state.SkipWithError("bridge did not start");
        return;
    }
    kalvera_bench::KeepAliveClient client(bridge.port(), bridge.token());
    if (!client.connected()) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<double> micros;
    // Reserved up front so that the vector does not reallocate between calls.
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Every call is timed separately because a percentile cannot be worked out from the loop's
        // total time.
        const auto start = std::chrono::steady_clock::now();
        const auto answer = client.call(command, "{}");
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (answer.status != 200) {
            state.SkipWithError("call failed");
            break;
        }
        bytes += answer.body_bytes;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.counters["p99_us"] = kalvera_bench::p99_us(micros);
}

void BM_HandlerOverBridge(benchmark::State& state) { over_bridge(state, "get_device_rows"); }
BENCHMARK(BM_HandlerOverBridge)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HandlerOverBridgeCheap(benchmark::State& state) { over_bridge(state, "tray_state"); }
BENCHMARK(BM_HandlerOverBridgeCheap)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints the usual console table through the base class and keeps each rate under the full
// benchmark name for main. A later run with the same name replaces the earlier value.
class RateReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // A run that was skipped with an error has no such counter and so leaves no entry in
            // the map.
            const auto found = run.counters.find("items_per_second");
            if (found != run.counters.end()) rates[run.benchmark_name()] = found->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The names must match the registered ones exactly, including the iteration count and
    // real_time suffix. If a filter or an error leaves either rate out, the summary is not
    // printed. Rates of 20000 and 5000 calls/s would print a ratio of 4.0.
    const auto direct = reporter.rates.find("BM_HandlerDirect/iterations:10000/real_time");
    const auto bridged = reporter.rates.find("BM_HandlerOverBridge/iterations:10000/real_time");
    if (direct != reporter.rates.end() && bridged != reporter.rates.end() && bridged->second > 0) {
        std::printf(
            "get_device_rows on 200 devices, %d sequential calls: handler %.0f calls/s, bridge %.0f calls/s, "
            "handler/bridge %.1f (bridge target: at least 2000 calls/s)\n",
            kCalls, direct->second, bridged->second, direct->second / bridged->second);
    }
    // The target is only printed, not checked, so a slow bridge does not change the exit code.
    return 0;
}
