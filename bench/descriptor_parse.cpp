// Parsing speed of the descriptor parsers over real-shaped blobs: the full
// configuration of a composite device (webcam with video and audio functions:
// four interfaces, twelve alternate settings, several endpoints and many
// class-specific descriptors) and the BOS blobs of SuperSpeed and USB-C
// devices. Reports MB/s (10^6 bytes per second) in the "MB" column.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kalvera_descriptors/bos.hpp"
#include "kalvera_descriptors/config.hpp"

namespace {
namespace descriptor_parse_bench {

using Bytes = std::vector<std::uint8_t>;

// A seed of the descriptor fuzz corpus: hex byte pairs, '#' comments.
Bytes seed(const std::string& relative) {
    const std::string path = std::string(KALVERA_SOURCE_DIR) + "/fuzz/corpus/descriptor_" + relative + ".hex";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    Bytes out;
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
                ++i;
                continue;
            }
            out.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

void report(benchmark::State& state, std::size_t bytes_per_iteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
    state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes_per_iteration) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ConfigurationComposite(benchmark::State& state) {
    const Bytes blob = seed("configuration/webcam");
    for (auto _ : state) {
        auto tree = kalvera_descriptors::config::parse_configuration(blob);
        benchmark::DoNotOptimize(tree);
    }
    report(state, blob.size());
}
BENCHMARK(BM_ConfigurationComposite);

void BM_ConfigurationSet(benchmark::State& state) {
    const std::vector<Bytes> blobs = {seed("configuration/webcam"), seed("configuration/audio_iad"),
                                      seed("configuration/mass_storage"), seed("configuration/keyboard"),
                                      seed("configuration/hub")};
    std::size_t bytes = 0;
    for (const auto& blob : blobs) bytes += blob.size();
    for (auto _ : state) {
        for (const auto& blob : blobs) {
            auto tree = kalvera_descriptors::config::parse_configuration(blob);
            benchmark::DoNotOptimize(tree);
        }
    }
    report(state, bytes);
}
BENCHMARK(BM_ConfigurationSet);

void BM_BosSet(benchmark::State& state) {
    const std::vector<Bytes> blobs = {seed("bos/superspeed_device"), seed("bos/billboard"), seed("bos/power_delivery"),
                                      seed("bos/usb2_lpm")};
    std::size_t bytes = 0;
    for (const auto& blob : blobs) bytes += blob.size();
    for (auto _ : state) {
        for (const auto& blob : blobs) {
            auto bos = kalvera_descriptors::bos::parse_bos(blob);
            benchmark::DoNotOptimize(bos);
        }
    }
    report(state, bytes);
}
BENCHMARK(BM_BosSet);

}  // namespace descriptor_parse_bench
}  // namespace
