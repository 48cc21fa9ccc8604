#pragma once

// The page's save dialog ("plugin:dialog|save"): asks for a file to write and
// answers the page's promise with the chosen path, or null when cancelled.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

namespace kalvera::shell {

// Shows the dialog over `parent` for the page's arguments {options: {title?,
// defaultPath?, filters?: [{name, extensions}]}}; `reply` is answered when the
// user has chosen. Main thread only.
void ask_save_path(GtkWindow* parent, const nlohmann::json& args, WebKitScriptMessageReply* reply, JSCContext* js);

}  // namespace kalvera::shell
