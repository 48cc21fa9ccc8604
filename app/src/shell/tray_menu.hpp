#pragma once

// What the tray icon shows: its menu entries and its tooltip, in the UI language.

#include <cstddef>
#include <string>
#include <vector>

#include "kalvera_i18n/language.hpp"

namespace kalvera::shell {

struct MenuEntry {
    std::string id;  // empty for a separator or a submenu
    std::string label;
    bool enabled = true;
    bool separator = false;
    std::vector<MenuEntry> children;  // a submenu when not empty
};

// Open, pause/resume, the recent events (newest first, disabled), a separator, quit.
[[nodiscard]] std::vector<MenuEntry> tray_menu(kalvera_i18n::UiLanguage lang, bool paused,
                                               const std::vector<std::string>& recent_oldest_first);

[[nodiscard]] std::string tray_tooltip(kalvera_i18n::UiLanguage lang, std::size_t device_count, bool paused);

}  // namespace kalvera::shell
