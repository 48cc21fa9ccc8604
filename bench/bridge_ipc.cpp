// Sequential command calls over the loopback bridge against the same calls
// made on the dispatcher directly: a stand-in device-row command that answers
// 200 rows of JSON per call. Prints both rates and their ratio. The stand-in
// writes its rows once and hands a fresh copy to every call, so that what is
// measured is the way from the client to the command and back, not the
// formatting of the rows (command_ipc measures the real command). A cheap
// command (an empty answer) shows the bridge's own cost per call. The client is
// one keep-alive connection over a plain socket (keep_alive_client.hpp); p99_us
// is the 99th percentile of a call's time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kalvera/bridge/bridge.hpp"
#include "keep_alive_client.hpp"

namespace {

using kalvera::bridge::Bridge;
using kalvera::bridge::BridgeOptions;
using kalvera::bridge::CommandReply;
using kalvera::bridge::ReplyTarget;
using kalvera::bridge::Responder;

constexpr int kRows = 200;
constexpr int kCalls = 10'000;

// Answers every call with its own copy of the device rows, as a command hands
// over the text it wrote.
class RowsDispatcher final : public kalvera::bridge::Dispatcher {
public:
    RowsDispatcher() : rows_(write_rows()) {}

    void invoke(std::string_view name, std::string, Responder responder) override {
        responder.answer(name == "get_device_rows" ? std::string(rows_) : std::string("{}"));
    }

private:
    static std::string write_rows() {
        fmt::memory_buffer out;
        out.push_back('[');
        for (int i = 0; i < kRows; ++i) {
            if (i > 0) out.push_back(',');
            fmt::format_to(std::back_inserter(out),
                           R"({{"index":{},"depth":{},"name":"USB Device {}","vendorId":{},"productId":{},)"
                           R"("vendorName":"Example Vendor","productName":"Example Product {}","serial":"SN{:08x}",)"
                           R"("portKey":{{"controller":"xhci-0","chain":[1,{},{}]}},"speed":"superSpeed",)"
                           R"("category":"storage","isHub":{},"powerMilliamps":{},"driver":"usb-storage",)"
                           R"("stableId":"{:016x}","quality":"measured","connected":true}})",
                           i, i % 4, i, 0x0781 + i % 7, 0x5581 + i, i, 0xabc000 + i, i % 8, i % 3,
                           i % 10 == 0 ? "true" : "false", 100 + i % 800, 0x1234567890ull * (i + 1));
        }
        out.push_back(']');
        return fmt::to_string(out);
    }

    const std::string rows_;
};

struct DirectTarget final : ReplyTarget {
    CommandReply reply;
    void deliver(CommandReply r) override { reply = std::move(r); }
    void abandon() override {}
};

void BM_DirectDispatch(benchmark::State& state) {
    RowsDispatcher dispatcher;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto target = std::make_shared<DirectTarget>();
        dispatcher.invoke("get_device_rows", "{}", Responder(target));
        bytes += target->reply.json.size();
        benchmark::DoNotOptimize(target->reply.json.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DirectDispatch)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

void bridge_calls(benchmark::State& state, std::string_view command) {
    RowsDispatcher dispatcher;
    BridgeOptions options;
    options.announce = [](std::string_view) {};
    options.runtime_directory = "/nonexistent-kalvera-bench";  // no runtime file for the benchmark
    Bridge bridge(dispatcher, {}, options);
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
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    std::size_t bytes = 0;
    for (auto _ : state) {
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

void BM_BridgeIpc(benchmark::State& state) { bridge_calls(state, "get_device_rows"); }
BENCHMARK(BM_BridgeIpc)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BridgeIpcCheap(benchmark::State& state) { bridge_calls(state, "tray_state"); }
BENCHMARK(BM_BridgeIpcCheap)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Remembers each benchmark's rate so that the ratio can be printed at the end.
class RateReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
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
    const auto direct = reporter.rates.find("BM_DirectDispatch/iterations:10000/real_time");
    const auto bridged = reporter.rates.find("BM_BridgeIpc/iterations:10000/real_time");
    if (direct != reporter.rates.end() && bridged != reporter.rates.end() && bridged->second > 0) {
        std::printf(
            "get_device_rows, %d rows, %d sequential calls: direct %.0f calls/s, bridge %.0f calls/s, "
            "direct/bridge %.1f (bridge target: at least 2000 calls/s)\n",
            kRows, kCalls, direct->second, bridged->second, direct->second / bridged->second);
    }
    return 0;
}
