/*
 * Prints a local page to a PDF file through a web view in a hidden window. start_print builds a
 * Job and loads the page; the end of the load starts a short wait, then run_print hands the view
 * to a print operation, whose signals report the end. Success, failure, deadline and stop_print
 * meet in finish, which calls `done` once and leaves the freeing to release. The jobs and their
 * map have no lock and belong to the thread that runs the GTK loop; post brings work there, on the
 * shell's loop or on one started here when the shell has none.
 */
#include "kalvera/shell/print.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <pthread.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "kalvera/shell/desktop.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera::shell::print {

namespace logging = kalvera_platform::logging;

constexpr logging::Logger kLog{"kalvera::shell"};

namespace {

std::atomic<bool> g_shell_loop{false};

// The loop of our own: started once, on the first print without the shell.
struct OwnLoop {
    std::once_flag once;
    std::mutex mutex;
    std::condition_variable ready_cv;
    // Kept apart from `running`, because running == false alone could mean "not tried yet" as well
    // as "failed". The waiting caller watches this one.
    bool decided = false;
    bool running = false;
};

OwnLoop& own_loop() {
    static OwnLoop* loop = new OwnLoop();  // lives as long as the process and its thread
    return *loop;
}

// Returns whether the own loop runs. The attempt is made once: callers that arrive meanwhile block
// in call_once until it is decided, and later ones read the stored answer, so a failed start is
// not tried again.
bool start_own_loop() {
    OwnLoop& loop = own_loop();
    std::call_once(loop.once, [&loop] {
        // Without a display no thread is started, and `running` keeps its false.
        if (!display_available()) {
            std::lock_guard lock(loop.mutex);
            loop.decided = true;
            return;
        }
        std::thread([&loop] {
            pthread_setname_np(pthread_self(), "kalvera-print");
            const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
            {
                // Both flags change under the mutex before the notify, so the waiting caller sees
                // them together and cannot miss the wake-up.
                std::lock_guard lock(loop.mutex);
                loop.decided = true;
                loop.running = ok;
            }
            loop.ready_cv.notify_all();
            if (!ok) {
                kLog.warn("GTK für den PDF-Druck nicht startbar");
                return;
            }
            // The thread owns the default main context from here on, for good.
            g_main_context_acquire(nullptr);
            // TRUE makes the iteration block until a source is ready, so the thread sleeps between
            // prints.
            for (;;) g_main_context_iteration(nullptr, TRUE);
        }).detach();
        std::unique_lock lock(loop.mutex);
        // The predicate covers a thread that has decided before the wait begins, and wake-ups
        // without a cause.
        loop.ready_cv.wait(lock, [&loop] { return loop.decided; });
    });
    std::lock_guard lock(loop.mutex);
    return loop.running;
}

using kalvera_platform::os::errno_text;

std::string not_loaded(const std::string& reason) {
    return kalvera_i18n::is_english() ? fmt::format("WKWebView did not load the report: {}", reason)
                                      : fmt::format("WKWebView hat den Bericht nicht geladen: {}", reason);
}

std::string timed_out(std::chrono::milliseconds limit) {
    return kalvera_i18n::is_english() ? fmt::format("WKWebView did not respond after {} ms", limit.count())
                                      : fmt::format("WKWebView hat nach {} ms nicht geantwortet", limit.count());
}

std::string no_success() {
    return std::string(kalvera_i18n::pick("WKWebView hat den Druck ohne Erfolg beendet",
                                          "WKWebView finished printing without success"));
}

// Counts windows from their creation in start_print to their destruction in release. A print whose
// `done` has been called therefore still counts until the loop's later turn has removed its
// window.
std::atomic<int> g_open_views{0};
// Starts at 1, which leaves 0 to a Job that has no number yet.
std::atomic<PrintId> g_next_id{1};

// One print: the hidden window with its view, the phases and the one call of
// `done`. Lives until it has finished and its window is gone.
struct Job {
    PrintId id = 0;
    std::string page_uri;
    std::string folder;
    std::string output;
    PageSetup setup;
    std::chrono::milliseconds timeout{0};
    std::function<void(Outcome)> done;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Null until run_print makes it. finish reads it as the sign that printing has begun, and the
    // reference held here is dropped in release.
    WebKitPrintOperation* operation = nullptr;
    // GLib source ids of the two timers, 0 while none is pending. A timer callback clears its own
    // field first, because returning G_SOURCE_REMOVE already removes the source and finish must
    // not remove it a second time.
    guint deadline = 0;
    guint settle = 0;
    bool loaded = false;
    bool finished = false;
};

// The prints that have not finished, by id (the loop's thread alone).
std::unordered_map<PrintId, Job*>& running() {
    static auto* jobs = new std::unordered_map<PrintId, Job*>();  // lives as long as the loop's thread
    return *jobs;
}

// Frees the window and the job once nothing of it runs any more.
gboolean release(gpointer data) {
    auto* job = static_cast<Job*>(data);
    if (job->operation != nullptr) g_object_unref(job->operation);
    if (job->window != nullptr) {
        gtk_widget_destroy(job->window);
        --g_open_views;
    }
    delete job;
    return G_SOURCE_REMOVE;
}

// The common end of a print that has a view. The first outcome wins; a later one returns at the
// flag. It must run on the loop's thread.
void finish(Job* job, Outcome outcome) {
    if (job->finished) return;
    job->finished = true;
    // Taken out of the map before `done` runs, so a stop_print with this id, even from inside the
    // callback, finds nothing.
    running().erase(job->id);
    if (job->deadline != 0) g_source_remove(job->deadline);
    if (job->settle != 0) g_source_remove(job->settle);
    job->deadline = job->settle = 0;
    // The handlers go before the loading is stopped, since stopping a load can itself emit
    // load-failed and would lead back in here.
    g_signal_handlers_disconnect_by_data(job->view, job);
    if (job->operation != nullptr) g_signal_handlers_disconnect_by_data(job->operation, job);
    webkit_web_view_stop_loading(job->view);
    // A print that ends without success must not go on writing: its web
    // process (this view's alone) is ended with it.
    if (!outcome && job->operation != nullptr) webkit_web_view_terminate_web_process(job->view);
    // Moved out before release is queued: should the callback run the loop itself, release may
    // delete the job during the call. Nothing below the idle_add touches the job for that reason.
    auto done = std::move(job->done);
    // The window goes in a later turn of the loop, outside any signal of its view.
    g_idle_add(release, job);
    if (done) done(std::move(outcome));
}

// The "finished" signal alone does not count as success. The output file must exist and hold at
// least one byte; otherwise the print ends with the system's error text or the general failure
// message.
void on_print_finished(WebKitPrintOperation*, gpointer data) {
    auto* job = static_cast<Job*>(data);
    struct stat info {};
    if (::stat(job->output.c_str(), &info) != 0) {
        // errno is saved at once, because the calls that build the message could overwrite it.
        const int code = errno;
        finish(job, std::unexpected(fmt::format("{}: {}", job->output, errno_text(code))));
        return;
    }
    if (info.st_size == 0) {
        finish(job, std::unexpected(no_success()));
        return;
    }
    finish(job, {});
}

// WebKit emits "finished" after "failed" as well. finish disconnects both handlers here, so that
// later signal cannot reach a job that has already ended.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* job = static_cast<Job*>(data);
    kLog.debug("PDF-Druck fehlgeschlagen", {{"error", error != nullptr ? error->message : ""}});
    finish(job, std::unexpected(no_success()));
}

