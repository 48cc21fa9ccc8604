#pragma once

// Where reports go: the suggested target in the user's documents folder, the
// manual's PDF, and the rules a target must follow in the running application.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kalvera/config/folders.hpp"
#include "kalvera/export/target_check.hpp"
#include "kalvera_export/request.hpp"

namespace kalvera::state {
class AppState;
}

namespace kalvera::export_run {

// The user's documents folder joined with the request's file name for
// `now_ms`: XDG_DOCUMENTS_DIR of the user's user-dirs.dirs, else
// $HOME/Documents; the temporary folder when that folder does not exist.
[[nodiscard]] std::filesystem::path default_target(
    const kalvera_export::ExportRequest& request, std::int64_t now_ms,
    const config::FolderSources& sources = config::FolderSources::from_system());
// The user's documents folder as above, whether or not it exists; none
// without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> documents_folder(const config::FolderSources& sources);

// "Kalvera Handbuch.pdf" in the data folder (else the temporary folder).
[[nodiscard]] std::filesystem::path manual_pdf_path(
    const config::FolderSources& sources = config::FolderSources::from_system());

// The rules of the running application: its configuration, data and runtime
// folders are private, the manual's PDF is allowed.
[[nodiscard]] TargetRules target_rules(const state::AppState& state,
                                       const config::FolderSources& sources = config::FolderSources::from_system());

}  // namespace kalvera::export_run
