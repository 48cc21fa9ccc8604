// The floor under the desktop start figures: a bare GTK window holding one
// WebKit view with the same settings as the shell's, on a page whose only
// script posts one message back. Prints the same line as the shell's start-up
// benchmark (`kalvera_desktop_tests --bench`), so that bench/desktop_start.sh
// can pair both in one run: time from process start to the page's first
// script reaching the program, and the PSS of the process tree (this process
// with WebKit's web and network processes) once the page has settled.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "start_figures.hpp"

namespace {

constexpr auto kSettle = std::chrono::seconds(3);
constexpr auto kGiveUp = std::chrono::seconds(30);

struct Run {
    double first_script_ms = 0;
    long pss_kb = 0;
    bool failed = false;
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (run.first_script_ms != 0) return;
    run.first_script_ms = kalvera_bench::boot_ms();
    g_timeout_add(
        static_cast<guint>(std::chrono::milliseconds(kSettle).count()),
        [](gpointer d) -> gboolean {
            static_cast<Run*>(d)->pss_kb = kalvera_bench::tree_pss_kb("floor ");
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        data);
}

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head><body>"
    "<script>window.webkit.messageHandlers.floor.postMessage(1)</script></body></html>";

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "webview_floor: no display\n");
        return 1;
    }
    Run run;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), &run);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, kPage, "about:blank");
    gtk_widget_show_all(window);

    g_timeout_add(
        static_cast<guint>(std::chrono::milliseconds(kGiveUp).count()),
        [](gpointer d) -> gboolean {
            static_cast<Run*>(d)->failed = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &run);
    gtk_main();
    if (run.failed || run.first_script_ms == 0) {
        std::fprintf(stderr, "webview_floor: the page's script never reached the program\n");
        return 1;
    }
    kalvera_bench::print_start_figures(run.first_script_ms, run.pss_kb);
    gtk_widget_destroy(window);
    return 0;
}