// Timer callback, 200 ms after the load. It turns the PageSetup into GTK's page and print
// settings, then starts the operation without a dialog; the result comes later through
// on_print_finished or on_print_failed.
gboolean run_print(gpointer data) {
    auto* job = static_cast<Job*>(data);
    job->settle = 0;
    // The paper is described upright, shorter side first, and the orientation alone turns it. With
    // 11.69 by 8.27 inches, at 72 points to the inch, `narrow` is 595.44 and `wide` 841.68,
    // whichever way round the caller gave them; `portrait` then decides how the sheet lies.
    const double wide = std::max(job->setup.width_in, job->setup.height_in) * 72.0;
    const double narrow = std::min(job->setup.width_in, job->setup.height_in) * 72.0;
    const double margin = job->setup.margin_in * 72.0;

    GtkPaperSize* paper = gtk_paper_size_new_custom("kalvera", "Kalvera", narrow, wide, GTK_UNIT_POINTS);
    GtkPageSetup* page = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(page, paper);
    gtk_page_setup_set_orientation(
        page, job->setup.portrait ? GTK_PAGE_ORIENTATION_PORTRAIT : GTK_PAGE_ORIENTATION_LANDSCAPE);
    gtk_page_setup_set_top_margin(page, margin, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(page, margin, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(page, margin, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(page, margin, GTK_UNIT_POINTS);

    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The settings take the output file as a URI, not as a path.
    gchar* uri = g_filename_to_uri(job->output.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri != nullptr ? uri : "");
    g_free(uri);
    gtk_print_settings_set_paper_size(settings, paper);
    gtk_print_settings_set_orientation(
        settings, job->setup.portrait ? GTK_PAGE_ORIENTATION_PORTRAIT : GTK_PAGE_ORIENTATION_LANDSCAPE);

    job->operation = webkit_print_operation_new(job->view);
    webkit_print_operation_set_page_setup(job->operation, page);
    webkit_print_operation_set_print_settings(job->operation, settings);
    // Connected before the print starts, so that an early end is not missed.
    g_signal_connect(job->operation, "finished", G_CALLBACK(on_print_finished), job);
    g_signal_connect(job->operation, "failed", G_CALLBACK(on_print_failed), job);
    // The operation holds its own references to the settings and the page setup, so the local ones
    // can go before printing starts.
    g_object_unref(settings);
    g_object_unref(page);
    gtk_paper_size_free(paper);
    webkit_print_operation_print(job->operation);
    return G_SOURCE_REMOVE;
}

// Acts on the first finished load only; `loaded` keeps a second one from starting another print of
// the same job.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* job = static_cast<Job*>(data);
    if (event != WEBKIT_LOAD_FINISHED || job->finished || job->loaded) return;
    job->loaded = true;
    // The print starts from a timer and not inside the signal. Its id is kept in `settle`, so that
    // a deadline or a stop during these 200 ms cancels it.
    job->settle = g_timeout_add(200, run_print, job);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    // Returning TRUE tells the view that the failure is handled, which keeps its own error page
    // from being loaded in place of the report.
    auto* job = static_cast<Job*>(data);
    // A refused load of anything but the page itself is the policy at work.
    if (uri != nullptr && job->page_uri != uri) return TRUE;
    finish(job, std::unexpected(not_loaded(error != nullptr ? error->message : "")));
    return TRUE;
}

// Only the page itself may be navigated to; no other page, no new window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* job = static_cast<Job*>(data);
    // Responses are left to the view's default decision. The other two kinds, navigation and new
    // window, both carry a navigation decision, which makes the cast below valid.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The whole address is compared, so even the page's own address with "#part" added is refused.
    // A new window is refused whatever its address, because the type is tested first.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && job->page_uri == uri) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Without its web process the view can neither load nor print any more, so the job ends now
// instead of waiting for the deadline.
void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    finish(static_cast<Job*>(data), std::unexpected(no_success()));
}

gboolean on_deadline(gpointer data) {
    auto* job = static_cast<Job*>(data);
    // This source ends with the return below; cleared so that finish does not remove it again.
    job->deadline = 0;
    finish(job, std::unexpected(timed_out(job->timeout)));
    return G_SOURCE_REMOVE;
}

// The families the reports and the manual name, bound to the TrueType faces
// of fonts-dejavu-core. A report then looks the same on every machine, and
// its PDF carries real, cut-down TrueType fonts: the view writes any other
// form (the CFF and Type 1 faces most Linux machines resolve "Arial" or
// "Courier New" to) as Type 3 drawings. Where DejaVu is missing the names
// fall through to the machine's fonts as before. Each face spans every
// weight, so the bold face is looked up rather than a bold one made up.
constexpr const char* kPinnedFonts = R"css(
@font-face { font-family: "Segoe UI"; src: local("DejaVu Sans"); font-weight: 1 1000; }
@font-face { font-family: "Helvetica Neue"; src: local("DejaVu Sans"); font-weight: 1 1000; }
@font-face { font-family: "Helvetica"; src: local("DejaVu Sans"); font-weight: 1 1000; }
@font-face { font-family: "Arial"; src: local("DejaVu Sans"); font-weight: 1 1000; }
@font-face { font-family: "Consolas"; src: local("DejaVu Sans Mono"); font-weight: 1 1000; }
@font-face { font-family: "Cascadia Mono"; src: local("DejaVu Sans Mono"); font-weight: 1 1000; }
@font-face { font-family: "Courier New"; src: local("DejaVu Sans Mono"); font-weight: 1 1000; }
)css";

