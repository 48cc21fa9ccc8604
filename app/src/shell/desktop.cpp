/*
 * Runs the desktop program: one GTK window with a WebKit view of the program's own page, a tray
 * icon that can bring the window back, and the message bridge between page and program.
 * run_desktop enters the GApplication loop, whose first activation calls start to build
 * everything; finish takes it down again in reverse dependency order. Window work belongs to the
 * main thread. Requests from other threads go through post, which queues them for that thread and
 * drops them while the shell is not running; the mutex guards that running flag.
 */
#include "kalvera/shell/desktop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera_i18n/language.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/icon.hpp"
#include "shell/log.hpp"
#include "shell/main_loop.hpp"
#include "shell/notification.hpp"
#include "shell/page_scheme.hpp"

namespace kalvera::shell {

namespace {

// The web process's memory limit in MB, for its memory-pressure handling.
constexpr unsigned kWebProcessMemoryLimitMb = 200;

// The pixbuf does not copy the pixels, so they live in a heap vector that the callback deletes
// together with the pixbuf. A row takes four bytes per pixel: an icon 32 pixels wide would have
// rows of 128 bytes.
GdkPixbuf* make_window_icon() {
    auto* data = new std::vector<std::uint8_t>(window_icon_rgba());
    return gdk_pixbuf_new_from_data(
        data->data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4,
        [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, data);
}

}  // namespace

// window_state and the tray are built from the members options and host, so those must be declared
// before them in the class. The tray's callbacks hold a plain this and call the window functions
// directly instead of through post, so they have to arrive on the main thread.
Shell::Shell(const DesktopOptions& o, bridge::Dispatcher& d, DesktopHost& h)
    : options(o),
      host(h),
      ipc(d),
      window_state(options),
      tray(std::make_shared<TrayIcon>(host, options.tray_retry_ms,
                                      TrayIcon::WindowActions{
                                          .open = [this] { show_now(); },
                                          .quit = [this](int code) { quit_now(code); },
                                          .settled = [this] { tray_settled(); },
                                      })) {}

// ---- thread-safe members ------------------------------------------------

void Shell::post(std::function<void(Shell&)> fn) {
    // A weak pointer, so that queued work neither keeps the shell alive nor reaches one that is
    // gone.
    std::weak_ptr<Shell> weak = weak_from_this();
    run_on_main([weak, fn = std::move(fn)] {
        auto self = weak.lock();
        if (!self) return;
        {
            // The lock covers only the check and is released before fn runs, so fn may itself call
            // members that take the mutex, such as send.
            std::lock_guard lock(self->mutex);
            if (!self->running) return;
        }
        fn(*self);
    });
}

void Shell::show_window() {
    post([](Shell& s) { s.show_now(); });
}

void Shell::hide_window() {
    post([](Shell& s) { s.hide_now(); });
}

void Shell::refresh_tray(std::size_t device_count) {
    post([device_count](Shell& s) { s.tray->refresh(device_count); });
}

// Asks the tray directly on the calling thread, since work queued through post could not return an
// answer.
bool Shell::has_tray() const { return tray->ready(); }

void Shell::notify(std::string title, std::string body, Delivered done) {
    post([title = std::move(title), body = std::move(body), done = std::move(done)](Shell& s) {
        auto failure = show_notification(s.options.title, title, body, s.icon);
        // Runs on the main thread with the result of show_notification. When post drops the work,
        // done is not called.
        if (done) done(std::move(failure));
    });
}

void Shell::quit(int code) {
    post([code](Shell& s) { s.quit_now(code); });
}

// True means that the script was queued, not that the page has received it. False means that the
// shell is not running or that the page has no channel for this id.
bool Shell::send(bridge::ChannelId id, std::string message) {
    std::optional<std::uint32_t> page_id;
    {
        // finish clears running and forgets the channels under the same mutex, so no channel is
        // looked up halfway through that change.
        std::lock_guard lock(mutex);
        if (!running) return false;
        page_id = ipc.page_channel(id);
    }
    if (!page_id) return false;
    std::string script = PageIpc::channel_script(*page_id, std::move(message));
    const std::uint64_t sent_in = ipc.generation();
    post([script = std::move(script), sent_in](Shell& s) {
        // The page's channel number belongs to one load of the page. If the message was sent in
        // generation 4 and the page is in generation 5 by now, the script is dropped instead of
        // reaching whatever holds that number today.
        if (s.ipc.generation() != sent_in || s.view == nullptr) return;
        webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
    return true;
}

// ---- main thread ------------------------------------------------------------

void Shell::show_now() {
    // The pointer is null before build_window and after the window is destroyed; a late request
    // then does nothing.
    if (window == nullptr) return;
    gtk_widget_show(GTK_WIDGET(window));
    // Showing alone is not enough: a minimised window must be restored, and one behind others must
    // be raised.
    gtk_window_deiconify(window);
    gtk_window_present(window);
    host.set_window_hidden(false);
}

void Shell::hide_now() {
    if (window == nullptr) return;
    // The window's state is recorded while it is still on screen, before hiding.
    window_state.remember(window);
    gtk_widget_hide(GTK_WIDGET(window));
    host.set_window_hidden(true);
}

void Shell::quit_now(int code) {
    exit_code = code;
    window_state.save(window);
    // This only ends the loop: g_application_run returns in run_desktop, which does the cleaning
    // up and passes the exit code on.
    if (app != nullptr) g_application_quit(G_APPLICATION(app));
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    // Other decision types are not navigation decisions, so the cast below would not fit them.
    // FALSE leaves them to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without an address is compared as empty text, because the address may be a null
    // pointer.
    const bool ours = is_page_address(uri != nullptr ? uri : "");
    // A new window is refused even for the program's own page; only navigation within the existing
    // view passes.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) return FALSE;
    // Other places and new windows are never opened inside the program.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean Shell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Navigation entries would leave or reload the page.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    // The loop walks a copy of the list because removing an entry changes the menu's own list. The
    // copy shares the items, so only its links are freed afterwards.
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
                webkit_context_menu_remove(menu, item);
                break;
            default:
                break;
        }
    }
    g_list_free(items);
    // FALSE lets WebKit show the menu with the entries that are left.
    return FALSE;
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& self = *static_cast<Shell*>(data);
    // Hidden only while an icon can bring the window back: the setting
    // switched on during this run has no icon until the next start.
    if (self.tray->ready() && self.host.close_to_tray()) {
        self.hide_now();
        kLog.info("Fenster versteckt — Überwachung läuft weiter");
        // TRUE stops GTK from destroying the window; the FALSE below lets it go ahead, which leads
        // to on_destroy.
        return TRUE;
    }
    self.window_state.save(self.window);
    return FALSE;
}

void Shell::on_destroy(GtkWidget*, gpointer data) {
    auto& self = *static_cast<Shell*>(data);
    // Work that is still queued tests these pointers, so they must not keep pointing at destroyed
    // widgets.
    self.window = nullptr;
    self.view = nullptr;
}

gboolean Shell::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    // start and tray_settled can show the window without telling the host; gaining the focus does
    // it for them.
    static_cast<Shell*>(data)->host.set_window_hidden(false);
    return FALSE;
}

void Shell::build_window() {
    window = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(window, options.title.c_str());
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    icon = make_window_icon();
    if (icon != nullptr) gtk_window_set_icon(window, icon);
    window_state.apply(window);

    // One page, never navigated away from: WebKit's smallest caches (no page
    // cache, a minimal memory cache), and the web process told to free its
    // caches and collect garbage early (above about 66 MB, harder above 100 MB
    // of its 200 MB limit) instead of growing towards the size of the machine.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
    // The memory settings can only be given while the context is being constructed, hence
    // g_object_new. The context takes a copy, so the original is freed right after.
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The scheme has to be known to the context before the load at the end of this function asks
    // for the page.
    register_page_scheme(context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge gets functions instead of pointers: the view does not exist yet, and after
    // on_destroy they return null.
    ipc.attach(content, PageIpc::WindowAccess{
                            .view = [this] { return view; },
                            .dialog_parent = [this] { return window; },
                        });

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // What the page never uses stays off, so that WebKit sets none of it up.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
    // The page is a 2-D dashboard: software drawing serves it, and without a
    // GPU (software GL) accelerated compositing doubles the web process's memory.
    webkit_settings_set_hardware_acceleration_policy(settings, options.hardware_acceleration
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context and the content manager are also fixed at construction. The view holds its own
    // references, so the ones to content and settings are released below; the context is kept
    // until finish.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    // Connected before the page is loaded, so that the first navigation already passes through
    // on_decide_policy.
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    ipc.follow_loads(view);
    g_signal_connect(view, "context-menu", G_CALLBACK(&Shell::on_context_menu), this);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&Shell::on_delete), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&Shell::on_focus_in), this);
    window_state.follow(window);
    g_signal_connect(window, "destroy", G_CALLBACK(&Shell::on_destroy), this);
    // Only the view is shown here. The window stays hidden until start or tray_settled decides,
    // while the page loads regardless.
    gtk_widget_show(GTK_WIDGET(view));

