#pragma once

// The page's side of the window: its messages {cmd, args} through the web
// view's script-message handler "kalvera", the answers to their promises, and
// the push channels the page opens (numbered by the page, renumbered here so
// that no later document reuses a number).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kalvera/bridge/channels.hpp"
#include "kalvera/bridge/dispatcher.hpp"

namespace kalvera::shell {

class PageIpc {
public:
    // What the handler asks of the window when a message comes (main thread).
    struct WindowAccess {
        std::function<WebKitWebView*()> view;       // whose address must be our page's
        std::function<GtkWindow*()> dialog_parent;  // the save dialog's parent
    };

    explicit PageIpc(bridge::Dispatcher& dispatcher);
    ~PageIpc();
    PageIpc(const PageIpc&) = delete;
    PageIpc& operator=(const PageIpc&) = delete;

    // Starts the thread "kalvera-ipc" that hands the page's commands to the
    // dispatcher one after another.
    void start();
    // Takes the page's messages from `content` (before the view is made from
    // it). The connection lasts as long as `content`, whose view must be
    // destroyed before this object.
    void attach(WebKitUserContentManager* content, WindowAccess window);
    // Follows the documents `view` loads: each new one drops the channels of
    // the one before.
    void follow_loads(WebKitWebView* view);
    // Stops the thread; commands still queued are abandoned.
    void stop();

    // The number of documents the view has loaded (safe from any thread).
    [[nodiscard]] std::uint64_t generation() const;
    // The page's number of channel `id` while it belongs to the document shown
    // now; nullopt otherwise (safe from any thread).
    [[nodiscard]] std::optional<std::uint32_t> page_channel(bridge::ChannelId id) const;
    // Forgets every channel (safe from any thread).
    void forget_channels();

    // The script that hands `message` (JSON text) to the page's channel `page_id`.
    [[nodiscard]] static std::string channel_script(std::uint32_t page_id, std::string message);

private:
    class Worker;
    struct PageChannel {
        std::uint64_t generation;
        std::uint32_t page_id;
    };

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    [[nodiscard]] bool from_our_page() const;
    void map_channels(nlohmann::json& value);

    bridge::Dispatcher& dispatcher_;
    std::unique_ptr<Worker> worker_;
    WindowAccess window_;

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    bridge::ChannelId next_channel_ = 1;
    std::map<bridge::ChannelId, PageChannel> channels_;         // our number → the page's
    std::map<std::uint32_t, bridge::ChannelId> page_channels_;  // the page's number → ours (this document)
};

}  // namespace kalvera::shell
