#pragma once

// One export from start to end: the check of its target, the masking
// decision, the host block, the data the report kind needs from the running
// application, the rendering and the file at its target. Around it, each in
// a header of its own: where reports go (targets.hpp), the bookkeeping of
// exports under way (under_way.hpp) and the list of this session's exports
// (session_list.hpp), included here for the run's callers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "kalvera/export/session_list.hpp"
#include "kalvera/export/target_check.hpp"
#include "kalvera/export/targets.hpp"
#include "kalvera/export/under_way.hpp"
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

// Runs one export into `target` (blocking; never on a GUI thread): checks the
// target against the running application's rules (check_target), holds its
// folder (hold_target_folder) and writes relative to that folder only. The
// PDF goes through `printer`. Once `stop` is requested (the program quits)
// no file is put in place any more: the run ends with a failure and leaves
// nothing. The failure is a sentence in the UI language.
[[nodiscard]] std::expected<ExportOutcome, std::string> run(state::AppState& state,
                                                            const kalvera_export::ExportRequest& request,
                                                            const std::filesystem::path& target, std::int64_t now_ms,
                                                            kalvera_export::pdf::PdfPrinter& printer,
                                                            std::stop_token stop = {});

// Where a run stands between checking its target and writing (for tests that
// change the folder in between).
enum class CheckStage {
    Checked,  // the target passed check_target
    Held,     // its folder is held open and checked
};
using StageHook = std::function<void(CheckStage stage, const std::filesystem::path& target)>;
// Test hook: called by every run at each stage; an empty function removes it.
void set_stage_hook(StageHook hook);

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

}  // namespace kalvera::export_run