    const std::string page = page_address(options.page);
    webkit_web_view_load_uri(view, page.c_str());
}

void Shell::tray_settled() {
    // Only a minimised start waits for this answer, and only the first one counts; later calls
    // must not show or hide the window again.
    if (!waiting_for_tray) return;
    waiting_for_tray = false;
    if (tray->ready()) {
        kLog.info("Start ohne Fenster (--minimized)");
        // The page's first paint comes whenever the user opens the window: no cold start.
        perf_stats::abandon_cold_start();
        host.set_window_hidden(true);
    } else {
        kLog.info("Start mit Fenster trotz --minimized — ohne Symbol im Infobereich ließe es sich nicht zurückholen");
        gtk_widget_show(GTK_WIDGET(window));
    }
}

// ---- the loop ------------------------------------------------------------------------

void Shell::on_activate(GtkApplication*, gpointer data) {
    auto& self = *static_cast<Shell*>(data);
    // GApplication passes a second launch with the same application id on to the running process,
    // so activation can come more than once; the window must be built only the first time.
    if (self.window != nullptr) {
        kLog.info("Zweitstart — bestehendes Fenster wird geholt");
        self.show_now();
        return;
    }
    self.start();
}

void Shell::start() {
    {
        std::lock_guard lock(mutex);
        // Set before anything else, since post and send refuse work while it is false and the
        // steps below may already lead to some.
        running = true;
    }
    ipc.start();
    build_window();
    // The host hears of the start only once the window and the bridge exist, so it can use the
    // shell at once.
    host.started(*this);
    const bool want_tray = host.close_to_tray();
    // Minimised with a wanted tray icon: the window stays hidden until the tray has settled.
    // Minimised without one, or a normal start: it is shown now.
    if (options.minimized && want_tray) {
        // Shown only when the tray icon does not come.
        waiting_for_tray = true;
    } else {
        if (options.minimized) {
            kLog.info(
                "Start mit Fenster trotz --minimized — ohne Symbol im Infobereich ließe es sich nicht "
                "zurückholen");
        }
        gtk_widget_show(GTK_WIDGET(window));
    }
    // Comes last: tray_settled ignores an answer unless waiting_for_tray is already set, and the
    // icon is made in build_window.
    if (want_tray) tray->create(icon, icon_folder);
}

