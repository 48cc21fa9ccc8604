#pragma once

#include <string_view>

namespace kalvera_macos::detail {

// True when the text holds nothing but Unicode white space (or nothing at all).
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

// The text with white space removed at both ends.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

}  // namespace kalvera_macos::detail
