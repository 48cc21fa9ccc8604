// One day of 1-second traffic samples for 20 devices (1 728 000 rows), then the
// four rollups and the retention run over them — our code against the same work
// in plain SQL (one GROUP BY insert per table, batched deletes) on a copy of the
// same file. The counter "ratio" is our time divided by the plain time.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/migrations.hpp"
#include "kalvera_storage/provenance.hpp"
#include "kalvera_storage/retention.hpp"
#include "kalvera_storage/rollup.hpp"

namespace {
namespace storage_rollup_bench {

namespace fs = std::filesystem;
namespace db = kalvera_storage::db;
namespace rollup = kalvera_storage::rollup;
namespace retention = kalvera_storage::retention;

constexpr int kDevices = 20;
// 64-bit, so kDevices * kSecondsPerDay is computed in 64 bits as well. The product, 20 * 86,400 =
// 1,728,000, is the deletion count both sides must reach.
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDayStart = 1'700'006'400'000;  // a UTC midnight
constexpr std::int64_t kDay = 86'400'000;
// Late enough for the hour rollup to cover the whole day; raw samples older
// than one day go.
constexpr std::int64_t kNow = kDayStart + kDay + 48 * 3'600'000 + 3'600'000;
constexpr retention::RetentionConfig kRetention{90, 90, 1, 90, 365};

// std::exit still runs the destructors of finished static objects, so the folder held by the
// static Scratch is removed when a check fails part way.
void die(const std::string& what) {
    std::fprintf(stderr, "storage_rollup: %s\n", what.c_str());
    std::exit(1);
}

// The process id in the folder name keeps two simultaneous runs apart. `dir` must stay declared
// before `source`, whose initializer uses it.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / fmt::format("kalvera-bench-rollup-{}", ::getpid());
    fs::path source = dir / "source.db";
    Scratch() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Both statics are initialized once, on the first call, so the source database is built a single
// time and later calls just return the folder. That first call comes from fresh_copy, before the
// clock is read.
const Scratch& scratch() {
    static Scratch s;
    static bool made = [] {
        auto conn = db::open_writer(s.source.string());
        if (!conn) die(conn.error().message());
        if (auto m = kalvera_storage::migrations::migrate(*conn); !m) die(m.error().message());
        // One transaction spans all the inserts; without it SQLite would commit each of the
        // 1,728,000 rows separately.
        if (!conn->execute_batch("BEGIN")) die("begin");
        auto device = conn->prepare(
            "INSERT INTO devices (device_id, identity_confidence, vid, pid, first_seen_ms, last_seen_ms, "
            "updated_at_ms) VALUES (?1, 'serial', 1, 2, ?2, ?2, ?2)");
        // There is no column list, so the six values must follow the table's column order.
        auto sample = conn->prepare("INSERT INTO traffic_samples VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!device || !sample) die("prepare");
        // A fixed seed gives the same rows in every run. The multiplication below wraps modulo
        // 2^64, which is well defined for unsigned integers.
        std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
        for (int d = 0; d < kDevices; ++d) {
            const std::string id = fmt::format("{:016x}", 0xabcdef0000000000ULL + static_cast<unsigned>(d));
            if (!device->execute(id, kDayStart)) die("device");
            for (std::int64_t second = 0; second < kSecondsPerDay; ++second) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                // The top 20 bits give rx and the next 20 give tx, each from 0 to 1,048,575. The
                // quality depends on the top 4 bits, so about one row in 16 is "measured", and
                // those rows have rx below 65,536.
                const auto rx = static_cast<std::int64_t>(seed >> 44);
                const auto tx = static_cast<std::int64_t>((seed >> 24) & 0xfffff);
                const char* quality = (seed >> 60) == 0 ? "measured" : "estimated";
                if (!sample->execute(id, kDayStart + second * 1000, rx, tx, quality, "bsd_interface_counters"))
                    die("sample");
            }
        }
        if (!conn->execute_batch("COMMIT")) die("commit");
        // fresh_copy copies the main database file alone, so rows still sitting in a write-ahead
        // log would be absent from the copies.
        if (!db::checkpoint_truncate(*conn)) die("checkpoint");
        return true;
    }();
    (void)made;
    return s;
}

// A fresh copy of the source file for one run.
std::string fresh_copy(const char* name) {
    const Scratch& s = scratch();
    const fs::path target = s.dir / name;
    // Side files left by the previous iteration belong to the old database and must not meet the
    // new one. The main file goes too, because copy_file fails on an existing target; removing a
    // file that is absent is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(target.string() + suffix);
    fs::copy_file(s.source, target);
    return target.string();
}

void ours(const std::string& path) {
    auto conn = db::open_writer(path);
    if (!conn) die(conn.error().message());
    auto rolled = rollup::run(*conn, kNow);
    if (!rolled) die(rolled.error().message());
    // 20 devices give 28,800 minute rows and 480 hour rows. Any other count means the timing
    // covers different work, so the run stops.
    if (rolled->minutes != kDevices * 1440 || rolled->hours != kDevices * 24) die("unexpected rollup counts");
    retention::Pacing pacing;
    // A zero pause keeps deliberate waiting out of the measured time.
    pacing.pause = std::chrono::milliseconds(0);
    auto pruned = retention::prune(*conn, kRetention, kNow, pacing);
    if (!pruned) die(pruned.error().message());
    if (pruned->total() != static_cast<std::uint64_t>(kDevices * kSecondsPerDay)) die("unexpected deletions");
}

void exec_or_die(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    // SQLite may leave the message null, in which case the statement itself is printed.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) die(error ? error : sql);
}

// The same results written by hand: one GROUP BY insert per rollup table and
// batched deletes, with the same connection settings.
void plain(const std::string& path) {
    auto conn = db::open_writer(path);
    if (!conn) die(conn.error().message());
    sqlite3* raw = conn->raw();
    // An SQL expression, spliced in as {0} below. The substr calls need it to yield one character:
    // "2:abc" splits into 2 and "abc". MAX therefore picks the highest rank and, among equals, the
    // source that sorts last.
    const std::string rank = kalvera_storage::provenance::rank_of("quality");
    const std::int64_t minute_end = kNow - 600'000;
    // Integer division rounds down to a whole hour. Here the result is kDayStart + 25 h, so all 24
    // hours of data are included.
    const std::int64_t hour_end = (kNow - 172'800'000) / 3'600'000 * 3'600'000;
    // Dividing and multiplying by 60000 rounds a time down to its minute. Each sample covers one
    // second, so its byte count doubles as a rate, and SUM / COUNT is the average per second,
    // truncated.
    exec_or_die(
        raw, fmt::format("INSERT INTO traffic_rollup_1m (device_id, window_start_ms, rx_bytes, tx_bytes, max_rx_bps, "
                         "max_tx_bps, avg_rx_bps, avg_tx_bps, sample_count, quality_min, source) "
                         "SELECT device_id, window_start_ms / 60000 * 60000 AS b, SUM(rx_bytes), SUM(tx_bytes), "
                         "MAX(rx_bytes), MAX(tx_bytes), SUM(rx_bytes) / COUNT(*), SUM(tx_bytes) / COUNT(*), COUNT(*), "
                         "CAST(substr(MAX(({0}) || ':' || source), 1, 1) AS INTEGER), "
                         "substr(MAX(({0}) || ':' || source), 3) "
                         "FROM traffic_samples WHERE window_start_ms >= 0 AND window_start_ms < {1} "
                         "GROUP BY device_id, b",
                         rank, minute_end));
    // This reads the minute table, so it must follow the insert above. Dividing by
    // SUM(sample_count) weights each minute by its samples instead of averaging averages; a full
    // hour has 3,600.
    exec_or_die(
        raw, fmt::format("INSERT INTO traffic_rollup_1h (device_id, window_start_ms, rx_bytes, tx_bytes, max_rx_bps, "
                         "max_tx_bps, avg_rx_bps, avg_tx_bps, sample_count, quality_min, source) "
                         "SELECT device_id, window_start_ms / 3600000 * 3600000 AS b, SUM(rx_bytes), SUM(tx_bytes), "
                         "MAX(max_rx_bps), MAX(max_tx_bps), SUM(rx_bytes) / SUM(sample_count), "
                         "SUM(tx_bytes) / SUM(sample_count), SUM(sample_count), "
                         "CAST(substr(MAX(quality_min || ':' || source), 1, 1) AS INTEGER), "
                         "substr(MAX(quality_min || ':' || source), 3) "
                         "FROM traffic_rollup_1m WHERE window_start_ms >= 0 AND window_start_ms < {0} "
                         "GROUP BY device_id, b",
                         hour_end));
    sqlite3_stmt* del = nullptr;
    const char* sql =
        "DELETE FROM traffic_samples WHERE (device_id, window_start_ms) IN "
        "(SELECT device_id, window_start_ms FROM traffic_samples WHERE window_start_ms < ?1 LIMIT 5000)";
    if (sqlite3_prepare_v2(raw, sql, -1, &del, nullptr) != SQLITE_OK) die("prepare delete");
    // Bound once, since sqlite3_reset keeps bindings. The cutoff is kDayStart + 49 h, later than
    // every sample, so the whole table is deleted.
    sqlite3_bind_int64(del, 1, kNow - kDay);
    std::int64_t deleted = 0;
    for (;;) {
        if (sqlite3_step(del) != SQLITE_DONE) die("delete");
        const auto n = sqlite3_changes64(raw);
        deleted += n;
        sqlite3_reset(del);
        // A short batch means nothing is left: 345 full batches remove 1,725,000 rows and the
        // 346th removes the last 3,000. An exact multiple would take one more pass that deletes
        // nothing.
        if (n < 5000) break;
    }
    sqlite3_finalize(del);
    if (deleted != kDevices * kSecondsPerDay) die("unexpected plain deletions");
    exec_or_die(raw, "PRAGMA incremental_vacuum(16384)");
}

// Each iteration copies the source twice before starting the clock, so copying counts for neither
// side. Opening and closing the connection counts for both.
void BM_RollupAndRetention(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    clock::duration our_time{};
    clock::duration plain_time{};
    for (auto _ : state) {
        const std::string a = fresh_copy("ours.db");
        const std::string b = fresh_copy("plain.db");
        const auto t0 = clock::now();
        ours(a);
        const auto t1 = clock::now();
        plain(b);
        const auto t2 = clock::now();
        our_time += t1 - t0;
        plain_time += t2 - t1;
        // The benchmark's own time column shows our side alone; the plain time appears only in the
        // counters and the printed line.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = static_cast<double>(state.iterations());
    const double ours_s = std::chrono::duration<double>(our_time).count() / n;
    const double plain_s = std::chrono::duration<double>(plain_time).count() / n;
    state.counters["rows"] = static_cast<double>(kDevices * kSecondsPerDay);
    state.counters["ours_s"] = ours_s;
    state.counters["plain_s"] = plain_s;
    state.counters["ratio"] = ours_s / plain_s;
    std::printf("storage_rollup: ours %.3f s, plain SQL %.3f s, ratio %.3f (target <= 1.3)\n", ours_s, plain_s,
                ours_s / plain_s);
}
// UseManualTime makes the library use the times set by SetIterationTime; otherwise the copies and
// the plain run would be included.
BENCHMARK(BM_RollupAndRetention)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace storage_rollup_bench
}  // namespace
