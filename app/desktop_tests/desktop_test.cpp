// The desktop shell in a real window on a virtual X display (run under
// dbus-run-session and xvfb-run by CTest): the embedded page, commands and
// channels through the web view, close to tray, second launch, --minimized,
// window state, and a screenshot that must not be blank.
//
// The same program is also the second process of the second-launch test
// (--second-launch ID) and the start-up benchmark (--bench).

#include <cairo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kalvera/commands/handler.hpp"
#include "kalvera/shell/desktop.hpp"
#include "kalvera/startup/desktop_host.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "shell/probe.hpp"
#include "shell/window_state.hpp"
#include "start_figures.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace kalvera;
using shell::Desktop;

namespace {

// The path of this executable, set at the start of main. The second-launch step starts the same
// program again from it, so it has to be filled in before the tests run.
std::string self_path;

// Answers what the page asks at boot and a few test commands; everything
// else is refused, as the command layer refuses an unknown command.
class FakeDispatcher final : public bridge::Dispatcher {
public:
    // Records the call before it answers, so a command that is refused still counts: the rescan
    // test counts "rescan_bus" although this dispatcher rejects it. The answer is raw JSON text,
    // which is why the language is sent with its own quotes.
    void invoke(std::string_view name, std::string arguments, bridge::Responder responder) override {
        {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(name);
            // Holds the arguments of the latest call of each name; an earlier call's are
            // overwritten.
            arguments_[std::string(name)] = arguments;
            // Set by the first command and then left alone, so it marks the moment the page's
            // script first got through to the backend.
            if (!first_call_ms_) first_call_ms_ = now_ms();
        }
        // With exceptions switched off, malformed JSON gives a discarded value instead of
        // throwing; the branches that don't read args are unaffected by it.
        const auto args = nlohmann::json::parse(arguments, nullptr, false);
        if (name == "ui_language") {
            responder.answer("\"en\"");
        } else if (name == "echo") {
            responder.answer(arguments);
        } else if (name == "reject_me") {
            responder.reject("Nicht erlaubt: Test");
        } else if (name == "push") {
            // Answered later from another thread, after a message on the channel.
            const auto id = bridge::parse_channel_argument(args.value("channel", std::string()));
            // Taken again because the scope above released the lock; it guards workers_ against
            // join().
            std::lock_guard lock(mutex_);
            // The responder is moved into the thread, which makes the lambda mutable and lets the
            // answer outlive this call. The channel number is copied for the same reason.
            workers_.emplace_back([this, id, r = std::move(responder)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                bool sent = false;
                // Read once into a local, so the null check and the send use the same pointer even
                // if exiting() clears the sink in between.
                bridge::ChannelSink* sink = sink_.load();
                // The text holds a closing script tag and a line separator character, two things
                // that break a message pasted unescaped into a script. The page must get both back
                // unchanged.
                if (id && sink != nullptr) sent = sink->send(*id, R"({"hello":"channel","text":"</script>\u2028"})");
                // Answered after the send, so the page can check that the channel message arrives
                // before the command's result. "false" means that there was no channel number, no
                // sink, or that the send failed.
                r.answer(sent ? "true" : "false");
            });
        } else {
            responder.reject("Unknown command in this test.");
        }
    }

    void set_sink(bridge::ChannelSink* sink) { sink_ = sink; }
    bool called(std::string_view name) {
        // The lock is needed because commands are recorded by invoke while the steps ask from the
        // main loop's side, and join() and the tests read the same members.
        std::lock_guard lock(mutex_);
        return std::find(calls_.begin(), calls_.end(), name) != calls_.end();
    }
    std::size_t count(std::string_view name) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), name));
    }
    std::string arguments_of(const std::string& name) {
        std::lock_guard lock(mutex_);
        // operator[] adds an empty entry for a name that was never called, so the answer is then
        // an empty string.
        return arguments_[name];
    }
    std::optional<double> first_call_ms() {
        std::lock_guard lock(mutex_);
        return first_call_ms_;
    }
    // Waits for the answers still on their way. The threads are swapped out under the lock and
    // joined after it is released, when the local vector is destroyed, so a slow thread doesn't
    // hold up invoke meanwhile.
    void join() {
        std::vector<std::jthread> w;
        {
            std::lock_guard lock(mutex_);
            w.swap(workers_);
        }
    }
    ~FakeDispatcher() override { join(); }

    // The bench hands the time taken from this clock to print_start_figures, so both must go on
    // using the same one.
    static double now_ms() { return kalvera_bench::boot_ms(); }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> arguments_;
    std::optional<double> first_call_ms_;
    std::vector<std::jthread> workers_;
    // Atomic because the host sets and clears it while a worker thread may be reading it. Null
    // before the window has started and after it has ended.
    std::atomic<bridge::ChannelSink*> sink_{nullptr};
};

// Stands in for the application behind the window: the tests set its plain members to steer the
// shell, and read back what the shell told it. It also connects the dispatcher to the window's
// channels for as long as the window exists.
class FakeHost final : public shell::DesktopHost {
public:
    explicit FakeHost(FakeDispatcher& d) : dispatcher(d) {}
    // The pointer and the sink are set before on_started runs, because the steps built there use
    // host.desktop and the page's commands may need the channel.
    void started(Desktop& d) override {
        desktop = &d;
        dispatcher.set_sink(&d);
        if (on_started) on_started(d);
    }
    // Answers from a plain member, so a test can switch the setting in the middle of a run and the
    // next close sees it.
    bool close_to_tray() override { return tray; }
    void set_window_hidden(bool value) override { hidden = value; }
    bool paused() override { return is_paused; }
    bool toggle_pause() override { return is_paused = !is_paused; }
    // Oldest first: the tray menu is expected to list them the other way round. The second entry
    // contains markup, which shows whether the menu treats it as plain text.
    std::vector<std::string> recent_events() override { return {"Keyboard: connected", "<b>Stick</b>: back"}; }
    // Counted rather than flagged, so a test can tell one shutdown from two.
    void shutdown() override { ++shutdowns; }
    // Undoes started(): worker threads that look for the sink from now on find null and answer
    // "false", and no step can reach the window through the host.
    void exiting() override {
        dispatcher.set_sink(nullptr);
        desktop = nullptr;
    }

    FakeDispatcher& dispatcher;
    Desktop* desktop = nullptr;
    std::function<void(Desktop&)> on_started;
    bool tray = false;
    std::atomic<bool> hidden{false};
    bool is_paused = false;
    int shutdowns = 0;
};

// Steps run one after another on the main loop; each is polled until it says
// it is done. A step that takes too long ends the run with a failure.
class Steps {
public:
    using Step = std::function<bool()>;
    Steps(Desktop& desktop, std::chrono::seconds limit) : desktop_(desktop), limit_(limit) {}

    // Steps run in the order they are added. The callable is kept until the Steps object goes, so
    // whatever it refers to must live as long.
    void add(std::string name, Step step) { steps_.push_back({std::move(name), std::move(step)}); }
    // Removes the timer if it is still running, because its callback holds a bare pointer to this
    // object.
    ~Steps() {
        if (source_ != 0) g_source_remove(source_);
    }
    void start() {
        // The limit is counted from here for the first step, and from the end of the step before
        // for each later one.
        started_ = std::chrono::steady_clock::now();
        source_ = g_timeout_add(50, &Steps::tick, this);
    }
    [[nodiscard]] const std::string& failure() const { return failure_; }
    // True once the last step has reported that it is done. A run that ended early, by a timeout
    // or because the window closed, leaves the index lower.
    [[nodiscard]] bool finished() const { return index_ == steps_.size(); }

private:
    // One timer tick. Steps that are done at once follow each other within the same tick; the
    // first one that is not done ends the tick and is asked again 50 ms later. So a step may be
    // called many times and has to remember what it has already started.
    static gboolean tick(gpointer data) {
        auto& self = *static_cast<Steps*>(data);
        while (self.index_ < self.steps_.size()) {
            if (!self.steps_[self.index_].second()) {
                // Checked after the step has answered "not done", so a step that succeeds late
                // still passes.
                if (std::chrono::steady_clock::now() - self.started_ > self.limit_) {
                    self.failure_ = "timed out at step: " + self.steps_[self.index_].first;
                    self.desktop_.quit(3);
                    // Returning G_SOURCE_REMOVE destroys the timer, so its number is forgotten
                    // here; otherwise the destructor would remove a source that no longer exists.
                    self.source_ = 0;
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            }
            ++self.index_;
            // Gives the next step the full limit for itself.
            self.started_ = std::chrono::steady_clock::now();
        }
        self.source_ = 0;
        return G_SOURCE_REMOVE;
    }

    Desktop& desktop_;
    std::chrono::seconds limit_;
    std::vector<std::pair<std::string, Step>> steps_;
    std::size_t index_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::string failure_;
    guint source_ = 0;
};

// A script result, filled in when the page has answered.
struct Pending {
    // Empty until the page has answered; an empty string is a valid answer and not the same as
    // none.
    std::optional<std::string> value;
    // Keeps a step that is polled every 50 ms from sending its script a second time.
    bool started = false;
};

// Runs the script once and is done when an answer is there, whatever it says; the test judges the
// text later. Takes the pointer by reference, because the host clears and sets it.
Steps::Step script_step(Desktop*& desktop, std::string body, Pending& out) {
    // Capturing these reference parameters by reference is valid after the function returns: they
    // name the caller's own objects, which must outlive the run. The script's text is moved in,
    // since it belongs to no one else.
    return [&desktop, body = std::move(body), &out] {
        if (!out.started) {
            out.started = true;
            shell::probe::run_script(*desktop, body, [&out](std::string v) { out.value = std::move(v); });
        }
        return out.value.has_value();
    };
}

// Runs the script again and again until it answers `expected`.
Steps::Step script_until(Desktop*& desktop, std::string body, std::string expected, Pending& out) {
    // One script is under way at a time: a new one starts only when none was sent or the last
    // answer was wrong. With "idle" expected, the answer "busy" is cleared at the next poll and
    // the question asked again; the answer "idle" ends the step.
    return [&desktop, body = std::move(body), expected = std::move(expected), &out] {
        if (out.value && *out.value == expected) return true;
        if (!out.started || out.value) {
            out = Pending{};
            out.started = true;
            shell::probe::run_script(*desktop, body, [&out](std::string v) { out.value = std::move(v); });
        }
        return false;
    };
}

// Asks for the save dialog from the page, then presses its accept or cancel
// button as the user would, once the dialog has taken the suggested name (it
// loads its folder first).
Steps::Step save_dialog_step(Desktop*& desktop, std::string target, bool accept, Pending& out) {
    return [&desktop, target = std::move(target), accept, &out] {
        // The request goes out on the first poll. It can't be waited for in place, since the page
        // is answered only after the dialog is closed by the code below, on a later poll.
        if (!out.started) {
            out.started = true;
            // The path is inserted as a JSON string, so quotes and backslashes in it are escaped
            // and it is a valid script literal.
            const std::string body =
                "const r = await window.webkit.messageHandlers.kalvera.postMessage({cmd: "
                "'plugin:dialog|save', args: {options: {defaultPath: " +
                nlohmann::json(target).dump() +
                ", filters: [{name: 'HTML', extensions: ['html']}]}}});"
                "return JSON.stringify(r);";
            shell::probe::run_script(*desktop, body, [&out](std::string v) { out.value = std::move(v); });
        }
        // Checked before looking for a dialog, so nothing is pressed once the page has its answer.
        if (out.value) return true;
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l != nullptr; l = l->next) {
            // The dialog is found among the program's top-level windows by its type. A hidden one
            // is passed over, since it is not the one waiting for the user.
            if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
            gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(l->data));
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(l->data),
                                                                   accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            // A null file name means the dialog has not taken the suggestion yet; the step then
            // reports "not done" and tries again at the next poll. The same wait applies to
            // cancelling.
            if (file != nullptr && button != nullptr) gtk_button_clicked(GTK_BUTTON(button));
            // The name is a copy that the caller owns; g_free accepts null, so no check is needed.
            g_free(file);
        }
        // Frees the list alone; the windows in it belong to GTK.
        g_list_free(windows);
        return false;
    };
}

