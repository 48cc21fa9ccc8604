#pragma once

// String descriptors: the text of a string, and the language ids of string descriptor 0.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "kalvera_descriptors/error.hpp"

namespace kalvera_descriptors::strings {

inline constexpr std::uint8_t kStringDescriptorType = 0x03;

// The UTF-16LE text as UTF-8: unpaired surrogates become U+FFFD, trailing U+0000
// characters are removed and then white space at both ends.
[[nodiscard]] std::expected<std::string, DescriptorError> parse_string_descriptor(std::span<const std::uint8_t> bytes);

// The LANGIDs of string descriptor 0 in order, zeros skipped.
[[nodiscard]] std::expected<std::vector<std::uint16_t>, DescriptorError> parse_language_ids(
    std::span<const std::uint8_t> bytes);

}  // namespace kalvera_descriptors::strings
