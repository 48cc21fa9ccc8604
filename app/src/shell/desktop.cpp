#include "kalvera/shell/desktop.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "kalvera/assets/assets.hpp"
#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "shell/icon.hpp"
#include "shell/probe.hpp"
#include "shell/tray_menu.hpp"
#include "shell/window_state.hpp"

namespace kalvera::shell {

namespace logging = kalvera_platform::logging;

constexpr logging::Logger kLog{"kalvera::shell"};

namespace {

constexpr std::string_view kScheme = "kalvera";
constexpr std::string_view kOrigin = "kalvera://app";
constexpr std::string_view kHandlerName = "kalvera";
// The web process's memory limit in MB, for its memory-pressure handling.
constexpr unsigned kWebProcessMemoryLimitMb = 200;
// The framework commands of the page's own (the page may call only the save dialog).
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kSaveDialogCommand = "plugin:dialog|save";

// Runs a callable once on the default main context.
void run_on_main(std::function<void()> fn) {
    auto* data = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        data, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The page's commands go to the dispatcher one after another on a thread of
// their own, so that a command answered synchronously never holds up the window.
class IpcWorker {
public:
    explicit IpcWorker(bridge::Dispatcher& dispatcher) : dispatcher_(dispatcher) {
        thread_ = std::jthread([this](const std::stop_token& stop) { loop(stop); });
    }
    ~IpcWorker() { stop(); }

    void submit(std::string name, std::string arguments, bridge::Responder responder) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;  // the responder abandons the call
            queue_.push_back(Job{std::move(name), std::move(arguments), std::move(responder)});
        }
        wake_.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        thread_.request_stop();
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        std::deque<Job> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(queue_);
        }
    }

private:
    struct Job {
        std::string name;
        std::string arguments;
        bridge::Responder responder;
    };

    void loop(const std::stop_token& stop) {
        pthread_setname_np(pthread_self(), "kalvera-ipc");
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop.stop_requested() || !queue_.empty(); });
            if (stop.stop_requested()) return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            dispatcher_.invoke(job.name, std::move(job.arguments), std::move(job.responder));
        }
    }

    bridge::Dispatcher& dispatcher_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopped_ = false;
    std::jthread thread_;
};

struct Shell;

GdkPixbuf* make_window_icon();