// Empties the folder first, so window state or screenshots from an earlier run can't influence
// this one. Two tests must not share a name, or the second would delete the first one's output.
fs::path fresh_folder(const std::string& name) {
    fs::path dir = fs::path(KALVERA_DESKTOP_TEST_OUT) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The process number keeps two test programs on one session bus apart. The "p" is there because a
// part of an application id must not begin with a digit. The second launch gets the first one's id
// on its command line, as its own number would differ.
std::string unique_id(const std::string& what) { return "org.kalvera.test." + what + ".p" + std::to_string(getpid()); }

// Share of pixels that differ from the most common colour, and the number of colours.
struct ImageStats {
    // 0 for a picture of one colour, and also for one that could not be read.
    double foreground = 0;
    std::size_t colours = 0;
    int width = 0, height = 0;
};

// Counts the pixels of each colour. A file that can't be read gives all zeros, which the size
// checks in the test then report.
ImageStats image_stats(const fs::path& png) {
    ImageStats stats;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        // Cairo returns an error surface rather than null when loading fails, and that has to be
        // destroyed as well.
        cairo_surface_destroy(s);
        return stats;
    }
    stats.width = cairo_image_surface_get_width(s);
    stats.height = cairo_image_surface_get_height(s);
    // Rows are stepped by the stride and not by the width, because Cairo may pad each row.
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::map<std::uint32_t, std::size_t> counts;
    for (int y = 0; y < stats.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        // The mask drops the top byte, which is alpha or unused, so pixels with the same red,
        // green and blue count as one colour.
        for (int x = 0; x < stats.width; ++x) ++counts[row[x] & 0xffffffu];
    }
    std::size_t most = 0;
    for (const auto& [c, n] : counts) most = std::max(most, n);
    const double total = static_cast<double>(stats.width) * stats.height;
    // In a 1440 by 900 picture, 1,296,000 pixels, with 1,270,080 of the most common colour, this
    // gives 1 - 0.98 = 0.02, just the limit the test sets. An empty picture gives 0 instead of
    // dividing by zero.
    stats.foreground = total > 0 ? 1.0 - static_cast<double>(most) / total : 0;
    stats.colours = counts.size();
    cairo_surface_destroy(s);
    return stats;
}

// Owns the tray host's bus name for as long as it lives.
class FakeTrayHost {
public:
    // Asks for the name and turns the main context until one of the two callbacks has run, because
    // the request is answered asynchronously. The window is started after this, so it finds a tray
    // host from the beginning.
    FakeTrayHost() {
        id_ = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                             &FakeTrayHost::acquired, &FakeTrayHost::lost, this, nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!state_ && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
    }
    // Giving the name back lets the next test, or the next part of one, run without a tray host on
    // the same bus.
    ~FakeTrayHost() { g_bus_unown_name(id_); }
    [[nodiscard]] bool owned() const { return state_ == 1; }

private:
    static void acquired(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<FakeTrayHost*>(data)->state_ = 1;
    }
    // Also called when there is no session bus at all or when the name belongs to someone else, so
    // owned() is false in both cases.
    static void lost(GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeTrayHost*>(data)->state_ = 2; }
    guint id_ = 0;
    // 0 while undecided, 1 when the name is owned, 2 when it was refused or lost.
    int state_ = 0;
};

// The page's own boot has reached the backend and drawn its shell.
void add_page_ready(Steps& steps, Desktop*& desktop, FakeDispatcher& dispatcher, Pending& drawn) {
    // Comes first because the script below needs a page that has loaded, and this command shows
    // that the page's own script is running.
    steps.add("page asked its language", [&] { return dispatcher.called("ui_language"); });
    steps.add("page drew its shell", [&desktop, &drawn] {
        // The short wait inside the script gives the page time to draw before its root element's
        // children are counted.
        if (!drawn.started) {
            drawn.started = true;
            shell::probe::run_script(*desktop,
                                     "await new Promise(r => setTimeout(r, 100));"
                                     "return String(document.getElementById('root')?.childElementCount ?? 0);",
                                     [&drawn](std::string v) { drawn.value = std::move(v); });
            return false;
        }
        if (!drawn.value) return false;
        // An empty root means the page has not drawn yet. Clearing the result makes the next poll
        // ask again, until the step's limit ends the run.
        if (*drawn.value == "0") {
            drawn = Pending{};
            return false;
        }
        return true;
    });
}

}  // namespace

