/*
 * Turns the pause flag, the recent events and the device count into plain data for the tray,
 * without touching GTK. tray_menu() yields a tree of entries whose ids TrayIcon matches when one
 * is chosen, so an id changed here must change there too.
 */
#include "shell/tray_menu.hpp"

#include <fmt/format.h>

namespace kalvera::shell {

using kalvera_i18n::pick;

namespace {

MenuEntry item(std::string id, std::string_view label, bool enabled = true) {
    MenuEntry entry;
    entry.id = std::move(id);
    entry.label = std::string(label);
    entry.enabled = enabled;
    return entry;
}

}  // namespace

std::vector<MenuEntry> tray_menu(kalvera_i18n::UiLanguage lang, bool paused,
                                 const std::vector<std::string>& recent_oldest_first) {
    std::vector<MenuEntry> menu;
    menu.push_back(item("tray.open", pick(lang, "Öffnen", "Open")));
    menu.push_back(item("tray.pause", paused ? pick(lang, "Überwachung fortsetzen", "Resume monitoring")
                                             : pick(lang, "Überwachung pausieren", "Pause monitoring")));
    // Has no id because it only opens a submenu. The placeholder below keeps its children from
    // being empty, which would make it an ordinary entry.
    MenuEntry events = item("", pick(lang, "Letzte Ereignisse", "Recent events"));
    if (recent_oldest_first.empty()) {
        events.children.push_back(item("tray.event.none", pick(lang, "noch keine Ereignisse", "no events yet"), false));
    } else {
        std::size_t position = 0;
        // Walks backwards so the newest comes first: {"a", "b", "c"} gives tray.event.0 for "c"
        // and tray.event.2 for "a". The number is a place in the list, not a lasting name for an
        // event.
        for (auto it = recent_oldest_first.rbegin(); it != recent_oldest_first.rend(); ++it, ++position) {
            events.children.push_back(item(fmt::format("tray.event.{}", position), *it, false));
        }
    }
    menu.push_back(std::move(events));
    MenuEntry separator;
    separator.separator = true;
    menu.push_back(std::move(separator));
    menu.push_back(item("tray.quit", pick(lang, "Beenden", "Quit")));
    return menu;
}

std::string tray_tooltip(kalvera_i18n::UiLanguage lang, std::size_t device_count, bool paused) {
    if (paused) {
        // The text is picked at run time, so fmt cannot check it when compiling; each translation
        // has to keep its {} for the count.
        return fmt::format(fmt::runtime(pick(lang, "Kalvera — {} Geräte (Überwachung pausiert)",
                                             "Kalvera — {} devices (monitoring paused)")),
                           device_count);
    }
    return fmt::format(fmt::runtime(pick(lang, "Kalvera — {} Geräte", "Kalvera — {} devices")), device_count);
}

}  // namespace kalvera::shell
