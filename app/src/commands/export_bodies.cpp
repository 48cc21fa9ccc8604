// The bodies of the export and export-schedule commands.

#include <filesystem>
#include <string>

#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "kalvera/export/pdf_printer.hpp"
#include "kalvera/export/run.hpp"
#include "kalvera/export/scheduler.hpp"
#include "kalvera/shell/folder_dialog.hpp"
#include "kalvera/shell/print.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_export/pdf.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "opener/open_files.hpp"

namespace kalvera::commands {

namespace {

namespace fs = std::filesystem;
namespace sched = kalvera::export_scheduler;

// The printable manual with its embedded fonts is well under one megabyte; a
// document far beyond that is not the manual, and the print view would hold it
// all in memory.
constexpr std::size_t kManualMaxBytes = std::size_t{4} << 20;
using bridge::CommandReply;

// Replies carry JSON text, not plain strings, so a bare path has to pass through here before it
// goes to CommandReply::answer.
std::string json_text(std::string_view text) {
    std::string out;
    kalvera_platform::json::append_escaped(out, text);
    return out;
}

// Shared by the commands that take a whole export request. A request that cannot be read ends in
// args.fail, which must not return: the next line dereferences the result without another check.
kalvera_export::ExportRequest request_arg(const Call& call) {
    auto request = kalvera_export::read_export_request(call.args.object("request"));
    if (!request) call.args.fail("request", request.error().message);
    return *request;
}

struct PickedFolder {
    std::string target_dir;
    std::optional<std::string> target_bookmark;
};

// Found by argument-dependent lookup when answer() serialises a PickedFolder, so it has to stay in
// the same namespace as the struct. The two field names are what the caller reads.
template <class Sink>
void write_json(Sink& sink, const PickedFolder& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "targetDir", value.target_dir);
    json::field(sink, "targetBookmark", value.target_bookmark);
    sink.end_object();
}

}  // namespace

CommandReply bodies::export_capabilities(Call&) {
    // A PDF needs a web view on a main loop: the window's, or one of our own on a display.
    const bool pdf = shell::print::loop_available();
    // The matrix is already JSON and is spliced in unescaped; putting it through json_text would
    // turn the object into a string.
    return CommandReply::answer("{\"matrix\":" + kalvera_export::matrix::capabilities_json() +
                                ",\"pdfAvailable\":" + (pdf ? "true" : "false") + "}");
}

CommandReply bodies::export_default_target(Call& call) {
    const auto request = request_arg(call);
    return CommandReply::answer(json_text(export_run::default_target(request, call.handler.now_ms()).string()));
}

CommandReply bodies::run_export(Call& call) {
    const auto request = request_arg(call);
    // Both arguments are bound before the state is looked up, so a malformed call is reported as
    // such even when no state is registered.
    const std::string target = call.args.text("target");
    if (target.empty()) return refuse("Kein Zielpfad angegeben.", "No target path specified.");
    auto& state = call.app();
    // The run checks the target and holds its folder for the write.
    export_pdf::WebviewPdfPrinter printer;
    // Runs to its end on the calling thread. The quit token lets a long print or write stop early
    // when the program quits.
    auto outcome = export_run::run(state, request, fs::path(target), call.handler.now_ms(), printer, quit_token(call));
    if (!outcome) return refuse(outcome.error());
    return answer(*outcome);
}

CommandReply bodies::export_reveal(Call& call) {
    const std::string path = call.args.text("path");
    if (auto shown = export_run::reveal_export(fs::path(path)); !shown) return refuse(shown.error());
    return answer_null();
}

