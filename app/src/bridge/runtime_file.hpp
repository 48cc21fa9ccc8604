#pragma once

// The bridge's per-launch secret and the runtime file that hands it to local
// tools: port, token and process id, readable by the user only.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera/config/folders.hpp"

namespace kalvera::bridge {

// 16 bytes from the kernel's random source as 32 lower-case hex digits; the
// errno of the failure otherwise.
[[nodiscard]] std::expected<std::string, int> make_token();

// $XDG_RUNTIME_DIR/org.kalvera.kalvera when that variable is an absolute path,
// else "org.kalvera.kalvera-<uid>" in the temporary directory.
[[nodiscard]] std::filesystem::path runtime_directory(const config::FolderSources& sources);

// The file's text: {"port":…,"token":"…","pid":…} and a newline.
[[nodiscard]] std::string runtime_file_text(std::uint16_t port, std::string_view token, pid_t pid);

// Makes `directory` (mode 0700) when missing, refuses it when it is a symbolic
// link, not a directory or not owned by this user, and writes
// "bridge-<pid>.json" in it with mode 0600: written under a temporary name
// opened without following links, then renamed into place. Answers the
// file's path, or the errno of the failure.
[[nodiscard]] std::expected<std::filesystem::path, int> write_runtime_file(const std::filesystem::path& directory,
                                                                           std::uint16_t port, std::string_view token,
                                                                           pid_t pid);

// Removes the runtime files an instance that was killed left behind: each
// plain "bridge-<pid>.json" of this user in `directory` whose process no
// longer runs. A pid that runs again (reused by another process) keeps its
// file: never removed on a guess. The folder is neither made nor followed
// when it is a link. Answers the files removed.
std::vector<std::filesystem::path> remove_dead_runtime_files(const std::filesystem::path& directory);

}  // namespace kalvera::bridge
