// Power and traffic history over a year of data for 20 devices, shaped like a
// database under the default retention: raw samples for the last 7 days
// (traffic every 5 s, power every 60 s), minute rollups for 90 days, hour
// rollups for 365 days, watermarks 10 minutes and 48 hours behind "now".
//
// Targets: a 24-hour window at raw resolution under 50 ms, a one-year window at
// hour resolution under 200 ms. A 24-hour span is served at minute resolution
// by the history queries (raw is used up to 2 hours), so the raw target is
// measured three ways: the 24-hour window as the queries serve it, the longest
// window they serve raw (2 hours), and the 24-hour window forced to raw
// buckets. The database is built once per run in a temporary folder.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/migrations.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/repo/power_history.hpp"
#include "kalvera_storage/repo/traffic_history.hpp"

namespace {
namespace storage_history_bench {

namespace fs = std::filesystem;
namespace db = kalvera_storage::db;
namespace repo = kalvera_storage::repo;

constexpr int kDevices = 20;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'735'689'600'000;  // 2025-01-01 00:00 UTC
constexpr std::int64_t kMinuteMark = kNow - 10 * kMinute;
constexpr std::int64_t kHourMark = kNow - 48 * kHour;

void die(const std::string& what) {
    std::fprintf(stderr, "storage_history: %s\n", what.c_str());
    std::exit(1);
}

void exec(db::Connection& conn, const std::string& sql) {
    if (auto done = conn.execute_batch(sql); !done) die(done.error().text() + " in " + sql.substr(0, 120));
}

// KALVERA_BENCH_HISTORY_DB names a file to keep the database in between runs
// (built when missing); by default it lives in a temporary folder of this run.
struct Scratch {
    const char* kept = std::getenv("KALVERA_BENCH_HISTORY_DB");
    fs::path dir = kept ? fs::path() : fs::temp_directory_path() / fmt::format("kalvera-bench-history-{}", ::getpid());
    fs::path file = kept ? fs::path(kept) : dir / "kalvera.db";

