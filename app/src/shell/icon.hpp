#pragma once

// The program's own 32 × 32 icon (window, tray, notifications), drawn in code.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

namespace kalvera::shell {

inline constexpr int kIconSize = 32;

// RGBA rows, kIconSize × kIconSize × 4 bytes.
[[nodiscard]] std::vector<std::uint8_t> window_icon_rgba();

// A new pixbuf of the icon (the caller owns the reference); null when it cannot be made.
[[nodiscard]] GdkPixbuf* make_window_icon();

}  // namespace kalvera::shell
