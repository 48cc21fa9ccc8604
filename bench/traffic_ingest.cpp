// One tick of the traffic chain for 200 devices: the aggregator ingesting one
// poll of counter samples and sealing the previous second's windows (the
// target: well under 1 ms), the same with the collector's poll over a fixture
// registry of 200 USB disks in front, and the top talkers over full histories.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kalvera_core/traffic/aggregate.hpp"
#include "kalvera_core/traffic/directory.hpp"
#include "kalvera_macos/media/media_system.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_macos/traffic/fixture_link_counters.hpp"
#include "kalvera_macos/traffic/traffic_proxy.hpp"

namespace {
namespace traffic_ingest_bench {

namespace agg = kalvera_core::traffic::aggregate;
namespace dev = kalvera_platform::types::device;
namespace q = kalvera_platform::quality;

constexpr int kDevices = 200;
constexpr std::int64_t kStart = 1'700'000'000'000;

std::string stable_id(int i) {
    return fmt::format("{:016x}", 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1));
}
std::string instance_id(int i) { return fmt::format("IOUSB:{:08x}:0781:5581", 0x01000000 + i * 0x100); }

std::vector<agg::ProxySample> poll_samples(std::int64_t now) {
    std::vector<agg::ProxySample> samples;
    samples.reserve(kDevices);
    for (int i = 0; i < kDevices; ++i) {
        samples.push_back(agg::ProxySample{stable_id(i), now, 1'000'000u + static_cast<std::uint64_t>(i), 4'096,
                                           q::DataQuality::Measured, q::DataSource::IoBlockStorageStatistics, false,
                                           kalvera_platform::types::traffic::ActivityLevel::Unknown,
                                           dev::Speed::SuperSpeedGen1});
    }
    return samples;
}

// An aggregator whose 200 series already hold a full history.
agg::TrafficAggregator warmed_up(std::int64_t& now) {
    agg::TrafficAggregator aggregator(300);
    for (int tick = 0; tick < 301; ++tick) {
        now += 1'000;
        (void)aggregator.ingest_all(poll_samples(now), now + 500);
    }
    return aggregator;
}

// The aggregator's part of a tick: spread (a poll interval of 1 s passes the
// samples through) and ingest, sealing the 200 windows of the previous second.
void BM_IngestOnePollAndSeal(benchmark::State& state) {
    std::int64_t now = kStart;
    agg::TrafficAggregator aggregator = warmed_up(now);
    auto samples = poll_samples(now);
    std::size_t sealed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        now += 1'000;
        for (auto& s : samples) s.time_ms = now;
        state.ResumeTiming();
        const auto spread = agg::spread_over_windows(samples, now - 1'000, now, 1);
        const auto windows = aggregator.ingest_all(spread, now + 500);
        sealed = windows.size();
        benchmark::DoNotOptimize(windows.data());
    }
    state.counters["sealed_windows"] = static_cast<double>(sealed);
}
BENCHMARK(BM_IngestOnePollAndSeal)->Unit(benchmark::kMicrosecond);

std::string registry_document() {
    std::string ports;
    for (int i = 0; i < kDevices; ++i) {
        if (i) ports += ",";
        ports += fmt::format(
            R"j({{"class":"AppleUSB30XHCIPort","name":"port{0}","children":[{{"class":"IOUSBHostDevice","name":"Disk {0}",)j"
            R"j("props":{{"locationID":{1},"idVendor":1921,"idProduct":21889}},"children":[{{"class":"IOUSBHostInterface",)j"
            R"j("name":"if","children":[{{"class":"IOBlockStorageDriver","name":"IOBlockStorageDriver",)j"
            R"j("path":"IOService:/usb/port{0}/IOBlockStorageDriver","props":{{"Statistics":{{"dict":)j"
            R"j({{"Bytes (Read)":{2},"Bytes (Write)":{3}}}}}}}}}]}}]}}]}})j",
            i, 0x01000000 + i * 0x100, 1'000'000 + i, 2'000 + i);
    }
    return fmt::format(
        R"j({{"classes":{{"IOBlockStorageDriver":"IOService"}},"root":{{"class":"IOPlatformExpertDevice","name":"Mac",)j"
        R"j("path":"IOService:/","children":[{{"class":"AppleUSBXHCI","name":"usb","path":"IOService:/usb",)j"
        R"j("props":{{"locationID":16777216}},"children":[{}]}}]}}}})j",
        ports);
}

kalvera_core::traffic::directory::DeviceDirectory directory() {
    kalvera_core::traffic::directory::DeviceDirectory dir;
    for (int i = 0; i < kDevices; ++i) {
        dev::UsbDevice d;
        d.stable_id = stable_id(i);
        d.instance_id = instance_id(i);
        d.category = dev::DeviceCategory::Storage;
        d.speed = dev::Speed::SuperSpeedGen1;
        dir.insert(d);
    }
    return dir;
}

// A whole tick: the collector's poll (statistics of 200 mapped disks, the
// interface list, the media streams), then the aggregator. The device mapping
// is refreshed every 30 ticks, as in the running program.
void BM_CollectorPollAndIngest(benchmark::State& state) {
    auto registry = kalvera_macos::registry::FixtureRegistry::load(registry_document(), "bench");
    if (!registry) {
        state.SkipWithError(registry.error().message.c_str());
        return;
    }
    kalvera_macos::traffic_proxy::MacProxyCollector collector(
        *registry, std::make_shared<kalvera_macos::link_counters::FixtureLinkCounters>(),
        kalvera_macos::media_system::empty_media_backend());
    const auto dir = directory();
    agg::TrafficAggregator aggregator(300);
    std::int64_t now = kStart;
    std::size_t samples = 0;
    for (auto _ : state) {
        now += 1'000;
        const auto polled = collector.poll(now, dir);
        const auto spread = agg::spread_over_windows(polled, now - 1'000, now, 1);
        const auto windows = aggregator.ingest_all(spread, now);
        samples = polled.size();
        benchmark::DoNotOptimize(windows.data());
    }
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_CollectorPollAndIngest)->Unit(benchmark::kMicrosecond);

void BM_TopTalkers(benchmark::State& state) {
    std::int64_t now = kStart;
    const agg::TrafficAggregator aggregator = warmed_up(now);
    for (auto _ : state) {
        auto top = aggregator.top_talkers(5, now);
        benchmark::DoNotOptimize(top.data());
    }
}
BENCHMARK(BM_TopTalkers)->Unit(benchmark::kMicrosecond);

}  // namespace traffic_ingest_bench
}  // namespace
