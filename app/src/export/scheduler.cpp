/*
 * Runs exports on a schedule and keeps a record of each schedule's last run. Schedules and runs
 * are stored as JSON text under two settings keys; the read functions check that text field by
 * field before use. spawn() starts a pass about once a minute, and tick() picks the due schedules,
 * runs them through run_once() and stores the new runs. run_now() does the same for one schedule
 * on request. Both hold runs_lock() from loading the runs until storing them, because each writes
 * the whole list back. A run also remembers the files it wrote, which is what the retention limit
 * works from.
 */
#include "kalvera/export/scheduler.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "kalvera/export/pdf_printer.hpp"
#include "kalvera/export/run.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_macos/folder_access.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/os.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera::export_scheduler {

namespace fs = std::filesystem;
namespace pj = kalvera_platform::json;
namespace logging = kalvera_platform::logging;
using json = nlohmann::json;
using kalvera_export::ExportFormat;
using kalvera_export::ReportKind;
using pj::ReadError;

namespace {

constexpr logging::Logger kLog{"kalvera::export_scheduler"};

std::string trimmed(std::string_view text) { return std::string(kalvera_i18n::text::trim_white_space(text)); }

std::string format_caps(ExportFormat format) {
    std::string word(pj::json_word(format));
    // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

// ---- reading fields ----

const json* member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::expected<std::string, ReadError> text_field(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::unexpected(pj::missing_field(key));
    if (!value->is_string()) return std::unexpected(pj::invalid_type(*value, "a string"));
    return value->get<std::string>();
}

std::expected<bool, ReadError> bool_field(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::unexpected(pj::missing_field(key));
    if (!value->is_boolean()) return std::unexpected(pj::invalid_type(*value, "a boolean"));
    return value->get<bool>();
}

template <class E>
std::expected<E, ReadError> word_field(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::unexpected(pj::missing_field(key));
    return pj::read_word<E>(*value);
}

// Tells wrong values from wrong types. 4294967295 is accepted, 4294967296 and -1 are invalid
// values, while 1.5 or a string is an invalid type.
std::expected<std::uint32_t, ReadError> u32_field(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::unexpected(pj::missing_field(key));
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    }
    // is_number_integer() is also true for unsigned numbers, so they are excluded here. What
    // remains is signed and is printed as such; large unsigned values get their own branch below.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return std::unexpected(pj::invalid_value(fmt::format("integer `{}`", value->get<std::int64_t>()), "u32"));
    }
    if (value->is_number_unsigned()) {
        return std::unexpected(pj::invalid_value(fmt::format("integer `{}`", value->get<std::uint64_t>()), "u32"));
    }
    return std::unexpected(pj::invalid_type(*value, "u32"));
}

// Requires id and ranAtMs. A missing or null error means the run succeeded. A missing files list
// is read as empty, but a null one is rejected because it is no array.
std::expected<LastRun, ReadError> read_run(const json& value) {
    if (!value.is_object()) return std::unexpected(pj::invalid_type(value, "struct LastRun"));
    LastRun run;
    auto id = text_field(value, "id");
    if (!id) return std::unexpected(id.error());
    run.id = std::move(*id);
    const json* ran = member(value, "ranAtMs");
    if (ran == nullptr) return std::unexpected(pj::missing_field("ranAtMs"));
    if (!ran->is_number_integer()) return std::unexpected(pj::invalid_type(*ran, "i64"));
    // An unsigned number above INT64_MAX would turn negative in the conversion below, so
    // 9223372036854775808 is refused.
    if (ran->is_number_unsigned() && ran->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::unexpected(pj::invalid_value(fmt::format("integer `{}`", ran->get<std::uint64_t>()), "i64"));
    }
    run.ran_at_ms = ran->get<std::int64_t>();
    if (const json* error = member(value, "error"); error != nullptr && !error->is_null()) {
        if (!error->is_string()) return std::unexpected(pj::invalid_type(*error, "a string"));
        run.error = error->get<std::string>();
    }
    if (const json* files = member(value, "files"); files != nullptr) {
        if (!files->is_array()) return std::unexpected(pj::invalid_type(*files, "a sequence"));
        for (const auto& file : *files) {
            if (!file.is_string()) return std::unexpected(pj::invalid_type(file, "a string"));
            run.files.push_back(file.get<std::string>());
        }
    }
    return run;
}

