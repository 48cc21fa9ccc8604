/*
 * Drives and inspects a running desktop shell from code: scripts in its page, pictures, window
 * size and closing, key strokes and the tray menu. The functions reach the window, view and tray
 * through shell_of and use GTK directly, so they belong on the thread of the GTK loop; post hands
 * a function to the shell's own queue. run_script and snapshot_png answer later through their
 * callback, which needs the loop to go on running, while the others return their result at once.
 * The two tray functions share menu_lines, which turns the menu into text.
 */
#include "shell/probe.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "shell/desktop_shell.hpp"

namespace kalvera::shell {

namespace probe {

void post(Desktop& desktop, std::function<void()> fn) {
    shell_of(desktop).post([fn = std::move(fn)](Shell&) { fn(); });
}

// `body` is the body of an async JavaScript function: the result is what it returns, and a
// returned promise is awaited first. "return 1 + 1" gives "2". A failure arrives through the same
// callback as text that begins with "error: ".
void run_script(Desktop& desktop, const std::string& body, std::function<void(std::string)> done) {
    auto& s = shell_of(desktop);
    // The callback must outlive this call and pass through a single C pointer, so it goes to the
    // heap. The unique_ptr in the completion handler takes it back and frees it on both paths.
    auto* cb = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        s.view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> callback(
                static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                std::string text = std::string("error: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
                (*callback)(text);
                return;
            }
            // Converts as JavaScript's String() does, so an object becomes "[object Object]"; a
            // script that wants its fields must return JSON.stringify of it. A conversion that
            // fails gives an empty string.
            gchar* text = jsc_value_to_string(value);
            std::string out = text != nullptr ? text : "";
            g_free(text);
            g_object_unref(value);
            (*callback)(out);
        },
        cb);
}

// Takes the visible part of the page only. `done` is called after the file has been written, with
// false when there was no picture or the writing failed.
void snapshot_png(Desktop& desktop, std::string path, std::function<void(bool)> done) {
    auto& s = shell_of(desktop);
    struct Job {
        std::string path;
        std::function<void(bool)> done;
    };
    auto* job = new Job{std::move(path), std::move(done)};
    webkit_web_view_get_snapshot(
        s.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> j(static_cast<Job*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (surface == nullptr) {
                g_clear_error(&error);
                j->done(false);
                return;
            }
            const bool ok = cairo_surface_write_to_png(surface, j->path.c_str()) == CAIRO_STATUS_SUCCESS;
            cairo_surface_destroy(surface);
            j->done(ok);
        },
        job);
}

bool window_visible(Desktop& desktop) {
    auto& s = shell_of(desktop);
    return s.window != nullptr && gtk_widget_get_visible(GTK_WIDGET(s.window));
}

void request_close(Desktop& desktop) {
    auto& s = shell_of(desktop);
    // Asks as the window's close button does: a delete-event handler may still refuse, so the
    // window can be open after this call.
    if (s.window != nullptr) gtk_window_close(s.window);
}

// Gives 0 by 0 when there is no window.
std::pair<int, int> window_size(Desktop& desktop) {
    auto& s = shell_of(desktop);
    int w = 0, h = 0;
    if (s.window != nullptr) gtk_window_get_size(s.window, &w, &h);
    return {w, h};
}

void resize_window(Desktop& desktop, int width, int height) {
    auto& s = shell_of(desktop);
    if (s.window != nullptr) gtk_window_resize(s.window, width, height);
}

// Feeds a made-up press and release straight into GTK's event handling. `modifiers` is the GDK
// state mask set on both events; no separate events are sent for the modifier keys themselves.
void press_key(Desktop& desktop, unsigned keyval, unsigned modifiers) {
    auto& s = shell_of(desktop);
    if (s.window == nullptr || s.view == nullptr) return;
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(s.window));
    // The GDK window exists only once the widget is realized; before that the call does nothing.
    if (target == nullptr) return;
    // GTK passes a window's key events on to its focus widget, so the view must have the focus for
    // the page to get them.
    gtk_widget_grab_focus(GTK_WIDGET(s.view));
    GdkDisplay* display = gdk_window_get_display(target);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 code = 0;
    guint8 group = 0;
    // Takes the first key of the layout that yields `keyval`. When there is none, code and group
    // stay 0 and the events still carry the key value.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
        code = static_cast<guint16>(keys[0].keycode);
        group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free drops a reference to the event's window, so each event needs one of its
        // own.
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = code;
        event->key.group = group;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

namespace {

// Appends to both vectors in step, so that items[i] is the entry described by out[i];
// activate_tray_entry relies on it. An enabled entry with id "open" and label "Open" gives
// "open|Open|on", and the same in a submenu gives "  open|Open|on". A submenu's lines follow
// directly after their parent.
void menu_lines(GtkMenuShell* menu, const std::string& indent, std::vector<std::string>& out,
                std::vector<GtkMenuItem*>& items) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l != nullptr; l = l->next) {
        GtkWidget* widget = GTK_WIDGET(l->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
            out.push_back(indent + "-");
            // A null keeps the indices of the two vectors equal for a separator, which has no
            // entry to activate.
            items.push_back(nullptr);
            continue;
        }
        if (!GTK_IS_MENU_ITEM(widget)) continue;
        auto* item = GTK_MENU_ITEM(widget);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kalvera-id"));
        const char* label = gtk_menu_item_get_label(item);
        out.push_back(indent + (id != nullptr ? id : "") + "|" + (label != nullptr ? label : "") + "|" +
                      (gtk_widget_get_sensitive(widget) ? "on" : "off"));
        items.push_back(item);
        if (GtkWidget* sub = gtk_menu_item_get_submenu(item))
            menu_lines(GTK_MENU_SHELL(sub), indent + "  ", out, items);
    }
    // Frees the list alone; the widgets belong to the menu.
    g_list_free(children);
}

}  // namespace

