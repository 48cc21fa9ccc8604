/*
 * Implements the text helpers on top of the shared Unicode decoder. Lower-casing and cutting walk
 * the text through decode, which reports how many bytes to advance, so malformed input is stepped
 * over instead of ending the walk. Lower-casing then maps each character through fixed code point
 * ranges, without regard to locale or neighbouring letters. The integer parser works on plain
 * bytes and reports why a text was refused.
 */
#include "text.hpp"

#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_storage::text {

namespace {

namespace unicode = kalvera_i18n::text;

// Decodes one character at `pos`; an invalid sequence gives U+FFFD and one byte.
char32_t decode(std::string_view s, std::size_t pos, std::size_t& length) noexcept {
    const auto unit = unicode::decode_at(s, pos);
    length = unit.length;
    return unit.valid ? unit.code_point : 0xFFFD;
}

constexpr bool in(char32_t c, char32_t first, char32_t last) noexcept { return c >= first && c <= last; }

// Upper-case letters at even code points whose lower-case form follows them.
constexpr bool even_pair(char32_t c, char32_t first, char32_t last) noexcept {
    // Parity is counted from first, so a range has to begin with a capital: from 0x100, 0x102
    // matches and 0x103 does not.
    return in(c, first, last) && (c - first) % 2 == 0;
}

char32_t lower_of(char32_t c) noexcept {
    if (c < 0x80) return in(c, 'A', 'Z') ? c + 32 : c;
    // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
    if (in(c, 0xC0, 0xDE) && c != 0xD7) return c + 32;
    // Latin Extended-A
    if (c == 0x178) return 0xFF;
    // 0x130 would become 0x131 here, so to_lower handles it before calling.
    if (even_pair(c, 0x100, 0x12F) || even_pair(c, 0x132, 0x137) || even_pair(c, 0x14A, 0x177)) return c + 1;
    // In these two stretches the capitals are the odd code points, such as 0x139 with 0x13A.
    if ((in(c, 0x139, 0x148) || in(c, 0x179, 0x17E)) && c % 2 == 1) return c + 1;
    // Latin Extended-B (the regular parts)
    if (c == 0x1C4 || c == 0x1C7 || c == 0x1CA || c == 0x1F1) return c + 2;
    // These letters come in threes of capital, title case and lower case: 0x1C4 moves by 2 and
    // 0x1C5 by 1, both to 0x1C6.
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
    // 0x4C0 has its partner at 0x4CF, which shifts the pairs between them to odd capitals.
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

// The result can differ in length from the input, as 0x130 grows from two bytes to three and the
// Kelvin sign shrinks from three to one; the reserved size is only a first estimate.
std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t length = 1;
        const char32_t c = decode(s, pos, length);
        // decode returns 0xFFFD for a bad byte and for a real U+FFFD in the text; only the latter
        // has these three bytes. Bad bytes are copied raw, since encoding the replacement would
        // change them.
        if (c == 0xFFFD && !(length == 3 && s.substr(pos, 3) == "\xEF\xBF\xBD")) {
            out.append(s.substr(pos, length));  // not valid UTF-8: kept as it is
        } else if (c == 0x130) {
            out.append("i\xCC\x87");  // i with a combining dot above
        } else {
            unicode::append_utf8(out, lower_of(c));
        }
        pos += length;
    }
    return out;
}

std::string_view trim(std::string_view s) noexcept { return unicode::trim_white_space(s); }

// Cuts only between characters, and an invalid byte counts as one. An "a" followed by a two-byte
// letter, cut to 2, keeps 3 bytes. The result is a view into the input and must not outlive it.
std::string_view cut_chars(std::string_view s, std::size_t max_chars) noexcept {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) {
        std::size_t length = 0;
        decode(s, pos, length);
        pos += length;
    }
    return s.substr(0, pos);
}

// Trimming first keeps leading white space from using up the character limit.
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

// Digits are read from the left and the first problem decides the error, so an overflow is
// reported even if a bad character follows.
std::expected<std::int64_t, IntError> parse_i64(std::string_view s) noexcept {
    if (s.empty()) return std::unexpected(IntError::Empty);
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
        // A sign alone counts as a bad digit, not as empty text.
        if (s.empty()) return std::unexpected(IntError::InvalidDigit);
    }
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::unexpected(IntError::InvalidDigit);
        const int digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value))
            return std::unexpected(negative ? IntError::NegOverflow : IntError::PosOverflow);
        // Negative numbers are built downwards, as "-12" goes from -1 to -10 - 2, because the
        // smallest 64-bit value has no positive counterpart to negate.
        if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))
            return std::unexpected(negative ? IntError::NegOverflow : IntError::PosOverflow);
    }
    return value;
}

}  // namespace kalvera_storage::text
