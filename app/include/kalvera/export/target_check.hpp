#pragma once

// Where the page may have a report written: the checks of a target path it
// sends, free of the rest of the export so that they can be tried on their own.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kalvera::export_run {

// Where a target the page sent may not go: the application's configuration,
// data and runtime folders, except for `allowed` (the manual's PDF).
struct TargetRules {
    std::vector<std::filesystem::path> private_folders;
    std::optional<std::filesystem::path> allowed;
};

// Accepts an absolute path without control characters whose folder exists,
// naming a regular file or nothing yet, outside the private folders;
// otherwise the sentence why not.
[[nodiscard]] std::expected<void, std::string> check_target(const std::string& target, const TargetRules& rules);

// The part of check_target that a folder alone can pass (a schedule's target
// folder, which its run creates when missing): no control character, an
// absolute path, outside the private folders. The same sentences.
[[nodiscard]] std::expected<void, std::string> check_folder(const std::string& folder, const TargetRules& rules);

// The folder of a checked target, held open for the write. Opened once along
// its resolved path without following any link (one that turns up now means
// the path was changed after the check), then checked by what the descriptor
// is: neither it nor any folder above it may be one of the private folders
// (by device and inode, so other paths to them do not help). Every step of
// the write then goes relative to this descriptor.
class HeldFolder {
public:
    HeldFolder(int fd, std::filesystem::path path);
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    [[nodiscard]] int fd() const { return fd_; }
    // The folder's path as the target named it (for messages).
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Holds the folder of `target` (which passed check_target) as above, along
// `checked_folder`: the folder as it was resolved when the target was checked
// (target_key(target).parent_path() then). The sentence of check_target when
// it is gone or private now, or "{}: {}" (the folder and the system's error
// text).
[[nodiscard]] std::expected<HeldFolder, std::string> hold_target_folder(const std::filesystem::path& target,
                                                                        const std::filesystem::path& checked_folder,
                                                                        const TargetRules& rules);

// Equal when root and names match; repeated separators, a trailing one and
// "." (but a leading one) do not count. No canonicalisation.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The target with its folder resolved (links and ".."): one file has one key.
[[nodiscard]] std::filesystem::path target_key(const std::filesystem::path& target);

}  // namespace kalvera::export_run
