#pragma once

// The configuration's reading of UTF-8: the program's one decoder, in the form
// the configuration code walks texts with.

#include <cstddef>
#include <optional>
#include <string_view>

#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_core::config::utf8 {

// The code point that starts at `pos`, advancing `pos` past it; nullopt (and
// `pos` unchanged) when the bytes there are no well-formed UTF-8 sequence.
[[nodiscard]] inline std::optional<char32_t> next(std::string_view text, std::size_t& pos) noexcept {
    const auto unit = kalvera_i18n::text::decode_at(text, pos);
    if (!unit.valid) return std::nullopt;
    pos += unit.length;
    return unit.code_point;
}

[[nodiscard]] inline bool is_valid(std::string_view text) noexcept { return kalvera_i18n::text::is_valid_utf8(text); }

}  // namespace kalvera_core::config::utf8