// Runs a posted function once. The function object is deleted by the destroy notify given in post,
// when the source goes.
gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

}  // namespace

// While this is set, loop_available starts no thread of its own and posted work is left to the
// shell's loop.
void set_shell_loop(bool running) { g_shell_loop.store(running); }

bool shell_loop_running() { return g_shell_loop.load(); }

// The shell's flag is asked first; the own loop is started only when it is not set. The first such
// call blocks until GTK has started there or failed.
bool loop_available() { return g_shell_loop.load() || start_own_loop(); }

// False means that no loop could be had: `fn` is then dropped without being run.
bool post(std::function<void()> fn) {
    if (!loop_available()) return false;
    // Always queued, never run on the calling thread.
    GSource* source = g_idle_source_new();
    // Raises the source from the idle priority to the default one, so posted work is served
    // alongside ordinary events and not only when the loop has nothing else to do.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)),
                          [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    // A null context is the default main context, the one the own loop iterates. The context keeps
    // its own reference, so ours is dropped next.
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
}

int open_views() { return g_open_views.load(); }

PrintId next_print_id() { return g_next_id.fetch_add(1); }

// Ends a running print with `reason` as its error, which reaches the caller through `done`. An id
// that is unknown or already finished is ignored. The map has no lock, so this belongs on the
// loop's thread, for instance through post.
void stop_print(PrintId id, const std::string& reason) {
    const auto found = running().find(id);
    if (found == running().end()) return;
    finish(found->second, std::unexpected(reason));
}

// Call on the loop's thread. It returns once the load has been started, and `done` comes later
// from the loop, except when the path cannot be made a URI: then `done` is called before the
// return.
void start_print(PrintId id, const std::string& page, const std::string& output, const std::string& title,
                 PageSetup setup, std::chrono::milliseconds timeout, std::function<void(Outcome)> done) {
    auto* job = new Job();
    job->id = id;
    job->setup = setup;
    job->timeout = timeout;
    job->output = output;
    job->done = std::move(done);
    gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
    // A relative path, for example, has no file URI. The job has no view, timer or map entry yet,
    // so it is deleted directly; finish would need the view.
    if (uri == nullptr) {
        auto callback = std::move(job->done);
        delete job;
        callback(std::unexpected(not_loaded(page)));
        return;
    }
    job->page_uri = uri;
    g_free(uri);
    gchar* folder = g_path_get_dirname(page.c_str());
    job->folder = folder;
    g_free(folder);

    // A context of its own for each print: nothing is kept, and its web process
    // may read the page's folder alone.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_add_path_to_sandbox(context, job->folder.c_str(), TRUE);
    WebKitSettings* settings = webkit_settings_new();
    // Without scripts the page cannot change its content between the end of the load and the
    // print.
    webkit_settings_set_enable_javascript(settings, FALSE);
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (setup.backgrounds) webkit_settings_set_print_backgrounds(settings, TRUE);
    webkit_settings_set_default_font_family(settings, "DejaVu Sans");
    webkit_settings_set_sans_serif_font_family(settings, "DejaVu Sans");
    webkit_settings_set_monospace_font_family(settings, "DejaVu Sans Mono");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserStyleSheet* fonts = webkit_user_style_sheet_new(kPinnedFonts, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, fonts);
    webkit_user_style_sheet_unref(fonts);
    // The context and the content manager can be set only while the view is constructed, hence
    // g_object_new with properties. The view takes its own references, so the three local ones are
    // dropped below.
    job->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                             "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_object_unref(context);

    job->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Matched by the decrement in release, which runs for a job that has a window.
    ++g_open_views;
    gtk_window_set_title(GTK_WINDOW(job->window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(job->window), 794, 1123);
    gtk_widget_set_size_request(GTK_WIDGET(job->view), 794, 1123);
    // The window takes over the view's floating reference, so the view lives and dies with the
    // window; `view` in the job is a plain pointer.
    gtk_container_add(GTK_CONTAINER(job->window), GTK_WIDGET(job->view));

    g_signal_connect(job->view, "decide-policy", G_CALLBACK(on_decide_policy), job);
    g_signal_connect(job->view, "load-changed", G_CALLBACK(on_load_changed), job);
    g_signal_connect(job->view, "load-failed", G_CALLBACK(on_load_failed), job);
    g_signal_connect(job->view, "web-process-terminated", G_CALLBACK(on_web_process_gone), job);
    // One limit for loading, waiting and printing together: with 30000 ms and a load of 10 s, the
    // print itself has 19.8 s left after the 200 ms wait.
    job->deadline = g_timeout_add(static_cast<guint>(timeout.count()), on_deadline, job);
    // Handlers, deadline and map entry are in place before the load starts, so a load that fails
    // early still finds a complete job.
    running()[id] = job;
    webkit_web_view_load_uri(job->view, job->page_uri.c_str());
}

}  // namespace kalvera::shell::print
