#include "shell/window_theme.hpp"

namespace kalvera::shell {

namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

}  // namespace

std::string set_window_theme(GtkSettings* settings, const nlohmann::json& args) {
    if (settings == nullptr) return "No window settings.";
    const auto value = args.find("value");
    if (value == args.end() || value->is_null()) {
        // WebKit answers the page's colour-scheme query from this very setting,
        // so "system" must read the session's value, not the last one we set.
        gtk_settings_reset_property(settings, kPreferDark);
        return {};
    }
    if (!value->is_string()) return "The theme is not a text.";
    const auto& theme = value->get_ref<const std::string&>();
    if (theme != "dark" && theme != "light") return "Unknown theme: " + theme;
    const gboolean dark = theme == "dark" ? TRUE : FALSE;
    gboolean now = FALSE;
    g_object_get(settings, kPreferDark, &now, nullptr);
    if (now != dark) g_object_set(settings, kPreferDark, dark, nullptr);
    return {};
}

}  // namespace kalvera::shell