std::vector<std::string> tray_menu_lines(Desktop& desktop) {
    auto& s = shell_of(desktop);
    std::vector<std::string> out;
    std::vector<GtkMenuItem*> items;
    if (GtkMenu* menu = s.tray->menu()) menu_lines(GTK_MENU_SHELL(menu), "", out, items);
    return out;
}

// Activates the first entry with this id, submenus included, and returns false if there is no menu
// or no such entry.
bool activate_tray_entry(Desktop& desktop, const std::string& id) {
    auto& s = shell_of(desktop);
    GtkMenu* menu = s.tray->menu();
    if (menu == nullptr) return false;
    std::vector<std::string> lines;
    std::vector<GtkMenuItem*> items;
    menu_lines(GTK_MENU_SHELL(menu), "", lines, items);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line(lines[i]);
        while (line.starts_with(' ')) line.remove_prefix(1);
        // The bar added to the id makes the whole id match: "open" finds "open|Open|on" but not
        // "open-log|Log|on". The indent was cut off above.
        if (items[i] != nullptr && line.starts_with(id + "|")) {
            gtk_menu_item_activate(items[i]);
            return true;
        }
    }
    return false;
}

// Draws the first open popup, such as a menu, into a PNG. The shell's own window, tooltips,
// unmapped windows and those of 8 pixels or less in either direction are passed over.
bool popup_png(Desktop& desktop, const std::string& path) {
    auto& s = shell_of(desktop);
    GtkWidget* popup = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr && popup == nullptr; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (w == s.window || gtk_window_get_window_type(w) != GTK_WINDOW_POPUP) continue;
        if (!gtk_widget_get_mapped(GTK_WIDGET(w)) || gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_TOOLTIP)
            continue;
        if (gtk_widget_get_allocated_width(GTK_WIDGET(w)) > 8 && gtk_widget_get_allocated_height(GTK_WIDGET(w)) > 8)
            popup = GTK_WIDGET(w);
    }
    g_list_free(toplevels);
    if (popup == nullptr) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(popup),
                                                          gtk_widget_get_allocated_height(popup));
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(popup, cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface);
    // A popup shown a moment ago may not be laid out yet: nothing is drawn then.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    bool drawn = false;
    for (int y = 0; y < cairo_image_surface_get_height(surface) && !drawn; ++y) {
        // Rows are found by the stride, which may be larger than the width times four.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        // An ARGB32 pixel is a native 32-bit value with alpha in the top eight bits: 0xFF336699 >>
        // 24 is 0xFF, so something was drawn, while an untouched pixel gives 0. If no pixel has
        // alpha, no file is written and the caller gets false.
        for (int x = 0; x < cairo_image_surface_get_width(surface) && !drawn; ++x) drawn = (row[x] >> 24) != 0;
    }
    const bool ok = drawn && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// Empty when there is no view or it has no address yet.
std::string page_uri(Desktop& desktop) {
    auto& s = shell_of(desktop);
    const char* uri = s.view != nullptr ? webkit_web_view_get_uri(s.view) : nullptr;
    return uri != nullptr ? uri : "";
}

}  // namespace probe

}  // namespace kalvera::shell