TEST(DesktopShell, PageCommandsChannelsCloseToTrayAndSecondLaunch) {
    // Declared first and so destroyed last: the tray host is there for the whole run, which the
    // hiding steps depend on.
    FakeTrayHost tray_host;
    ASSERT_TRUE(tray_host.owned()) << "no session bus: run under dbus-run-session";
    FakeDispatcher dispatcher;
    FakeHost host(dispatcher);
    host.tray = true;
    const fs::path config = fresh_folder("main-run");
    shell::DesktopOptions options;
    // Kept in the options because the second-launch step passes this same id on; a different one
    // would open a window of its own.
    options.application_id = unique_id("main");
    options.config_directory = config;
    options.tray_retry_ms = {10, 10};
    const fs::path shot = fs::path(KALVERA_DESKTOP_TEST_OUT) / "desktop-window.png";
    // Without this, a picture left by an earlier run could pass the checks even if no new one was
    // written.
    fs::remove(shot);

    // The steps keep references to these, so they are declared outside on_started and last until
    // run_desktop has returned.
    Pending drawn, trip, csp, plugin, size_after, styled, saved_as, save_cancelled, navigated;
    std::string uri_after_navigation;
    const std::string save_target = (config / "report.html").string();
    std::optional<bool> shot_ok;
    std::optional<int> second_status;
    std::unique_ptr<Steps> steps;
    std::pair<int, int> size{};
    std::string uri;

    // The steps are built here and not before the run, because they need the Desktop, which exists
    // only once the window has started.
    host.on_started = [&](Desktop& d) {
        steps = std::make_unique<Steps>(d, std::chrono::seconds(30));
        add_page_ready(*steps, host.desktop, dispatcher, drawn);
        steps->add("window size and page address", [&] {
            size = shell::probe::window_size(*host.desktop);
            // Read before the navigation step, so the address the page started on can be compared
            // with the one it has afterwards.
            uri = shell::probe::page_uri(*host.desktop);
            return true;
        });
        // A command answered at once, one rejected, and one answered later from
        // another thread after a channel message that must arrive first.
        steps->add("round trip", script_step(host.desktop, R"JS(
            const h = window.webkit.messageHandlers.kalvera;
            const echo = await h.postMessage({cmd: 'echo', args: {a: 1, s: 'ä"\''}});
            let rejected = null;
            try { await h.postMessage({cmd: 'reject_me', args: {}}); } catch (e) { rejected = String(e?.message ?? e); }
            const seen = [];
            const previous = window.__kalveraChannel;
            window.__kalveraChannel = (id, message) => { if (id === 77) seen.push(message); else previous?.(id, message); };
            const pushed = await h.postMessage({cmd: 'push', args: {channel: '__CHANNEL__:77'}});
            await new Promise(r => setTimeout(r, 50));
            return JSON.stringify({echo, rejected, pushed, seen});
        )JS",
                                             trip));
        // Reports three things at once: the style sheet as fetched, the number of rules in each
        // sheet (-1 where they can't be read), and the body's computed background. The whole text
        // is printed when one of the checks fails.
        steps->add("style sheet applied", script_step(host.desktop, R"JS(
            const sheets = [...document.styleSheets].map(s => { try { return s.cssRules.length; } catch (e) { return -1; } });
            const href = document.querySelector('link[rel=stylesheet]').href;
            let fetched; try { const r = await fetch(href); fetched = [r.status, r.headers.get('content-type'), (await r.text()).length]; } catch (e) { fetched = String(e); }
            return JSON.stringify({fetched, sheets, background: getComputedStyle(document.body).backgroundColor,
                                   links: [...document.querySelectorAll('link[rel=stylesheet]')].map(l => l.href)});
        )JS",
                                                      styled));
        steps->add("framework commands other than the save dialog are refused", script_step(host.desktop, R"JS(
            try {
                await window.webkit.messageHandlers.kalvera.postMessage({cmd: 'plugin:notification|notify', args: {}});
                return 'answered';
            } catch (e) { return String(e?.message ?? e); }
        )JS",
                                                                                            plugin));
        // The one framework command the page may use: the save dialog, answered with the chosen path.
        steps->add("save dialog answered", save_dialog_step(host.desktop, save_target, true, saved_as));
        // Uses the same target as before with the other button. A cancelled dialog must still
        // answer the page, with null, or its promise would stay open and this step would time out.
        steps->add("save dialog cancelled", save_dialog_step(host.desktop, save_target, false, save_cancelled));
        // The fetch goes to the local machine, so the test needs no network. The page reports
        // which directive blocked it; if nothing does within three seconds it answers "no
        // violation", well inside the step's 30 seconds.
        steps->add("security policy from the response header", script_step(host.desktop, R"JS(
            return await new Promise(resolve => {
                document.addEventListener('securitypolicyviolation', e => resolve(e.effectiveDirective), {once: true});
                fetch('http://127.0.0.1:9/').catch(() => {});
                setTimeout(() => resolve('no violation'), 3000);
            });
        )JS",
                                                                           csp));
        // The window shows our page only: links and scripts cannot take it elsewhere.
        steps->add("navigation away", script_step(host.desktop, R"JS(
            window.__stay = 1;
            location.href = 'http://127.0.0.1:9/elsewhere';
            await new Promise(r => setTimeout(r, 300));
            window.open('http://127.0.0.1:9/popup');
            await new Promise(r => setTimeout(r, 300));
            return String(window.__stay);
        )JS",
                                                  navigated));
        // The script before has already waited 300 ms after each attempt to leave, so a navigation
        // that was let through would have begun by now.
        steps->add("still on the page", [&] {
            uri_after_navigation = shell::probe::page_uri(*host.desktop);
            return true;
        });
        steps->add("screenshot", [&] {
            // Unset means that no picture was asked for, false that one is under way or failed,
            // true that it was written. It is set to false before the request so the next poll
            // doesn't ask again, and size_after tells the step that the callback has run.
            if (!shot_ok.has_value()) {
                shot_ok = false;
                shell::probe::snapshot_png(*host.desktop, shot.string(), [&](bool ok) {
                    shot_ok = ok;
                    size_after.value = "done";
                });
            }
            return size_after.value.has_value();
        });
        // Asks for less than 1280 by 800 in both directions. The result is read much later, after
        // the window has been hidden and shown again. It also comes after the screenshot, whose
        // size is checked against the starting size.
        steps->add("shrinking stops at the minimum size", [&] {
            shell::probe::resize_window(*host.desktop, 900, 500);
            return true;
        });
        // Has to come before the close: without an icon the shell quits instead of hiding, and the
        // run would end here.
        steps->add("tray icon shown", [&] { return host.desktop->has_tray(); });
        steps->add("close hides the window while close to tray is on", [&] {
            host.tray = true;
            shell::probe::request_close(*host.desktop);
            return true;
        });
        // Checks both sides: the real window is gone from the screen, and the shell has told the
        // host about it.
        steps->add("window hidden", [&] { return !shell::probe::window_visible(*host.desktop) && host.hidden; });
        steps->add("second launch", [&] {
            // Used for the failure message alone; the process is started from the argument array,
            // with no shell in between.
            const std::string command = self_path + " --second-launch " + options.application_id;
            GPid pid{};
            // The casts are needed because g_spawn_async takes non-const strings. The array ends
            // with null, as it requires.
            gchar* argv[] = {const_cast<gchar*>(self_path.c_str()), const_cast<gchar*>("--second-launch"),
                             const_cast<gchar*>(options.application_id.c_str()), nullptr};
            GError* error = nullptr;
            // The child must not be reaped by GLib itself, or the watch below would have no exit
            // status to collect.
            if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
                ADD_FAILURE() << "could not start " << command << ": " << error->message;
                g_clear_error(&error);
                // Marks the launch as ended, so the next step doesn't wait 30 seconds for a
                // process that never started; the later check for 0 then fails.
                second_status = -1;
                return true;
            }
            // The status arrives through the main loop, which keeps turning and so can answer the
            // second process while it runs. Waiting for the child right here would block the
            // window it wants to reach.
            g_child_watch_add(
                pid,
                [](GPid p, gint status, gpointer data) {
                    *static_cast<std::optional<int>*>(data) = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
                    g_spawn_close_pid(p);
                },
                &second_status);
            return true;
        });
        steps->add("second launch ended", [&] { return second_status.has_value(); });
        // The second process asked the running one to show itself, so the same window must be
        // visible again and the host told that it is no longer hidden.
        steps->add("first window back", [&] { return shell::probe::window_visible(*host.desktop) && !host.hidden; });
        steps->add("size kept after the attempt to shrink", [&] {
            // Replaces the size read at the start of the run, so the checks below see the window
            // after the attempt to shrink it.
            size = shell::probe::window_size(*host.desktop);
            return true;
        });
        // The same close request as before with the setting off: this one has to end the program,
        // which is how run_desktop comes to return.
        steps->add("close quits while close to tray is off", [&] {
            host.tray = false;
            shell::probe::request_close(*host.desktop);
            return true;
        });
        steps->start();
    };

    // Blocks until the window's program has quit; the steps run from its main loop meanwhile.
    const int status = shell::run_desktop(options, dispatcher, host);
    // Null when the window never started, in which case reading its failure text would crash.
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->failure(), "");
    // Distinguishes a complete run from one that quit halfway without a timeout.
    EXPECT_TRUE(steps->finished());
    EXPECT_EQ(status, 0);

    EXPECT_EQ(uri, "kalvera://app/index.html");
    ASSERT_TRUE(trip.value);
    const auto result = nlohmann::json::parse(*trip.value, nullptr, false);
    ASSERT_TRUE(result.is_object()) << *trip.value;
    EXPECT_EQ(result["echo"], (nlohmann::json{{"ok", {{"a", 1}, {"s", "ä\"'"}}}}));
    EXPECT_EQ(result["rejected"], "Nicht erlaubt: Test");
    EXPECT_EQ(result["pushed"], (nlohmann::json{{"ok", true}}));
    // Parsed on both sides, so the comparison is about the text itself and not about how its
    // special characters were escaped on the way.
    EXPECT_EQ(result["seen"], (nlohmann::json::parse(R"([{"hello":"channel","text":"</script>\u2028"}])")));
    // The command layer sees a channel number of the shell's own, not the page's.
    const auto push_args = nlohmann::json::parse(dispatcher.arguments_of("push"));
    EXPECT_TRUE(bridge::parse_channel_argument(push_args.value("channel", "")).has_value());
    // The refusal has to come from the shell itself; the command must not get as far as the
    // dispatcher.
    EXPECT_FALSE(dispatcher.called("plugin:notification|notify"));
    ASSERT_TRUE(plugin.value);
    EXPECT_EQ(*plugin.value, "Command plugin:notification|notify not allowed.");
    // The marker was set on the window object before the attempts. A replaced page would have lost
    // it and answered "undefined".
    EXPECT_EQ(navigated.value, "1");
    EXPECT_EQ(uri_after_navigation, "kalvera://app/index.html");
    ASSERT_TRUE(saved_as.value);
    EXPECT_EQ(nlohmann::json::parse(*saved_as.value, nullptr, false), (nlohmann::json{{"ok", save_target}}));
    ASSERT_TRUE(save_cancelled.value);
    // Null inside "ok" is a cancelled dialog, which the page can tell from an error.
    EXPECT_EQ(nlohmann::json::parse(*save_cancelled.value, nullptr, false), (nlohmann::json{{"ok", nullptr}}));
    ASSERT_TRUE(csp.value);
    // The directive that blocks a fetch; "no violation" here would mean that the policy is not in
    // force.
    EXPECT_EQ(*csp.value, "connect-src");

    ASSERT_TRUE(styled.value);
    const auto style = nlohmann::json::parse(*styled.value, nullptr, false);
    ASSERT_TRUE(style.is_object()) << *styled.value;
    // Served with its type: under nosniff a style sheet without one is dropped.
    ASSERT_TRUE(style["fetched"].is_array()) << *styled.value;
    EXPECT_EQ(style["fetched"][0], 200);
    EXPECT_EQ(style["fetched"][1], "text/css");
    EXPECT_GT(style["fetched"][2].get<int>(), 0);
    // The page's own sheet, and the base styles of the chart and graph libraries
    // once the views load them.
    ASSERT_GE(style["sheets"].size(), 1u) << *styled.value;
    // A sheet whose rules the page couldn't read counts as -1 and so fails here too.
    for (const auto& rules : style["sheets"]) EXPECT_GT(rules.get<int>(), 10) << *styled.value;
    // Fully transparent is what a body has when no rule sets its background, so this shows that
    // the rules are applied and not merely loaded.
    EXPECT_NE(style["background"], "rgba(0, 0, 0, 0)") << *styled.value;

    ASSERT_TRUE(shot_ok.value_or(false));
    const auto stats = image_stats(shot);
    // The picture was taken before the resize step, so it has the size a window gets without a
    // stored state, as in the garbage case of the window size test.
    EXPECT_EQ(stats.width, 1440);
    EXPECT_EQ(stats.height, 900);
    // A blank view is one colour; the page's chrome and text draw many.
    EXPECT_GT(stats.foreground, 0.02) << "the page looks blank: " << shot;
    EXPECT_GT(stats.colours, 20u) << "the page looks blank: " << shot;
    // The resize step asked for 900 by 500, so these limits hold only if the window refused to go
    // below its minimum.
    EXPECT_GE(size.first, 1280);
    EXPECT_GE(size.second, 800);

    // Needs a clean end of the second process: a failed start leaves -1 here, and an exit code
    // other than 0, or a signal, leaves 1.
    EXPECT_EQ(second_status, 0);
    // The size was kept for the next start.
    const auto saved = shell::load_window_state(config);
    ASSERT_TRUE(saved);
    EXPECT_GE(saved->width, 1280);
    EXPECT_GE(saved->height, 800);
}

