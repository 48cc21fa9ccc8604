// Writer throughput: 100 000 traffic-sample requests of one row each, queued
// from this thread into a running storage writer and flushed, against a plain
// loop of the same prepared insert on the same schema that commits every 256
// rows. The counter "ratio" is our requests per second divided by the plain
// loop's rows per second (target >= 0.8).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/migrations.hpp"
#include "kalvera_storage/storage.hpp"

namespace {
namespace storage_writer_bench {

namespace fs = std::filesystem;
namespace db = kalvera_storage::db;
namespace writer = kalvera_storage::writer;
namespace rows = kalvera_storage::rows;

// Twenty devices share the 100 000 samples, so each gets 5 000 windows. The same count seeds the
// devices table and serves as the modulus when samples are built, which keeps every sample's
// device_id among the seeded ones.
constexpr int kDevices = 20;
constexpr int kOps = 100'000;
constexpr std::int64_t kStart = 1'700'000'000'000;

// std::exit still destroys statics, so a failure after the scratch folder was set up removes it on
// the way out. Locals of the calling functions are not destroyed.
void die(const std::string& what) {
    std::fprintf(stderr, "storage_writer: %s\n", what.c_str());
    std::exit(1);
}

// Sixteen lower-case hex digits: device_id(19) is "abcdef0000000013".
std::string device_id(int d) { return fmt::format("{:016x}", 0xabcdef0000000000ULL + static_cast<unsigned>(d)); }

// Owns the folder for all databases of a run, with the process id in its name to keep concurrent
// runs apart. dir must stay declared before source, whose initialiser reads it.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / fmt::format("kalvera-bench-writer-{}", ::getpid());
    fs::path source = dir / "source.db";
    Scratch() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto conn = db::open_writer(source.string());
        if (!conn) die(conn.error().message());
        if (auto m = kalvera_storage::migrations::migrate(*conn); !m) die(m.error().message());
        auto device = conn->prepare(
            "INSERT INTO devices (device_id, identity_confidence, vid, pid, first_seen_ms, last_seen_ms, "
            "updated_at_ms) VALUES (?1, 'serial', 1, 2, ?2, ?2, ?2)");
        if (!device) die("prepare");
        for (int d = 0; d < kDevices; ++d)
            if (!device->execute(device_id(d), kStart)) die("device");
        // fresh_copy copies source.db alone, so schema and devices must be in the main file by
        // now; rows left in a write-ahead log would be missing from the copies.
        if (!db::checkpoint_truncate(*conn)) die("checkpoint");
    }
    ~Scratch() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on the first call and reused afterwards, so migration and seeding happen once, before
// either side starts its clock.
const Scratch& scratch() {
    static Scratch s;
    return s;
}

std::string fresh_copy(const char* name) {
    const Scratch& s = scratch();
    const fs::path target = s.dir / name;
    // copy_file refuses an existing target, and a -wal file from the previous iteration must not
    // sit beside a new database. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(target.string() + suffix);
    fs::copy_file(s.source, target);
    return target.string();
}

// One sample per request: device round-robin, one window per second.
std::vector<rows::TrafficSampleRow> sample_rows() {
    std::vector<rows::TrafficSampleRow> out;
    out.reserve(kOps);
    // For i = 45 this gives device 5, window kStart + 2000, rx 315 and tx 135. No (device, window)
    // pair repeats, so the upsert in plain() inserts and never updates.
    for (int i = 0; i < kOps; ++i)
        out.push_back({device_id(i % kDevices), kStart + (i / kDevices) * 1000, static_cast<std::uint64_t>(i) * 7,
                       static_cast<std::uint64_t>(i) * 3, "measured", "bsd_interface_counters"});
    return out;
}

// Takes the samples by value because the loop moves each row out. The copy is made at the call,
// outside the timed span, and the caller's rows stay intact for the next iteration.
double ours(std::vector<rows::TrafficSampleRow> samples) {
    const std::string path = fresh_copy("ours.db");
    auto storage = kalvera_storage::Storage::open(path, kalvera_storage::StorageOptions{});
    if (!storage) die(storage.error().message());
    const writer::StorageWriter sender = storage->writer();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& row : samples) {
        std::vector<rows::TrafficSampleRow> one;
        one.push_back(std::move(row));
        if (!sender.send(writer::WriteOp::TrafficSamples{std::move(one)})) die("send");
    }
    // Stays inside the timed span: the sends queue work, and without the flush the time would not
    // cover storing it.
    if (auto flushed = sender.flush(); !flushed) die(flushed.error().message());
    const auto t1 = std::chrono::steady_clock::now();
    // Closing consumes the storage object and comes after t1, so shutdown is not counted.
    if (auto closed = std::move(*storage).close(); !closed) die(closed.error().message());
    return std::chrono::duration<double>(t1 - t0).count();
}

