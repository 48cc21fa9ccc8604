#pragma once

// The results of the disk benchmark: one measured point and one finished run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_benchmark/safety.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_benchmark {

struct Measurement {
    safety::Pattern pattern = safety::Pattern::Sequential;
    safety::Direction direction = safety::Direction::Read;
    safety::BlockSize block_size = safety::BlockSize::Small;
    std::uint64_t bytes = 0;        // sum of the counts the operations returned
    std::uint64_t duration_ms = 0;  // first operation to the end (writes: after the flush)
    std::uint64_t blocks = 0;       // operations performed
    // The rate is more than the device's USB link can carry, so it cannot be
    // the device's own: a cache answered. Set against the run's link speed.
    bool above_link_ceiling = false;
    friend bool operator==(const Measurement&, const Measurement&) = default;
};

struct BenchmarkRun {
    std::string device_id;
    std::string volume;
    std::string label;
    std::int64_t started_at_ms = 0;
    std::uint64_t duration_ms = 0;  // measuring only, without the prefill
    std::optional<std::uint64_t> link_bits_per_s;
    bool wrote = false;
    std::vector<Measurement> measurements;
    // True when the test file bypassed the operating system's cache, false
    // when the file system refused that and the cache was in the way; unknown
    // for runs read back from the history.
    std::optional<bool> cache_bypassed;
    friend bool operator==(const BenchmarkRun&, const BenchmarkRun&) = default;
};

// True when `bytes` in `duration_ms` surely exceed what a link of `link_bits_per_s`
// carries: even with the time rounded up to the next millisecond.
[[nodiscard]] bool exceeds_link(std::uint64_t bytes, std::uint64_t duration_ms,
                                std::optional<std::uint64_t> link_bits_per_s) noexcept;

// Marks every measurement of the run whose rate is above its link's ceiling.
void mark_link_ceiling(BenchmarkRun& run) noexcept;

template <class Sink>
void write_json(Sink& sink, const Measurement& m) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "pattern", m.pattern);
    json::field(sink, "direction", m.direction);
    json::field(sink, "blockSize", m.block_size);
    json::field(sink, "bytes", m.bytes);
    json::field(sink, "durationMs", m.duration_ms);
    json::field(sink, "blocks", m.blocks);
    json::field(sink, "aboveLinkCeiling", m.above_link_ceiling);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const BenchmarkRun& run) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "deviceId", run.device_id);
    json::field(sink, "volume", run.volume);
    json::field(sink, "label", run.label);
    json::field(sink, "startedAtMs", run.started_at_ms);
    json::field(sink, "durationMs", run.duration_ms);
    json::field(sink, "linkBitsPerS", run.link_bits_per_s);
    json::field(sink, "wrote", run.wrote);
    json::field(sink, "measurements", run.measurements);
    json::field(sink, "cacheBypassed", run.cache_bypassed);
    sink.end_object();
}

}  // namespace kalvera_benchmark
