#pragma once

// The icon in the desktop's tray (a StatusNotifierItem): made when a tray host
// is on the session bus (three attempts), its tooltip and menu rebuilt on
// request, its entries handed to the host and the window.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera/shell/desktop.hpp"
#include "shell/tray_menu.hpp"

namespace kalvera::shell {

// A folder of this user's own for the icon's picture file ("" when none can be made).
[[nodiscard]] std::string tray_picture_folder();

class TrayIcon : public std::enable_shared_from_this<TrayIcon> {
public:
    // What the menu and the attempts ask of the window (main thread).
    struct WindowActions {
        std::function<void()> open;          // "tray.open"
        std::function<void(int code)> quit;  // "tray.quit", after the host's shutdown
        std::function<void()> settled;       // the icon exists, or the last attempt failed
    };

    // `host` must outlive this object; `retry_ms` are the pauses between attempts.
    TrayIcon(DesktopHost& host, std::vector<int> retry_ms, WindowActions actions);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Tries to make the icon now and retries later while no tray host is
    // there; `picture` (held until release()) is saved as its image into
    // `folder` (when not empty).
    void create(GdkPixbuf* picture, std::string folder);
    // Rebuilds the tooltip (for this many devices) and the menu; nothing without the icon.
    void refresh(std::size_t device_count);
    // True once the icon exists (safe from any thread).
    [[nodiscard]] bool ready() const { return ready_.load(); }
    // The menu shown now; nullptr without the icon.
    [[nodiscard]] GtkMenu* menu() const;
    // Hides the icon, cuts its menu loose from this object and lets the picture go.
    void release();

private:
    void attempt(int number);
    GtkWidget* build_menu_widget(const std::vector<MenuEntry>& entries);
    void detach_menu(GtkMenuShell* menu);
    void handle_menu(std::string_view id);
    static void on_menu_item(GtkMenuItem* item, gpointer data);

    DesktopHost& host_;
    std::vector<int> retry_ms_;
    WindowActions actions_;
    GdkPixbuf* picture_ = nullptr;
    std::string folder_;
    AppIndicator* indicator_ = nullptr;
    std::atomic<bool> ready_{false};
};

}  // namespace kalvera::shell