namespace {

// A notification server on the session bus, on a thread and connection of its
// own (the shell's calls to it are synchronous): keeps what it was sent.
class FakeNotificationServer {
public:
    // Returns once the thread has either taken the name or failed, or after ten seconds. The
    // predicate covers the case in which the thread is finished before the wait begins.
    FakeNotificationServer() {
        thread_ = std::jthread([this] { serve(); });
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::seconds(10), [&] { return state_ != 0; });
    }
    // Stops the loop from inside its own context; the thread then cleans up and is joined as the
    // members are destroyed. With no bus there was never a loop, and the thread has already ended.
    ~FakeNotificationServer() {
        if (loop_ != nullptr) {
            GMainLoop* loop = loop_;
            g_main_context_invoke(
                context_,
                [](gpointer l) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                },
                loop);
        }
    }
    [[nodiscard]] bool running() {
        std::lock_guard lock(mutex_);
        return state_ == 1;
    }
    // Returns a copy made under the lock, so the caller can look through it while the server goes
    // on receiving.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // GLib checks incoming calls against this description, so the argument types and their order
    // matter: counted from zero, the title of Notify is argument 3 and its body argument 4, which
    // call() relies on.
    static constexpr const char* kXml = R"XML(<node><interface name="org.freedesktop.Notifications">
        <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
        <method name="CloseNotification"><arg type="u" direction="in"/></method>
        </interface></node>)XML";

    // Runs on the server's thread for each incoming call. Every branch has to reply, because the
    // shell waits for the answer.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<FakeNotificationServer*>(data);
        const std::string_view m(method);
        if (m == "Notify") {
            const gchar* summary = nullptr;
            const gchar* body = nullptr;
            // "&s" borrows the string from the parameters instead of copying it, so there is
            // nothing to free here. emplace_back below makes the lasting copy before the reply is
            // sent.
            g_variant_get_child(parameters, 3, "&s", &summary);
            g_variant_get_child(parameters, 4, "&s", &body);
            {
                std::lock_guard lock(self.mutex_);
                self.received_.emplace_back(summary, body);
            }
            // The same number for each notification; the test sends just one.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        } else if (m == "GetCapabilities") {
            // Announces that bodies may contain markup. With such a server, a device name that
            // isn't escaped would be read as markup, which is the case the test is about.
            const gchar* caps[] = {"body", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
        } else {
            // Anything else in the description has no result, so an empty reply is enough.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void serve() {
        context_ = g_main_context_new();
        // Besides directing this thread's D-Bus callbacks to the new context, this acquires it for
        // the thread. A quit request from the destructor is therefore queued until the loop runs,
        // even when it comes before g_main_loop_run.
        g_main_context_push_thread_default(context_);
        // Publishes the outcome under the lock, which also makes the context and loop pointers
        // written before it visible to the waiting constructor.
        auto finish = [&](int state) {
            std::lock_guard lock(mutex_);
            state_ = state;
            ready_.notify_all();
        };
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Opens a private connection to the bus, since the usual call would hand out the one the
        // whole process shares, with the shell on it. The message bus flag is needed for the
        // greeting that a bus expects from a new client.
        GDBusConnection* bus =
            address == nullptr ? nullptr
                               : g_dbus_connection_new_for_address_sync(
                                     address,
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, nullptr);
        g_free(address);
        if (bus == nullptr) {
            // Reported before the clean-up, so the constructor doesn't sit out its ten seconds
            // when no bus can be reached.
            finish(2);
            g_main_context_pop_thread_default(context_);
            g_main_context_unref(context_);
            return;
        }
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::call, nullptr, nullptr, {}};
        // Registered before the name is requested, so that the first call to the name already
        // finds an object to answer it.
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // Stays 0 when the call itself failed, so a missing reply is handled like a refusal.
        guint32 result = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        // Created before finish() is called: the destructor looks at this pointer to decide
        // whether there is a loop to stop.
        loop_ = g_main_loop_new(context_, FALSE);
        finish(result == 1 ? 1 : 2);
        // Also entered when the name was refused; the thread then idles until the destructor ends
        // the loop.
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        g_dbus_node_info_unref(info);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    // 0 until serve() has decided, then 1 when the name is owned or 2 when something failed.
    // Guarded by mutex_.
    int state_ = 0;
    std::vector<std::pair<std::string, std::string>> received_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // Declared last, so it is destroyed and joined first, while the mutex, the list and the
    // pointers the thread uses still exist.
    std::jthread thread_;
};

// What a minimized run showed, gathered while the window existed and checked by the test
// afterwards. The starting values are such that the checks for the run with a tray icon fail if
// its steps never ran.
struct MinimizedRun {
    bool visible_at_first_check = true;
    bool hidden_flag = false;
    bool has_tray = false;
    std::vector<std::string> menu;
    std::vector<std::string> menu_after_pause;
    bool paused = false;
    int shutdowns = 0;
    int status = -1;
    std::string failure;
};

// Starts minimized with close to tray on and ends in one of two ways: through the tray menu's own
// quit entry when there is an icon, or by a direct quit. The caller decides beforehand whether a
// tray host exists; with_tray must match that.
MinimizedRun run_minimized(const std::string& id, bool with_tray) {
    FakeDispatcher dispatcher;
    FakeHost host(dispatcher);
    host.tray = true;
    shell::DesktopOptions options;
    options.application_id = unique_id(id);
    options.minimized = true;
    options.tray_retry_ms = {10, 10};
    MinimizedRun run;
    std::unique_ptr<Steps> steps;
    host.on_started = [&](Desktop& d) {
        steps = std::make_unique<Steps>(d, std::chrono::seconds(30));
        steps->add("page loaded", [&] { return dispatcher.called("ui_language"); });
        steps->add("tray settled", [&] {
            // Looked at after the page has loaded, when the start has settled and the window has
            // either been shown or stayed hidden.
            run.visible_at_first_check = shell::probe::window_visible(d);
            run.hidden_flag = host.hidden;
            run.has_tray = d.has_tray();
            run.menu = shell::probe::tray_menu_lines(d);
            return true;
        });
        if (with_tray) {
            steps->add("pause from the tray", [&] {
                shell::probe::activate_tray_entry(d, "tray.pause");
                // A refresh from another thread, as the monitor does after a scan.
                std::jthread([&d] { d.refresh_tray(4); }).join();
                return true;
            });
            // The menu is rebuilt later than the pause, so this polls until its lines differ from
            // the first ones; if they never do, the step times out and names itself.
            steps->add("menu rebuilt", [&] {
                run.menu_after_pause = shell::probe::tray_menu_lines(d);
                return run.menu_after_pause != run.menu;
            });
            steps->add("notification", [&] {
                // Title and body are handed over as plain text. The body contains a tag and an
                // ampersand, so that escaping can be seen at the receiving end.
                d.notify("USB", "<b>Stick</b> & Co", {});
                return true;
            });
            steps->add("quit from the tray", [&] {
                // Read before quitting, to show that the menu entry reached the host's
                // toggle_pause.
                run.paused = host.is_paused;
                // If the entry could not be activated the step is not done and is tried again.
                return shell::probe::activate_tray_entry(d, "tray.quit");
            });
        } else {
            steps->add("quit", [&] {
                d.quit(0);
                return true;
            });
        }
        steps->start();
    };
    run.status = shell::run_desktop(options, dispatcher, host);
    // Read after the run has returned, so a shutdown call made while quitting is included.
    run.shutdowns = host.shutdowns;
    if (steps) run.failure = steps->failure();
    return run;
}

}  // namespace

