#pragma once

// Start at login: a per-user XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/org.kalvera.kalvera.desktop) whose command starts
// this program with "--minimized".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kalvera_i18n/language.hpp"

namespace kalvera::shell::autostart {

struct AutostartError {
    enum class Kind { NoFolder, BadPath, Write, Remove };
    Kind kind = Kind::Write;
    int os_code = 0;
    std::filesystem::path path;

    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    [[nodiscard]] std::string message() const;
};

// The entry's file: $XDG_CONFIG_HOME/autostart/…, else ~/.config/autostart/…;
// nullopt when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> entry_path();

// The Exec value for the program at `executable` with "--minimized": the path
// always in double quotes, with the characters the quoting rules reserve
// escaped, and the result escaped once more as a string value of the file.
// BadPath for a relative path or one holding control characters.
[[nodiscard]] std::expected<std::string, AutostartError> exec_line(const std::filesystem::path& executable);

// The whole entry file's text.
[[nodiscard]] std::expected<std::string, AutostartError> entry_text(const std::filesystem::path& executable);

// Writes the entry for `executable` (replacing the file in one step, so a
// crash leaves the old file or the new one), or removes it.
[[nodiscard]] std::expected<void, AutostartError> enable(const std::filesystem::path& entry,
                                                         const std::filesystem::path& executable);
[[nodiscard]] std::expected<void, AutostartError> disable(const std::filesystem::path& entry);
// True when the entry file exists and is not hidden.
[[nodiscard]] bool is_enabled(const std::filesystem::path& entry);

// The running program's own path (/proc/self/exe).
[[nodiscard]] std::optional<std::filesystem::path> current_executable();

}  // namespace kalvera::shell::autostart
