/*
 * Decodes the HID class descriptor: parse_hid_class checks type and length, reads the fixed fields
 * and collects the subordinate entries that report_descriptor_length later searches. Too few bytes
 * for the fixed part are an error, but absent entries merely shorten the list below
 * declared_descriptor_count.
 */
#include "kalvera_descriptors/hid.hpp"

#include <algorithm>

#include "bytes.hpp"

namespace kalvera_descriptors::hid {

// The first match wins; nullopt also covers an entry that was declared but cut off.
std::optional<std::uint16_t> HidClassDescriptor::report_descriptor_length() const noexcept {
    for (const auto& entry : descriptors)
        if (entry.b_descriptor_type == kReportDescriptorType) return entry.w_descriptor_length;
    return std::nullopt;
}

std::expected<HidClassDescriptor, DescriptorError> parse_hid_class(std::span<const std::uint8_t> bytes) {
    const detail::Bytes b = bytes;
    if (auto error = detail::check_type_and_length(b, kHidClassDescriptorType, kHidClassMinLength))
        return std::unexpected(*error);
    if (b.size() < kHidClassMinLength) return std::unexpected(DescriptorError::truncated(b.size()));

    // With bLength 12 but 9 bytes present, end is 9 and just the entry at 6 fits.
    const std::size_t end = std::min<std::size_t>(b[0], b.size());
    HidClassDescriptor hid;
    hid.bcd_hid = detail::le16(b, 2);
    hid.b_country_code = b[4];
    hid.declared_descriptor_count = b[5];
    // Entries of three bytes from offset 6, as many as declared and wholly before the end.
    for (std::size_t i = 0, at = 6; i < hid.declared_descriptor_count && at + 3 <= end; ++i, at += 3) {
        hid.descriptors.push_back(HidSubordinateDescriptor{b[at], detail::le16(b, at + 1)});
    }
    hid.span = raw::Span{0, end};
    return hid;
}

}  // namespace kalvera_descriptors::hid
