/*
 * Strips Unicode white space from UTF-8 text, decoding one code point at a time in a forward scan.
 * The result of trim is a view into the caller's text, and is_blank tests whether that view is
 * empty.
 */
#include "detail/text.hpp"

#include <cstdint>

namespace kalvera_macos::detail {
namespace {

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at `i` and its length in bytes; an invalid byte counts as one
// byte that is not white space.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length, and 0 marks a byte that cannot start a
    // sequence. 0xC2 0xA0 has length 2 and decodes to 0xA0, which is white space.
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, n};
}

}  // namespace

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, n] = decode(text, begin);
        if (!is_white_space(cp)) break;
        begin += n;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        auto [cp, n] = decode(text, i);
        i += n;
        // Only other characters move the end, so inner blanks survive: for "a b " it stops at 3.
        if (!is_white_space(cp)) end = i;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) noexcept { return trim(text).empty(); }

}  // namespace kalvera_macos::detail
