#include <string>
#include <string_view>

#include "kalvera_core/naming.hpp"
#include "kalvera_i18n/text/unicode.hpp"

namespace text = kalvera_i18n::text;

namespace kalvera_core::naming {

namespace {

// Control characters, soft hyphen, bidirectional and other format characters,
// zero-width characters and the interlinear annotation marks. U+2065 is not
// assigned and stays.
constexpr bool is_dropped(char32_t c) noexcept {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kEllipsis = "\u2026";

// Printable ASCII needs no decoding: nothing is dropped, only blanks can be
// trimmed, and characters are bytes.
bool is_printable_ascii(std::string_view text) noexcept {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

std::string shortened(std::string_view text, std::size_t cut_after_95) {
    std::string out;
    out.reserve(cut_after_95 + kEllipsis.size());
    out.append(text.substr(0, cut_after_95));
    out.append(kEllipsis);
    return out;
}

}  // namespace

std::string sanitize(std::string_view input) {
    if (is_printable_ascii(input)) {
        while (!input.empty() && input.front() == ' ') input.remove_prefix(1);
        while (!input.empty() && input.back() == ' ') input.remove_suffix(1);
        if (input.size() > kMaxNameCharacters) return shortened(input, kMaxNameCharacters - 1);
        return std::string(input);
    }

    std::string kept;
    kept.reserve(input.size());
    for (std::size_t pos = 0; pos < input.size();) {
        const text::Unit unit = text::decode_at(input, pos);
        if (!unit.valid) {
            text::append_utf8(kept, kReplacement);
        } else if (!is_dropped(unit.code_point)) {
            kept.append(input.substr(pos, unit.length));
        }
        pos += unit.length;
    }

    const std::string_view trimmed = text::trim_white_space(kept);

    // Cut after 95 characters when there are more than 96.
    std::size_t characters = 0;
    std::size_t cut = 0;  // byte offset after the 95th character
    for (std::size_t pos = 0; pos < trimmed.size();) {
        pos += text::decode_at(trimmed, pos).length;
        ++characters;
        if (characters == kMaxNameCharacters - 1) cut = pos;
        if (characters > kMaxNameCharacters) return shortened(trimmed, cut);
    }
    return std::string(trimmed);
}

}  // namespace kalvera_core::naming
