/*
 * Writes and reads the text ids that name USB devices, root hubs and controllers by their
 * location. All share the prefix "IOUSB:", but only device ids can be parsed back: their three
 * numeric fields are split at the colons and each goes through hex_field with its own width.
 */
#include "kalvera_macos/model/instance_id.hpp"

#include <fmt/format.h>

namespace kalvera_macos::model {
namespace {

// An optional "+", then one or more hexadecimal digits; the value must fit `bits` bits.
std::optional<std::uint64_t> hex_field(std::string_view field, unsigned bits) {
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // `bits` must stay below 64, or the shift is undefined; 16 gives the limit 0xFFFF.
    const std::uint64_t limit = (std::uint64_t{1} << bits) - 1;
    for (char c : field) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
        // Checking after every digit keeps the next multiplication from overflowing, while any
        // number of leading zeros is accepted.
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

std::string device_instance_id(std::uint32_t location_id, std::uint16_t vendor_id, std::uint16_t product_id) {
    // Zero-padded lower-case digits give each device one spelling: 0x14200000, 0x1234 and 0xab
    // become "IOUSB:14200000:1234:00ab".
    return fmt::format("IOUSB:{:08x}:{:04x}:{:04x}", location_id, vendor_id, product_id);
}

std::string root_hub_instance_id(std::uint32_t location_id) { return fmt::format("IOUSB:{:08x}:roothub", location_id); }

std::string controller_fallback_id(std::uint32_t location_id) {
    return fmt::format("IOUSB:controller:{:08x}", location_id);
}

// Accepts more spellings than device_instance_id writes: "IOUSB:+14:ABC:1" yields 0x14, 0xabc and
// 1, so compare the parsed values, not the texts.
std::optional<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>> parse_device_instance_id(std::string_view text) {
    constexpr std::string_view kPrefix = "IOUSB:";
    if (!text.starts_with(kPrefix)) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    const auto first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Exactly two colons may follow the prefix. Root hub and controller ids have just one there
    // and fail the check above.
    if (text.find(':', second + 1) != std::string_view::npos) return std::nullopt;
    const auto loc = hex_field(text.substr(0, first), 32);
    const auto vid = hex_field(text.substr(first + 1, second - first - 1), 16);
    const auto pid = hex_field(text.substr(second + 1), 16);
    if (!loc || !vid || !pid) return std::nullopt;
    return std::tuple{static_cast<std::uint32_t>(*loc), static_cast<std::uint16_t>(*vid),
                      static_cast<std::uint16_t>(*pid)};
}

}  // namespace kalvera_macos::model
