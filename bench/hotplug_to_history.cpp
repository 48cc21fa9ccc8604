// From a hot-plug notice to the device's event in the session list and its
// history rows committed: a memory stick is added to the laptop fixture's
// registry (which fires the arrival notice), the monitor waits out its
// debounce (300 ms), rescans and reports, and the writer commits the batch.
// Reports the median of the repetitions in milliseconds, and "own_ms" with
// the debounce window taken off.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "laptop_app.hpp"

namespace {
namespace hotplug_to_history_bench {

using namespace std::chrono_literals;

constexpr double kDebounceMs = 300.0;

// The application with a reader of its database beside it.
struct Environment : kalvera_bench::LaptopApp {
    sqlite3* db = nullptr;

    Environment() {
        sqlite3_open_v2(app->storage()->path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        // Let the bridge arm its notifications and the first rescan settle.
        std::this_thread::sleep_for(500ms);
    }
    ~Environment() { sqlite3_close(db); }

    std::int64_t event_log_rows() const {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM event_log WHERE message = 'Flash Drive'", -1, &stmt, nullptr);
        std::int64_t n = 0;
        if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    }
    std::uint64_t session_total() const { return app->session_events().second; }
};

Environment& environment() {
    static Environment env;
    return env;
}

void wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200us);
}

void BM_HotplugToCommittedHistory(benchmark::State& state) {
    auto& env = environment();
    for (auto _ : state) {
        const auto events = env.session_total();
        const auto rows = env.event_log_rows();
        const auto start = std::chrono::steady_clock::now();
        auto entry = env.registry->add_subtree(env.registry->find("HS02"), env.stick);
        wait_for([&] { return env.session_total() > events && env.event_log_rows() > rows; });
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        state.counters["own_ms"] = elapsed * 1000.0 - kDebounceMs;

        // Unplug again, untimed, and let the bus settle.
        const auto before = env.event_log_rows();
        env.registry->remove_subtree(*entry);
        wait_for([&] { return env.event_log_rows() > before; });
    }
}

BENCHMARK(BM_HotplugToCommittedHistory)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace hotplug_to_history_bench
}  // namespace
