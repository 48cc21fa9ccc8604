#pragma once

// Folders the user picked, remembered across restarts. A bookmark names the
// folder by its path and by the file-system identity (device and inode) it
// had when it was picked; opening it checks that the path still leads to that
// very folder, so a folder that was replaced or swapped for a link elsewhere
// is not written into unnoticed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kalvera_macos::folder_access {

// True when APP_SANDBOX_CONTAINER_ID is set (an empty value counts as set).
[[nodiscard]] bool is_sandboxed();

// The bookmark bytes of a folder, or the sentence "The access to "…" could
// not be remembered: …" in the UI language.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> create_bookmark(const std::string& folder);

// Held while the folder is in use; releasing it ends the access.
class ScopedAccess {
public:
    ScopedAccess() = default;
    explicit ScopedAccess(std::string folder) : folder_(std::move(folder)), started_(true) {}
    [[nodiscard]] bool started() const noexcept { return started_; }
    [[nodiscard]] const std::string& folder() const noexcept { return folder_; }

private:
    std::string folder_;
    bool started_ = false;
};

struct OpenedBookmark {
    std::optional<std::string> path;
    ScopedAccess access;
    bool stale = false;
};

// The folder of a bookmark, checked against the identity it was picked with;
// or the sentence "The remembered folder access is no longer valid: …".
[[nodiscard]] std::expected<OpenedBookmark, std::string> open_bookmark(const std::vector<std::uint8_t>& bytes);

}  // namespace kalvera_macos::folder_access
