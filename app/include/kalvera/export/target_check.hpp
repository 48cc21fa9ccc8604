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

// Equal when root and names match; repeated separators, a trailing one and
// "." (but a leading one) do not count. No canonicalisation.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The target with its folder resolved (links and ".."): one file has one key.
[[nodiscard]] std::filesystem::path target_key(const std::filesystem::path& target);

}  // namespace kalvera::export_run
