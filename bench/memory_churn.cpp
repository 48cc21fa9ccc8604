// Resident memory of the running application under device churn: many
// devices (300) are plugged in and pulled out again every 0.3 s on the laptop
// fixture's bus for a while (5 minutes), going the whole way a hot-plug goes
// (notice, debounce, rescan, diagnostics, session list, history rows). Prints
// the resident set at the start and at the end, and the live heap at the end:
// the resident set should stay near the live heap instead of growing with the
// allocator's arenas.
//
//   KALVERA_CHURN_SECONDS   how long (default 300)
//   KALVERA_CHURN_DEVICES   devices plugged per round (default 300)
//   KALVERA_CHURN_PERIOD_MS the time between plugging and pulling (default 300)
//   KALVERA_CHURN_READERS   threads that read the bus as the page's commands do,
//                           each round (default 16)

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kalvera_core/flatten.hpp"
#include "laptop_app.hpp"

namespace {
namespace memory_churn_bench {

using namespace std::chrono_literals;

long setting(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? value : fallback;
}

// The resident set in MiB, from /proc/self/statm.
double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The bytes handed out by malloc and not freed, in MiB.
double live_heap_mib() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The stick of the tests, with a serial of its own so that each is a device of its own.
std::string stick_with_serial(const std::string& stick, int index) {
    constexpr std::string_view serial = "0019E06B9C85F9A0F7550C20";
    char own[32];
    std::snprintf(own, sizeof own, "0019E06B9C85F9A0F755%04d", index);
    std::string out = stick;
    for (std::size_t at = out.find(serial); at != std::string::npos; at = out.find(serial, at + serial.size())) {
        out.replace(at, serial.size(), own);
    }
    return out;
}

void BM_ResidentMemoryUnderChurn(benchmark::State& state) {
    const auto seconds = setting("KALVERA_CHURN_SECONDS", 300);
    const auto devices = static_cast<int>(setting("KALVERA_CHURN_DEVICES", 300));
    const auto period = std::chrono::milliseconds(setting("KALVERA_CHURN_PERIOD_MS", 300));
    const auto readers = static_cast<int>(setting("KALVERA_CHURN_READERS", 16));

    kalvera_bench::LaptopApp laptop;
    const auto& registry = laptop.registry;
    const auto& app = laptop.app;
    std::vector<std::string> sticks;
    for (int i = 0; i < devices; ++i) sticks.push_back(stick_with_serial(laptop.stick, i));
    std::this_thread::sleep_for(500ms);  // the first rescan settles
    const double at_start = resident_mib();
    const auto events_at_start = app->session_events().second;
    double peak = at_start;

    std::uint64_t rounds = 0;
    for (auto _ : state) {
        const auto parent = registry->find("HS02");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::vector<kalvera_macos::registry::EntryPtr> plugged;
            plugged.reserve(sticks.size());
            for (const auto& one : sticks) {
                if (auto entry = registry->add_subtree(parent, one)) plugged.push_back(*entry);
            }
            // The page reads the changed bus from the bridge's workers, each on a thread of its own.
            std::vector<std::thread> reading;
            for (int r = 0; r < readers; ++r) {
                reading.emplace_back([&app] {
                    const auto snapshot = app->snapshots()->current_shared();
                    benchmark::DoNotOptimize(kalvera_core::flatten::flatten_devices(*snapshot));
                    benchmark::DoNotOptimize(app->session_events());
                });
            }
            for (auto& thread : reading) thread.join();
            std::this_thread::sleep_for(period);
            for (const auto& entry : plugged) registry->remove_subtree(entry);
            std::this_thread::sleep_for(period);
            ++rounds;
            peak = std::max(peak, resident_mib());
        }
    }
    // The last round's work settles.
    std::this_thread::sleep_for(2s);
    const double at_end = resident_mib();
    const auto events = app->session_events().second - events_at_start;
    state.counters["rounds"] = static_cast<double>(rounds);
    state.counters["events"] = static_cast<double>(events);
    state.counters["rss_start_mib"] = at_start;
    state.counters["rss_peak_mib"] = std::max(peak, at_end);
    state.counters["rss_end_mib"] = at_end;
    state.counters["live_heap_mib"] = live_heap_mib();
    std::printf(
        "memory under churn: %d devices every %lld ms for %ld s (%llu rounds): RSS %.1f MiB at start, "
        "%.1f MiB at the end (peak %.1f), live heap %.1f MiB\n",
        devices, static_cast<long long>(period.count()), seconds, static_cast<unsigned long long>(rounds), at_start,
        at_end, std::max(peak, at_end), live_heap_mib());
}

BENCHMARK(BM_ResidentMemoryUnderChurn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace memory_churn_bench
}  // namespace
