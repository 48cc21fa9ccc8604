#pragma once

// The state of the packet-stream decoder: its counters and its buffer limits.
// This system has no reader that feeds it, so its counters stay zero.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kalvera_platform/json/write.hpp"

namespace kalvera_etw::pcap::parser {

struct PcapStats {
    std::uint64_t bytes = 0;
    std::uint64_t records = 0;
    std::uint64_t lost_chunks = 0;
    std::uint64_t dropped_bytes = 0;
    std::uint64_t resyncs = 0;
    std::uint64_t malformed_frames = 0;

    friend bool operator==(const PcapStats&, const PcapStats&) = default;
};

template <class Sink>
void write_json(Sink& sink, const PcapStats& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "bytes", value.bytes);
    json::field(sink, "records", value.records);
    json::field(sink, "lostChunks", value.lost_chunks);
    json::field(sink, "droppedBytes", value.dropped_bytes);
    json::field(sink, "resyncs", value.resyncs);
    json::field(sink, "malformedFrames", value.malformed_frames);
    sink.end_object();
}

struct PcapStream {
    static constexpr std::size_t kBufferLimit = 64 * 1024 * 1024;
    static constexpr std::size_t kRecordLimit = 32 * 1024 * 1024;

    std::vector<std::uint8_t> buffer;
    PcapStats stats;
    std::size_t buffer_limit = kBufferLimit;
    std::size_t record_limit = kRecordLimit;
};

}  // namespace kalvera_etw::pcap::parser