// Close to tray switched on during a run that started without an icon: nothing
// could bring a hidden window back, so closing quits.
// F5 and Ctrl+R are the page's rescan keys: they reach its key handling, and the
// web view never reloads the page on them (its state and channels would be lost),
// not even when the page leaves the key to a text field.
TEST(DesktopShell, RescanKeysReachThePageWithoutReloadingIt) {
    // No tray host is created here; the test is about the window's keys alone.
    FakeDispatcher dispatcher;
    FakeHost host(dispatcher);
    shell::DesktopOptions options;
    options.application_id = unique_id("rescankeys");
    options.config_directory = fresh_folder("rescan-keys");
    std::unique_ptr<Steps> steps;
    Pending drawn, marked, in_field, out_of_field, kept;
    Pending idle[2];
    // The header's rescan button is disabled while a rescan runs: the page takes the next key only then.
    const std::string idle_script =
        "const b = document.querySelector('button[aria-label=\"Rescan bus\"]');"
        "return b === null ? 'no button' : b.disabled ? 'busy' : 'idle';";
    // Filled in just before F5 is pressed in the field, as the number to compare with.
    std::size_t rescans_before_field = 0;

    // Builds a step that presses one key. The key and its modifiers are copied into the step,
    // since the parameters are gone by the time it runs.
    const auto press = [&](unsigned keyval, unsigned modifiers) {
        return [&, keyval, modifiers] {
            shell::probe::press_key(*host.desktop, keyval, modifiers);
            return true;
        };
    };
    // The number is copied for the same reason. It asks for at least n calls, so the step doesn't
    // hang if there are more; the exact count is checked at the end.
    const auto rescans_reach = [&](std::size_t n) { return [&, n] { return dispatcher.count("rescan_bus") >= n; }; };

    host.on_started = [&](Desktop& d) {
        steps = std::make_unique<Steps>(d, std::chrono::seconds(30));
        add_page_ready(*steps, host.desktop, dispatcher, drawn);
        // A mark on the window object is lost when the page is loaded again, so finding it at the
        // end proves that it is still the same page.
        steps->add("page marked", script_step(host.desktop, "window.__kept = 'yes'; return 'ok';", marked));
        steps->add("F5", press(GDK_KEY_F5, 0));
        steps->add("F5 rescans", rescans_reach(1));
        // A key pressed while the button is still disabled would be ignored, and the next step
        // would wait for a rescan that never comes.
        steps->add("rescan answered", script_until(host.desktop, idle_script, "idle", idle[0]));
        steps->add("Ctrl+R", press(GDK_KEY_r, GDK_CONTROL_MASK));
        steps->add("Ctrl+R rescans", rescans_reach(2));
        steps->add("second rescan answered", script_until(host.desktop, idle_script, "idle", idle[1]));
        // In a text field the page leaves F5 to the field; the window must not reload either.
        steps->add("text field focused", script_step(host.desktop, R"JS(
            const field = document.createElement('input');
            field.id = 'probe-field';
            document.body.appendChild(field);
            field.focus();
            return String(document.activeElement === field);
        )JS",
                                                     in_field));
        // Nothing is expected to happen now, so there is nothing to wait for. The Ctrl+R that
        // follows serves as the sign that this key has been dealt with.
        steps->add("F5 in the field", [&] {
            rescans_before_field = dispatcher.count("rescan_bus");
            shell::probe::press_key(*host.desktop, GDK_KEY_F5, 0);
            return true;
        });
        // Takes the focus out of the field, so that Ctrl+R counts as the page's key again. It also
        // answers whether the field is still there, which it would not be on a reloaded page.
        steps->add("field left", script_step(host.desktop, R"JS(
            document.getElementById('probe-field')?.blur();
            return String(document.getElementById('probe-field') !== null);
        )JS",
                                             out_of_field));
        // Keys are handled in order: once this one has rescanned, the one in the field is done.
        steps->add("Ctrl+R after the field", press(GDK_KEY_r, GDK_CONTROL_MASK));
        // Compared with the count taken before F5 in the field; the exact total is left to the
        // checks after the run.
        steps->add("Ctrl+R after the field rescans",
                   [&] { return dispatcher.count("rescan_bus") > rescans_before_field; });
        steps->add("page still the same", script_step(host.desktop, "return String(window.__kept);", kept));
        steps->add("quit", [&] {
            d.quit(0);
            return true;
        });
        steps->start();
    };
    const int status = shell::run_desktop(options, dispatcher, host);
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->failure(), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(in_field.value, "true");
    EXPECT_EQ(out_of_field.value, "true") << "the page was replaced while the field had the focus";
    // One rescan from F5 and one from Ctrl+R.
    EXPECT_EQ(rescans_before_field, 2u);
    // The third is the Ctrl+R after the field. If F5 in the field had caused a rescan as well,
    // there would be four.
    EXPECT_EQ(dispatcher.count("rescan_bus"), 3u) << "F5 in a text field is the field's, not a rescan";
    EXPECT_EQ(kept.value, "yes") << "the page was reloaded";
    // The page asks for its language when it starts, so a second request would mean a second
    // start.
    EXPECT_EQ(dispatcher.count("ui_language"), 1u) << "the page started again";
}

TEST(DesktopShell, CloseQuitsWhileNoTrayIconExists) {
    FakeDispatcher dispatcher;
    FakeHost host(dispatcher);
    shell::DesktopOptions options;
    options.application_id = unique_id("closenotray");
    options.config_directory = fresh_folder("close-no-tray");
    std::unique_ptr<Steps> steps;
    // Starts as true, so the check below also fails if the step that reads it never ran.
    bool had_tray = true;
    host.on_started = [&](Desktop& d) {
        // A deadline per step, not a delay: a loaded machine may take long to load the page.
        steps = std::make_unique<Steps>(d, std::chrono::seconds(30));
        steps->add("page loaded", [&] { return dispatcher.called("ui_language"); });
        // The setting is off when the window starts and is switched on just before the close, so
        // the shell must go by whether there is an icon now and not by the setting alone.
        steps->add("setting switched on, then close", [&] {
            had_tray = d.has_tray();
            host.tray = true;
            shell::probe::request_close(d);
            return true;
        });
        // Reached only when closing did not quit: the steps then time out.
        steps->add("program ended", [] { return false; });
        steps->start();
    };
    const int status = shell::run_desktop(options, dispatcher, host);
    ASSERT_TRUE(steps);
    // Empty because the window closed while the last step was still waiting; a window that stayed
    // open or hid itself would leave the timeout's text here.
    EXPECT_EQ(steps->failure(), "");
    EXPECT_FALSE(had_tray);
    EXPECT_FALSE(host.hidden) << "closing hid the window instead of quitting";
    EXPECT_EQ(status, 0);
}

TEST(DesktopShell, MinimizedStartsHiddenOnlyWithATrayIcon) {
    {
        // Lives until the end of this block, so the run after it has no tray host on the bus.
        FakeTrayHost tray_host;
        ASSERT_TRUE(tray_host.owned()) << "no session bus: run under dbus-run-session";
        // Has to be running before the window starts, so the shell's notification finds someone to
        // take it.
        FakeNotificationServer notifications;
        ASSERT_TRUE(notifications.running());
        const auto run = run_minimized("tray", true);
        EXPECT_EQ(run.failure, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.has_tray);
        EXPECT_FALSE(run.visible_at_first_check);
        EXPECT_TRUE(run.hidden_flag);
        // The menu in the UI language (German until set): events newest first, shown disabled.
        const std::vector<std::string> menu = {
            "tray.open|Öffnen|on",
            "tray.pause|Überwachung pausieren|on",
            "|Letzte Ereignisse|on",
            "  tray.event.0|<b>Stick</b>: back|off",
            "  tray.event.1|Keyboard: connected|off",
            "-",
            "tray.quit|Beenden|on",
        };
        EXPECT_EQ(run.menu, menu);
        // An assertion that stops the test, because the next line reads an entry by its position.
        ASSERT_EQ(run.menu_after_pause.size(), menu.size());
        EXPECT_EQ(run.menu_after_pause[1], "tray.pause|Überwachung fortsetzen|on");
        EXPECT_TRUE(run.paused);
        // Quitting from the tray must end the application behind the window once, and not twice.
        EXPECT_EQ(run.shutdowns, 1);
        // The body reaches the server escaped: device names are text, not markup.
        const auto sent = notifications.received();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, "USB");
        // Each of the special characters in "<b>Stick</b> & Co" is replaced by its entity, so a
        // server that reads markup shows the name as it was written.
        EXPECT_EQ(sent[0].second, "&lt;b&gt;Stick&lt;/b&gt; &amp; Co");
    }
    // Without a tray host the window could not be brought back: it is shown.
    const auto run = run_minimized("notray", false);
    EXPECT_EQ(run.failure, "");
    EXPECT_FALSE(run.has_tray);
    EXPECT_TRUE(run.visible_at_first_check);
    EXPECT_FALSE(run.hidden_flag);
}