    Scratch() {
        if (kept && fs::exists(file)) return;
        if (!kept) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        std::fprintf(stderr, "storage_history: building a year of history in %s ...\n", file.c_str());
        auto conn = db::open_writer(file.string());
        if (!conn) die(conn.error().message());
        if (auto m = kalvera_storage::migrations::migrate(*conn); !m) die(m.error().message());
        exec(*conn, "BEGIN");
        exec(*conn, "CREATE TEMP TABLE devs (n INTEGER, id TEXT)");
        for (int d = 0; d < kDevices; ++d)
            exec(*conn, fmt::format("INSERT INTO devs VALUES ({}, '{:016x}')", d, 0xabcdef0000000000ULL + d));
        exec(*conn,
             "INSERT INTO devices (device_id, identity_confidence, vid, pid, product, first_seen_ms, last_seen_ms, "
             "updated_at_ms) SELECT id, 'serial', 4660, n, 'Device ' || n, 0, 0, 0 FROM devs");
        exec(*conn,
             "INSERT INTO devices (device_id, identity_confidence, vid, pid, first_seen_ms, last_seen_ms, "
             "updated_at_ms) VALUES ('system-power', 'portBound', 0, 0, 0, 0, 0)");
        // Series of window starts: raw traffic every 5 s and raw power every minute for 7 days, minute rollups
        // for 90 days, hour rollups for 365 days.
        const auto series = [](std::int64_t from, std::int64_t to, std::int64_t step) {
            return fmt::format(
                "WITH RECURSIVE s(t) AS (SELECT {0} UNION ALL SELECT t + {2} FROM s WHERE t + {2} < {1}) ", from, to,
                step);
        };
        exec(*conn, series(kNow - 7 * kDay, kNow, 5'000) +
                        "INSERT INTO traffic_samples SELECT d.id, s.t, (s.t / 5000 * 7919 + d.n * 104729) % 1000000, "
                        "(s.t / 5000 * 7919 + d.n * 104729) % 300000, CASE WHEN s.t % 485000 = 0 THEN 'estimated' "
                        "ELSE 'measured' END, 'bsd_interface_counters' FROM devs d, s ORDER BY d.id, s.t");
        exec(*conn, series(kNow - 90 * kDay, kMinuteMark, kMinute) +
                        "INSERT INTO traffic_rollup_1m SELECT d.id, s.t, (s.t / 60000 + d.n) % 9000000, "
                        "(s.t / 60000) % 3000000, 900000, 300000, 50000, 20000, 12, 'bsd_interface_counters', 0 "
                        "FROM devs d, s ORDER BY d.id, s.t");
        exec(*conn, series(kNow - 365 * kDay, kHourMark, kHour) +
                        "INSERT INTO traffic_rollup_1h SELECT d.id, s.t, (s.t / 3600000 + d.n) % 500000000, "
                        "(s.t / 3600000) % 200000000, 990000, 330000, 50000, 20000, 720, 'bsd_interface_counters', "
                        "CASE WHEN s.t % (7 * 3600000) = 0 THEN 3 ELSE 0 END FROM devs d, s ORDER BY d.id, s.t");
        exec(*conn, series(kNow - 7 * kDay, kNow, kMinute) +
                        "INSERT INTO power_samples SELECT d.id, s.t, CASE WHEN (s.t / 36000000) % 2 = 0 THEN 500 "
                        "ELSE 900 END, CASE WHEN (s.t / 10800000) % 3 = 0 THEN 'd3' ELSE 'd0' END, NULL, 'reported', "
                        "'config_descriptor' FROM devs d, s ORDER BY d.id, s.t");
        exec(*conn, series(kNow - 7 * kDay, kNow, kMinute) +
                        "INSERT INTO power_samples SELECT 'system-power', s.t, NULL, NULL, 15000 + s.t / 60000 % 5000, "
                        "'measured', 'battery_gauge' FROM s");
        exec(*conn, series(kNow - 90 * kDay, kMinuteMark, kMinute) +
                        "INSERT INTO power_rollup_1m SELECT 'system-power', s.t, NULL, NULL, 14000, 21000, "
                        "15000 + s.t / 60000 % 5000, 1, 'battery_gauge', 0 FROM s");
        exec(*conn, series(kNow - 90 * kDay, kMinuteMark, kMinute) +
                        "INSERT INTO power_rollup_1m SELECT d.id, s.t, 700, 900, NULL, NULL, NULL, 1, "
                        "'config_descriptor', 1 FROM devs d, s ORDER BY d.id, s.t");
        exec(*conn, series(kNow - 365 * kDay, kHourMark, kHour) +
                        "INSERT INTO power_rollup_1h SELECT 'system-power', s.t, NULL, NULL, 14000, 21000, "
                        "15000 + s.t / 3600000 % 5000, 60, 'battery_gauge', 0 FROM s");
        exec(*conn, fmt::format("INSERT INTO settings_kv VALUES ('rollup.watermark.1m', '{0}'), "
                                "('rollup.watermark.power.1m', '{0}'), ('rollup.watermark.1h', '{1}'), "
                                "('rollup.watermark.power.1h', '{1}')",
                                kMinuteMark, kHourMark));
        exec(*conn, "COMMIT");
        if (!db::checkpoint_truncate(*conn)) die("checkpoint");
        std::fprintf(stderr, "storage_history: %.0f MB\n", static_cast<double>(fs::file_size(file)) / 1048576.0);
    }
    ~Scratch() {
        std::error_code ec;
        if (!kept) fs::remove_all(dir, ec);
    }
};

const kalvera_storage::read_pool::ReadPool& pool() {
    static Scratch scratch;
    static auto p = kalvera_storage::read_pool::ReadPool::open(scratch.file.string());
    if (!p) die(p.error().message());
    return *p;
}

void BM_TrafficHistory(benchmark::State& state, std::int64_t span, bool one_device) {
    const auto& readers = pool();
    const std::optional<std::string> device =
        one_device ? std::optional<std::string>("abcdef0000000003") : std::nullopt;
    std::size_t points = 0;
    for (auto _ : state) {
        auto history = repo::traffic_history(readers, device, kNow - span, kNow);
        if (!history) die(history.error().message());
        points = history->points.size();
        benchmark::DoNotOptimize(history);
    }
    state.counters["points"] = static_cast<double>(points);
}

// The 24-hour window read from the raw samples in 1-second buckets.
void BM_TrafficHistoryForcedRaw(benchmark::State& state) {
    const auto& readers = pool();
    std::size_t points = 0;
    for (auto _ : state) {
        auto history = repo::traffic_history_at(readers, std::nullopt, kNow - kDay, kNow, repo::HistoryResolution::Raw);
        if (!history) die(history.error().message());
        points = history->points.size();
        benchmark::DoNotOptimize(history);
    }
    state.counters["points"] = static_cast<double>(points);
}

// The same for power: the charge curve in 1-second buckets, and the runs,
// changes and names of the 24 hours.
void BM_PowerHistoryForcedRaw(benchmark::State& state) {
    const auto& readers = pool();
    for (auto _ : state) {
        auto done =
            readers.with("bench", [](db::Connection& conn) -> std::expected<void, kalvera_storage::StorageError> {
                auto charge = repo::read_charge(conn, repo::HistoryResolution::Raw, kNow - kDay, kNow);
                auto runs = repo::read_d_states(conn, kNow - kDay, kNow);
                auto changes = repo::read_declared_changes(conn, kNow - kDay, kNow);
                if (!charge || !runs || !changes) die("power history");
                auto devices = repo::read_power_devices(conn, *runs, *changes);
                if (!devices) die(devices.error().message());
                benchmark::DoNotOptimize(charge);
                return {};
            });
        if (!done) die(done.error().message());
    }
}

void BM_PowerHistory(benchmark::State& state, std::int64_t span) {
    const auto& readers = pool();
    std::size_t charge = 0;
    std::size_t runs = 0;
    std::size_t changes = 0;
    for (auto _ : state) {
        auto history = repo::power_history(readers, kNow - span, kNow);
        if (!history) die(history.error().message());
        charge = history->charge.size();
        runs = history->d_states.size();
        changes = history->declared_changes.size();
        benchmark::DoNotOptimize(history);
    }
    state.counters["charge"] = static_cast<double>(charge);
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["changes"] = static_cast<double>(changes);
}

void BM_TrafficDevices(benchmark::State& state, std::int64_t span) {
    const auto& readers = pool();
    for (auto _ : state) {
        auto busiest = repo::traffic_devices(readers, kNow - span, kNow);
        if (!busiest) die(busiest.error().message());
        benchmark::DoNotOptimize(busiest);
    }
}

BENCHMARK_CAPTURE(BM_TrafficHistory, raw_2h, 2 * kHour, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrafficHistory, minute_24h, kDay, false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrafficHistoryForcedRaw)->Name("BM_TrafficHistory/forced_raw_24h")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrafficHistory, hour_year, 365 * kDay, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrafficHistory, hour_year_one_device, 365 * kDay, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PowerHistory, raw_2h, 2 * kHour)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PowerHistory, minute_24h, kDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowerHistoryForcedRaw)->Name("BM_PowerHistory/forced_raw_24h")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PowerHistory, hour_year, 365 * kDay)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrafficDevices, day, kDay)->Unit(benchmark::kMillisecond);

}  // namespace storage_history_bench
}  // namespace