// Waits for one command's answer and hands it back to the page's promise.
class ScriptReply final : public bridge::ReplyTarget {
public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    void deliver(bridge::CommandReply reply) override { finish(std::move(reply)); }
    void abandon() override { finish(bridge::CommandReply::rejection("The command was dropped without an answer.")); }

private:
    void finish(bridge::CommandReply answer) {
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        JSCContext* context = std::exchange(context_, nullptr);
        if (reply == nullptr) return;
        run_on_main([reply, context, answer = std::move(answer)] {
            if (answer.ok) {
                const std::string wrapped = "{\"ok\":" + answer.json + "}";
                JSCValue* value = jsc_value_new_from_json(context, wrapped.c_str());
                if (value == nullptr) {
                    webkit_script_message_reply_return_error_message(reply, "The answer is not valid JSON.");
                } else {
                    webkit_script_message_reply_return_value(reply, value);
                    g_object_unref(value);
                }
            } else {
                // The page's promise rejects with the sentence (a rejection
                // object is handed over as its JSON text).
                std::string message = answer.json;
                const auto parsed = nlohmann::json::parse(answer.json, nullptr, false);
                if (parsed.is_string()) message = parsed.get<std::string>();
                webkit_script_message_reply_return_error_message(reply, message.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

struct Shell final : Desktop, std::enable_shared_from_this<Shell> {
    Shell(const DesktopOptions& o, bridge::Dispatcher& d, DesktopHost& h) : options(o), dispatcher(d), host(h) {}

    DesktopOptions options;
    bridge::Dispatcher& dispatcher;
    DesktopHost& host;
    std::unique_ptr<IpcWorker> worker;

    // Main-thread state.
    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    AppIndicator* indicator = nullptr;
    GdkPixbuf* icon = nullptr;
    std::string icon_folder;
    int exit_code = 0;
    bool loop_started = false;
    bool waiting_for_tray = false;  // --minimized: shown or kept hidden once the tray is settled
    WindowState last_normal{};      // the size and place to return to
    bool maximized = false;
    bool fullscreen = false;

    // Shared with other threads.
    mutable std::mutex mutex;
    bool running = false;
    std::atomic<bool> tray_ready{false};
    std::uint64_t generation = 0;  // counts the documents the view has loaded
    bridge::ChannelId next_channel = 1;
    struct PageChannel {
        std::uint64_t generation;
        std::uint32_t page_id;
    };
    std::map<bridge::ChannelId, PageChannel> channels;         // our number → the page's
    std::map<std::uint32_t, bridge::ChannelId> page_channels;  // the page's number → ours (this document)

    // ---- thread-safe members ------------------------------------------------

    void post(std::function<void(Shell&)> fn) {
        std::weak_ptr<Shell> weak = weak_from_this();
        run_on_main([weak, fn = std::move(fn)] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex);
                if (!self->running) return;
            }
            fn(*self);
        });
    }

    void show_window() override {
        post([](Shell& s) { s.show_now(); });
    }
    void hide_window() override {
        post([](Shell& s) { s.hide_now(); });
    }
    void refresh_tray(std::size_t device_count) override {
        post([device_count](Shell& s) { s.update_tray(device_count); });
    }
    bool has_tray() const override { return tray_ready.load(); }
    void notify(std::string title, std::string body, Delivered done) override {
        post([title = std::move(title), body = std::move(body), done = std::move(done)](Shell& s) {
            auto failure = s.notify_now(title, body);
            if (done) done(std::move(failure));
        });
    }
    void quit(int code) override {
        post([code](Shell& s) { s.quit_now(code); });
    }

    bool send(bridge::ChannelId id, std::string message) override {
        std::uint32_t page_id = 0;
        {
            std::lock_guard lock(mutex);
            const auto it = channels.find(id);
            if (!running || it == channels.end() || it->second.generation != generation) return false;
            page_id = it->second.page_id;
        }
        // The message travels as a JSON string literal parsed in the page, so a
        // message can never be read as script.
        std::string script =
            "window.__kalveraChannel&&window.__kalveraChannel(" + std::to_string(page_id) + ",JSON.parse(" +
            nlohmann::json(std::move(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "));";
        const std::uint64_t sent_in = current_generation();
        post([script = std::move(script), sent_in](Shell& s) {
            if (s.current_generation() != sent_in || s.view == nullptr) return;
            webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
        return true;
    }

    std::uint64_t current_generation() const {
        std::lock_guard lock(mutex);
        return generation;
    }

    // ---- main thread ------------------------------------------------------------

    void show_now() {
        if (window == nullptr) return;
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_deiconify(window);
        gtk_window_present(window);
        host.set_window_hidden(false);
    }

    void hide_now() {
        if (window == nullptr) return;
        remember_state();
        gtk_widget_hide(GTK_WIDGET(window));
        host.set_window_hidden(true);
    }

    void quit_now(int code) {
        exit_code = code;
        save_state();
        if (app != nullptr) g_application_quit(G_APPLICATION(app));
    }

    // Nothing when the notification server took it, else the reason.
    std::optional<std::string> notify_now(const std::string& title, const std::string& body) {
        if (!notify_is_initted() && !notify_init(options.title.c_str())) {
            kLog.warn("Mitteilungsdienst nicht verfügbar");
            return std::string(
                kalvera_i18n::pick("Mitteilungsdienst nicht verfügbar", "notification service unavailable"));
        }
        // The notification server reads the body as markup: device texts must stay text.
        gchar* escaped = g_markup_escape_text(body.c_str(), -1);
        NotifyNotification* n = notify_notification_new(title.c_str(), escaped, nullptr);
        g_free(escaped);
        if (icon != nullptr) notify_notification_set_image_from_pixbuf(n, icon);
        GError* error = nullptr;
        std::optional<std::string> failure;
        if (!notify_notification_show(n, &error)) {
            failure = error != nullptr ? std::string(error->message) : std::string("?");
            g_clear_error(&error);
        }
        g_object_unref(n);
        return failure;
    }

    // ---- window state --------------------------------------------------------------

    void remember_state() {
        if (window == nullptr || maximized || fullscreen || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
        int w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(window, &w, &h);
        gtk_window_get_position(window, &x, &y);
        last_normal.width = w;
        last_normal.height = h;
        last_normal.x = x;
        last_normal.y = y;
    }

    void save_state() {
        if (options.config_directory.empty() || window == nullptr) return;
        remember_state();
        if (last_normal.width <= 0) return;
        WindowState state = last_normal;
        state.maximized = maximized;
        state.fullscreen = fullscreen;
        if (!save_window_state(options.config_directory, state)) {
            kLog.warn("Fensterzustand nicht speicherbar", {{"folder", options.config_directory.string()}});
        }
    }

    void apply_state() {
        std::optional<WindowState> stored;
        if (!options.config_directory.empty()) stored = load_window_state(options.config_directory);
        const WindowState state =
            restore_window_state(stored, options.width, options.height, options.min_width, options.min_height);
        gtk_window_set_default_size(window, state.width, state.height);
        if (state.x && state.y) gtk_window_move(window, *state.x, *state.y);
        if (state.maximized) gtk_window_maximize(window);
        if (state.fullscreen) gtk_window_fullscreen(window);
        last_normal = state;
        last_normal.maximized = last_normal.fullscreen = false;
    }

    // ---- the page ------------------------------------------------------------------

    static void serve(WebKitURISchemeRequest* request, gpointer) {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        if (method != nullptr && std::string_view(method) != "GET") {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Only GET is served.");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        const auto asset = assets::find(path != nullptr ? path : "/");
        std::optional<std::string> bytes;
        if (asset) {
            auto decoded = assets::decode(*asset);
            if (decoded) bytes = std::move(*decoded);
        }
        if (!bytes) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path != nullptr ? path : "");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const auto size = static_cast<gint64>(bytes->size());
        auto* owned = new std::string(std::move(*bytes));
        GBytes* data = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        g_bytes_unref(data);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        g_object_unref(stream);
        const std::string mime(asset->mime_type);
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The header set replaces the response's own: the type goes in it too.
        soup_message_headers_append(headers, "Content-Type", mime.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        if (std::string_view(mime).starts_with("text/html")) {
            const std::string csp(assets::content_security_policy());
            soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    bool from_our_page() const {
        const char* uri = webkit_web_view_get_uri(view);
        if (uri == nullptr) return false;
        const std::string_view u(uri);
        return u.starts_with(kOrigin) && (u.size() == kOrigin.size() || u[kOrigin.size()] == '/');
    }

    // Channel arguments of the page ("__CHANNEL__:<n>", numbered by the page)
    // are given numbers of ours that no later document reuses.
    void map_channels(nlohmann::json& value) {
        if (value.is_string()) {
            const auto page_id = bridge::parse_channel_argument(value.get_ref<const std::string&>());
            if (!page_id) return;
            std::lock_guard lock(mutex);
            auto it = page_channels.find(*page_id);
            if (it == page_channels.end()) {
                const bridge::ChannelId ours = next_channel++;
                channels[ours] = PageChannel{generation, *page_id};
                it = page_channels.emplace(*page_id, ours).first;
            }
            value = bridge::channel_argument(it->second);
        } else if (value.is_object() || value.is_array()) {
            for (auto& child : value) map_channels(child);
        }
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
        auto& self = *static_cast<Shell*>(data);
        if (!self.from_our_page()) {
            webkit_script_message_reply_return_error_message(reply, "Not allowed from this page.");
            return TRUE;
        }
        gchar* text = jsc_value_to_json(value, 0);
        auto message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
        g_free(text);
        if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
            webkit_script_message_reply_return_error_message(reply, "The message names no command.");
            return TRUE;
        }
        const std::string name = message["cmd"].get<std::string>();
        nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
        if (args.is_null()) args = nlohmann::json::object();
        if (!args.is_object()) {
            webkit_script_message_reply_return_error_message(reply, "The arguments are not an object.");
            return TRUE;
        }
        if (name.starts_with(kPluginPrefix)) {
            if (name == kSaveDialogCommand) {
                self.save_dialog(args, reply, jsc_value_get_context(value));
            } else {
                const std::string refusal = "Command " + name + " not allowed.";
                webkit_script_message_reply_return_error_message(reply, refusal.c_str());
            }
            return TRUE;
        }
        self.map_channels(args);
        auto target = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
        self.worker->submit(name, args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            bridge::Responder(std::move(target)));
        return TRUE;
    }

    void save_dialog(const nlohmann::json& args, WebKitScriptMessageReply* reply, JSCContext* js) {
        const nlohmann::json options_json =
            args.contains("options") && args["options"].is_object() ? args["options"] : nlohmann::json::object();
        auto text = [&](const char* key) {
            const auto it = options_json.find(key);
            return it != options_json.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::string title = text("title");
        if (title.empty()) title = std::string(kalvera_i18n::pick("Speichern unter", "Save as"));
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.c_str(), window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        const std::string default_path = text("defaultPath");
        if (!default_path.empty()) {
            if (default_path.find('/') != std::string::npos) {
                gchar* dir = g_path_get_dirname(default_path.c_str());
                gchar* base = g_path_get_basename(default_path.c_str());
                gtk_file_chooser_set_current_folder(fc, dir);
                gtk_file_chooser_set_current_name(fc, base);
                g_free(dir);
                g_free(base);
            } else {
                gtk_file_chooser_set_current_name(fc, default_path.c_str());
            }
        }
        if (const auto it = options_json.find("filters"); it != options_json.end() && it->is_array()) {
            for (const auto& f : *it) {
                if (!f.is_object()) continue;
                GtkFileFilter* filter = gtk_file_filter_new();
                const std::string name =
                    f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
                if (!name.empty()) gtk_file_filter_set_name(filter, name.c_str());
                if (f.contains("extensions") && f["extensions"].is_array()) {
                    for (const auto& e : f["extensions"]) {
                        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
                    }
                }
                gtk_file_chooser_add_filter(fc, filter);
            }
        }
        webkit_script_message_reply_ref(reply);
        g_object_set_data(G_OBJECT(chooser), "kalvera-reply", reply);
        g_object_set_data_full(G_OBJECT(chooser), "kalvera-context", g_object_ref(js), g_object_unref);
        g_signal_connect(chooser, "response", G_CALLBACK(&Shell::on_save_response), nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    static void on_save_response(GtkNativeDialog* dialog, gint response, gpointer) {
        auto* reply = static_cast<WebKitScriptMessageReply*>(g_object_get_data(G_OBJECT(dialog), "kalvera-reply"));
        auto* js = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(dialog), "kalvera-context"));
        nlohmann::json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (file != nullptr) answer = std::string(file);
            g_free(file);
        }
        const std::string wrapped =
            nlohmann::json{{"ok", answer}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_from_json(js, wrapped.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(dialog);
    }

    static void on_menu_item(GtkMenuItem* item, gpointer data) {
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kalvera-id"));
        static_cast<Shell*>(data)->handle_menu(id != nullptr ? id : "");
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view u(uri != nullptr ? uri : "");
        const bool ours = u.starts_with(kOrigin) && (u.size() == kOrigin.size() || u[kOrigin.size()] == '/');
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) return FALSE;
        // Other places and new windows are never opened inside the program.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto& self = *static_cast<Shell*>(data);
        if (event != WEBKIT_LOAD_COMMITTED) return;
        // A new document: the channels of the one before are gone.
        std::lock_guard lock(self.mutex);
        ++self.generation;
        self.channels.clear();
        self.page_channels.clear();
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
        // Navigation entries would leave or reload the page.
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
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
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto& self = *static_cast<Shell*>(data);
        // Hidden only while an icon can bring the window back: the setting
        // switched on during this run has no icon until the next start.
        if (self.tray_ready.load() && self.host.close_to_tray()) {
            self.hide_now();
            kLog.info("Fenster versteckt — Überwachung läuft weiter");
            return TRUE;
        }
        self.save_state();
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto& self = *static_cast<Shell*>(data);
        self.window = nullptr;
        self.view = nullptr;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
        static_cast<Shell*>(data)->host.set_window_hidden(false);
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto& self = *static_cast<Shell*>(data);
        self.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        self.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        static_cast<Shell*>(data)->remember_state();
        return FALSE;
    }

    void build_window() {
        window = GTK_WINDOW(gtk_application_window_new(app));
        gtk_window_set_title(window, options.title.c_str());
        GdkGeometry hints{};
        hints.min_width = options.min_width;
        hints.min_height = options.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        icon = make_window_icon();
        if (icon != nullptr) gtk_window_set_icon(window, icon);
        apply_state();

        // One page, never navigated away from: WebKit's smallest caches (no page
        // cache, a minimal memory cache), and the web process told to free its
        // caches and collect garbage early (above about 66 MB, harder above 100 MB
        // of its 200 MB limit) instead of growing towards the size of the machine.
        WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
        context =
            WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
        webkit_memory_pressure_settings_free(pressure);
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), &Shell::serve, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, std::string(kHandlerName).c_str(), nullptr);
        g_signal_connect(content, "script-message-with-reply-received::kalvera", G_CALLBACK(&Shell::on_script_message),
                         this);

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

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
        g_object_unref(content);
        g_object_unref(settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(&Shell::on_context_menu), this);

        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "delete-event", G_CALLBACK(&Shell::on_delete), this);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(&Shell::on_focus_in), this);
        g_signal_connect(window, "window-state-event", G_CALLBACK(&Shell::on_window_state), this);
        g_signal_connect(window, "configure-event", G_CALLBACK(&Shell::on_configure), this);
        g_signal_connect(window, "destroy", G_CALLBACK(&Shell::on_destroy), this);
        gtk_widget_show(GTK_WIDGET(view));

        const std::string page = std::string(kOrigin) + options.page;
        webkit_web_view_load_uri(view, page.c_str());
    }

    // ---- tray ------------------------------------------------------------------------

    static bool tray_host_present() {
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

    GtkWidget* build_menu_widget(const std::vector<MenuEntry>& entries) {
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
                    g_object_set_data_full(G_OBJECT(item), "kalvera-id", g_strdup(entry.id.c_str()), g_free);
                    g_signal_connect(item, "activate", G_CALLBACK(&Shell::on_menu_item), this);
                }
            }
            gtk_widget_show(item);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        return menu;
    }

    void detach_menu(GtkMenuShell* menu) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* l = children; l != nullptr; l = l->next) {
            g_signal_handlers_disconnect_matched(l->data, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
            if (GTK_IS_MENU_ITEM(l->data)) {
                if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data)))
                    detach_menu(GTK_MENU_SHELL(sub));
            }
        }
        g_list_free(children);
    }

    void handle_menu(std::string_view id) {
        if (id == "tray.pause") {
            host.toggle_pause();
        } else if (id == "tray.open") {
            show_now();
        } else if (id == "tray.quit") {
            kLog.info("Beenden über den Infobereich");
            host.shutdown();
            quit_now(0);
        } else {
            kLog.debug("unbekannter Menüeintrag", {{"id", id}});
        }
    }

    void update_tray(std::size_t device_count) {
        if (indicator == nullptr) return;
        const auto lang = kalvera_i18n::language();
        const bool paused = host.paused();
        const std::string tooltip = tray_tooltip(lang, device_count, paused);
        app_indicator_set_title(indicator, tooltip.c_str());
        GtkWidget* menu = build_menu_widget(tray_menu(lang, paused, host.recent_events()));
        app_indicator_set_menu(indicator, GTK_MENU(menu));
    }

    void try_tray(int attempt) {
        if (tray_host_present()) {
            // The picture is our window icon, handed over as a file (an icon theme
            // folder of our own would make the library's fallback crash).
            std::string picture = "drive-removable-media-usb";
            if (!icon_folder.empty() && icon != nullptr) {
                const std::string file = icon_folder + "/kalvera-tray.png";
                if (gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr)) picture = file;
            }
            indicator = app_indicator_new("kalvera-tray", picture.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
            update_tray(0);
            kLog.info("Symbol im Infobereich angelegt", {{"attempt", attempt}});
            tray_ready = true;
            tray_settled();
            return;
        }
        kLog.warn("Symbol nicht anlegbar", {{"attempt", attempt}, {"error", "kein Infobereich"}});
        if (attempt >= 3) {
            kLog.warn("Infobereich nicht verfügbar — Kalvera läuft ohne Symbol weiter");
            tray_settled();
            return;
        }
        const auto index = static_cast<std::size_t>(attempt - 1);
        const int pause = index < options.tray_retry_ms.size() ? options.tray_retry_ms[index] : 500 << index;
        std::weak_ptr<Shell> weak = weak_from_this();
        auto* next = new std::function<void()>([weak, attempt] {
            if (auto self = weak.lock()) self->try_tray(attempt + 1);
        });
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::max(pause, 0)),
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            next, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    void tray_settled() {
        if (!waiting_for_tray) return;
        waiting_for_tray = false;
        if (tray_ready) {
            kLog.info("Start ohne Fenster (--minimized)");
            // The page's first paint comes whenever the user opens the window: no cold start.
            perf_stats::abandon_cold_start();
            host.set_window_hidden(true);
        } else {
            kLog.info(
                "Start mit Fenster trotz --minimized — ohne Symbol im Infobereich ließe es sich nicht zurückholen");
            gtk_widget_show(GTK_WIDGET(window));
        }
    }

    // ---- the loop ------------------------------------------------------------------------

    static void on_activate(GtkApplication*, gpointer data) {
        auto& self = *static_cast<Shell*>(data);
        if (self.window != nullptr) {
            kLog.info("Zweitstart — bestehendes Fenster wird geholt");
            self.show_now();
            return;
        }
        self.start();
    }

    void start() {
        {
            std::lock_guard lock(mutex);
            running = true;
        }
        worker = std::make_unique<IpcWorker>(dispatcher);
        build_window();
        host.started(*this);
        const bool want_tray = host.close_to_tray();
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
        if (want_tray) try_tray(1);
    }

    void finish() {
        {
            std::lock_guard lock(mutex);
            running = false;
            channels.clear();
            page_channels.clear();
        }
        if (worker) worker->stop();
        if (indicator != nullptr) {
            // The icon lives until the process ends: the indicator library's
            // pending bus calls hold no reference of their own, so it is never
            // freed. Only its menu is cut loose from this shell.
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
            if (GtkMenu* menu = app_indicator_get_menu(indicator)) detach_menu(GTK_MENU_SHELL(menu));
            indicator = nullptr;
        }
        if (window != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(window));
            window = nullptr;
            view = nullptr;
        }
        if (context != nullptr) {
            g_object_unref(context);
            context = nullptr;
        }
        if (icon != nullptr) {
            g_object_unref(icon);
            icon = nullptr;
        }
        host.exiting();
    }
};

Shell& shell_of(Desktop& desktop) { return static_cast<Shell&>(desktop); }

GdkPixbuf* make_window_icon() {
    auto* data = new std::vector<std::uint8_t>(window_icon_rgba());
    return gdk_pixbuf_new_from_data(
        data->data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4,
        [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, data);
}

std::string runtime_icon_folder() {
    const char* runtime = g_get_user_runtime_dir();
    if (runtime == nullptr) return {};
    std::string folder = std::string(runtime) + "/org.kalvera.kalvera";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
    return folder;
}

}  // namespace

bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

int run_desktop(const DesktopOptions& options, bridge::Dispatcher& dispatcher, DesktopHost& host) {
    if (!display_available() || !gtk_init_check(nullptr, nullptr)) {
        kLog.error("Kein Bildschirm für das Fenster — kalvera --serve zeigt die Oberfläche im Browser");
        return 1;
    }
    auto shell = std::make_shared<Shell>(options, dispatcher, host);
    shell->icon_folder = runtime_icon_folder();
    shell->app = gtk_application_new(options.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(shell->app, "activate", G_CALLBACK(&Shell::on_activate), shell.get());
    // Arguments are the program's own business: GApplication sees only the name.
    char program[] = "kalvera";
    char* argv[] = {program, nullptr};
    const int status = g_application_run(G_APPLICATION(shell->app), 1, argv);
    const bool primary = shell->window != nullptr;
    if (primary) shell->finish();
    g_object_unref(shell->app);
    shell->app = nullptr;
    // Idle work queued for this run must not outlive it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!primary) return status;
    return shell->exit_code != 0 ? shell->exit_code : status;
}

namespace probe {

void post(Desktop& desktop, std::function<void()> fn) {
    shell_of(desktop).post([fn = std::move(fn)](Shell&) { fn(); });
}

void run_script(Desktop& desktop, const std::string& body, std::function<void(std::string)> done) {
    auto& s = shell_of(desktop);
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
            gchar* text = jsc_value_to_string(value);
            std::string out = text != nullptr ? text : "";
            g_free(text);
            g_object_unref(value);
            (*callback)(out);
        },
        cb);
}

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
    if (s.window != nullptr) gtk_window_close(s.window);
}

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

