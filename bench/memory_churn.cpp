// Memory and CPU under long device churn: devices are plugged in and pulled
// out again every 0.3 s, for longer than the diagnostics event window keeps
// events (15 minutes). What each event costs must not grow as the window
// fills: the figures are printed at 7, 14 and 17 minutes, and the run fails
// (exit 1) when a goal is missed:
//
//  - CPU per event in the last stretch (14 to 17 minutes) at most 1.5 times
//    that of the first (0 to 7 minutes). A cost per event that does not grow
//    with the window stays near 1 (the noise of a busy machine); a window that
//    walks all it holds whenever an event leaves it costs, once it is full,
//    more than ten times as much per event (measured: 8 us in the first
//    stretch, 101 us in the last, on the window alone with 30 devices).
//  - Memory per event held in the window at 17 minutes at most 1.25 times that
//    at 7 minutes: the window's memory follows the events it holds, and what
//    it frees as old events leave is used again, instead of the high-water
//    mark staying.
//
// Two benchmarks:
//
//  BM_EventWindowUnderChurn — the event window alone, fed 17 minutes of churn
//  in simulated time (the events carry their time stamps): a few seconds.
//  The goals above are checked on every run.
//
//  BM_ApplicationUnderChurn — the running application on the laptop
//  fixture's bus, going the whole way a hot-plug goes (notice, debounce,
//  rescan, diagnostics, session list, history rows), in real time. By default
//  a short run (KALVERA_CHURN_SECONDS, 10) that prints its figures at 7/17,
//  14/17 and 17/17 of its length; KALVERA_CHURN_MINUTES=17 runs the long one
//  (17 minutes, the goals checked on the process's resident set and CPU time).
//
//   KALVERA_CHURN_MINUTES   the long run's length in minutes (0: the short run)
//   KALVERA_CHURN_SECONDS   the short run's length (default 10)
//   KALVERA_CHURN_DEVICES   devices plugged per round (default 300)
//   KALVERA_CHURN_PERIOD_MS the time between plugging and pulling (default 300)
//   KALVERA_CHURN_READERS   threads that read the bus as the page's commands do,
//                           each round (default 16)

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kalvera_core/diagnostics/event_window.hpp"
#include "kalvera_core/flatten.hpp"
#include "laptop_app.hpp"

