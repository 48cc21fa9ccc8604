#pragma once

// The running desktop shell: the window with its web view, wired to the page's
// scheme and messages (page_scheme, page_ipc), the tray icon (tray_icon), the
// window's stored state (window_state_tracker) and notifications. GTK and
// WebKit are touched on the main thread only; other threads hand work over
// with post().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kalvera/shell/desktop.hpp"
#include "shell/page_ipc.hpp"
#include "shell/tray_icon.hpp"
#include "shell/window_state_tracker.hpp"

namespace kalvera::shell {

struct Shell final : Desktop, std::enable_shared_from_this<Shell> {
    Shell(const DesktopOptions& o, bridge::Dispatcher& d, DesktopHost& h);

    DesktopOptions options;
    DesktopHost& host;
    PageIpc ipc;
    WindowStateTracker window_state;
    std::shared_ptr<TrayIcon> tray;

    // Main-thread state.
    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    GdkPixbuf* icon = nullptr;
    std::string icon_folder;
    int exit_code = 0;
    bool waiting_for_tray = false;  // --minimized: shown or kept hidden once the tray is settled

    // Shared with other threads.
    mutable std::mutex mutex;
    bool running = false;

    // ---- thread-safe members ------------------------------------------------

    // Runs `fn` on the main thread while the loop runs; dropped after it ended.
    void post(std::function<void(Shell&)> fn);

    void show_window() override;
    void hide_window() override;
    void refresh_tray(std::size_t device_count) override;
    bool has_tray() const override;
    void notify(std::string title, std::string body, Delivered done) override;
    void quit(int code) override;
    bool send(bridge::ChannelId id, std::string message) override;

    // ---- main thread ------------------------------------------------------------

    void show_now();
    void hide_now();
    void quit_now(int code);
    void tray_settled();

    static void on_activate(GtkApplication*, gpointer data);
    void start();
    void build_window();
    void finish();

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data);
};

// The shell behind the Desktop that run_desktop() handed out.
inline Shell& shell_of(Desktop& desktop) { return static_cast<Shell&>(desktop); }

}  // namespace kalvera::shell
