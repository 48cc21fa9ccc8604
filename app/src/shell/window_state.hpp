#pragma once

// The main window's size, position and mode, kept across runs in
// "window-state.json" of the configuration folder.

#include <filesystem>
#include <optional>
#include <string>

namespace kalvera::shell {

struct WindowState {
    // The size and position of the window while it was neither maximised nor
    // full screen (what it returns to).
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
    bool fullscreen = false;
};

inline constexpr std::string_view kWindowStateFile = "window-state.json";

[[nodiscard]] std::string window_state_json(const WindowState& state);
// nullopt for a text that is not such a record or holds unusable sizes.
[[nodiscard]] std::optional<WindowState> parse_window_state(std::string_view text);

// The state to apply: the stored one fitted to the minimum size; without a
// usable stored state the default size, no position.
[[nodiscard]] WindowState restore_window_state(const std::optional<WindowState>& stored, int default_width,
                                               int default_height, int min_width, int min_height);

[[nodiscard]] std::optional<WindowState> load_window_state(const std::filesystem::path& folder);
// Written whole to a temporary file, then renamed over the old one. False on failure.
bool save_window_state(const std::filesystem::path& folder, const WindowState& state);

}  // namespace kalvera::shell
