/*
 * Converts the window's state to and from a small JSON record and keeps that record in the
 * configuration folder. Reading goes from load_window_state through parse_window_state, and
 * restore_window_state then turns the result, or its absence, into a state to apply. Unusable
 * content is treated like a missing file, so the caller falls back to the defaults.
 */
#include "shell/window_state.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "kalvera_platform/files/atomic_write.hpp"

namespace kalvera::shell {

namespace fs = std::filesystem;

namespace {

// Larger than any screen; guards against nonsense in a hand-edited file.
constexpr int kMaxExtent = 32768;

// Accepts whole numbers from -32768 to 32768. A missing key, a null, a text or a fraction such as
// 800.0 gives nullopt.
std::optional<int> int_field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<long long>();
    if (v < -kMaxExtent || v > kMaxExtent) return std::nullopt;
    return static_cast<int>(v);
}

// Anything but a JSON true counts as false, so a missing flag does not spoil the record.
bool bool_field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string window_state_json(const WindowState& state) {
    nlohmann::ordered_json out;
    out["width"] = state.width;
    out["height"] = state.height;
    // An unknown position is written as null, which int_field reads back as nullopt.
    out["x"] = state.x ? nlohmann::ordered_json(*state.x) : nlohmann::ordered_json(nullptr);
    out["y"] = state.y ? nlohmann::ordered_json(*state.y) : nlohmann::ordered_json(nullptr);
    out["maximized"] = state.maximized;
    out["fullscreen"] = state.fullscreen;
    return out.dump() + "\n";
}

std::optional<WindowState> parse_window_state(std::string_view text) {
    // With exceptions turned off, broken text yields a discarded value, which is not an object and
    // fails the next check.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    WindowState state;
    const auto width = int_field(json, "width");
    const auto height = int_field(json, "height");
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    state.width = *width;
    state.height = *height;
    state.x = int_field(json, "x");
    state.y = int_field(json, "y");
    // A position counts only as a pair: x = 100 without a usable y drops both, while the size is
    // kept.
    if (!state.x || !state.y) state.x = state.y = std::nullopt;
    state.maximized = bool_field(json, "maximized");
    state.fullscreen = bool_field(json, "fullscreen");
    return state;
}

WindowState restore_window_state(const std::optional<WindowState>& stored, int default_width, int default_height,
                                 int min_width, int min_height) {
    WindowState state;
    if (stored) state = *stored;
    if (!stored) {
        state.width = default_width;
        state.height = default_height;
    }
    // Raises each side on its own, the defaults included: 300 x 900 with a minimum of 400 x 300
    // becomes 400 x 900. There is no upper limit here.
    state.width = std::max(state.width, min_width);
    state.height = std::max(state.height, min_height);
    return state;
}

std::optional<WindowState> load_window_state(const fs::path& folder) {
    std::ifstream in(folder / kWindowStateFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parse_window_state(text.str());
}

bool save_window_state(const fs::path& folder, const WindowState& state) {
    std::error_code error;
    fs::create_directories(folder, error);
    // An existing folder sets no error, so only a real failure ends here.
    if (error) return false;
    const fs::path target = folder / kWindowStateFile;
    // A failed sync of the folder after the rename still leaves the new state in place.
    const auto written = kalvera_platform::files::replace_file_atomically(
        target, window_state_json(state), {.temporary_name = fmt::format("{}.{}.tmp", kWindowStateFile, ::getpid())});
    return written || written.error().replaced();
}

}  // namespace kalvera::shell
