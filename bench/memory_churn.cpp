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
//
//  BM_ServedProgramOnGrownHistory — the real program (`kalvera --serve` on a
//  fixture file, KALVERA_REGISTRY_FIXTURE) while the fixture file is rewritten
//  with the devices plugged and without them, in turn (the large bus of the
//  page's end-to-end tests, ui/e2e/registry.mjs, written by node). It churns first on a
//  fresh database, then the database is grown to a long history (the
//  program's own rows of the first stretch, copied back in time) and the
//  program churns again on it. Goals (bench/goals.txt): CPU per stored event
//  on the grown history at most 1.3 times that on the fresh one
//  ("cpu_ratio"), and the resident set at the end of the grown stretch at most
//  1.25 times that after its first quarter ("rss_growth").
//
//   KALVERA_SERVED_SECONDS  the length of each stretch (default 45)
//   KALVERA_SERVED_EVENTS   the events of the grown history (default 420000)
//   KALVERA_SERVED_PERIOD_MS the time between plugging and pulling (default
//                           1000: the program rescans once the bus has been
//                           quiet for 300 ms, so a faster churn is mostly
//                           merged into fewer scans)
//   KALVERA_CHURN_DEVICES   as above

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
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

// ---- The served program on a grown history ------------------------------------------------------------------------

namespace fs = std::filesystem;

// CPU seconds (user and system) and resident MiB of another process.
double cpu_s_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double rss_mib_of(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One SQL text run on the database file, or a number read from it.
void run_sql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + file.string());
    sqlite3_busy_timeout(db, 10'000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(message + " in " + sql.substr(0, 120));
}

std::int64_t count_of(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// Grows the history to about `target` connection events: the rows the
// program wrote are copied back in time, stretch after stretch, and every
// table is then renumbered in time order, as a long history has it.
void grow_history(const fs::path& file, std::int64_t target) {
    const std::int64_t have = count_of(file, "SELECT COUNT(*) FROM connection_events");
    const std::int64_t first = count_of(file, "SELECT MIN(ts_ms) FROM connection_events");
    const std::int64_t last = count_of(file, "SELECT MAX(ts_ms) FROM connection_events");
    if (have <= 0 || first < 0) throw std::runtime_error("no events to grow the history from");
    const std::int64_t copies = std::max<std::int64_t>(0, target / have - 1);
    const std::int64_t stretch = last - first + 1000;
    // Only the program's own rows are copied, never the copies.
    const std::string events_top = std::to_string(count_of(file, "SELECT MAX(event_id) FROM connection_events"));
    const std::string log_top = std::to_string(count_of(file, "SELECT COALESCE(MAX(log_id), 0) FROM event_log"));
    const std::string sessions_top =
        std::to_string(count_of(file, "SELECT COALESCE(MAX(observation_id), 0) FROM device_observations"));
    std::string sql = "BEGIN;";
    for (std::int64_t k = 1; k <= copies; ++k) {
        const std::string shift = std::to_string(k * stretch);
        sql +=
            "INSERT INTO connection_events (device_id, ts_ms, kind, controller_id, port_chain, payload_json) "
            "SELECT device_id, ts_ms - " +
            shift +
            ", kind, controller_id, port_chain, payload_json "
            "FROM connection_events WHERE event_id <= " +
            events_top + ";";
        sql +=
            "INSERT INTO event_log (ts_ms, session_id, kind, severity, device_id, message, details_json) "
            "SELECT ts_ms - " +
            shift +
            ", session_id, kind, severity, device_id, message, details_json "
            "FROM event_log WHERE log_id <= " +
            log_top + ";";
        sql +=
            "INSERT INTO device_observations (device_id, controller_id, port_chain, connected_at_ms, "
            "disconnected_at_ms, speed, origin, port_changed) SELECT device_id, controller_id, port_chain, "
            "connected_at_ms - " +
            shift + ", disconnected_at_ms - " + shift +
            ", speed, origin, port_changed "
            "FROM device_observations WHERE disconnected_at_ms IS NOT NULL AND observation_id <= " +
            sessions_top + ";";
    }
    // Time order is id order in a history the program wrote itself.
    for (const auto& [table, id, time, columns] : std::vector<std::array<std::string, 4>>{
             {"connection_events", "event_id", "ts_ms",
              "device_id, ts_ms, kind, controller_id, port_chain, payload_json"},
             {"event_log", "log_id", "ts_ms", "ts_ms, session_id, kind, severity, device_id, message, details_json"},
             {"device_observations", "observation_id", "connected_at_ms",
              "device_id, controller_id, port_chain, connected_at_ms, disconnected_at_ms, speed, origin, port_changed"},
         }) {
        sql += "CREATE TEMP TABLE ordered AS SELECT " + columns + " FROM " + table + " ORDER BY " + time + ", " + id +
               ";DELETE FROM " + table + ";INSERT INTO " + table + " (" + columns + ") SELECT " + columns +
               " FROM ordered;DROP TABLE ordered;";
    }
    sql += "COMMIT;";
    run_sql(file, sql);
}

// The bus with `devices` devices (hubs counted) behind hubs, and the same
// controllers without them: the large bus of the page's end-to-end tests
// (ui/e2e/registry.mjs), written by node.
std::pair<std::string, std::string> churn_fixtures(const fs::path& source, int devices) {
    const std::string command = "node --input-type=module -e \"import {largeBus, registry} from '" +
                                (source / "ui/e2e/registry.mjs").string() +
                                "'; process.stdout.write(JSON.stringify([largeBus(" + std::to_string(devices) +
                                "), registry({controllers: [[], []]}, 'empty')]));\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run node");
    std::string out;
    std::array<char, 65536> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    if (::pclose(pipe) != 0) throw std::runtime_error("node could not write the churn fixtures");
    const auto both = nlohmann::json::parse(out);
    return {both.at(0).dump(), both.at(1).dump()};
}

