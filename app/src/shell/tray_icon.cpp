/*
 * Puts an indicator into the desktop's tray once the session bus has a StatusNotifierWatcher, and
 * turns clicks in its menu into calls on the host and the window. create() starts a chain of
 * attempts that reschedules itself on the main loop and ends in one settled() call. refresh()
 * replaces title and menu as a whole from the host's current state. Menu items hold a raw pointer
 * to the TrayIcon, so release() has to cut them loose before the object goes away.
 */
#include "shell/tray_icon.hpp"

#include <algorithm>

#include "kalvera_i18n/language.hpp"
#include "shell/log.hpp"
#include "shell/main_loop.hpp"

namespace kalvera::shell {

namespace {

// Asks the bus daemon whether the watcher name has an owner. The call blocks its thread, with a
// limit of 1000 ms for the reply; a missing bus, an error or a timeout all count as no tray host.
bool tray_host_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

}  // namespace

// An existing folder also counts as success, so later runs reuse it; mode 0700 applies only to
// folders created here.
std::string tray_picture_folder() {
    const char* runtime = g_get_user_runtime_dir();
    if (runtime == nullptr) return {};
    std::string folder = std::string(runtime) + "/org.kalvera.kalvera";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
    return folder;
}

TrayIcon::TrayIcon(DesktopHost& host, std::vector<int> retry_ms, WindowActions actions)
    : host_(host), retry_ms_(std::move(retry_ms)), actions_(std::move(actions)) {}

// Drops the picture only if release() has not done so already, since release() sets the pointer to
// null.
TrayIcon::~TrayIcon() {
    if (picture_ != nullptr) g_object_unref(picture_);
}

// Takes its own reference to the picture, so the caller may drop theirs. Picture and folder are
// stored first because attempt() may use them at once.
void TrayIcon::create(GdkPixbuf* picture, std::string folder) {
    picture_ = picture != nullptr ? GDK_PIXBUF(g_object_ref(picture)) : nullptr;
    folder_ = std::move(folder);
    attempt(1);
}

// Makes one attempt, numbered from 1. The object must be owned by a shared_ptr: the retry holds
// only a weak pointer, so a pending timer neither keeps the object alive nor touches it after its
// end.
void TrayIcon::attempt(int number) {
    if (tray_host_present()) {
        // The picture is our window icon, handed over as a file (an icon theme
        // folder of our own would make the library's fallback crash).
        std::string picture = "drive-removable-media-usb";
        // The themed icon name stays in use when there is no folder, no picture, or the PNG could
        // not be written.
        if (!folder_.empty() && picture_ != nullptr) {
            const std::string file = folder_ + "/kalvera-tray.png";
            if (gdk_pixbuf_save(picture_, file.c_str(), "png", nullptr, nullptr)) picture = file;
        }
        indicator_ = app_indicator_new("kalvera-tray", picture.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        // Needs indicator_ to be set, as refresh() returns early without it. It comes before
        // ready_, so a thread that sees ready() as true does not get ahead of the first menu.
        refresh(0);
        kLog.info("Symbol im Infobereich angelegt", {{"attempt", number}});
        ready_ = true;
        actions_.settled();
        return;
    }
    kLog.warn("Symbol nicht anlegbar", {{"attempt", number}, {"error", "kein Infobereich"}});
    if (number >= 3) {
        kLog.warn("Infobereich nicht verfügbar — Kalvera läuft ohne Symbol weiter");
        actions_.settled();
        return;
    }
    const auto index = static_cast<std::size_t>(number - 1);
    // Attempts beyond the configured list fall back to a doubling pause. With retry_ms {200},
    // attempt 1 is followed by 200 ms and attempt 2 by 500 << 1 = 1000 ms; an empty list gives 500
    // and 1000.
    const int pause = index < retry_ms_.size() ? retry_ms_[index] : 500 << index;
    std::weak_ptr<TrayIcon> weak = weak_from_this();
    run_on_main_after(static_cast<guint>(std::max(pause, 0)), [weak, number] {
        if (auto self = weak.lock()) self->attempt(number + 1);
    });
}

void TrayIcon::refresh(std::size_t device_count) {
    if (indicator_ == nullptr) return;
    const auto lang = kalvera_i18n::language();
    const bool paused = host_.paused();
    const std::string tooltip = tray_tooltip(lang, device_count, paused);
    app_indicator_set_title(indicator_, tooltip.c_str());
    // The menu is built anew each time, so a changed pause label or event list shows only after
    // the next refresh().
    GtkWidget* menu = build_menu_widget(tray_menu(lang, paused, host_.recent_events()));
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
}

GtkMenu* TrayIcon::menu() const {
    if (indicator_ == nullptr) return nullptr;
    return app_indicator_get_menu(indicator_);
}

void TrayIcon::release() {
    if (indicator_ != nullptr) {
        // The icon lives until the process ends: the indicator library's
        // pending bus calls hold no reference of their own, so it is never
        // freed. Only its menu is cut loose from this object.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        // Must run while indicator_ is still set. Afterwards refresh() does nothing and menu()
        // returns nullptr.
        if (GtkMenu* shown = app_indicator_get_menu(indicator_)) detach_menu(GTK_MENU_SHELL(shown));
        indicator_ = nullptr;
    }
    if (picture_ != nullptr) {
        g_object_unref(picture_);
        picture_ = nullptr;
    }
}

// Builds submenus by recursion and returns a floating widget that the caller hands on to a parent
// item or the indicator. An entry with children becomes a submenu and its id is ignored.
GtkWidget* TrayIcon::build_menu_widget(const std::vector<MenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        if (entry.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
            if (!entry.children.empty()) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu_widget(entry.children));
            } else if (!entry.id.empty()) {
                // The item owns a copy of the id, because the entries are gone by the time the
                // user clicks.
                g_object_set_data_full(G_OBJECT(item), "kalvera-id", g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(&TrayIcon::on_menu_item), this);
            }
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    return menu;
}

// Disconnects the handlers that carry this object as their data, down through the submenus. Items
// without such a handler are simply passed over.
void TrayIcon::detach_menu(GtkMenuShell* menu) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l != nullptr; l = l->next) {
        g_signal_handlers_disconnect_matched(l->data, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        if (GTK_IS_MENU_ITEM(l->data)) {
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data))) detach_menu(GTK_MENU_SHELL(sub));
        }
    }
    // Frees only the list, which is the caller's; the widgets still belong to the menu.
    g_list_free(children);
}

void TrayIcon::handle_menu(std::string_view id) {
    if (id == "tray.pause") {
        host_.toggle_pause();
    } else if (id == "tray.open") {
        actions_.open();
    } else if (id == "tray.quit") {
        kLog.info("Beenden über den Infobereich");
        // The host shuts down before the window is told to quit.
        host_.shutdown();
        actions_.quit(0);
    } else {
        kLog.debug("unbekannter Menüeintrag", {{"id", id}});
    }
}

void TrayIcon::on_menu_item(GtkMenuItem* item, gpointer data) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kalvera-id"));
    // A string_view must not be built from a null pointer, so a missing id becomes an empty one
    // and ends in the debug log.
    static_cast<TrayIcon*>(data)->handle_menu(id != nullptr ? id : "");
}

}  // namespace kalvera::shell