// Each case writes a state file, starts the window with it and reads the size it opened with. A
// stored size is used as it stands, one below the minimum is raised, and a file that can't be
// parsed leaves the default.
TEST(DesktopShell, StoredWindowSizeIsRestoredAndKeptAboveTheMinimum) {
    struct Case {
        const char* name;
        std::string stored;
        std::pair<int, int> expected;
    };
    // 1500 by 950 is above the minimum and stays; 1000 by 600 is raised to 1280 by 800 in both
    // directions; without a readable state the window opens at 1440 by 900.
    const std::vector<Case> cases = {
        {"stored", R"({"width":1500,"height":950,"x":10,"y":20,"maximized":false,"fullscreen":false})", {1500, 950}},
        {"too-small",
         R"({"width":1000,"height":600,"x":null,"y":null,"maximized":false,"fullscreen":false})",
         {1280, 800}},
        {"garbage", "not json", {1440, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path config = fresh_folder(std::string("state-") + c.name);
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before the window reads it.
        std::ofstream(config / shell::kWindowStateFile) << c.stored;
        FakeDispatcher dispatcher;
        FakeHost host(dispatcher);
        shell::DesktopOptions options;
        // Each case gets an id of its own, so that no case can be taken for a second launch of the
        // one before.
        options.application_id = unique_id(std::string("state") + c.name);
        options.config_directory = config;
        std::pair<int, int> size{};
        std::unique_ptr<Steps> steps;
        host.on_started = [&](Desktop& d) {
            steps = std::make_unique<Steps>(d, std::chrono::seconds(30));
            steps->add("page loaded", [&] { return dispatcher.called("ui_language"); });
            steps->add("size", [&] {
                // Read in the same step that quits, while the window still exists.
                size = shell::probe::window_size(d);
                d.quit(0);
                return true;
            });
            steps->start();
        };
        EXPECT_EQ(shell::run_desktop(options, dispatcher, host), 0);
        ASSERT_TRUE(steps);
        EXPECT_EQ(steps->failure(), "");
        EXPECT_EQ(size, c.expected);
    }
}

namespace {

// A colour as drawn, channels 0…255.
struct Rgb {
    int r = 0, g = 0, b = 0;
    // Gives std::map an order for its keys; it says nothing about which colour is lighter.
    bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

std::string hex(Rgb c) {
    // Room for the hash sign, six digits and the closing zero, which fits as long as each channel
    // is within 0 to 255.
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", c.r, c.g, c.b);
    return out;
}

// The lightness that the contrast ratio is built on: channels are made linear first and then
// weighted, green the most. The weights add up to 1, so white gives 1 and black 0.
double relative_luminance(Rgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        // Very dark values follow a straight line and the rest a power curve; the argument is the
        // channel scaled to 0 to 1.
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The contrast ratio of two colours (1 = alike … 21 = black on white).
double contrast(Rgb a, Rgb b) {
    // The lighter one goes on top, so the order of the arguments doesn't matter. White and black
    // give 1.05 / 0.05 = 21, and two equal colours give 1.
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A screenshot's pixels, read once.
class Picture {
public:
    explicit Picture(const fs::path& png) : surface_(cairo_image_surface_create_from_png(png.c_str())) {}
    ~Picture() { cairo_surface_destroy(surface_); }
    // Copying is forbidden because both copies would destroy the same surface.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    // To be asked before any pixel is read: a picture that failed to load has no pixel data behind
    // it.
    [[nodiscard]] bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    // Does not check its arguments; colour_counts, which calls it, cuts the rectangle to the
    // picture first.
    [[nodiscard]] Rgb at(int x, int y) const {
        const int stride = cairo_image_surface_get_stride(surface_);
        const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_) +
                                                                 static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint32_t v = row[x];
        // Red, green and blue sit in the lower three bytes from high to low: 0xff102030 gives 16,
        // 32 and 48.
        return {static_cast<int>((v >> 16) & 0xffu), static_cast<int>((v >> 8) & 0xffu), static_cast<int>(v & 0xffu)};
    }
    [[nodiscard]] int width() const { return cairo_image_surface_get_width(surface_); }
    [[nodiscard]] int height() const { return cairo_image_surface_get_height(surface_); }

    // The most common colour in the rectangle (the box's fill) and the colour
    // that stands out most against it (the ink drawn on it); nullopt when the
    // rectangle lies outside the picture or is empty.
    [[nodiscard]] std::optional<std::pair<Rgb, Rgb>> fill_and_ink(int x0, int y0, int x1, int y1) const {
        const auto counts = colour_counts(x0, y0, x1, y1);
        if (!counts) return std::nullopt;
        // There is at least one entry here, because an empty rectangle has already returned
        // nullopt.
        Rgb fill = counts->begin()->first;
        int most = 0;
        for (const auto& [c, n] : *counts) {
            // Strictly greater, so of two colours with the same count the one that comes first in
            // the map's order is kept.
            if (n > most) most = n, fill = c;
        }
        return std::pair{fill, ink_on(*counts, fill)};
    }

    // A list's fill and its entries' text: as fill_and_ink, except that the
    // selected entry's colour, which may cover as much as the fill where a
    // list has two entries, is never taken for the fill. Of the two colours
    // that cover the most, the fill is the one less coloured (the theme's
    // greys against its accent).
    [[nodiscard]] std::optional<std::pair<Rgb, Rgb>> list_fill_and_ink(int x0, int y0, int x1, int y1) const {
        const auto counts = colour_counts(x0, y0, x1, y1);
        if (!counts) return std::nullopt;
        std::vector<std::pair<int, Rgb>> by_count;
        for (const auto& [c, n] : *counts) by_count.emplace_back(n, c);
        std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // The distance between the strongest and the weakest channel: a grey such as (40, 40, 40)
        // has 0, while (50, 100, 200) has 150.
        const auto chroma = [](const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); };
        Rgb fill = by_count.front().second;
        // Suppose a list is half (50, 100, 200) and half grey (40, 40, 40). Whichever of the two
        // leads the count, the grey ends up as the fill, as its 0 is less than 150.
        if (by_count.size() > 1 && chroma(by_count[1].second) < chroma(fill)) fill = by_count[1].second;
        return std::pair{fill, ink_on(*counts, fill)};
    }

private:
    // How many pixels of each colour the rectangle holds; none when it is empty.
    [[nodiscard]] std::optional<std::map<Rgb, int>> colour_counts(int x0, int y0, int x1, int y1) const {
        // Cuts the rectangle to the picture, right and bottom edges excluded: in a picture 1440
        // wide, a range from -5 to 1500 becomes 0 to 1440. What lies wholly outside ends up empty
        // and gives nullopt.
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width());
        y1 = std::min(y1, height());
        if (x1 <= x0 || y1 <= y0) return std::nullopt;
        std::map<Rgb, int> counts;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) ++counts[at(x, y)];
        }
        return counts;
    }

    // The colour that stands off most from the fill: the text on it.
    [[nodiscard]] static Rgb ink_on(const std::map<Rgb, int>& counts, const Rgb& fill) {
        // Starting from the fill itself means that a rectangle of one colour returns it as the ink
        // too. The contrast is then 1, and the test's limits reject it.
        Rgb ink = fill;
        for (const auto& [c, n] : counts) {
            // Letters have softened edges in colours between ink and fill, so the greatest
            // contrast picks the solid core of a stroke rather than its rim.
            if (contrast(c, fill) > contrast(ink, fill)) ink = c;
        }
        return ink;
    }

    cairo_surface_t* surface_;
};

// One form control of the page, as the page reports its place and the window draws it.
struct ControlShot {
    std::string where;  // "settings" or "export dialog"
    std::string kind;   // "select", "checkbox", "number", "text"
    std::string error;  // what went wrong on the page, if anything
    // The page's answer for this control, in CSS pixels, with the scale needed to find it in the
    // screenshot. An empty object if the answer could not be parsed.
    nlohmann::json place;
    Rgb box, ink;
};

// Brings the first visible control of `kind` inside `scope` into view and
// answers its rectangle and, for a check box, the rectangle of its label's text.
std::string control_script(const std::string& scope, const std::string& kind) {
    // Scope and kind are inserted as JSON strings, so the quotes in a selector can't end the
    // script's literal early. The answer is an object in each case, either the rectangle or an
    // "error" text, which the caller has to look for first.
    return "const scope = document.querySelector(" + nlohmann::json(scope).dump() + ");" + R"JS(
        const kind = )JS" +
           nlohmann::json(kind).dump() + R"JS(;
        if (!scope) return JSON.stringify({error: 'no ' + kind + ' scope'});
        const selectors = {
            select: 'select:not([disabled])',
            checkbox: 'input[type=checkbox]:not(:checked):not([disabled])',
            number: 'input[type=number]:not([disabled]), input[inputmode=decimal]:not([disabled]), input[inputmode=numeric]:not([disabled])',
            text: 'input[type=text]:not([inputmode]):not([disabled]), input[type=search]:not([disabled]), input:not([type]):not([disabled])',
        };
        const seen = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
        const all = [...scope.querySelectorAll(selectors[kind])].filter(seen);
        // A field with text in it: an empty one would show only its placeholder.
        const el = kind === 'text' || kind === 'number' ? (all.find((e) => e.value !== '') ?? all[0]) : all[0];
        if (!el) return JSON.stringify({error: 'no ' + kind});
        if ((kind === 'text' || kind === 'number') && el.value === '') el.value = kind === 'text' ? 'Kalvera' : '42';
        document.activeElement?.blur?.();
        el.scrollIntoView({block: 'center'});
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        await new Promise((r) => setTimeout(r, 150));
        const box = el.getBoundingClientRect();
        const out = {x: box.left, y: box.top, w: box.width, h: box.height, dpr: devicePixelRatio,
                     color: getComputedStyle(el).color};
        if (kind === 'checkbox') {
            const label = el.closest('label') ?? (el.id ? document.querySelector('label[for="' + CSS.escape(el.id) + '"]') : null);
            const text = label ?? el.closest('[data-setting-row], li, div');
            const range = document.createRange();
            range.selectNodeContents(text);
            // The label's text, not the check box it may hold.
            const rects = [...range.getClientRects()].filter((r) => r.width > 8 && r.height > 6 && !(r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top));
            if (rects.length === 0) return JSON.stringify({error: 'checkbox without a label text'});
            const r = rects[0];
            out.label = {x: r.left, y: r.top, w: r.width, h: r.height};
        }
        return JSON.stringify(out);
    )JS";
}

