#pragma once

// Settings rows of the page and of other features, stored in the history
// database, and the one setting the window reads when it closes.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera::state {
class AppState;
}

namespace kalvera::commands {

// Stores one settings row and returns once the writer has committed it or
// refused it, however long that takes (the commands themselves never wait
// for it on their thread: see save_setting). Without a database, or when the
// write or its batch failed, the sentence.
[[nodiscard]] std::expected<void, std::string> write_setting(const state::AppState& app, std::string_view key,
                                                             std::string value);

// Stores one settings row and waits until the writer has committed it; for
// work off the command threads (the export scheduler). No writer: the
// no-database sentence.
[[nodiscard]] std::expected<void, std::string> write_setting_async(
    const std::optional<kalvera_storage::writer::StorageWriter>& writer, std::string_view key, std::string value);

// True only when a database is open and "ui.close_to_tray" holds exactly
// "true"; no state, no row, any other text and a failed read give false.
[[nodiscard]] bool tray_wanted(const state::AppState* app);

}  // namespace kalvera::commands
