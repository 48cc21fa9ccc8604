// The floor under the desktop start figures: a bare GTK window holding one
// WebKit view with the same settings as the shell's, on a page whose only
// script posts one message back. Prints the same line as the shell's start-up
// benchmark (`kalvera_desktop_tests --bench`), so that bench/desktop_start.sh
// can pair both in one run: time from process start to the page's first
// script reaching the program, and the PSS of the process tree (this process
// with WebKit's web and network processes) once the page has settled.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr auto kSettle = std::chrono::seconds(3);
constexpr auto kGiveUp = std::chrono::seconds(30);

double boot_ms() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double process_start_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    // Field 22 (start time in clock ticks since boot) is the 20th after the name.
    for (int i = 0; i < 20; ++i) rest >> field;
    return std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sum of the proportional set sizes of this process and its descendants (kB).
long tree_pss_kb() {
    std::map<int, int> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    const int self = getpid();
    long total = 0;
    for (const auto& [pid, ppid] : parent) {
        int p = pid;
        bool ours = false;
        for (int hops = 0; hops < 16 && p > 1; ++hops) {
            if (p == self) {
                ours = true;
                break;
            }
            const auto it = parent.find(p);
            if (it == parent.end()) break;
            p = it->second;
        }
        if (!ours) continue;
        std::ifstream rollup(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
        std::string key;
        long value = 0;
        std::string unit;
        while (rollup >> key) {
            if (key == "Pss:") {
                rollup >> value >> unit;
                total += value;
                break;
            }
            std::getline(rollup, unit);
        }
        if (std::getenv("KALVERA_BENCH_VERBOSE") != nullptr) {
            std::ifstream comm(fs::path("/proc") / std::to_string(pid) / "comm");
            std::string name;
            std::getline(comm, name);
            std::fprintf(stderr, "  floor %s (%d): %.1f MiB PSS\n", name.c_str(), pid,
                         static_cast<double>(value) / 1024.0);
        }
    }
    return total;
}

struct Run {
    double first_script_ms = 0;
    long pss_kb = 0;
    bool failed = false;
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (run.first_script_ms != 0) return;
    run.first_script_ms = boot_ms();
    g_timeout_add(
        static_cast<guint>(std::chrono::milliseconds(kSettle).count()),
        [](gpointer d) -> gboolean {
            static_cast<Run*>(d)->pss_kb = tree_pss_kb();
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
    std::printf("start_to_first_script_ms=%.0f pss_mib=%.1f\n", run.first_script_ms - process_start_ms(),
                static_cast<double>(run.pss_kb) / 1024.0);
    gtk_widget_destroy(window);
    return 0;
}
