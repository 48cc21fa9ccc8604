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

void encode(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

constexpr bool in(char32_t c, char32_t first, char32_t last) noexcept { return c >= first && c <= last; }

// Upper-case letters at even code points whose lower-case form follows them.
constexpr bool even_pair(char32_t c, char32_t first, char32_t last) noexcept {
    return in(c, first, last) && (c - first) % 2 == 0;
}

char32_t lower_of(char32_t c) noexcept {
    if (c < 0x80) return in(c, 'A', 'Z') ? c + 32 : c;
    if (in(c, 0xC0, 0xDE) && c != 0xD7) return c + 32;
    // Latin Extended-A
    if (c == 0x178) return 0xFF;
    if (even_pair(c, 0x100, 0x12F) || even_pair(c, 0x132, 0x137) || even_pair(c, 0x14A, 0x177)) return c + 1;
    if ((in(c, 0x139, 0x148) || in(c, 0x179, 0x17E)) && c % 2 == 1) return c + 1;
    // Latin Extended-B (the regular parts)
    if (c == 0x1C4 || c == 0x1C7 || c == 0x1CA || c == 0x1F1) return c + 2;
    if (c == 0x1C5 || c == 0x1C8 || c == 0x1CB || c == 0x1F2) return c + 1;
    if (in(c, 0x1CD, 0x1DC) && c % 2 == 1) return c + 1;
    if (even_pair(c, 0x1DE, 0x1EF) || even_pair(c, 0x1F8, 0x21F) || even_pair(c, 0x222, 0x233)) return c + 1;
    // Greek
    if (c == 0x386) return 0x3AC;
    if (in(c, 0x388, 0x38A)) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (in(c, 0x38E, 0x38F)) return c + 63;
    if (in(c, 0x391, 0x3A1) || in(c, 0x3A3, 0x3AB)) return c + 32;
    if (even_pair(c, 0x3D8, 0x3EF)) return c + 1;
    // Cyrillic
    if (in(c, 0x400, 0x40F)) return c + 80;
    if (in(c, 0x410, 0x42F)) return c + 32;
    if (even_pair(c, 0x460, 0x481) || even_pair(c, 0x48A, 0x4BF) || even_pair(c, 0x4D0, 0x52F)) return c + 1;
    if (c == 0x4C0) return 0x4CF;
    if (in(c, 0x4C1, 0x4CE) && c % 2 == 1) return c + 1;
    // Armenian, Georgian
    if (in(c, 0x531, 0x556)) return c + 48;
    if (in(c, 0x10A0, 0x10C5) || c == 0x10C7 || c == 0x10CD) return c + 0x1C60;
    if (in(c, 0x1C90, 0x1CBA) || in(c, 0x1CBD, 0x1CBF)) return c - 0xBC0;
    // Latin Extended Additional
    if (even_pair(c, 0x1E00, 0x1E95) || even_pair(c, 0x1EA0, 0x1EFF)) return c + 1;
    if (c == 0x1E9E) return 0xDF;
    // Letter-like symbols, numerals, circled and full-width letters, Deseret
    if (c == 0x2126) return 0x3C9;
    if (c == 0x212A) return 'k';
    if (c == 0x212B) return 0xE5;
    if (in(c, 0x2160, 0x216F)) return c + 16;
    if (in(c, 0x24B6, 0x24CF)) return c + 26;
    if (in(c, 0xFF21, 0xFF3A)) return c + 32;
    if (in(c, 0x10400, 0x10427)) return c + 40;
    return c;
}

}  // namespace

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t length = 1;
        const char32_t c = decode(s, pos, length);
        if (c == 0xFFFD && !(length == 3 && s.substr(pos, 3) == "\xEF\xBF\xBD")) {
            out.append(s.substr(pos, length));  // not valid UTF-8: kept as it is
        } else if (c == 0x130) {
            out.append("i\xCC\x87");  // i with a combining dot above
        } else {
            encode(out, lower_of(c));
        }
        pos += length;
    }
    return out;
}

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