namespace {
namespace memory_churn_bench {

using namespace std::chrono_literals;

constexpr double kCpuGrowthGoal = 1.5;
constexpr double kMemoryGrowthGoal = 1.25;

long setting(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const long value = std::strtol(text, nullptr, 10);
    return value >= 0 ? value : fallback;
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

// CPU seconds of the whole process (every thread).
double process_cpu_s() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One checkpoint of a run.
struct Mark {
    double minute = 0;         // (simulated or real) minutes since the start
    double memory = 0;         // MiB (live heap, or resident set)
    double cpu = 0;            // CPU seconds since the start
    std::uint64_t events = 0;  // events since the start
    std::uint64_t held = 0;    // events the window holds
};

// Checks the goals on three marks (7, 14, 17 minutes) against the start;
// prints the figures, and ends the program when a goal is missed.
void judge(const char* what, const Mark& start, const std::array<Mark, 3>& marks, bool check) {
    for (const Mark& m : marks) {
        std::printf("%s at %4.1f min: memory %.1f MiB, %llu events held, CPU %.2f s for %llu events\n", what, m.minute,
                    m.memory, static_cast<unsigned long long>(m.held), m.cpu - start.cpu,
                    static_cast<unsigned long long>(m.events - start.events));
    }
    const auto per_event = [](double cpu, std::uint64_t events) {
        return events == 0 ? 0.0 : cpu * 1e6 / static_cast<double>(events);
    };
    const double first = per_event(marks[0].cpu - start.cpu, marks[0].events - start.events);
    const double last = per_event(marks[2].cpu - marks[1].cpu, marks[2].events - marks[1].events);
    const auto memory_per_held = [&](const Mark& m) {
        return m.held == 0 ? 0.0 : (m.memory - start.memory) * 1024.0 * 1024.0 / static_cast<double>(m.held);
    };
    const double memory_first = memory_per_held(marks[0]);
    const double memory_last = memory_per_held(marks[2]);
    std::printf(
        "%s: CPU per event %.2f us (0-7 min) and %.2f us (14-17 min); memory per held event %.0f B at 7 min "
        "and %.0f B at 17 min\n",
        what, first, last, memory_first, memory_last);
    if (!check) return;
    if (first > 0 && last > first * kCpuGrowthGoal) {
        std::fprintf(stderr, "%s: CPU per event grew %.2f times (goal: at most %.2f)\n", what, last / first,
                     kCpuGrowthGoal);
        std::exit(1);
    }
    if (memory_first > 0 && memory_last > memory_first * kMemoryGrowthGoal) {
        std::fprintf(stderr, "%s: memory per held event grew %.2f times (goal: at most %.2f)\n", what,
                     memory_last / memory_first, kMemoryGrowthGoal);
        std::exit(1);
    }
}

// ---- The event window alone, in simulated time ----------------------------------------------------------------------

kalvera_platform::events::DeviceEvent churn_event(int device, std::int64_t at_ms, bool connected) {
    kalvera_platform::events::DeviceEvent event;
    event.timestamp_utc_ms = at_ms;
    event.kind = connected ? kalvera_platform::events::DeviceEventKind::DeviceConnected
                           : kalvera_platform::events::DeviceEventKind::DeviceDisconnected;
    char id[17];
    std::snprintf(id, sizeof id, "%016x", 0xab000000U + static_cast<unsigned>(device));
    event.stable_id = std::string(id);
    event.display_name = "USB-Stick";
    event.port_key = kalvera_platform::types::identity::PortKey{"XHC1", {1, static_cast<std::uint8_t>(device % 8 + 1)}};
    return event;
}

void BM_EventWindowUnderChurn(benchmark::State& state) {
    // Fewer devices than the application's run: 17 minutes of 300 devices
    // are two million events, which would make the quick run slow.
    const int devices = 30;
    constexpr std::int64_t period_ms = 300;
    constexpr std::int64_t start_ms = 1'700'000'000'000;
    for (auto _ : state) {
        auto window = std::make_unique<kalvera_core::diagnostics::events::EventWindow>();
        const Mark start{0, live_heap_mib(), process_cpu_s(), 0, 0};
        std::array<Mark, 3> marks{};
        std::size_t next = 0;
        std::uint64_t events = 0;
        bool connected = true;
        for (std::int64_t at = start_ms; next < marks.size(); at += period_ms, connected = !connected) {
            for (int d = 0; d < devices; ++d) {
                window->push(churn_event(d, at, connected));
                ++events;
            }
            const double minute = static_cast<double>(at - start_ms) / 60'000.0;
            if (minute >= std::array<double, 3>{7, 14, 17}[next]) {
                marks[next++] = Mark{minute, live_heap_mib(), process_cpu_s(), events, window->events().size()};
            }
        }
        judge("event window", start, marks, true);
        state.counters["events"] = static_cast<double>(events);
    }
}

BENCHMARK(BM_EventWindowUnderChurn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- The whole application, in real time ----------------------------------------------------------------------------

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

void BM_ApplicationUnderChurn(benchmark::State& state) {
    const long minutes = setting("KALVERA_CHURN_MINUTES", 0);
    const bool long_run = minutes > 0;
    const double seconds =
        long_run ? static_cast<double>(minutes) * 60.0 : static_cast<double>(setting("KALVERA_CHURN_SECONDS", 10));
    const auto devices = static_cast<int>(setting("KALVERA_CHURN_DEVICES", 300));
    const auto period = std::chrono::milliseconds(setting("KALVERA_CHURN_PERIOD_MS", 300));
    const auto readers = static_cast<int>(setting("KALVERA_CHURN_READERS", 16));

    kalvera_bench::LaptopApp laptop;
    const auto& registry = laptop.registry;
    const auto& app = laptop.app;
    std::vector<std::string> sticks;
    for (int i = 0; i < devices; ++i) sticks.push_back(stick_with_serial(laptop.stick, i));
    std::this_thread::sleep_for(500ms);  // the first rescan settles
    const auto events_now = [&app] { return static_cast<std::uint64_t>(app->session_events().second); };
    const Mark start{0, resident_mib(), process_cpu_s(), events_now(), 0};
    // The marks at 7, 14 and 17 parts of 17 of the run.
    const std::array<double, 3> at_parts = {7.0 / 17.0, 14.0 / 17.0, 1.0};
    std::array<Mark, 3> marks{};

    std::uint64_t rounds = 0;
    for (auto _ : state) {
        const auto parent = registry->find("HS02");
        const auto began = std::chrono::steady_clock::now();
        std::size_t next = 0;
        while (next < marks.size()) {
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
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (elapsed >= seconds * at_parts[next]) {
                marks[next++] = Mark{elapsed / 60.0, resident_mib(), process_cpu_s(), events_now(),
                                     app->diagnostics()->window_event_count()};
            }
        }
    }
    // The long run's goals: the window is full from 15 minutes on.
    judge(long_run ? "application (long run)" : "application (short run, goals not checked)", start, marks,
          long_run && seconds >= 16.0 * 60.0);
    state.counters["rounds"] = static_cast<double>(rounds);
    state.counters["events"] = static_cast<double>(marks[2].events - start.events);
    state.counters["rss_start_mib"] = start.memory;
    state.counters["rss_end_mib"] = marks[2].memory;
    state.counters["live_heap_mib"] = live_heap_mib();
}

BENCHMARK(BM_ApplicationUnderChurn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace memory_churn_bench
}  // namespace
