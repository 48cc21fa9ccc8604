/*
 * Sends one notification through libnotify, connecting to the service on first use, and turns a
 * failure into a text for the caller.
 */
#include "shell/notification.hpp"

#include <libnotify/notify.h>

#include "kalvera_i18n/language.hpp"
#include "shell/log.hpp"

namespace kalvera::shell {

std::optional<std::string> show_notification(const std::string& app_name, const std::string& title,
                                             const std::string& body, GdkPixbuf* icon) {
    // The name counts just for the call that initialises the library; a failed start is tried
    // again with the next notification.
    if (!notify_is_initted() && !notify_init(app_name.c_str())) {
        kLog.warn("Mitteilungsdienst nicht verfügbar");
        return std::string(kalvera_i18n::pick("Mitteilungsdienst nicht verfügbar", "notification service unavailable"));
    }
    // The notification server reads the body as markup: device texts must stay text.
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    NotifyNotification* n = notify_notification_new(title.c_str(), escaped, nullptr);
    g_free(escaped);
    if (icon != nullptr) notify_notification_set_image_from_pixbuf(n, icon);
    GError* error = nullptr;
    std::optional<std::string> failure;
    if (!notify_notification_show(n, &error)) {
        // The message is copied before g_clear_error() frees it. A failure without details still
        // returns "?", since an empty optional would mean success.
        failure = error != nullptr ? std::string(error->message) : std::string("?");
        g_clear_error(&error);
    }
    g_object_unref(n);
    return failure;
}

}  // namespace kalvera::shell
