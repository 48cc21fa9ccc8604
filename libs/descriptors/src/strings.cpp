/*
 * Decodes USB string descriptors, either as UTF-16LE text turned into trimmed UTF-8 or as a list
 * of 16-bit language ids. Both parsers take the body's end from checked_end and step through
 * two-byte units from offset 2, so they rely on that end being even, at least 2 and inside the
 * buffer.
 */
#include "kalvera_descriptors/strings.hpp"

#include <cstddef>

#include "bytes.hpp"
#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_descriptors::strings {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The checks shared by both parsers; the result is the body's end (bLength).
std::expected<std::size_t, DescriptorError> checked_end(detail::Bytes b) {
    // A bLength below 2 has to be stopped here, since the callers subtract 2 from the result in
    // unsigned arithmetic.
    if (auto error = detail::check_type_and_length(b, kStringDescriptorType, 2)) return std::unexpected(*error);
    const std::size_t length = b[0];
    if (b.size() < length) return std::unexpected(DescriptorError::truncated(b.size()));
    // An odd length would leave half a unit at the end; bLength 5 is reported as truncated at 4.
    if (length % 2 != 0) return std::unexpected(DescriptorError::truncated(length - 1));
    return length;
}

using kalvera_i18n::text::append_utf8;
using kalvera_i18n::text::is_white_space;

}  // namespace

std::expected<std::string, DescriptorError> parse_string_descriptor(std::span<const std::uint8_t> bytes) {
    const detail::Bytes b = bytes;
    const auto end = checked_end(b);
    if (!end) return std::unexpected(end.error());

    std::u32string text;
    text.reserve((*end - 2) / 2);
    for (std::size_t at = 2; at < *end; at += 2) {
        const char32_t unit = detail::le16(b, at);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at + 2 < *end) {
                const char32_t next = detail::le16(b, at + 2);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    // Units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    text += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    // Skips the low half; the loop's own step skips the high one.
                    at += 2;
                    continue;
                }
            }
            text += kReplacement;  // the unit after it is decoded on its own
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            text += kReplacement;
        } else {
            text += unit;
        }
    }

    // NULs first, then white space: a NUL before trailing blanks stays.
    std::size_t last = text.size();
    while (last > 0 && text[last - 1] == 0) --last;
    while (last > 0 && is_white_space(text[last - 1])) --last;
    // Stopping at last lets text of nothing but blanks come out empty.
    std::size_t first = 0;
    while (first < last && is_white_space(text[first])) ++first;

    std::string out;
    out.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) append_utf8(out, text[i]);
    return out;
}

std::expected<std::vector<std::uint16_t>, DescriptorError> parse_language_ids(std::span<const std::uint8_t> bytes) {
    const detail::Bytes b = bytes;
    const auto end = checked_end(b);
    if (!end) return std::unexpected(end.error());

    std::vector<std::uint16_t> ids;
    ids.reserve((*end - 2) / 2);
    for (std::size_t at = 2; at < *end; at += 2) {
        const std::uint16_t id = detail::le16(b, at);
        // Zero entries are dropped, so the list can be shorter than the reserve.
        if (id != 0) ids.push_back(id);
    }
    return ids;
}

}  // namespace kalvera_descriptors::strings