void press_key(Desktop& desktop, unsigned keyval, unsigned modifiers) {
    auto& s = shell_of(desktop);
    if (s.window == nullptr || s.view == nullptr) return;
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(s.window));
    if (target == nullptr) return;
    gtk_widget_grab_focus(GTK_WIDGET(s.view));
    GdkDisplay* display = gdk_window_get_display(target);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 code = 0;
    guint8 group = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
        code = static_cast<guint16>(keys[0].keycode);
        group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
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

void menu_lines(GtkMenuShell* menu, const std::string& indent, std::vector<std::string>& out,
                std::vector<GtkMenuItem*>& items) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l != nullptr; l = l->next) {
        GtkWidget* widget = GTK_WIDGET(l->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
            out.push_back(indent + "-");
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
    g_list_free(children);
}

}  // namespace

std::vector<std::string> tray_menu_lines(Desktop& desktop) {
    auto& s = shell_of(desktop);
    std::vector<std::string> out;
    std::vector<GtkMenuItem*> items;
    if (s.indicator == nullptr) return out;
    if (GtkMenu* menu = app_indicator_get_menu(s.indicator)) menu_lines(GTK_MENU_SHELL(menu), "", out, items);
    return out;
}

bool activate_tray_entry(Desktop& desktop, const std::string& id) {
    auto& s = shell_of(desktop);
    if (s.indicator == nullptr) return false;
    GtkMenu* menu = app_indicator_get_menu(s.indicator);
    if (menu == nullptr) return false;
    std::vector<std::string> lines;
    std::vector<GtkMenuItem*> items;
    menu_lines(GTK_MENU_SHELL(menu), "", lines, items);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line(lines[i]);
        while (line.starts_with(' ')) line.remove_prefix(1);
        if (items[i] != nullptr && line.starts_with(id + "|")) {
            gtk_menu_item_activate(items[i]);
            return true;
        }
    }
    return false;
}

std::string page_uri(Desktop& desktop) {
    auto& s = shell_of(desktop);
    const char* uri = s.view != nullptr ? webkit_web_view_get_uri(s.view) : nullptr;
    return uri != nullptr ? uri : "";
}

}  // namespace probe

}  // namespace kalvera::shell
