// The cost of measuring: one duration recorded into a full ring, one span
// opened and closed through the installed layer, a span of a name outside
// the table, and the statistics of nine full rings as `perf_stats` reads them.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera_platform/logging/span.hpp"

namespace {
namespace perf_stats_bench {

namespace perf = kalvera::perf_stats;

void BM_RecordIntoAFullRing(benchmark::State& state) {
    perf::Store store;
    for (std::uint64_t i = 0; i < perf::kRingCapacity; ++i) store.record("db.write_batch", i);
    std::uint64_t us = 0;
    for (auto _ : state) store.record("db.write_batch", ++us);
}
BENCHMARK(BM_RecordIntoAFullRing);

void BM_MeasuredSpan(benchmark::State& state) {
    perf::Store store;
    perf::PerfStatsLayer layer(store);
    auto* previous = kalvera_platform::logging::install_span_layer(&layer);
    for (auto _ : state) {
        kalvera_platform::logging::Span span("event.to_ui");
        benchmark::DoNotOptimize(&span);
    }
    kalvera_platform::logging::install_span_layer(previous);
}
BENCHMARK(BM_MeasuredSpan);

void BM_UnmeasuredSpan(benchmark::State& state) {
    perf::Store store;
    perf::PerfStatsLayer layer(store);
    auto* previous = kalvera_platform::logging::install_span_layer(&layer);
    for (auto _ : state) {
        kalvera_platform::logging::Span span("export.render");
        benchmark::DoNotOptimize(&span);
    }
    kalvera_platform::logging::install_span_layer(previous);
}
BENCHMARK(BM_UnmeasuredSpan);

void BM_SnapshotOfNineFullRings(benchmark::State& state) {
    perf::Store store;
    std::uint64_t us = 12'345;
    for (const auto name : perf::kSpanNames) {
        for (std::size_t i = 0; i < perf::kRingCapacity; ++i) {
            us = us * 6364136223846793005ULL + 1442695040888963407ULL;
            store.record(name, us >> 44);
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(store.snapshot());
}
BENCHMARK(BM_SnapshotOfNineFullRings);

}  // namespace perf_stats_bench
}  // namespace
