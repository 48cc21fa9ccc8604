#pragma once

// The desktop shell: one GTK window "main" holding a web view that shows the
// embedded page, the page's commands and push channels over the web view's
// script-message handler, single instance, window state, tray icon, desktop
// notifications and the save dialog. No GTK or WebKit header is seen from here.
//
// The page's messages are {cmd, args}; every command goes to the Dispatcher
// except the framework's own, named "plugin:…": of those the page may use only
// "plugin:dialog|save" with {options: {title?, defaultPath?, filters?: [{name,
// extensions}]}}, answered with the chosen path or null; the others are refused.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvera/bridge/channels.hpp"
#include "kalvera/bridge/dispatcher.hpp"

namespace kalvera::shell {

class Desktop;

struct DesktopOptions {
    // The single-instance name: a second process started with the same name
    // brings the first one's window forward and ends.
    std::string application_id = "org.kalvera.kalvera";
    // Start without showing the window, but only when the tray icon exists.
    bool minimized = false;
    // Where the window's size and position are kept ("window-state.json");
    // empty: not kept.
    std::filesystem::path config_directory;
    // The window "main".
    std::string title = "Kalvera";
    int width = 1440;
    int height = 900;
    int min_width = 1280;
    int min_height = 800;
    // The page the window opens, a path of the embedded assets.
    std::string page = "/index.html";
    // Accelerated compositing in the web view. Off: the page draws in software,
    // which halves the web process's memory where GL is itself software.
    bool hardware_acceleration = false;
    // Pauses between the attempts to create the tray icon (three attempts).
    std::vector<int> tray_retry_ms = {500, 1000};
};

// What the running application lends the shell. Every call comes on the main
// (GUI) thread and must return quickly.
class DesktopHost {
public:
    virtual ~DesktopHost() = default;

    // Once, when the loop has started and the window exists, before any window
    // event is handled: the application builds its state here. `desktop` stays
    // valid until exiting() has returned; calls on it after the loop ended do nothing.
    virtual void started(Desktop& /*desktop*/) {}
    // The setting "close to tray" as it is now: whether the tray icon is made at
    // start, and whether closing the window hides it instead of quitting.
    [[nodiscard]] virtual bool close_to_tray() = 0;
    // The window was hidden (true) or came back / gained focus (false).
    virtual void set_window_hidden(bool hidden) = 0;
    // The tray's pause entry: monitoring paused now?
    [[nodiscard]] virtual bool paused() = 0;
    // Flips the pause switch, answers the new value.
    virtual bool toggle_pause() = 0;
    // The recent bus event lines for the tray menu, oldest first.
    [[nodiscard]] virtual std::vector<std::string> recent_events() = 0;
    // Quit was chosen in the tray: close what must be closed before the process
    // leaves (the loop ends right after).
    virtual void shutdown() = 0;
    // The loop has ended (window closed or quit): last chance to clean up.
    virtual void exiting() {}
};

// The running shell as the application sees it. Every member is safe from any
// thread: work on the window is handed to the main loop.
class Desktop : public bridge::ChannelSink {
public:
    ~Desktop() override = default;

    // Shows the window, un-minimises and focuses it, and clears the hidden flag.
    virtual void show_window() = 0;
    // Hides the window and sets the hidden flag.
    virtual void hide_window() = 0;
    // Rebuilds the tray's tooltip (for this many devices) and menu; nothing
    // without a tray icon.
    virtual void refresh_tray(std::size_t device_count) = 0;
    // True once the tray icon exists.
    [[nodiscard]] virtual bool has_tray() const = 0;
    // What became of a notification: nothing when the notification server
    // took it, else the reason it did not.
    using Delivered = std::function<void(std::optional<std::string> failure)>;
    // A desktop notification; the body is plain text (never markup). `done`
    // is called once on the main thread with the outcome, or dropped uncalled
    // when the loop ends first.
    virtual void notify(std::string title, std::string body, Delivered done) = 0;
    // Ends the loop; run_desktop() then returns `code`.
    virtual void quit(int code) = 0;
};

// Runs the desktop shell on the calling thread (which becomes the GUI thread)
// until the application quits, and answers the exit code. When another
// process already runs under options.application_id, its window is brought
// forward and this answers 0 at once. Answers 1 when no display can be opened,
// after its sentence (unreachable_display_text) on standard error.
// `dispatcher` and `host` must outlive the call; the dispatcher is called on a
// thread of the shell's own ("kalvera-ipc"), in the order the page sent.
[[nodiscard]] int run_desktop(const DesktopOptions& options, bridge::Dispatcher& dispatcher, DesktopHost& host);

// True when a graphical display is there to open a window on.
[[nodiscard]] bool display_available();

// The sentence of a window start whose display (DISPLAY, else
// WAYLAND_DISPLAY) cannot be opened, in the UI language.
[[nodiscard]] std::string unreachable_display_text();

}  // namespace kalvera::shell
