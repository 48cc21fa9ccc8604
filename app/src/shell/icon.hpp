#pragma once

// The program's own 32 × 32 icon (window, tray, notifications), drawn in code.

#include <cstdint>
#include <vector>

namespace kalvera::shell {

inline constexpr int kIconSize = 32;

// RGBA rows, kIconSize × kIconSize × 4 bytes.
[[nodiscard]] std::vector<std::uint8_t> window_icon_rgba();

}  // namespace kalvera::shell
