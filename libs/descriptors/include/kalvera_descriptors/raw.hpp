#pragma once

// Where a decoded descriptor lies in its blob, and descriptors kept undecoded.

#include <cstdint>
#include <span>
#include <vector>

#include "kalvera_platform/json/write.hpp"

namespace kalvera_descriptors::raw {

// A byte range of the input blob: offset of the first byte and number of bytes.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t len = 0;

    friend bool operator==(const Span&, const Span&) = default;
};

// A descriptor seen in place inside a blob, not copied.
struct DescriptorView {
    std::span<const std::uint8_t> bytes;  // all bLength bytes, header included
    std::uint64_t offset = 0;             // offset of the first byte in the blob
    std::uint8_t descriptor_type = 0;     // bDescriptorType
};

// A descriptor kept undecoded, with an owned copy of its bytes.
struct RawDescriptor {
    std::uint8_t descriptor_type = 0;
    std::vector<std::uint8_t> bytes;
    Span span;

    [[nodiscard]] static RawDescriptor from_ref(const DescriptorView& view);

    friend bool operator==(const RawDescriptor&, const RawDescriptor&) = default;
};

template <class Sink>
void write_json(Sink& sink, const Span& span) {
    sink.begin_object();
    kalvera_platform::json::field(sink, "start", span.start);
    kalvera_platform::json::field(sink, "len", span.len);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const RawDescriptor& raw) {
    sink.begin_object();
    kalvera_platform::json::field(sink, "descriptorType", raw.descriptor_type);
    kalvera_platform::json::field(sink, "bytes", raw.bytes);
    kalvera_platform::json::field(sink, "span", raw.span);
    sink.end_object();
}

}  // namespace kalvera_descriptors::raw

namespace kalvera_descriptors {
using raw::RawDescriptor;
using raw::Span;
}  // namespace kalvera_descriptors
