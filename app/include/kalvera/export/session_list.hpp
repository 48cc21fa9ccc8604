#pragma once

// The files exported in this run of the program: the newest 64 targets of
// successful exports, compared as paths. Only these may be shown in the file
// manager at the page's request.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace kalvera::export_run {

inline constexpr std::size_t kRememberedExports = 64;

void remember_export(const std::filesystem::path& path);
[[nodiscard]] bool exported_this_session(const std::filesystem::path& path);
// Test hook: forgets every remembered export.
void forget_exports();

// Shows the file selected in the file manager (opener::reveal), but
// only a file exported in this run of the program: "Angezeigt werden nur
// Dateien, die Kalvera in dieser Sitzung exportiert hat." otherwise.
[[nodiscard]] std::expected<void, std::string> reveal_export(const std::filesystem::path& path);

}  // namespace kalvera::export_run
