#pragma once

// Follows the main window's size, position and mode while it is open, puts
// the stored state on it at start and stores it again at the end.

#include <gtk/gtk.h>

#include "kalvera/shell/desktop.hpp"
#include "shell/window_state.hpp"

namespace kalvera::shell {

class WindowStateTracker {
public:
    // The folder, default and minimum sizes come from `options`, which must
    // outlive this object.
    explicit WindowStateTracker(const DesktopOptions& options) : options_(options) {}
    WindowStateTracker(const WindowStateTracker&) = delete;
    WindowStateTracker& operator=(const WindowStateTracker&) = delete;

    // Puts the stored state (or the default size) on the window before it is shown.
    void apply(GtkWindow* window);
    // Follows the window's mode changes and moves; the window must be
    // destroyed before this object.
    void follow(GtkWindow* window);
    // Takes the window's size and position as the one to return to, while it
    // is visible and neither maximised nor full screen.
    void remember(GtkWindow* window);
    // Writes the state to the configuration folder (nothing without one, or
    // without a window).
    void save(GtkWindow* window);

private:
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data);

    const DesktopOptions& options_;
    WindowState last_normal_{};  // the size and place to return to
    bool maximized_ = false;
    bool fullscreen_ = false;
};

}  // namespace kalvera::shell