std::expected<std::vector<LastRun>, ReadError> read_runs(const json& value) {
    if (!value.is_array()) return std::unexpected(pj::invalid_type(value, "a sequence"));
    std::vector<LastRun> out;
    for (const auto& item : value) {
        auto run = read_run(item);
        // One unreadable entry rejects the whole list; no partial result is returned.
        if (!run) return std::unexpected(run.error());
        out.push_back(std::move(*run));
    }
    return out;
}

// ---- the notification and the settings rows ----

std::string failure_title() {
    return std::string(kalvera_i18n::pick("Geplanter Export fehlgeschlagen", "Scheduled export failed"));
}

std::string no_database() {
    return std::string(kalvera_i18n::pick("Ohne Datenbank lässt sich keine Einstellung merken.",
                                          "Settings cannot be saved without a database."));
}

// No database and a failed read both come back as nullopt, so callers cannot tell them from a
// setting that has no value yet.
std::optional<std::string> read_setting(const state::AppState& state, std::string_view key) {
    const auto& storage = state.storage();
    if (!storage) return std::nullopt;
    auto text = kalvera_storage::repo::setting(storage->reader, std::string(key));
    if (!text) return std::nullopt;
    return *text;
}

// Whether `path` may be deleted as one of this scheduler's files in `folder`.
bool deletable(const fs::path& path, const fs::path& folder) {
    // The path comes from stored text, so it has to prove that it names an export: absolute,
    // directly inside the schedule's folder, and with a name of the scheduled form.
    if (!path.is_absolute()) return false;
    if (!export_run::same_path(path.parent_path(), folder)) return false;
    if (!scheduled_file_name(path.filename().string())) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;  // gone already: the unlink says so
    // lstat() describes a link itself and not its target, so links and folders are refused even
    // when their name fits.
    return S_ISREG(info.st_mode);
}

// Subtracts and clamps at the int64 limits, since signed overflow is undefined. Overflow with a
// negative b can only go upwards, so INT64_MAX minus -1 gives INT64_MAX; with a positive b it can
// only go downwards and gives INT64_MIN.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
    return out;
}

}  // namespace

// ---- records ----

Schedule Schedule::normalised() const {
    // Trims the id and folder and lowers the retention count to the maximum. A count above the
    // maximum is therefore reported by problem() only if it is asked before this.
    Schedule out = *this;
    out.id = trimmed(id);
    out.target_dir = trimmed(target_dir);
    out.retention_count = std::min(retention_count, kMaxRetention);
    return out;
}

// Returns the first problem found as a message in the current language, or nullopt if there is
// none. The id and folder are trimmed before testing, so a text of blanks counts as empty.
std::optional<std::string> Schedule::problem() const {
    const bool en = kalvera_i18n::is_english();
    const std::string_view title = kalvera_export::title(kind);
    if (trimmed(id).empty()) {
        return std::string(en ? "A schedule without an identifier cannot be found again."
                              : "Ein Plan ohne Bezeichner lässt sich nicht wiederfinden.");
    }
    const std::string folder = trimmed(target_dir);
    if (folder.empty()) {
        return en ? fmt::format("The schedule \"{}\" has no target folder.", title)
                  : fmt::format("Dem Plan \u201e{}\u201c fehlt der Zielordner.", title);
    }
    if (folder.front() != '/') {
        return en ? fmt::format("The target folder of the schedule \"{}\" must be a full path.", title)
                  : fmt::format("Der Zielordner des Plans \u201e{}\u201c muss ein vollständiger Pfad sein.", title);
    }
    if (!kalvera_export::matrix::is_supported(kind, format)) {
        return en ? fmt::format("{} cannot be exported as {}.", title, format_caps(format))
                  : fmt::format("{} lässt sich nicht als {} ausgeben.", title, format_caps(format));
    }
    if (retention_count > kMaxRetention) {
        return en ? fmt::format("Keeping more than {} files is not supported.", kMaxRetention)
                  : fmt::format("Mehr als {} Dateien aufzubewahren ist nicht vorgesehen.", kMaxRetention);
    }
    return std::nullopt;
}

