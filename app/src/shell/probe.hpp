#pragma once

// Looking into a running desktop shell from tests and the start-up benchmark.
// Every function here must be called on the shell's main thread (from a
// callback the shell runs there), except where said.

#include <functional>
#include <string>
#include <vector>

#include "kalvera/shell/desktop.hpp"

namespace kalvera::shell::probe {

// Runs `fn` on the main thread (safe from any thread).
void post(Desktop& desktop, std::function<void()> fn);
// Runs `body` in the page as the body of an async function and hands its
// result as a string (or "error: …") to `done`.
void run_script(Desktop& desktop, const std::string& body, std::function<void(std::string)> done);
// Draws the web view's visible area into a PNG file; `done` tells whether it was written.
void snapshot_png(Desktop& desktop, std::string path, std::function<void(bool)> done);
[[nodiscard]] bool window_visible(Desktop& desktop);
// As if the user clicked the window's close button.
void request_close(Desktop& desktop);
// The current width and height of the window.
[[nodiscard]] std::pair<int, int> window_size(Desktop& desktop);
// Asks the window to take this size (the window manager may refuse or clamp).
void resize_window(Desktop& desktop, int width, int height);
// The tray menu's entries as "id|label|enabled" lines in menu order (a
// submenu's entries follow it, indented by two blanks; a separator is "-").
[[nodiscard]] std::vector<std::string> tray_menu_lines(Desktop& desktop);
// Chooses the tray menu entry with this id; false when there is none.
bool activate_tray_entry(Desktop& desktop, const std::string& id);
// Presses and releases a key in the window, as the keyboard would (a GDK key
// value and GDK modifier bits); the web view takes the keyboard focus first.
void press_key(Desktop& desktop, unsigned keyval, unsigned modifiers = 0);
// Draws the open popup of the window (a select's list) into a PNG file, as
// GTK draws it; false when none is open or the file could not be written.
bool popup_png(Desktop& desktop, const std::string& path);
// The page address shown now.
[[nodiscard]] std::string page_uri(Desktop& desktop);

}  // namespace kalvera::shell::probe
