#include "text.hpp"

namespace kalvera_storage::text {

namespace {

// Decodes one character at `pos`; an invalid sequence gives U+FFFD and one byte.
char32_t decode(std::string_view s, std::size_t pos, std::size_t& length) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    auto cont = [&](std::size_t i) -> int {
        if (pos + i >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    length = 1;
    if (b0 < 0x80) return b0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        const int c1 = cont(1);
        if (c1 < 0) return 0xFFFD;
        length = 2;
        return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const int c1 = cont(1), c2 = cont(2);
        if (c1 < 0 || c2 < 0) return 0xFFFD;
        const char32_t c = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
        length = 3;
        return c;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 < 0 || c2 < 0 || c3 < 0) return 0xFFFD;
        const char32_t c = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
        if (c < 0x10000 || c > 0x10FFFF) return 0xFFFD;
        length = 4;
        return c;
    }
    return 0xFFFD;
}

}  // namespace

bool is_unicode_space(char32_t c) noexcept {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view s) noexcept {
    std::size_t begin = s.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t length = 0;
        const char32_t c = decode(s, pos, length);
        if (!is_unicode_space(c)) {
            if (begin == s.size()) begin = pos;
            end = pos + length;
        }
        pos += length;
    }
    if (end == 0) return {};
    return s.substr(begin, end - begin);
}

std::string_view cut_chars(std::string_view s, std::size_t max_chars) noexcept {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) {
        std::size_t length = 0;
        decode(s, pos, length);
        pos += length;
    }
    return s.substr(0, pos);
}

std::string clean_name(std::string_view s, std::size_t max_chars) { return std::string(cut_chars(trim(s), max_chars)); }

std::string_view int_error_text(IntError error) noexcept {
    switch (error) {
        case IntError::Empty:
            return "cannot parse integer from empty string";
        case IntError::InvalidDigit:
            return "invalid digit found in string";
        case IntError::PosOverflow:
            return "number too large to fit in target type";
        case IntError::NegOverflow:
            return "number too small to fit in target type";
    }
    return {};
}

std::expected<std::int64_t, IntError> parse_i64(std::string_view s) noexcept {
    if (s.empty()) return std::unexpected(IntError::Empty);
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
        if (s.empty()) return std::unexpected(IntError::InvalidDigit);
    }
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::unexpected(IntError::InvalidDigit);
        const int digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value))
            return std::unexpected(negative ? IntError::NegOverflow : IntError::PosOverflow);
        if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))
            return std::unexpected(negative ? IntError::NegOverflow : IntError::PosOverflow);
    }
    return value;
}

}  // namespace kalvera_storage::text
