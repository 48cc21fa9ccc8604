#pragma once

// The one home of the program's Unicode helpers: UTF-8 decoding that survives
// invalid bytes, validation, the White_Space property, trimming and the full
// upper-case mapping. Every library reads UTF-8 through these, so a text is
// judged the same way everywhere.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalvera_i18n::text {

// One unit of a UTF-8 text: a code point, or one byte that does not start a
// well-formed sequence (then `valid` is false and `code_point` is the byte).
struct Unit {
    char32_t code_point = 0;
    std::uint8_t length = 1;  // bytes taken from the text
    bool valid = true;
};

// Decodes the unit starting at `pos` (pos < text.size()). Overlong forms,
// surrogates and code points above U+10FFFF are invalid single bytes.
[[nodiscard]] Unit decode_at(std::string_view text, std::size_t pos) noexcept;

// Whether the whole text is well-formed UTF-8 (no overlong form, surrogate,
// code point above U+10FFFF, cut sequence or lone continuation byte).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// The length of the ill-formed part that starts at `pos`, where decode_at
// found no well-formed unit: the lead byte and the bytes after it that still
// fit a well-formed sequence (no overlong form, surrogate or code point above
// U+10FFFF). Each such part is replaced by one U+FFFD.
[[nodiscard]] std::size_t ill_formed_length(std::string_view text, std::size_t pos) noexcept;

// The text with every ill-formed part replaced by U+FFFD: one replacement
// for each maximal part that could begin a well-formed sequence (a cut
// sequence "\xE2\x82" becomes one, a stray byte one each). Every text the
// program shows, stores or writes out (registry names, JSON, CSV cells,
// masked values) is repaired by this one rule.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

// Appends the repaired form of `text` (see replace_invalid_utf8) to `out`.
void append_repaired_utf8(std::string& out, std::string_view text);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property.
[[nodiscard]] constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The Unicode Default_Ignorable_Code_Point property (DerivedCoreProperties):
// characters a renderer shows as nothing unless it can render them: the
// format characters among them (zero widths, bidirectional controls), the
// combining grapheme joiner, the Hangul fillers, the variation selectors and
// the tag block.
[[nodiscard]] constexpr bool is_default_ignorable(char32_t c) noexcept {
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5) ||
           (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
           (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// Characters that show as empty space without being White_Space: the
// default-ignorable ones and the blank that is drawn as a character (U+2800
// BRAILLE PATTERN BLANK).
[[nodiscard]] constexpr bool is_invisible(char32_t c) noexcept { return is_default_ignorable(c) || c == 0x2800; }

// Appends the full upper-case mapping of a code point (one to three code
// points; the code point itself when it has none).
void append_upper(std::string& out, char32_t code_point);

// The text with White_Space removed at both ends; invalid bytes count as
// ordinary characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// The text with ASCII white space (space, tab, line feed, vertical tab, form
// feed, carriage return) removed at both ends: for machine-written formats
// (configuration words, tool output, usb.ids lines) where only these count.
[[nodiscard]] constexpr std::string_view trim_ascii_space(std::string_view text) noexcept {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

namespace detail {
struct SimpleUpper {
    char32_t from;
    char32_t to;
};
struct FullUpper {
    char32_t from;
    char32_t to[3];
};
extern const SimpleUpper kSimpleUpper[];
extern const std::size_t kSimpleUpperCount;
extern const FullUpper kFullUpper[];
extern const std::size_t kFullUpperCount;
}  // namespace detail

}  // namespace kalvera_i18n::text