void write_whole(const fs::path& file, const std::string& text) {
    const fs::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << text;
    }
    fs::rename(part, file);
}

// The program, started on its own folders with the fixture file.
class ServedProgram {
public:
    ServedProgram(const fs::path& root, const fs::path& fixture) {
        const fs::path program = fs::path(KALVERA_BINARY_DIR) / "app" / "kalvera";
        std::vector<std::string> env = {
            "HOME=" + root.string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_RUNTIME_DIR=" + (root / "run").string(),
            "KALVERA_REGISTRY_FIXTURE=" + fixture.string(),
            "NO_COLOR=1",
            "LANG=C.UTF-8",
            "TZ=UTC",
        };
        fs::create_directories(root / "run");
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = program.string();
        std::string serve = "--serve";
        char* argv[] = {path.data(), serve.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (root / "program.out").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            throw std::runtime_error("cannot start " + path);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ServedProgram() { stop(); }
    ServedProgram(const ServedProgram&) = delete;
    ServedProgram& operator=(const ServedProgram&) = delete;

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    [[nodiscard]] bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Ends it in order (its closing writes included) and waits for it.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

struct Stretch {
    double cpu_s = 0;
    std::int64_t events = 0;
    std::uint64_t flips = 0;
    double rss_quarter = 0;  // MiB after the first quarter
    double rss_end = 0;
};

// Churns the program for `seconds`: the fixture file plugged and unplugged
// in turn every `period`.
Stretch churn_served(const fs::path& root, const fs::path& fixture, const fs::path& database,
                     const std::string& plugged, const std::string& unplugged, double seconds,
                     std::chrono::milliseconds period) {
    Stretch out;
    write_whole(fixture, unplugged);
    const std::int64_t before =
        database.empty() || !fs::exists(database) ? 0 : count_of(database, "SELECT COUNT(*) FROM connection_events");
    ServedProgram program(root, fixture);
    // Started: its database is there and its first scan settled.
    for (int i = 0; i < 300 && !fs::exists(root / "data"); ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(3s);
    if (!program.running()) throw std::runtime_error("the program ended at its start; see program.out");
    const double cpu_start = cpu_s_of(program.pid());
    const auto began = std::chrono::steady_clock::now();
    bool quarter = false;
    for (bool plug = true;; plug = !plug) {
        write_whole(fixture, plug ? plugged : unplugged);
        ++out.flips;
        std::this_thread::sleep_for(period);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!quarter && elapsed >= seconds / 4) {
            out.rss_quarter = rss_mib_of(program.pid());
            quarter = true;
        }
        if (elapsed >= seconds && !plug) break;
    }
    out.cpu_s = cpu_s_of(program.pid()) - cpu_start;
    out.rss_end = rss_mib_of(program.pid());
    program.stop();
    fs::path db = database;
    if (db.empty()) {
        for (const auto& entry : fs::recursive_directory_iterator(root / "data")) {
            if (entry.path().filename() == "kalvera.db") db = entry.path();
        }
    }
    out.events = count_of(db, "SELECT COUNT(*) FROM connection_events") - before;
    return out;
}

void BM_ServedProgramOnGrownHistory(benchmark::State& state) {
    const double seconds = static_cast<double>(setting("KALVERA_SERVED_SECONDS", 45));
    const auto history = static_cast<std::int64_t>(setting("KALVERA_SERVED_EVENTS", 420'000));
    const auto devices = static_cast<int>(setting("KALVERA_CHURN_DEVICES", 300));
    const auto period = std::chrono::milliseconds(setting("KALVERA_SERVED_PERIOD_MS", 1000));
    const auto [plugged, unplugged] = churn_fixtures(KALVERA_SOURCE_DIR, devices);
    std::string pattern = (fs::temp_directory_path() / "kalvera-served-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path fixture = root / "bus.json";

    for (auto _ : state) {
        const Stretch fresh = churn_served(root, fixture, {}, plugged, unplugged, seconds, period);
        fs::path database;
        for (const auto& entry : fs::recursive_directory_iterator(root / "data")) {
            if (entry.path().filename() == "kalvera.db") database = entry.path();
        }
        grow_history(database, history);
        const std::int64_t grown_events = count_of(database, "SELECT COUNT(*) FROM connection_events");
        const Stretch grown = churn_served(root, fixture, database, plugged, unplugged, seconds, period);

        const auto per_event = [](const Stretch& s) {
            return s.events > 0 ? s.cpu_s * 1e3 / static_cast<double>(s.events) : 0.0;
        };
        const auto per_flip = [](const Stretch& s) {
            return s.flips > 0 ? s.cpu_s * 1e3 / static_cast<double>(s.flips) : 0.0;
        };
        std::printf(
            "served program, fresh database: %.3f ms CPU per event (%lld events, %.1f ms per flip), resident %.1f -> "
            "%.1f MiB\n",
            per_event(fresh), static_cast<long long>(fresh.events), per_flip(fresh), fresh.rss_quarter, fresh.rss_end);
        std::printf(
            "served program, grown database (%lld events, %.0f MiB): %.3f ms CPU per event (%lld events, %.1f ms per "
            "flip), resident %.1f -> %.1f MiB\n",
            static_cast<long long>(grown_events), static_cast<double>(fs::file_size(database)) / (1024.0 * 1024.0),
            per_event(grown), static_cast<long long>(grown.events), per_flip(grown), grown.rss_quarter, grown.rss_end);
        state.counters["cpu_ms_per_event_fresh"] = per_event(fresh);
        state.counters["cpu_ms_per_event_grown"] = per_event(grown);
        state.counters["cpu_ratio"] = per_event(fresh) > 0 ? per_event(grown) / per_event(fresh) : 0.0;
        state.counters["history_events"] = static_cast<double>(grown_events);
        state.counters["rss_quarter_mib"] = grown.rss_quarter;
        state.counters["rss_end_mib"] = grown.rss_end;
        state.counters["rss_growth"] = grown.rss_quarter > 0 ? grown.rss_end / grown.rss_quarter : 0.0;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

BENCHMARK(BM_ServedProgramOnGrownHistory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace memory_churn_bench
}  // namespace
