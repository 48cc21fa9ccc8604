// A full snapshot of a 200-device bus through the fixture registry: capture of
// the registry below the controllers (with the configuration read of every
// device) and the model built from it. Target: under 5 ms.

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus_fixture.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_platform/clock.hpp"

namespace {
namespace macos_snapshot_bench {

using kalvera_bench::bus_document;

void BM_FullSnapshot200Devices(benchmark::State& state) {
    auto registry = kalvera_macos::registry::FixtureRegistry::load(bus_document(), "bench");
    if (!registry) {
        state.SkipWithError(registry.error().message.c_str());
        return;
    }
    spdlog::set_level(spdlog::level::warn);  // the scan's info record is not what is measured
    kalvera_platform::ManualClock clock;
    kalvera_macos::enumerator::MacDeviceEnumerator enumerator(kalvera_macos::fixture_backend(*registry), clock);
    std::size_t devices = 0;
    for (auto _ : state) {
        auto snapshot = enumerator.snapshot();
        if (!snapshot) {
            state.SkipWithError("scan failed");
            return;
        }
        devices = snapshot->devices().size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["devices"] = static_cast<double>(devices);
}

BENCHMARK(BM_FullSnapshot200Devices)->Unit(benchmark::kMillisecond);

}  // namespace macos_snapshot_bench
}  // namespace
