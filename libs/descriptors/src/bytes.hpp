#pragma once

// Reading helpers shared by the parsers. Every read is at an offset the caller
// has checked against the blob's size.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "kalvera_descriptors/error.hpp"

namespace kalvera_descriptors::detail {

using Bytes = std::span<const std::uint8_t>;

[[nodiscard]] inline std::uint16_t le16(Bytes b, std::size_t at) noexcept {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

[[nodiscard]] inline std::uint32_t le32(Bytes b, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The first checks of every parser, in this order: a blob of 0 or 1 bytes, the
// descriptor type in byte 1, and bLength (byte 0) within [min_length, max_length].
[[nodiscard]] inline std::optional<DescriptorError> check_type_and_length(Bytes b, std::uint8_t type,
                                                                          std::uint8_t min_length,
                                                                          std::uint8_t max_length = 0xFF) noexcept {
    if (b.size() < 2) return DescriptorError::truncated(b.size());
    if (b[1] != type) return DescriptorError::type_mismatch(type, b[1]);
    if (b[0] < min_length || b[0] > max_length) return DescriptorError::bad_length(0, b[0]);
    return std::nullopt;
}

// Where the walk over a blob with a wTotalLength header (bytes 2-3) ends.
struct WalkEnd {
    std::size_t end = 0;     // offset at which the walk stops
    bool truncated = false;  // the blob is shorter than wTotalLength
};

// A blob that is shorter than wTotalLength is walked to its own end, unless it
// holds nothing but its header. Bytes behind wTotalLength are ignored.
[[nodiscard]] inline std::expected<WalkEnd, DescriptorError> walk_end(Bytes b, std::size_t header_size) noexcept {
    const std::size_t total = le16(b, 2);
    if (b.size() >= total) return WalkEnd{total, false};
    if (b.size() == header_size) return std::unexpected(DescriptorError::total_length_exceeds_buffer());
    return WalkEnd{b.size(), true};
}

// The structural check of the descriptor at `pos` in a walk that ends at `end`:
// room for bLength and bDescriptorType, bLength of at least 2, and the whole
// descriptor before the end.
[[nodiscard]] inline std::optional<DescriptorError> check_walk_step(Bytes b, std::size_t pos,
                                                                    std::size_t end) noexcept {
    const std::size_t left = end - pos;
    if (left < 2) return DescriptorError::truncated(pos);
    const std::uint8_t length = b[pos];
    if (length < 2) return DescriptorError::bad_length(pos, length);
    if (length > left) return DescriptorError::truncated(pos);
    return std::nullopt;
}

}  // namespace kalvera_descriptors::detail