void Shell::finish() {
    {
        // From here on send returns false and post drops its queued work, so nothing new reaches
        // the parts released below.
        std::lock_guard lock(mutex);
        running = false;
        ipc.forget_channels();
    }
    // The bridge and the tray stop before the window goes, because their callbacks use the window
    // and the view.
    ipc.stop();
    tray->release();
    if (window != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(window));
        window = nullptr;
        view = nullptr;
    }
    if (context != nullptr) {
        // Our reference to the context is given up only after the view that uses it has been
        // destroyed.
        g_object_unref(context);
        context = nullptr;
    }
    if (icon != nullptr) {
        g_object_unref(icon);
        icon = nullptr;
    }
    host.exiting();
}

std::string unreachable_display_text() {
    const auto named = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    // An empty variable counts like a missing one. With DISPLAY set to :1 the sentence names :1,
    // even if a Wayland display is set as well.
    std::string display = named("DISPLAY");
    if (display.empty()) display = named("WAYLAND_DISPLAY");
    return fmt::format(fmt::runtime(kalvera_i18n::pick(
                           "Der Bildschirm „{}“ ist nicht erreichbar, das Fenster kann nicht öffnen — die Oberfläche "
                           "im Browser: kalvera --serve",
                           "The display \"{}\" cannot be reached, so the window cannot open — the page in a browser: "
                           "kalvera --serve")),
                       display);
}

// Checks only that a display is named; whether it can be reached shows in gtk_init_check.
bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

int run_desktop(const DesktopOptions& options, bridge::Dispatcher& dispatcher, DesktopHost& host) {
    // gtk_init_check reports a failure instead of ending the process as gtk_init would, and it is
    // not even tried when no display is named.
    if (!display_available() || !gtk_init_check(nullptr, nullptr)) {
        kLog.error("Kein Bildschirm für das Fenster — kalvera --serve zeigt die Oberfläche im Browser");
        // The user learns it as from every start that ends at once: one
        // sentence on standard error, in the UI language.
        std::fprintf(stderr, "kalvera: %s\n", unreachable_display_text().c_str());
        return 1;
    }
    // The shell must be owned by a shared_ptr, or weak_from_this in post would yield nothing and
    // all posted work would be lost.
    auto shell = std::make_shared<Shell>(options, dispatcher, host);
    shell->icon_folder = tray_picture_folder();
    shell->app = gtk_application_new(options.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(shell->app, "activate", G_CALLBACK(&Shell::on_activate), shell.get());
    // Arguments are the program's own business: GApplication sees only the name.
    char program[] = "kalvera";
    char* argv[] = {program, nullptr};
    const int status = g_application_run(G_APPLICATION(shell->app), 1, argv);
    const bool primary = shell->window != nullptr;
    if (primary) shell->finish();
    g_object_unref(shell->app);
    // quit_now tests this pointer, so a late call does not touch the released application.
    shell->app = nullptr;
    // Idle work queued for this run must not outlive it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!primary) return status;
    // A code given to quit wins over the loop's status: code 3 with status 0 returns 3, while code
    // 0 returns the status.
    return shell->exit_code != 0 ? shell->exit_code : status;
}

}  // namespace kalvera::shell
