#pragma once

// What exports leave behind when they are cut off: the part-files beside
// their targets (named by kalvera_export's part_file_name, recognised by its
// is_part_file_of and by nothing else), removed when the process ends before
// the export does, or at the next start after a kill.

#include <filesystem>

#include "kalvera/runtime/runtime.hpp"

namespace kalvera::export_run {

// While it is held, the part-files of an export to `target` are removed
// should the process end before the export does.
[[nodiscard]] runtime::AbandonAction leave_no_part_files(const std::filesystem::path& target);

// Exports under way are listed in `folder` (the application's configuration
// folder); at start this removes the part-files that a run killed while
// writing left beside its targets, and the list. Only regular files of this
// user that are part-files of a listed target are removed.
void remove_stale_parts(const std::filesystem::path& folder);

}  // namespace kalvera::export_run
