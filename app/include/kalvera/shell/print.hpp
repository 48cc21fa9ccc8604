#pragma once

// Printing an HTML page to a PDF file in a web view that is never shown. The
// page is a file in a private folder; the view may read that folder and
// nothing else, runs no JavaScript and loads nothing from outside. The print
// runs on the GTK main loop: the desktop shell's while the window runs,
// otherwise a loop of our own on the thread "kalvera-print" when a display
// exists. No GTK or WebKit header is seen from here.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace kalvera::shell::print {

struct PageSetup {
    double width_in = 0;
    double height_in = 0;
    double margin_in = 0;  // on all four sides
    bool backgrounds = true;
    bool portrait = true;  // the shorter side across; false: the longer one
};

// Success, or the failure as a sentence in the UI language of its moment.
using Outcome = std::expected<void, std::string>;

// Told by the desktop shell's host: its main loop runs the default main
// context on the GUI thread (true), or has ended (false).
void set_shell_loop(bool running);
[[nodiscard]] bool shell_loop_running();

// True when a print can run: the shell's loop runs, or a display exists and a
// loop of our own could be started (it is started here on first need).
[[nodiscard]] bool loop_available();

// Queues `fn` on the loop's thread; false when there is no loop.
bool post(std::function<void()> fn);

// Names one print, so that it can be stopped; unique in the process. Any thread.
using PrintId = std::uint64_t;
[[nodiscard]] PrintId next_print_id();

// On the loop's thread only. Loads the file `page` (an absolute path; the view
// may read only its folder) in a hidden view of 794 × 1123 pixels titled
// `title`, waits until it has loaded and 200 ms more, prints it without any
// dialog into `output` (paper and margins of `setup`), and calls `done` exactly
// once on the loop's thread: success when the print finished and left a
// non-empty file; otherwise the reason. `timeout` bounds the whole print.
// Every print has a view and a web process of its own: prints run side by side.
void start_print(PrintId id, const std::string& page, const std::string& output, const std::string& title,
                 PageSetup setup, std::chrono::milliseconds timeout, std::function<void(Outcome)> done);

// On the loop's thread only. Stops the print `id` when it still runs: its page
// stops loading, its print operation ends with the view's web process, and
// `done` gets `reason`. Nothing when that print has ended already.
void stop_print(PrintId id, const std::string& reason);

// The number of hidden print views that exist now (any thread).
[[nodiscard]] int open_views();

}  // namespace kalvera::shell::print