double plain(const std::vector<rows::TrafficSampleRow>& samples) {
    const std::string path = fresh_copy("plain.db");
    auto conn = db::open_writer(path);
    if (!conn) die(conn.error().message());
    // Borrowed handle: conn still owns the connection and has to outlive every use of raw and
    // insert.
    sqlite3* raw = conn->raw();
    sqlite3_stmt* insert = nullptr;
    const char* sql =
        "INSERT INTO traffic_samples (device_id, window_start_ms, rx_bytes, tx_bytes, quality, source) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(device_id, window_start_ms) DO UPDATE SET "
        "rx_bytes = excluded.rx_bytes, tx_bytes = excluded.tx_bytes, quality = excluded.quality, "
        "source = excluded.source";
    if (sqlite3_prepare_v2(raw, sql, -1, &insert, nullptr) != SQLITE_OK) die("prepare insert");
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Transactions open at i = 0, 256, 512 and so on. 100 000 rows make 390 full batches and a
        // last one of 160, which the size test below commits.
        if (i % 256 == 0 && sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) die("begin");
        const auto& row = samples[i];
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call.
        sqlite3_bind_text(insert, 1, row.device_id.data(), static_cast<int>(row.device_id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, row.window_start_ms);
        sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(row.rx_bytes));
        sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(row.tx_bytes));
        sqlite3_bind_text(insert, 5, row.quality.data(), static_cast<int>(row.quality.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, row.source.data(), static_cast<int>(row.source.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) die("insert");
        // A stepped statement must be reset before new values can be bound. Old bindings survive
        // the reset, but all six are overwritten for the next row.
        sqlite3_reset(insert);
        if ((i + 1) % 256 == 0 || i + 1 == samples.size()) {
            if (sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die("commit");
        }
    }
    const auto t1 = std::chrono::steady_clock::now();
    // A connection cannot fully close while a statement is open, so this precedes the end of
    // conn's scope.
    sqlite3_finalize(insert);
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_WriterThroughput(benchmark::State& state) {
    const std::vector<rows::TrafficSampleRow> samples = sample_rows();
    std::vector<double> our_times;
    std::vector<double> plain_times;
    std::vector<double> ratios;
    bool ours_first = true;
    for (auto _ : state) {
        // Alternate the order so that neither side always runs on a warmer machine.
        double a = 0;
        double b = 0;
        if (ours_first) {
            a = ours(samples);
            b = plain(samples);
        } else {
            b = plain(samples);
            a = ours(samples);
        }
        ours_first = !ours_first;
        our_times.push_back(a);
        plain_times.push_back(b);
        // With a = 0.50 s and b = 0.45 s the ratio is 0.9: above 1 the storage writer is faster.
        ratios.push_back(b / a);  // (ops / a) / (rows / b)
        state.SetIterationTime(a);
    }
    // Medians: the machine may be shared, and single runs stray.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double our_rate = kOps / median(our_times);
    const double plain_rate = kOps / median(plain_times);
    // Taken over per-iteration ratios, whose two runs were back to back, so it can differ from
    // our_rate / plain_rate.
    const double ratio = median(ratios);
    state.counters["ops_per_s"] = our_rate;
    state.counters["plain_rows_per_s"] = plain_rate;
    state.counters["ratio"] = ratio;
    std::printf("storage_writer: %.0f requests/s, plain loop %.0f rows/s, median ratio %.3f (target >= 0.8)\n",
                our_rate, plain_rate, ratio);
}
// Manual time makes the reported duration that of ours() alone, without copying, opening or the
// plain loop.
BENCHMARK(BM_WriterThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace storage_writer_bench
}  // namespace
