#pragma once

// The vocabulary of the capture helper and the outside packet-capture tool.
// Only the counters travel to the page; neither tool runs on this system.

#include <cstdint>
#include <optional>
#include <string>

#include "kalvera_platform/json/write.hpp"

namespace kalvera_platform::helper_proto {

// Counters of the capture helper's event stream.
struct EtwStats {
    std::uint64_t events_processed = 0;
    std::uint64_t events_lost = 0;
    std::uint64_t buffers_lost = 0;
    std::uint64_t parse_errors = 0;
    std::uint64_t unknown_schema = 0;
    std::uint64_t schema_mismatch = 0;
    std::uint64_t channel_drops = 0;
    std::uint64_t uncorrelated_handles = 0;

    friend bool operator==(const EtwStats&, const EtwStats&) = default;
};

// A capture interface as the outside packet-capture tool lists it. No JSON form.
struct PcapInterface {
    std::string name;
    std::uint8_t number = 0;

    friend bool operator==(const PcapInterface&, const PcapInterface&) = default;
};

// A device as the capture helper's protocol describes it. Nothing on this
// system builds one. No JSON form.
struct EtwDeviceRecord {
    std::string instance_id;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;

    friend bool operator==(const EtwDeviceRecord&, const EtwDeviceRecord&) = default;
};

template <class Sink>
void write_json(Sink& sink, const EtwStats& value);

}  // namespace kalvera_platform::helper_proto