// The box's fill and the ink on it, read from the screenshot: inside the
// control for a select or a field (left of a select's arrow), and for a check
// box its own fill against the ink of its label.
void read_control(const Picture& picture, ControlShot& shot) {
    // The page measures in CSS pixels and the screenshot in device pixels; 1 is assumed where the
    // page gave no ratio.
    const double dpr = shot.place.value("dpr", 1.0);
    // Rounds to the nearest device pixel: 10.3 at a ratio of 2 is 20.6 and becomes 21. The insets
    // go through it as well, so they grow with the scale.
    const auto px = [dpr](double v) { return static_cast<int>(std::lround(v * dpr)); };
    // At a ratio of 1, a select at x 100 and 200 wide, with an inset of 3 and a cut of 24, is read
    // from 103 up to 273. The inset keeps the border out of the count and the cut leaves out the
    // arrow.
    const auto rect = [&](const nlohmann::json& r, int inset_x, int inset_y, int cut_right) {
        const int x = px(r.value("x", 0.0)), y = px(r.value("y", 0.0));
        return picture.fill_and_ink(x + inset_x, y + inset_y, x + px(r.value("w", 0.0)) - inset_x - cut_right,
                                    y + px(r.value("h", 0.0)) - inset_y);
    };
    if (shot.kind == "checkbox") {
        const auto box = rect(shot.place, px(4), px(4), 0);
        // If the page gave no label, the empty object yields a rectangle without any width, which
        // ends in the error below rather than in a wrong colour.
        const auto label = rect(shot.place.value("label", nlohmann::json::object()), 0, 0, 0);
        if (!box || !label) {
            shot.error = "outside the screenshot";
            return;
        }
        // Fill and ink come from two rectangles here, since an unchecked box has no text inside it
        // to compare with.
        shot.box = box->first;
        shot.ink = label->second;
    } else {
        const auto inside = rect(shot.place, px(3), px(3), shot.kind == "select" ? px(24) : 0);
        if (!inside) {
            shot.error = "outside the screenshot";
            return;
        }
        shot.box = inside->first;
        shot.ink = inside->second;
    }
}

// The page's own value of a theme token, "#rrggbb".
std::optional<Rgb> parse_hex(std::string s) {
    // The value of a custom property may come with spaces around it. The cast is needed because
    // isspace is undefined for negative characters.
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
            s.end());
    // Doubles each digit of the short form: "#abc" becomes "#aabbcc".
    if (s.size() == 4 && s[0] == '#') s = {'#', s[1], s[1], s[2], s[2], s[3], s[3]};
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    // Reads two hexadecimal digits from position i: "#1a2b3c" gives 26, 43 and 60.
    const auto part = [&](std::size_t i) { return std::stoi(s.substr(i, 2), nullptr, 16); };
    return Rgb{part(1), part(3), part(5)};
}

// The largest difference in any one channel: (10, 20, 30) and (12, 17, 30) are 3 apart.
int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

// Passes the window's calls to the real application, and lets the test reach the window.
class ReachableHost final : public shell::DesktopHost {
public:
    explicit ReachableHost(startup::AppDesktopHost& host) : host_(host) {}
    // The application is told before on_started, so it has its window by the time the test's steps
    // are set up.
    void started(Desktop& d) override {
        desktop = &d;
        host_.started(d);
        if (on_started) on_started(d);
    }
    // Not passed on to the application: closing must end the run whatever its configuration says.
    bool close_to_tray() override { return false; }
    void set_window_hidden(bool hidden) override { host_.set_window_hidden(hidden); }
    bool paused() override { return host_.paused(); }
    bool toggle_pause() override { return host_.toggle_pause(); }
    std::vector<std::string> recent_events() override { return host_.recent_events(); }
    void shutdown() override { host_.shutdown(); }
    // The test's pointer is cleared before the application lets go of the window.
    void exiting() override {
        desktop = nullptr;
        host_.exiting();
    }

    Desktop* desktop = nullptr;
    std::function<void(Desktop&)> on_started;

private:
    startup::AppDesktopHost& host_;
};

// The outcome of one run. A non-empty failure means that the run itself went wrong and the rest
// should not be relied on; errors with a single control are kept with that control.
struct ThemeRun {
    std::string failure;
    std::string theme_in_force;
    Rgb bg;
    std::vector<ControlShot> controls;
    std::optional<std::pair<Rgb, Rgb>> list;  // a select's open list: its fill and text
    std::string list_error;
};

// The real program's page over the laptop fixture in `theme`: Settings and the
// export dialog, each control brought into view and photographed.
ThemeRun photograph_controls(const std::string& theme) {
    ThemeRun run;
    const fs::path root = fresh_folder("controls-" + theme);
    // Written before the application starts and reads it. The language is fixed to English because
    // a script below finds the theme switch by its English label.
    kalvera::testing::write_file(kalvera::testing::config_folder_in(root) / "config.toml",
                                 "[general]\nlanguage = \"en\"\ntheme = \"" + theme + "\"\n");
    auto registry = kalvera_macos::registry::FixtureRegistry::load_file(fs::path(KALVERA_FIXTURES_DIR) / "laptop.json");
    if (!registry) {
        run.failure = "fixture: " + registry.error().message_text();
        return run;
    }
    // Declared before the application and its dispatcher, so it is destroyed after them; the state
    // and the command handler are both given a pointer to it.
    runtime::Runtime runtime;
    startup::DeferredDispatcher dispatcher;
    // Takes two builders: the first makes the application's state over the fixture instead of real
    // hardware, the second wraps that state in the command handler. Both refer to locals of this
    // function, which last until the run is over.
    startup::AppDesktopHost app(
        [&] {
            state::InitOptions options;
            options.runtime = &runtime;
            options.folders = kalvera::testing::folders_in(root);
            options.backend = kalvera_macos::fixture_backend(*registry);
            return state::AppState::initialise(std::move(options));
        },
        [&runtime](std::shared_ptr<state::AppState> built) -> std::unique_ptr<bridge::Dispatcher> {
            return std::make_unique<commands::CommandHandler>(
                std::move(built), commands::HandlerOptions{.runtime = &runtime, .clock = {}});
        },
        dispatcher);
    ReachableHost host(app);
    shell::DesktopOptions options;
    options.application_id = unique_id("controls" + theme);
    options.config_directory = root / "window";

    std::unique_ptr<Steps> steps;
    Pending shown, themed, settings, dialog, bg, list_focused;
    // The results sit behind pointers, because the steps keep references to them and a growing
    // vector moves its elements.
    std::vector<std::pair<ControlShot, std::unique_ptr<Pending>>> wanted;
    // Settings has no free text field (its numbers are fields of their own); the dialog has no number.
    const auto want = [&wanted](std::string where, std::string kind) {
        ControlShot shot;
        shot.where = std::move(where);
        shot.kind = std::move(kind);
        wanted.emplace_back(std::move(shot), std::make_unique<Pending>());
    };
    for (const char* kind : {"select", "checkbox", "number"}) want("settings", kind);
    for (const char* kind : {"select", "checkbox", "text"}) want("export dialog", kind);
    // Sized after the list of wanted controls is complete, one entry each, all of them unset.
    std::vector<std::optional<bool>> shots(wanted.size());

    // Adds two steps for control i, one that places it and one that takes its picture. Calls have
    // to go in order of i, since the second step counts the finished controls to know whether its
    // own is done.
    const auto photograph = [&](std::size_t i, const std::string& scope) {
        steps->add(wanted[i].first.where + " " + wanted[i].first.kind + " placed",
                   script_step(host.desktop, control_script(scope, wanted[i].first.kind), *wanted[i].second));
        steps->add(wanted[i].first.where + " " + wanted[i].first.kind + " photographed", [&, i] {
            if (!shots[i].has_value()) {
                const fs::path png =
                    fs::path(KALVERA_DESKTOP_TEST_OUT) /
                    ("controls-" + theme + "-" + wanted[i].first.where + "-" + wanted[i].first.kind + ".png");
                // Set before the request, so that polling again while the picture is being written
                // doesn't ask for another.
                shots[i] = false;
                shell::probe::snapshot_png(*host.desktop, png.string(), [&, i, png](bool ok) {
                    ControlShot& shot = wanted[i].first;
                    // A missing answer is parsed as empty text, which gives a discarded value and,
                    // in the next line, an empty object.
                    const auto place = nlohmann::json::parse(wanted[i].second->value.value_or(""), nullptr, false);
                    shot.place = place.is_object() ? place : nlohmann::json::object();
                    // The page's own error comes first: without a rectangle there would be nothing
                    // to look for in the picture.
                    if (shot.place.contains("error")) {
                        shot.error = shot.place["error"].get<std::string>();
                    } else if (!ok) {
                        shot.error = "no screenshot";
                    } else {
                        const Picture picture(png);
                        if (!picture.ok()) {
                            shot.error = "screenshot unreadable";
                        } else {
                            read_control(picture, shot);
                        }
                    }
                    // Done in case of an error as well. The step is waiting for the list to grow,
                    // and the error is reported for this control instead of as a timeout.
                    run.controls.push_back(shot);
                });
            }
            // Control 0 is done once the list has one entry, control 1 once it has two, and so on.
            return run.controls.size() > i;
        });
    };

    host.on_started = [&](Desktop& d) {
        // GTK's own theme, not the one this machine's session may have chosen.
        g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
        // Twice the other tests' limit for each step; here the whole application starts behind the
        // page.
        steps = std::make_unique<Steps>(d, std::chrono::seconds(60));
        steps->add("page shows the bus", script_until(host.desktop,
                                                      "return String(document.querySelector('main [data-view]') "
                                                      "!== null && document.querySelector('[data-status=\"devices\"]')"
                                                      "?.textContent?.match(/^\\d/) !== null);",
                                                      "true", shown));
        // The theme as the user sets it: the header's switch.
        steps->add("theme", script_until(host.desktop,
                                         R"JS(
            const want = )JS" + nlohmann::json(theme).dump() +
                                             R"JS(;
            if (document.documentElement.dataset.theme !== want)
                document.querySelector('nav button[aria-label$="theme"]')?.click();
            await new Promise((r) => setTimeout(r, 100));
            return document.documentElement.dataset.theme;
        )JS",
                                         theme, themed));
        steps->add("settings", [&] {
            shell::probe::press_key(*host.desktop, GDK_KEY_comma, GDK_CONTROL_MASK);
            return true;
        });
        // The key press only asks for the view, so this polls until a select is there to be
        // photographed.
        steps->add("settings shown", script_until(host.desktop,
                                                  "return String(document.querySelector('main [data-view=\"settings\"] "
                                                  "select') !== null);",
                                                  "true", settings));
        // The page's own value of the colour that the boxes are compared with later, read with the
        // theme already in force.
        steps->add("bg token", script_step(host.desktop,
                                           "return getComputedStyle(document.documentElement)"
                                           ".getPropertyValue('--color-bg');",
                                           bg));
        // The first three entries of the list are the settings' controls, in the order in which
        // they were added above; the rest belong to the dialog.
        for (std::size_t i = 0; i < 3; ++i) photograph(i, "main [data-view=\"settings\"]");
        steps->add("export dialog", [&] {
            shell::probe::press_key(*host.desktop, GDK_KEY_e, GDK_CONTROL_MASK);
            return true;
        });
        steps->add("export dialog shown", script_until(host.desktop,
                                                       "return String(document.querySelector('[role=dialog] select') "
                                                       "!== null);",
                                                       "true", dialog));
        for (std::size_t i = 3; i < wanted.size(); ++i) photograph(i, "[role=dialog]");
        // Last, as a user opens it: the dialog's first select, focused and opened
        // with the space bar; its list is drawn by GTK, not by the page.
        steps->add("open list focused", script_step(host.desktop, R"JS(
            const el = document.querySelector('[role=dialog] select:not([disabled])');
            if (!el) return 'no select';
            el.focus();
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            return String(document.activeElement === el);
        )JS",
                                                    list_focused));
        steps->add("open list", [&] {
            if (list_focused.value.has_value()) shell::probe::press_key(*host.desktop, GDK_KEY_space);
            return list_focused.value.has_value();
        });
        // popup_png fails until the list is open and drawn, so the step is tried again at the next
        // poll. Once there is a picture it is done, whether or not the colours could be read.
        steps->add("open list photographed", [&] {
            const fs::path png = fs::path(KALVERA_DESKTOP_TEST_OUT) / ("controls-" + theme + "-open-list.png");
            if (!shell::probe::popup_png(*host.desktop, png.string())) return false;
            const Picture picture(png);
            // Inside the list's frame: its fill and the entries' text on it.
            if (const auto seen = picture.ok()
                                      ? picture.list_fill_and_ink(4, 4, picture.width() - 4, picture.height() - 4)
                                      : std::nullopt) {
                run.list = *seen;
            } else {
                run.list_error = "open list unreadable";
            }
            return true;
        });
        steps->add("quit", [&] {
            d.quit(0);
            return true;
        });
        steps->start();
    };
    const int status = shell::run_desktop(options, dispatcher, host);
    // Stopped once the window has ended and before the state and the registry that its work may
    // refer to are destroyed.
    runtime.stop();
    // The causes are looked at in order, so the text names the earliest one: no window, a step
    // that timed out, then an exit status other than 0.
    if (!steps) {
        run.failure = "the window did not start";
    } else if (!steps->failure().empty()) {
        run.failure = steps->failure();
    } else if (status != 0) {
        run.failure = "exit status " + std::to_string(status);
    }
    run.theme_in_force = themed.value.value_or("");
    // Channels of -1 can't occur in a real colour, so the test can recognise a token that could
    // not be read.
    run.bg = parse_hex(bg.value.value_or("")).value_or(Rgb{-1, -1, -1});
    return run;
}

}  // namespace

