#pragma once

// One export from start to end: the masking decision, the host block, the data
// the report kind needs from the running application, the rendering and the
// file at its target, and the list of files exported in this run of the
// program. Beside it the small operations around exported files: the
// suggested target, the manual's PDF, checking a target the page sent, and
// showing or opening a file through the desktop's file manager.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "kalvera/config/folders.hpp"
#include "kalvera/export/target_check.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera_export/pdf.hpp"
#include "kalvera_export/report_data.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/rows.hpp"

namespace kalvera::state {
class AppState;
}

namespace kalvera::export_run {

struct ExportOutcome {
    std::string path;         // the target's display form
    std::uint64_t bytes = 0;  // the written file's size
    std::string directory;    // the target's folder; empty without one
};

template <class Sink>
void write_json(Sink& sink, const ExportOutcome& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "path", value.path);
    json::field(sink, "bytes", value.bytes);
    json::field(sink, "directory", value.directory);
    sink.end_object();
}

// Runs one export into `target` (blocking; never on a GUI thread). The PDF
// goes through `printer`. The failure is a sentence in the UI language.
[[nodiscard]] std::expected<ExportOutcome, std::string> run(state::AppState& state,
                                                            const kalvera_export::ExportRequest& request,
                                                            const std::filesystem::path& target, std::int64_t now_ms,
                                                            kalvera_export::pdf::PdfPrinter& printer,
                                                            std::stop_token stop = {});

// The report data of `request` from the running application.
[[nodiscard]] kalvera_export::ReportData gather(state::AppState& state, const kalvera_export::ExportRequest& request,
                                                std::int64_t now_ms);

// Stable device id → display name, of the current bus (empty without backend).
[[nodiscard]] std::unordered_map<std::string, std::string> device_names(const state::AppState& state);

// The host block: version and backend from the state, the OS text from `os`
// (the variable OS) when it holds something besides white space.
[[nodiscard]] kalvera_export::HostInfo host_info(const state::AppState& state, const std::optional<std::string>& os);

// A stored connection event as a report event; `names` gives display names.
[[nodiscard]] kalvera_platform::events::DeviceEvent event_of(const kalvera_storage::rows::ConnectionEventRow& row,
                                                             const std::unordered_map<std::string, std::string>& names);
// "1.4.2" under a controller → a port key; pieces that are no number 0–255 are skipped.
[[nodiscard]] std::optional<kalvera_platform::types::identity::PortKey> port_key(
    const std::optional<std::string>& controller_id, const std::optional<std::string>& port_chain);

// ---- files exported in this run of the program ----

inline constexpr std::size_t kRememberedExports = 64;

void remember_export(const std::filesystem::path& path);
[[nodiscard]] bool exported_this_session(const std::filesystem::path& path);
// Test hook: forgets every remembered export.
void forget_exports();

// ---- targets ----

// The user's documents folder joined with the request's file name for
// `now_ms`: XDG_DOCUMENTS_DIR of the user's user-dirs.dirs, else
// $HOME/Documents; the temporary folder when that folder does not exist.
[[nodiscard]] std::filesystem::path default_target(
    const kalvera_export::ExportRequest& request, std::int64_t now_ms,
    const config::FolderSources& sources = config::FolderSources::from_system());
// The user's documents folder as above, whether or not it exists; none
// without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> documents_folder(const config::FolderSources& sources);

// While it is held, the part files of an export to `target` ("<target>.…
// kalvera-part") are removed should the process end before the export does.
[[nodiscard]] runtime::AbandonAction leave_no_part_files(const std::filesystem::path& target);

// "Kalvera Handbuch.pdf" in the data folder (else the temporary folder).
[[nodiscard]] std::filesystem::path manual_pdf_path(
    const config::FolderSources& sources = config::FolderSources::from_system());

// The rules of the running application.
[[nodiscard]] TargetRules target_rules(const state::AppState& state,
                                       const config::FolderSources& sources = config::FolderSources::from_system());

// Exports under way are listed in `folder` (the application's configuration
// folder); at start this removes the part-files that a run killed while
// writing left beside its targets, and the list.
void remove_stale_parts(const std::filesystem::path& folder);

// ---- the file manager ----

// What is started: reveal asks the file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems with the file's URI), open runs
// "xdg-open" with the path as its one argument. Never through a shell.
struct ShellCommand {
    bool open = false;
    std::string program;            // "xdg-open", or the D-Bus method for reveal
    std::vector<std::string> args;  // the path (open) or its file URI (reveal)
};
[[nodiscard]] ShellCommand shell_command(bool open, const std::filesystem::path& path);

using Launcher = std::function<std::expected<void, std::string>(const ShellCommand&)>;
// Replaces how commands are started (tests); an empty function restores the real one.
void set_launcher(Launcher launcher);

// Runs the command; an opener ("xdg-open") is waited for a few seconds at
// most. The operating system's reason when it cannot be started, or how the
// opener ended when it failed.
[[nodiscard]] std::expected<void, std::string> spawn_shell(bool open, const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> reveal(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> open_with_shell(const std::filesystem::path& path);
// reveal, but only for a file exported in this run of the program.
[[nodiscard]] std::expected<void, std::string> reveal_export(const std::filesystem::path& path);

}  // namespace kalvera::export_run
