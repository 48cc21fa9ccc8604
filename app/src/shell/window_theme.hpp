#pragma once

// The page's theme for GTK's own drawing ("plugin:window|set_theme"): a
// select's open list, GTK's dialogs and scroll bars follow the page's light or
// dark look instead of the session's.

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kalvera::shell {

// Takes the page's arguments {value: "dark" | "light" | null}: "dark" and
// "light" set GTK's preference for the dark variant, null gives the choice
// back to the session (the page follows the system then, and so must GTK).
// Answers the refusal sentence, empty when taken. Main thread only.
[[nodiscard]] std::string set_window_theme(GtkSettings* settings, const nlohmann::json& args);

}  // namespace kalvera::shell