// Checks presence and type only; whether the values make sense together is for problem() and
// eligible() to say. Apart from targetBookmark, which may be missing or null, all fields are
// required, and the first bad one in reading order decides the error.
std::expected<Schedule, ReadError> read_schedule(const json& value) {
    if (!value.is_object()) return std::unexpected(pj::invalid_type(value, "struct Schedule"));
    Schedule s;
    auto id = text_field(value, "id");
    if (!id) return std::unexpected(id.error());
    auto kind = word_field<ReportKind>(value, "kind");
    if (!kind) return std::unexpected(kind.error());
    auto format = word_field<ExportFormat>(value, "format");
    if (!format) return std::unexpected(format.error());
    auto interval = word_field<Interval>(value, "interval");
    if (!interval) return std::unexpected(interval.error());
    auto dir = text_field(value, "targetDir");
    if (!dir) return std::unexpected(dir.error());
    if (const json* bookmark = member(value, "targetBookmark"); bookmark != nullptr && !bookmark->is_null()) {
        if (!bookmark->is_string()) return std::unexpected(pj::invalid_type(*bookmark, "a string"));
        s.target_bookmark = bookmark->get<std::string>();
    }
    auto retention = u32_field(value, "retentionCount");
    if (!retention) return std::unexpected(retention.error());
    auto enabled = bool_field(value, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto mask = bool_field(value, "maskSerials");
    if (!mask) return std::unexpected(mask.error());
    s.id = std::move(*id);
    s.kind = *kind;
    s.format = *format;
    s.interval = *interval;
    s.target_dir = std::move(*dir);
    s.retention_count = *retention;
    s.enabled = *enabled;
    s.mask_serials = *mask;
    return s;
}

std::expected<std::vector<Schedule>, ReadError> read_schedules(const json& value) {
    if (!value.is_array()) return std::unexpected(pj::invalid_type(value, "a sequence"));
    std::vector<Schedule> out;
    for (const auto& item : value) {
        auto s = read_schedule(item);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

std::expected<std::vector<Schedule>, ReadError> read_schedules_text(std::string_view text) {
    auto tree = pj::parse_strict(text);
    if (!tree) return std::unexpected(tree.error());
    return read_schedules(*tree);
}

std::expected<std::vector<LastRun>, ReadError> read_runs_text(std::string_view text) {
    auto tree = pj::parse_strict(text);
    if (!tree) return std::unexpected(tree.error());
    return read_runs(*tree);
}

// Unreadable text is logged and treated as no schedules. run_due() then returns without a result,
// so a pass runs nothing and leaves the stored text as it is.
std::vector<Schedule> load_schedules(const std::optional<std::string>& text) {
    if (!text) return {};
    auto read = read_schedules_text(*text);
    if (!read) {
        kLog.warn("gespeicherte Exportpläne nicht lesbar", {{"error", read.error().message}});
        return {};
    }
    return std::move(*read);
}

// Unreadable text gives an empty list without a log entry. Enabled schedules then look as if they
// had never run and become due at once, and their lists of written files start afresh.
std::vector<LastRun> load_runs(const std::optional<std::string>& text) {
    if (!text) return {};
    auto read = read_runs_text(*text);
    return read ? std::move(*read) : std::vector<LastRun>{};
}

std::optional<std::string> stored_schedules(const state::AppState& state) {
    return read_setting(state, kalvera_storage::settings_keys::export_schedules);
}

std::optional<std::string> stored_runs(const state::AppState& state) {
    return read_setting(state, kalvera_storage::settings_keys::export_schedule_runs);
}

// Keeps one entry per schedule id: a known id is replaced in place, a new one is appended. This
// may reallocate the vector, so pointers into it must not be used afterwards.
void record(std::vector<LastRun>& runs, LastRun run) {
    const auto it = std::find_if(runs.begin(), runs.end(), [&](const LastRun& r) { return r.id == run.id; });
    if (it != runs.end()) {
        *it = std::move(run);
    } else {
        runs.push_back(std::move(run));
    }
}

// The returned pointer refers into the given vector and is valid only while that vector lives
// unchanged.
const Schedule* find_schedule(const std::vector<Schedule>& schedules, std::string_view id) {
    const auto it = std::find_if(schedules.begin(), schedules.end(), [&](const Schedule& s) { return s.id == id; });
    return it == schedules.end() ? nullptr : &*it;
}

// ---- bookmarks ----

std::string bookmark_to_text(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Each byte becomes two lower-case hex digits, high half first, so the byte 63 is written as
    // "3f".
    for (const std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// Reverses bookmark_to_text() and also takes upper-case digits: "3F" gives 3 * 16 + 15 = 63. An
// odd length or a foreign character gives nullopt, while empty text gives an empty vector.
std::optional<std::vector<std::uint8_t>> bookmark_from_text(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// There are three outcomes. A created bookmark is returned as text. A failure inside the sandbox
// is an error, because access to the folder depends on the bookmark there. A failure outside it is
// only logged and gives an empty optional, meaning the schedule goes without one.
std::expected<std::optional<std::string>, std::string> bookmark_for(const std::string& folder) {
    auto bytes = kalvera_macos::folder_access::create_bookmark(folder);
    if (bytes) return std::optional<std::string>(bookmark_to_text(*bytes));
    if (kalvera_macos::folder_access::is_sandboxed()) return std::unexpected(bytes.error());
    kLog.debug("Ordnerfreigabe ohne Sandbox nicht nötig", {{"message", bytes.error()}});
    return std::optional<std::string>();
}

// ---- when and what ----

bool eligible(const Schedule& schedule) {
    // Does not test whether the folder is a full path. Such a schedule still runs, and run_once()
    // records the failure so that the user hears of it.
    return schedule.enabled && !trimmed(schedule.target_dir).empty() &&
           kalvera_export::matrix::is_supported(schedule.kind, schedule.format);
}

// An OnAppStart schedule is due on the start pass whatever its last run was; on later passes it is
// due only if it has no run yet. Daily and weekly schedules compare the time since the last run,
// and exactly one interval is enough. Failed runs count too, so a daily export that failed is not
// tried again until a day has passed.
bool is_due(const Schedule& schedule, const LastRun* previous, bool start_pass, std::int64_t now_ms) {
    if (!eligible(schedule)) return false;
    if (start_pass && schedule.interval == Interval::OnAppStart) return true;
    if (previous == nullptr) return true;
    // The last run may lie in the future if the clock was set back. The difference is then
    // negative, and the schedule waits until the clock has caught up.
    const std::int64_t since = saturating_sub(now_ms, previous->ran_at_ms);
    switch (schedule.interval) {
        case Interval::Daily:
            return since >= kDayMs;
        case Interval::Weekly:
            return since >= kWeekMs;
        case Interval::OnAppStart:
            return false;
    }
    return false;
}

kalvera_export::ExportRequest request_for(const Schedule& schedule, std::string_view csv_delimiter) {
    kalvera_export::ExportRequest request;
    request.kind = schedule.kind;
    request.format = schedule.format;
    request.options.mask_serials = schedule.mask_serials;
    request.options.include_raw_descriptors = false;
    // The CSV delimiter decides the number and text conventions: a comma means English, a
    // semicolon German. Any other value follows the language of the interface.
    if (csv_delimiter == ",") {
        request.options.locale = kalvera_export::Locale::En;
    } else if (csv_delimiter == ";") {
        request.options.locale = kalvera_export::Locale::De;
    } else {
        request.options.locale = kalvera_i18n::is_english() ? kalvera_export::Locale::En : kalvera_export::Locale::De;
    }
    // No offset is applied, so scheduled reports do not depend on the time zone of the machine.
    request.options.timezone_offset_minutes = 0;
    return request;
}

// Recognises names of the form kalvera-<slug>-<8 digits>-<4 digits>.<format>. prune_written()
// relies on it through deletable() before removing a file, so a change to the name pattern must be
// made here as well, or old exports will stay on disk.
bool scheduled_file_name(std::string_view name) {
    if (!name.starts_with("kalvera-")) return false;
    name.remove_prefix(8);
    bool slug_found = false;
    // The loop goes on after a matching prefix whose remainder does not fit, because one slug
    // could be the beginning of another.
    for (const ReportKind kind : kalvera_export::kAllReportKinds) {
        const std::string prefix = std::string(kalvera_export::slug(kind)) + "-";
        if (name.starts_with(prefix)) {
            std::string_view rest = name.substr(prefix.size());
            // YYYYMMDD-HHMM.<format>
            if (rest.size() < 14) continue;
            const auto digits = [](std::string_view t) {
                return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            // Only digits and separators are tested, not the calendar: 99999999-9999 passes.
            if (!digits(rest.substr(0, 8)) || rest[8] != '-' || !digits(rest.substr(9, 4)) || rest[13] != '.') {
                continue;
            }
            const std::string_view extension = rest.substr(14);
            for (const auto& word : pj::enum_words<ExportFormat>()) {
                // The whole remainder must equal a format word, so a name with a further suffix
                // after the format is not accepted.
                if (extension == word.json) slug_found = true;
            }
        }
    }
    return slug_found;
}

// Keeps the list ordered from oldest to newest. A path written again moves to the end instead of
// appearing twice; otherwise pruning its older entry would delete the file just written. Beyond
// kMaxKeptFiles the oldest entries are forgotten, though their files are not deleted.
void track_written(std::vector<std::string>& files, const std::string& path) {
    std::erase(files, path);
    files.push_back(path);
    if (files.size() > kMaxKeptFiles)
        files.erase(files.begin(), files.end() - static_cast<std::ptrdiff_t>(kMaxKeptFiles));
}

// Deletes the oldest files until the retention count is met; a count of 0 means no limit. With
// files a, b, c, d, e and a retention of 3, drop is 2, so a and b are tried. If a goes but b
// cannot be removed, the list becomes b, c, d, e and b is tried again after the next successful
// export.
void prune_written(std::vector<std::string>& files, std::uint32_t retention, const fs::path& folder) {
    if (retention == 0 || files.size() <= retention) return;
    const std::size_t drop = files.size() - retention;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < drop; ++i) {
        const fs::path path(files[i]);
        // A refused entry leaves the list while its file stays, so it is not examined and logged
        // again on each run.
        if (!deletable(path, folder)) {
            kLog.warn("alter Eintrag der Exportliste nicht gelöscht: kein eigener Export", {{"file", files[i]}});
            continue;
        }
        if (::unlink(path.c_str()) == 0) {
            kLog.debug("alten geplanten Export entfernt", {{"file", files[i]}});
        } else if (errno == ENOENT) {
            kLog.debug("alter geplanter Export war schon fort", {{"file", files[i]}});
        } else {
            kLog.warn("alten Export nicht entfernbar",
                      {{"file", files[i]}, {"error", kalvera_platform::os::errno_text(errno)}});
            // Put back in front of the newer entries, which keeps the list in age order.
            kept.push_back(files[i]);
        }
    }
    kept.insert(kept.end(), files.end() - static_cast<std::ptrdiff_t>(retention), files.end());
    files = std::move(kept);
}

// ---- running ----

LastRun run_once(state::AppState& state, const Schedule& schedule, const LastRun* previous,
                 kalvera_export::pdf::PdfPrinter& printer, std::int64_t now_ms) {
    // unused
    const auto config = state.config()->current();
    const auto request = request_for(schedule, config.exporter.csv_delimiter);

    // Declared at function level so that the opened folder access lasts until the export and the
    // pruning are done. If the bookmark cannot be read or opened, the run still goes ahead and
    // lets the write itself decide.
    std::optional<kalvera_macos::folder_access::OpenedBookmark> access;
    if (schedule.target_bookmark) {
        if (auto bytes = bookmark_from_text(*schedule.target_bookmark)) {
            auto opened = kalvera_macos::folder_access::open_bookmark(*bytes);
            if (opened) {
                if (opened->stale) kLog.info("Ordnerfreigabe veraltet, gilt aber noch", {{"plan", schedule.id}});
                access = std::move(*opened);
            } else {
                kLog.warn("Ordnerfreigabe nicht auflösbar", {{"plan", schedule.id}, {"message", opened.error()}});
            }
        }
    }

    LastRun run;
    run.id = schedule.id;
    run.ran_at_ms = now_ms;
    // The earlier file list is carried over first, so a failed run keeps it. Without this, one
    // failure would make the schedule forget its old exports, and they would no longer be pruned.
    run.files = previous != nullptr ? previous->files : std::vector<std::string>{};

    const fs::path folder(schedule.target_dir);
    std::optional<std::string> failure;
    // A relative path would be resolved against the working directory of the process, so it is
    // refused before any file operation.
    if (!folder.is_absolute()) {
        failure = Schedule{schedule}.problem().value_or(std::string(kalvera_i18n::pick(
            "Der Zielordner muss ein vollständiger Pfad sein.", "The target folder must be a full path.")));
    } else if (auto checked = export_run::check_folder(schedule.target_dir, export_run::target_rules(state));
               !checked) {
        // A folder that became one of the program's own since the schedule was set.
        failure = checked.error();
    } else {
        std::error_code ec;
        // Folders are created only after check_folder() has accepted the path, so a refused target
        // leaves no empty folders behind. A folder that already exists is not an error.
        fs::create_directories(folder, ec);
        if (ec) {
            failure = fmt::format("{}: {}", schedule.target_dir, ec.message());
        } else {
            const fs::path target = folder / request.file_name(now_ms);
            auto exported = export_run::run(state, request, target, now_ms, printer);
            if (!exported) {
                failure = exported.error();
            } else {
                std::vector<std::string> files = run.files;
                // Tracking and pruning happen only after a successful export, so a failing
                // schedule does not delete the older exports that are still there.
                track_written(files, target.string());
                prune_written(files, schedule.retention_count, folder);
                run.files = std::move(files);
            }
        }
    }
    // The advice to choose the folder again is added only inside the sandbox and for a schedule
    // without a bookmark, where choosing it anew can supply the missing permission.
    if (failure && !schedule.target_bookmark && kalvera_macos::folder_access::is_sandboxed()) {
        *failure += " ";
        *failure +=
            kalvera_i18n::pick("– Zielordner mit \u201eWählen…\u201c neu wählen, damit Kalvera dort schreiben darf.",
                               "– Choose the target folder again with \"Browse…\" so Kalvera may write there.");
    }
    if (failure) {
        kLog.warn("geplanter Export fehlgeschlagen", {{"plan", schedule.id}, {"message", *failure}});
    } else {
        kLog.info("geplanter Export erledigt", {{"plan", schedule.id}});
    }
    run.error = std::move(failure);
    return run;
}

Notifier state_notifier(const std::shared_ptr<state::AppState>& state) {
    // The notifier holds a weak pointer, so keeping it does not keep the application state alive.
    // If the state or the notification service is gone, the message is only logged.
    std::weak_ptr<state::AppState> weak = state;
    return [weak](const std::string& title, const std::string& body) {
        auto app = weak.lock();
        auto toaster = app ? app->notify()->toaster() : nullptr;
        if (!toaster) {
            kLog.warn("Hinweis nicht zustellbar", {{"error", "kein Benachrichtigungsdienst"}, {"title", title}});
            return;
        }
        if (auto shown = toaster->show(title, body); !shown) {
            kLog.warn("Hinweis nicht zustellbar", {{"error", shown.error()}, {"title", title}});
        }
    };
}

// Guards the stored list of runs from loading to storing. Without it, a pass and a manual run
// could load the same list, and the one that stores last would erase the other's entry. The mutex
// is not recursive, so code that holds it must not call tick() or run_now().
std::mutex& runs_lock() {
    static std::mutex mutex;
    return mutex;
}

// The caller must hold runs_lock() and store the returned text. The result is the complete new
// list as JSON, or nullopt if no schedule ran, which spares a write on idle passes.
std::optional<std::string> run_due(state::AppState& state, bool start_pass, std::int64_t now_ms,
                                   kalvera_export::pdf::PdfPrinter& printer, const Notifier& notify) {
    const auto schedules = load_schedules(stored_schedules(state));
    if (schedules.empty()) return std::nullopt;
    auto runs = load_runs(stored_runs(state));
    bool ran = false;
    for (const auto& schedule : schedules) {
        const auto previous_it =
            std::find_if(runs.begin(), runs.end(), [&](const LastRun& r) { return r.id == schedule.id; });
        // Points into runs and is looked up anew for each schedule, because record() further down
        // may move the elements.
        const LastRun* previous = previous_it == runs.end() ? nullptr : &*previous_it;
        if (!is_due(schedule, previous, start_pass, now_ms)) continue;
        LastRun run = run_once(state, schedule, previous, printer, now_ms);
        // A failure does not stop the loop: it is announced if a notifier was given, recorded, and
        // the next schedule follows.
        if (run.error && notify) {
            notify(failure_title(), fmt::format("{}: {}", kalvera_export::title(schedule.kind), *run.error));
        }
        record(runs, std::move(run));
        ran = true;
    }
    if (!ran) return std::nullopt;
    return pj::to_compact(runs);
}

std::expected<void, std::string> store_setting(const state::AppState& state, std::string key, std::string value) {
    const auto& storage = state.storage();
    if (!storage) return std::unexpected(no_database());
    if (auto sent =
            storage->writer.send(kalvera_storage::writer::WriteOp::SetSetting{std::move(key), std::move(value)});
        !sent) {
        return std::unexpected(sent.error().message());
    }
    // Success requires both the send and the flush after it, so a failure in either reaches the
    // caller.
    if (auto flushed = storage->writer.flush(); !flushed) return std::unexpected(flushed.error().message());
    return {};
}

void tick(const std::shared_ptr<state::AppState>& state, bool start_pass, std::int64_t now_ms,
          kalvera_export::pdf::PdfPrinter& printer, const Notifier& notify) {
    if (!state) return;
    std::lock_guard lock(runs_lock());
    std::optional<std::string> runs;
    // An exception ends the pass here and does not reach the background task. Nothing is stored in
    // that case, so the saved runs stay as they were before the pass.
    try {
        runs = run_due(*state, start_pass, now_ms, printer, notify);
    } catch (const std::exception& error) {
        kLog.error("Durchgang der geplanten Exporte abgebrochen", {{"error", error.what()}});
        return;
    }
    if (!runs) return;
    if (auto stored =
            store_setting(*state, std::string(kalvera_storage::settings_keys::export_schedule_runs), std::move(*runs));
        !stored) {
        kLog.warn("Läufe der geplanten Exporte nicht gespeichert", {{"error", stored.error()}});
    }
}

// Sets up the recurring pass. The paced callback only decides whether a pass is due and returns
// the time to wait; the pass itself runs as a blocking job. Once the application state is gone it
// returns nullopt.
void spawn(runtime::Runtime& runtime, const std::weak_ptr<state::AppState>& state,
           std::function<std::int64_t()> clock) {
    struct Task {
        // Set before the job is handed over and cleared at its very end, so two passes do not
        // overlap.
        std::atomic<bool> busy{false};
        std::atomic<bool> first{true};
        // Steady time of the next pass; set after the first pass has ended.
        std::atomic<std::int64_t> next_due_ms{0};
    };
    // This clock supplies the wall time stored with each run. Pacing uses the steady clock
    // instead, since changes to the system time must not stretch or shorten the pauses.
    if (!clock) {
        clock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    auto task = std::make_shared<Task>();
    const auto steady_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // The callback keeps a raw pointer, so the runtime must outlive it.
    runtime::Runtime* rt = &runtime;
    runtime.spawn_paced([task, state, clock, steady_ms, rt]() -> std::optional<std::chrono::milliseconds> {
        if (state.expired()) return std::nullopt;
        // Tested before next_due_ms is read: during the first pass that value is still 0 and would
        // look long overdue.
        if (task->busy.load()) return std::chrono::milliseconds(500);
        const bool first = task->first.load();
        const std::int64_t now = steady_ms();
        if (!first && now < task->next_due_ms.load()) {
            // Waits for the time that is left, at most a minute: with 25,000 ms to go it asks for
            // 25,000 ms.
            return std::chrono::milliseconds(std::min<std::int64_t>(task->next_due_ms.load() - now, 60'000));
        }
        task->busy.store(true);
        task->first.store(false);
        // Adds to the planned time and not to the current one, so small delays do not build up. A
        // pass planned for 100,000 that starts at 100,400 is followed by one at 160,000. After a
        // long delay, overdue passes follow closely until the plan has caught up.
        if (!first) task->next_due_ms.fetch_add(60'000);
        rt->run_blocking([task, state, clock, steady_ms, first] {
            // The strong pointer keeps the state alive for the whole pass. If it is already gone,
            // the job does nothing but still clears the flags below.
            if (auto app = state.lock()) {
                export_pdf::WebviewPdfPrinter printer;
                tick(app, first, clock(), printer, state_notifier(app));
            }
            // Must come before busy is cleared. The other way round, the callback could see a free
            // task with a due time of 0 and start a second pass at once. Counting from the end of
            // the first pass gives the program a full minute after it.
            if (first) task->next_due_ms.store(steady_ms() + 60'000);
            task->busy.store(false);
        });
        return std::chrono::milliseconds(500);
    });
}

// Runs one schedule at once, whether or not it is enabled or due. An unknown id or an empty folder
// is returned as an error; a failed export is a normal result whose reason stands in the run's
// error field. No notification is sent, as the caller gets the outcome directly.
std::expected<LastRun, std::string> run_now(state::AppState& state, const std::string& id,
                                            kalvera_export::pdf::PdfPrinter& printer, std::int64_t now_ms) {
    std::lock_guard lock(runs_lock());
    const auto schedules = load_schedules(stored_schedules(state));
    const Schedule* schedule = find_schedule(schedules, id);
    if (schedule == nullptr) {
        return std::unexpected(kalvera_i18n::is_english() ? fmt::format("Schedule {} does not exist.", id)
                                                          : fmt::format("Plan {} gibt es nicht.", id));
    }
    if (trimmed(schedule->target_dir).empty()) {
        return std::unexpected(
            std::string(kalvera_i18n::pick("Dem Plan fehlt der Zielordner.", "The schedule has no target folder.")));
    }
    auto runs = load_runs(stored_runs(state));
    const auto previous_it =
        std::find_if(runs.begin(), runs.end(), [&](const LastRun& r) { return r.id == schedule->id; });
    LastRun run = run_once(state, *schedule, previous_it == runs.end() ? nullptr : &*previous_it, printer, now_ms);
    // Passes a copy, because the run is also returned to the caller.
    record(runs, run);
    if (auto stored = store_setting(state, std::string(kalvera_storage::settings_keys::export_schedule_runs),
                                    pj::to_compact(runs));
        !stored) {
        // The export has already taken place, so a failure to store its record is logged and the
        // run is still returned.
        kLog.warn("Lauf des Plans nicht gespeichert", {{"plan", schedule->id}, {"error", stored.error()}});
    }
    return run;
}

}  // namespace kalvera::export_scheduler