CommandReply bodies::open_manual_pdf(Call& call) {
    const std::string html = call.args.text("html");
    if (html.empty()) return refuse("Das Handbuch kam leer an.", "The manual arrived empty.");
    // Counts bytes, not characters: exactly 4,194,304 bytes still pass, one more is refused, and
    // an umlaut in UTF-8 counts as two.
    if (html.size() > kManualMaxBytes)
        return refuse("Das Handbuch ist zu groß: höchstens 4 MiB.", "The manual is too large: at most 4 MiB.");
    const fs::path path = export_run::manual_pdf_path();
    std::error_code ec;
    // The error_code overload reports failure without throwing, so the caller gets the sentence
    // below instead of the general one from run_call. A folder that already exists is not an
    // error.
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return refuse(
            with_cause("Datenordner nicht anzulegen: ", "The data folder could not be created: ", ec.message()));
    // Bound to a name so that it lives until the body returns, across printing and opening; an
    // unnamed temporary would already be gone at the end of this statement.
    const auto no_part_files = export_run::leave_no_part_files(path);
    export_pdf::WebviewPdfPrinter printer;
    if (auto printed = kalvera_export::pdf::print_to(
            printer, kalvera_export::pdf::job_for(html, "Kalvera Handbuch.pdf"), path, quit_token(call));
        !printed) {
        return refuse(printed.error().message());
    }
    // Reached only after a successful print. A refusal here concerns the opening alone; the PDF
    // has been printed by then.
    if (auto opened = opener::open_with_shell(path); !opened) return refuse(opened.error());
    return CommandReply::answer(json_text(path.string()));
}

// Tests call.state itself instead of using app(), which would throw: without a state the answer is
// a default view, not a refusal.
CommandReply bodies::export_schedules_get(Call& call) {
    sched::SchedulesView view;
    if (call.state) {
        view.schedules = sched::load_schedules(sched::stored_schedules(*call.state));
        view.runs = sched::load_runs(sched::stored_runs(*call.state));
    }
    return answer(view);
}

// All or nothing: the list is read, normalised, checked for problems and then for folders, and
// only then stored. The first schedule that fails refuses the whole call, and the stored list
// stays as it was.
CommandReply bodies::export_schedules_set(Call& call) {
    const auto& list = call.args.value("schedules");
    auto read = sched::read_schedules(list);
    if (!read) call.args.fail("schedules", read.error().message);
    std::vector<sched::Schedule> schedules;
    schedules.reserve(read->size());
    // Normalising comes before the checks so that they judge the same values that are saved, not
    // the ones that arrived.
    for (const auto& schedule : *read) schedules.push_back(schedule.normalised());
    for (const auto& schedule : schedules) {
        if (auto problem = schedule.problem()) return refuse(*problem);
    }
    // A scheduled run writes without asking: its folder follows the rules of
    // run_export, with the same sentences (each run checks again).
    if (!schedules.empty()) {
        // The rules are fetched once for the whole list. An empty list skips this block, so
        // clearing all schedules needs no folder check and no app() lookup here.
        const auto rules = export_run::target_rules(call.app());
        for (const auto& schedule : schedules) {
            if (auto checked = export_run::check_folder(schedule.target_dir, rules); !checked) {
                return refuse(checked.error());
            }
        }
    }
    // Answered once committed (the page reads the list back right after), but
    // not waited for on the commands' thread.
    return save_setting(call, kalvera_storage::settings_keys::export_schedules,
                        kalvera_platform::json::to_compact(schedules));
}

CommandReply bodies::export_schedule_run_now(Call& call) {
    const std::string id = call.args.text("id");
    auto& state = call.app();
    export_pdf::WebviewPdfPrinter printer;
    // Unlike run_export, this passes no quit token.
    auto run = sched::run_now(state, id, printer, call.handler.now_ms());
    if (!run) return refuse(run.error());
    return answer(*run);
}

CommandReply bodies::export_schedule_pick_folder(Call& call) {
    const auto current = call.args.opt_text("current");
    std::optional<std::string> start;
    if (current) start = std::string(kalvera_i18n::text::trim_white_space(*current));
    auto picked =
        shell::folder_dialog::pick(std::string(kalvera_i18n::pick("Zielordner wählen", "Choose target folder")), start);
    if (!picked) return refuse(picked.error());
    // Two layers: the outer result holds a dialog error, the inner optional is empty when no
    // folder was chosen. The latter is answered with null, not refused.
    if (!*picked) return answer_null();
    PickedFolder folder;
    // A file name may hold bytes that are not valid UTF-8, which JSON text cannot carry. Only the
    // text sent back is repaired; the bookmark below is made from the path as picked.
    folder.target_dir = kalvera_i18n::text::replace_invalid_utf8(**picked);
    auto bookmark = sched::bookmark_for(**picked);
    if (!bookmark) return refuse(bookmark.error());
    folder.target_bookmark = std::move(*bookmark);
    return answer(folder);
}

}  // namespace kalvera::commands