// Select boxes, check boxes and fields drawn by the window's engine in both
// themes: each box in the theme's background colour, and its text (or a check
// box's label) clearly set off from it. WebKitGTK draws native controls in the
// system's light look unless the page says otherwise, which Chromium does not.
TEST(DesktopShell, FormControlsAreDrawnInTheThemesColours) {
    for (const std::string theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        const ThemeRun run = photograph_controls(theme);
        // Stops the test here, as the remaining values say nothing after a failed run.
        ASSERT_EQ(run.failure, "");
        // Guards against a run that photographed the wrong theme, in which the boxes could well
        // match their own background.
        ASSERT_EQ(run.theme_in_force, theme);
        ASSERT_GE(run.bg.r, 0) << "the page's bg token could not be read";
        // Three controls from the settings and three from the export dialog.
        EXPECT_EQ(run.controls.size(), 6u);
        for (const auto& c : run.controls) {
            SCOPED_TRACE(c.where + " " + c.kind + " at " + c.place.dump());
            ASSERT_EQ(c.error, "");
            // A check box is drawn in the background colour with a border in
            // primary; its fill is checked against its label's text.
            const double least = c.kind == "checkbox" ? 3.0 : 4.5;
            EXPECT_GE(contrast(c.box, c.ink), least) << "box " << hex(c.box) << ", text " << hex(c.ink);
            // Allows a difference of up to 4 in each channel, so small deviations in drawing pass
            // while a box in the other theme's colour does not.
            EXPECT_LE(distance(c.box, run.bg), 4) << "box " << hex(c.box) << ", the theme's bg " << hex(run.bg);
        }
        // A select's open list is GTK's: it must be on the theme's side (close
        // to the page's bg, not its opposite), its entries readable on it.
        ASSERT_EQ(run.list_error, "");
        ASSERT_TRUE(run.list.has_value());
        const auto [fill, ink] = *run.list;
        // A list in the opposite look is far above this limit: white on black, for example, would
        // be 21. A somewhat lighter or darker shade of the same theme stays below it.
        EXPECT_LT(contrast(fill, run.bg), 2.0) << "list " << hex(fill) << ", the theme's bg " << hex(run.bg);
        EXPECT_GE(contrast(fill, ink), 4.5) << "list " << hex(fill) << ", text " << hex(ink);
    }
}

namespace {

// The window on the embedded page with a minimal backend: when the page's first
// script reaches the backend, and how much memory the process tree holds once
// the page has settled.
int bench() {
    // Uses the fake backend, so the figures are those of the window and the page without the
    // application's own work.
    FakeDispatcher dispatcher;
    FakeHost host(dispatcher);
    shell::DesktopOptions options;
    options.application_id = unique_id("bench");
    std::unique_ptr<Steps> steps;
    long pss = 0;
    std::chrono::steady_clock::time_point loaded;
    host.on_started = [&](Desktop& d) {
        steps = std::make_unique<Steps>(d, std::chrono::seconds(30));
        steps->add("first script", [&] {
            // Set again at each poll until the first command is in, so in the end it holds the
            // moment at which the step saw it. The settling time is counted from there.
            loaded = std::chrono::steady_clock::now();
            return dispatcher.first_call_ms().has_value();
        });
        steps->add("settle", [&] { return std::chrono::steady_clock::now() - loaded > std::chrono::seconds(3); });
        steps->add("memory", [&] {
            // Measured before quitting, while the web view's processes are still running and can
            // be counted.
            pss = kalvera_bench::tree_pss_kb();
            d.quit(0);
            return true;
        });
        steps->start();
    };
    const int status = shell::run_desktop(options, dispatcher, host);
    const auto first = dispatcher.first_call_ms();
    // Prints no figures unless the whole run succeeded, so half a run can't be mistaken for a
    // measurement.
    if (status != 0 || !first || !steps || !steps->failure().empty()) {
        std::fprintf(stderr, "bench failed: status %d %s\n", status, steps ? steps->failure().c_str() : "");
        return 1;
    }
    kalvera_bench::print_start_figures(*first, pss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // GTK's theme is the test's (see the controls' test), never the session's choice.
    g_unsetenv("GTK_THEME");
    // The link gives the full path of the running program, whatever name or working directory it
    // was started with.
    self_path = fs::read_symlink("/proc/self/exe").string();
    // The window's text is drawn with the project's fonts, not the machine's.
    ::setenv("FONTCONFIG_FILE", KALVERA_TEST_FONTS, 1);
    // The second process of the second-launch test. It uses the id it was given and expects to
    // find the first instance running under it.
    if (argc == 3 && std::string_view(argv[1]) == "--second-launch") {
        FakeDispatcher dispatcher;
        FakeHost host(dispatcher);
        shell::DesktopOptions options;
        options.application_id = argv[2];
        bool opened_window = false;
        // Called only if this process opened a window of its own, which means that it did not find
        // the first one. It then quits at once.
        host.on_started = [&](Desktop& d) {
            opened_window = true;
            d.quit(5);
        };
        const int status = shell::run_desktop(options, dispatcher, host);
        // 4 stands for a window that should not have been opened; otherwise the shell's own status
        // is passed on, and the first process expects that to be 0.
        return opened_window ? 4 : status;
    }
    // Handled before GoogleTest is set up, so a benchmark run executes no tests.
    if (argc == 2 && std::string_view(argv[1]) == "--bench") return bench();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
