/*
 * Carries the window's geometry from one run to the next. apply() sets the stored state before the
 * window is shown, follow() then listens to its events, and save() writes the result. The normal
 * size and the modes are kept apart: last_normal_ changes only while the window is in neither
 * mode, so a maximised window still remembers what it returns to.
 */
#include "shell/window_state_tracker.hpp"

#include <optional>

#include "shell/log.hpp"

namespace kalvera::shell {

void WindowStateTracker::apply(GtkWindow* window) {
    std::optional<WindowState> stored;
    if (!options_.config_directory.empty()) stored = load_window_state(options_.config_directory);
    const WindowState state =
        restore_window_state(stored, options_.width, options_.height, options_.min_width, options_.min_height);
    gtk_window_set_default_size(window, state.width, state.height);
    if (state.x && state.y) gtk_window_move(window, *state.x, *state.y);
    if (state.maximized) gtk_window_maximize(window);
    if (state.fullscreen) gtk_window_fullscreen(window);
    // Seeds the normal size, so a window that stays maximised for the whole run still saves a
    // sensible one. The mode flags are left to on_window_state.
    last_normal_ = state;
    last_normal_.maximized = last_normal_.fullscreen = false;
}

void WindowStateTracker::follow(GtkWindow* window) {
    g_signal_connect(window, "window-state-event", G_CALLBACK(&WindowStateTracker::on_window_state), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&WindowStateTracker::on_configure), this);
}

void WindowStateTracker::remember(GtkWindow* window) {
    // In these modes the window's size is that of the screen or work area and would overwrite the
    // size to return to.
    if (window == nullptr || maximized_ || fullscreen_ || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(window, &w, &h);
    gtk_window_get_position(window, &x, &y);
    last_normal_.width = w;
    last_normal_.height = h;
    last_normal_.x = x;
    last_normal_.y = y;
}

void WindowStateTracker::save(GtkWindow* window) {
    if (options_.config_directory.empty() || window == nullptr) return;
    remember(window);
    // Still zero when neither apply() nor remember() has filled it; parse_window_state would
    // refuse such a record.
    if (last_normal_.width <= 0) return;
    // A 1200 x 800 window closed while maximised is stored as 1200 x 800 with maximized set.
    WindowState state = last_normal_;
    state.maximized = maximized_;
    state.fullscreen = fullscreen_;
    if (!save_window_state(options_.config_directory, state)) {
        kLog.warn("Fensterzustand nicht speicherbar", {{"folder", options_.config_directory.string()}});
    }
}

gboolean WindowStateTracker::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& self = *static_cast<WindowStateTracker*>(data);
    self.maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self.fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // FALSE lets GTK's other handlers see the event too.
    return FALSE;
}

gboolean WindowStateTracker::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    static_cast<WindowStateTracker*>(data)->remember(GTK_WINDOW(widget));
    return FALSE;
}

}  // namespace kalvera::shell
