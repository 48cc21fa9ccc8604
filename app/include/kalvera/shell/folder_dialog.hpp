#pragma once

// The folder chooser of the desktop window, for a schedule's target folder.

#include <expected>
#include <optional>
#include <string>

namespace kalvera::shell::folder_dialog {

// Shows a folder chooser titled `title` (in `start` when that is an existing
// folder) over the application's window and waits for the user: the chosen
// folder, none when cancelled, or a sentence when there is no window to show
// it on (the loopback bridge).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> pick(const std::string& title,
                                                                          const std::optional<std::string>& start);

}  // namespace kalvera::shell::folder_dialog
