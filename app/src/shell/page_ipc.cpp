/*
 * Carries commands from the page to the dispatcher and their answers back to the page's promises.
 * on_script_message() checks each message on the main thread, answers the framework commands
 * there, and queues the others for the Worker thread; the ScriptReply sent along returns the
 * answer through run_on_main(). Channel numbers in the arguments are swapped for numbers of our
 * own, which page_channel() turns back until a new document loads. The channel tables and the
 * generation are shared between threads under one mutex.
 */
#include "shell/page_ipc.hpp"

#include <condition_variable>
#include <deque>
#include <string_view>
#include <thread>
#include <utility>

#include <pthread.h>

#include "shell/main_loop.hpp"
#include "shell/page_scheme.hpp"
#include "shell/save_dialog.hpp"
#include "shell/window_theme.hpp"

namespace kalvera::shell {

namespace {

constexpr std::string_view kHandlerName = "kalvera";
// The framework commands of the page's own (the page may call only the save
// dialog and tell the window its theme).
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kSaveDialogCommand = "plugin:dialog|save";
constexpr std::string_view kSetThemeCommand = "plugin:window|set_theme";

// Waits for one command's answer and hands it back to the page's promise.
class ScriptReply final : public bridge::ReplyTarget {
public:
    // Both objects are referenced because the answer usually comes after the signal handler has
    // returned; the job in finish() releases them.
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    void deliver(bridge::CommandReply reply) override { finish(std::move(reply)); }
    void abandon() override { finish(bridge::CommandReply::rejection("The command was dropped without an answer.")); }

private:
    // Emptying the members first makes a second deliver() or abandon() do nothing, so the promise
    // is settled once. The two references move into the job along with the answer.
    void finish(bridge::CommandReply answer) {
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        JSCContext* context = std::exchange(context_, nullptr);
        if (reply == nullptr) return;
        run_on_main([reply, context, answer = std::move(answer)] {
            if (answer.ok) {
                // An answer of 5 reaches the page as {"ok":5}, the same shape that the theme
                // command uses below.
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
                // Parsing without exceptions: the JSON text "\"Busy\"" becomes the sentence Busy,
                // while an object, or text that is no JSON, is passed on unchanged.
                const auto parsed = nlohmann::json::parse(answer.json, nullptr, false);
                if (parsed.is_string()) message = parsed.get<std::string>();
                webkit_script_message_reply_return_error_message(reply, message.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    // Owned references, null once the answer has been handed on.
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

}  // namespace

// The page's commands go to the dispatcher one after another on a thread of
// their own, so that a command answered synchronously never holds up the window.
class PageIpc::Worker {
public:
    explicit Worker(bridge::Dispatcher& dispatcher) : dispatcher_(dispatcher) {
        // Started in the constructor's body, when the mutex, the queue and the condition variable
        // that loop() uses already exist.
        thread_ = std::jthread([this](const std::stop_token& stop) { loop(stop); });
    }
    ~Worker() { stop(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void submit(std::string name, std::string arguments, bridge::Responder responder) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;  // the responder abandons the call
            queue_.push_back(Job{std::move(name), std::move(arguments), std::move(responder)});
        }
        wake_.notify_one();
    }

    // stopped_ is set first so that submit() adds nothing behind the final swap. Joining waits for
    // the command being dispatched, so this can take as long as that call does. A second call,
    // such as the destructor's after an explicit stop, finds no thread to join and an empty queue.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        thread_.request_stop();
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        // Declared outside the locked block, so the leftover jobs and their responders are
        // destroyed after the mutex is released; abandoning a call then runs without the lock.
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
            // Stopping takes precedence over queued jobs, which stay in the queue for stop() to
            // drop.
            if (stop.stop_requested()) return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            // Released before dispatching; otherwise submit() on the main thread would wait for
            // the whole command and freeze the window.
            lock.unlock();
            dispatcher_.invoke(job.name, std::move(job.arguments), std::move(job.responder));
        }
    }

    bridge::Dispatcher& dispatcher_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    // Guarded by mutex_, like the queue.
    bool stopped_ = false;
    std::jthread thread_;
};

PageIpc::PageIpc(bridge::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

PageIpc::~PageIpc() = default;

// Has to run before the page's first command, which on_script_message() hands to worker_.
void PageIpc::start() { worker_ = std::make_unique<Worker>(dispatcher_); }

void PageIpc::stop() {
    // The worker object is kept after stopping, so a late message still reaches submit(), which
    // drops the job and thereby abandons the call.
    if (worker_) worker_->stop();
}

void PageIpc::attach(WebKitUserContentManager* content, WindowAccess window) {
    window_ = std::move(window);
    // The handler name must match the detail after "::" in the signal name below, or the messages
    // would not arrive here.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kHandlerName).c_str(),
                                                                           nullptr);
    // The signal gets a plain pointer to this object, which therefore has to outlive the signals
    // of the content manager; the same holds for the view in follow_loads().
    g_signal_connect(content, "script-message-with-reply-received::kalvera", G_CALLBACK(&PageIpc::on_script_message),
                     this);
}

void PageIpc::follow_loads(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(&PageIpc::on_load_changed), this);
}

std::uint64_t PageIpc::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::optional<std::uint32_t> PageIpc::page_channel(bridge::ChannelId id) const {
    std::lock_guard lock(mutex_);
    const auto it = channels_.find(id);
    // An id from an earlier document yields nothing, so a late message is not delivered to a page
    // that happens to use the same number.
    if (it == channels_.end() || it->second.generation != generation_) return std::nullopt;
    return it->second.page_id;
}

void PageIpc::forget_channels() {
    std::lock_guard lock(mutex_);
    // The generation and next_channel_ stay as they are, so ids handed out before are not given to
    // new channels.
    channels_.clear();
    page_channels_.clear();
}

// Page id 3 with the message [1] gives a call with the arguments 3 and JSON.parse("[1]"), so the
// message itself must be JSON. The leading && skips the call in a document that has not defined
// the function, and invalid UTF-8 is replaced instead of making dump() throw.
std::string PageIpc::channel_script(std::uint32_t page_id, std::string message) {
    // The message travels as a JSON string literal parsed in the page, so a
    // message can never be read as script.
    return "window.__kalveraChannel&&window.__kalveraChannel(" + std::to_string(page_id) + ",JSON.parse(" +
           nlohmann::json(std::move(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "));";
}

bool PageIpc::from_our_page() const {
    const char* uri = webkit_web_view_get_uri(window_.view());
    // A view without an address counts as a foreign page.
    if (uri == nullptr) return false;
    return is_page_address(uri);
}

// Channel arguments of the page ("__CHANNEL__:<n>", numbered by the page)
// are given numbers of ours that no later document reuses.
void PageIpc::map_channels(nlohmann::json& value) {
    // Walks the arguments recursively and rewrites matching strings in place. If next_channel_ is
    // 42 and the page sends "__CHANNEL__:7" twice, the first stores 42 for page number 7 and the
    // second finds it again, so both carry 42. The lock is taken per string and is not held across
    // the recursion.
    if (value.is_string()) {
        const auto page_id = bridge::parse_channel_argument(value.get_ref<const std::string&>());
        if (!page_id) return;
        std::lock_guard lock(mutex_);
        auto it = page_channels_.find(*page_id);
        if (it == page_channels_.end()) {
            const bridge::ChannelId ours = next_channel_++;
            channels_[ours] = PageChannel{generation_, *page_id};
            it = page_channels_.emplace(*page_id, ours).first;
        }
        value = bridge::channel_argument(it->second);
    } else if (value.is_object() || value.is_array()) {
        for (auto& child : value) map_channels(child);
    }
}

gboolean PageIpc::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto& self = *static_cast<PageIpc*>(data);
    // Comes before the message is read, so another page can reach neither the dispatcher nor the
    // framework commands.
    if (!self.from_our_page()) {
        webkit_script_message_reply_return_error_message(reply, "Not allowed from this page.");
        return TRUE;
    }
    gchar* text = jsc_value_to_json(value, 0);
    // A value with no JSON form gives a null text; the empty string in its place fails to parse,
    // and the check below answers with an error.
    auto message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "The message names no command.");
        return TRUE;
    }
    const std::string name = message["cmd"].get<std::string>();
    // Missing and null arguments both count as an empty object; any other type that is not an
    // object is refused.
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    if (args.is_null()) args = nlohmann::json::object();
    if (!args.is_object()) {
        webkit_script_message_reply_return_error_message(reply, "The arguments are not an object.");
        return TRUE;
    }
    // Names with this prefix are settled here and do not reach the dispatcher, including unknown
    // ones, which are refused by name.
    if (name.starts_with(kPluginPrefix)) {
        if (name == kSaveDialogCommand) {
            ask_save_path(self.window_.dialog_parent(), args, reply, jsc_value_get_context(value));
        } else if (name == kSetThemeCommand) {
            const std::string refusal =
                set_window_theme(gtk_widget_get_settings(GTK_WIDGET(self.window_.view())), args);
            if (refusal.empty()) {
                JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), "{\"ok\":null}");
                webkit_script_message_reply_return_value(reply, answer);
                g_object_unref(answer);
            } else {
                webkit_script_message_reply_return_error_message(reply, refusal.c_str());
            }
        } else {
            const std::string refusal = "Command " + name + " not allowed.";
            webkit_script_message_reply_return_error_message(reply, refusal.c_str());
        }
        return TRUE;
    }
    // Must precede dump(), since the dispatcher is to see our channel numbers and not the page's.
    self.map_channels(args);
    auto target = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
    self.worker_->submit(name, args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         bridge::Responder(std::move(target)));
    // TRUE marks the message as handled although the answer is still to come; the reference held
    // by ScriptReply keeps the reply usable until then.
    return TRUE;
}

void PageIpc::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<PageIpc*>(data);
    // The commit is the point where the new document replaces the old one; clearing at an earlier
    // load event would cut off a page that is still showing.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document: the channels of the one before are gone.
    std::lock_guard lock(self.mutex_);
    // Raised under the same lock that clears the tables, so page_channel() cannot see one change
    // without the other. The new page may count from its first number again, while next_channel_
    // carries on.
    ++self.generation_;
    self.channels_.clear();
    self.page_channels_.clear();
}

}  // namespace kalvera::shell
