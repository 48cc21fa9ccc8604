#pragma once

// Desktop notifications through the session's notification server (libnotify).

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace kalvera::shell {

// Shows one notification under `app_name` with `icon` as its image (when not
// null); the body is plain text. Nothing when the server took it, else the
// reason it did not. Main thread only.
[[nodiscard]] std::optional<std::string> show_notification(const std::string& app_name, const std::string& title,
                                                           const std::string& body, GdkPixbuf* icon);

}  // namespace kalvera::shell
