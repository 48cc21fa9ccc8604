#pragma once

// Export schedules ("Plan" in German texts) and the task that runs them: one
// pass at start and then one a minute, each due schedule written into its
// folder through the export run, its own old files beyond its retention count
// deleted, every run recorded in the settings row "export.schedule_runs", a
// failed run shown as a system notification. The run list is read, changed
// and stored under one lock, by the passes and by the run-now command alike.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kalvera_export/pdf.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_platform::json {
struct ReadError;
}

namespace kalvera::runtime {
class Runtime;
}

namespace kalvera::state {
class AppState;
}

namespace kalvera::export_scheduler {

enum class Interval : std::uint8_t { Daily, Weekly, OnAppStart };

}  // namespace kalvera::export_scheduler

template <>
struct kalvera_platform::json::EnumTable<kalvera::export_scheduler::Interval> {
    using E = kalvera::export_scheduler::Interval;
    static constexpr std::string_view type_name = "Interval";
    static constexpr EnumWord<E> words[] = {
        {E::Daily, "daily", "Daily"},
        {E::Weekly, "weekly", "Weekly"},
        {E::OnAppStart, "onAppStart", "OnAppStart"},
    };
};

namespace kalvera::export_scheduler {

inline constexpr std::uint32_t kMaxRetention = 365;
inline constexpr std::size_t kMaxKeptFiles = 365;
inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kWeekMs = 7 * kDayMs;

struct Schedule {
    std::string id;
    kalvera_export::ReportKind kind = kalvera_export::ReportKind::DeviceList;
    kalvera_export::ExportFormat format = kalvera_export::ExportFormat::Csv;
    Interval interval = Interval::Daily;
    std::string target_dir;
    std::optional<std::string> target_bookmark;
    std::uint32_t retention_count = 0;  // 0 keeps all
    bool enabled = false;
    bool mask_serials = false;

    // Id and folder without white space around them, retention at most 365.
    [[nodiscard]] Schedule normalised() const;
    // The first problem as a sentence in the UI language, or none.
    [[nodiscard]] std::optional<std::string> problem() const;

    friend bool operator==(const Schedule&, const Schedule&) = default;
};

struct LastRun {
    std::string id;
    std::int64_t ran_at_ms = 0;
    std::optional<std::string> error;
    std::vector<std::string> files;  // this schedule's files, oldest first

    friend bool operator==(const LastRun&, const LastRun&) = default;
};

struct SchedulesView {
    std::vector<Schedule> schedules;
    std::vector<LastRun> runs;
};

template <class Sink>
void write_json(Sink& sink, const Schedule& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "id", value.id);
    json::field(sink, "kind", value.kind);
    json::field(sink, "format", value.format);
    json::field(sink, "interval", value.interval);
    json::field(sink, "targetDir", value.target_dir);
    if (value.target_bookmark) json::field(sink, "targetBookmark", *value.target_bookmark);
    json::field(sink, "retentionCount", value.retention_count);
    json::field(sink, "enabled", value.enabled);
    json::field(sink, "maskSerials", value.mask_serials);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const LastRun& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "id", value.id);
    json::field(sink, "ranAtMs", value.ran_at_ms);
    json::field(sink, "error", value.error);
    json::field(sink, "files", value.files);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const SchedulesView& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "schedules", value.schedules);
    json::field(sink, "runs", value.runs);
    sink.end_object();
}

// ---- reading ----

[[nodiscard]] std::expected<Schedule, kalvera_platform::json::ReadError> read_schedule(const nlohmann::json& value);
[[nodiscard]] std::expected<std::vector<Schedule>, kalvera_platform::json::ReadError> read_schedules(
    const nlohmann::json& value);
[[nodiscard]] std::expected<std::vector<Schedule>, kalvera_platform::json::ReadError> read_schedules_text(
    std::string_view text);
[[nodiscard]] std::expected<std::vector<LastRun>, kalvera_platform::json::ReadError> read_runs_text(
    std::string_view text);

// The stored schedules: none for no text; an unreadable text gives none and
// the warning "gespeicherte Exportpläne nicht lesbar".
[[nodiscard]] std::vector<Schedule> load_schedules(const std::optional<std::string>& text);
// The stored runs: none for no text or an unreadable one, without a log entry.
[[nodiscard]] std::vector<LastRun> load_runs(const std::optional<std::string>& text);

// The two settings rows as the state's database holds them (none without one).
[[nodiscard]] std::optional<std::string> stored_schedules(const state::AppState& state);
[[nodiscard]] std::optional<std::string> stored_runs(const state::AppState& state);

// Replaces the first run with the same id, else appends.
void record(std::vector<LastRun>& runs, LastRun run);
// The first schedule whose id equals `id` byte for byte.
[[nodiscard]] const Schedule* find_schedule(const std::vector<Schedule>& schedules, std::string_view id);

// ---- folder bookmarks as text ----

[[nodiscard]] std::string bookmark_to_text(const std::vector<std::uint8_t>& bytes);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> bookmark_from_text(std::string_view text);
// The bookmark text of a picked folder; none outside the sandbox when making
// one failed; the failure sentence inside the sandbox.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> bookmark_for(const std::string& folder);

// ---- when and what ----

// Enabled, with a folder, and a format its kind offers.
[[nodiscard]] bool eligible(const Schedule& schedule);
[[nodiscard]] bool is_due(const Schedule& schedule, const LastRun* previous, bool start_pass, std::int64_t now_ms);

// The export of a scheduled run: scope everything, offset 0, the locale from
// `csv_delimiter` ("," en, ";" de, else the UI language).
[[nodiscard]] kalvera_export::ExportRequest request_for(const Schedule& schedule, std::string_view csv_delimiter);

// Whether `name` is a file name the scheduler writes: "kalvera-" + a report
// slug + "-" + YYYYMMDD-HHMM + "." + a format.
[[nodiscard]] bool scheduled_file_name(std::string_view name);

// Notes a written file: moved to the end, the list cut to the newest 365.
void track_written(std::vector<std::string>& files, const std::string& path);
// Deletes the oldest files beyond `retention` (0: none). Only this
// scheduler's own files are deleted — a regular file (not a link) directly in
// `folder` named by the scheduler's pattern; any other entry leaves the list
// untouched on disk. Files that could not be deleted stay in the list.
void prune_written(std::vector<std::string>& files, std::uint32_t retention, const std::filesystem::path& folder);

// ---- running ----

// Runs one schedule now, whatever its switch and interval.
[[nodiscard]] LastRun run_once(state::AppState& state, const Schedule& schedule, const LastRun* previous,
                               kalvera_export::pdf::PdfPrinter& printer, std::int64_t now_ms);

// How a failed scheduled run reaches the user.
using Notifier = std::function<void(const std::string& title, const std::string& body)>;
// The state's notification service (a log record without one).
[[nodiscard]] Notifier state_notifier(const std::shared_ptr<state::AppState>& state);

// The lock over "export.schedule_runs" from reading to storing.
[[nodiscard]] std::mutex& runs_lock();

// One pass over the stored schedules (the caller holds runs_lock): runs the
// due ones and answers the whole new run list as compact JSON, or none when
// nothing ran.
[[nodiscard]] std::optional<std::string> run_due(state::AppState& state, bool start_pass, std::int64_t now_ms,
                                                 kalvera_export::pdf::PdfPrinter& printer, const Notifier& notify);

// Writes a settings row and waits until it is committed; the no-database
// sentence without one.
[[nodiscard]] std::expected<void, std::string> store_setting(const state::AppState& state, std::string key,
                                                             std::string value);

// A whole pass under the lock, its run list stored.
void tick(const std::shared_ptr<state::AppState>& state, bool start_pass, std::int64_t now_ms,
          kalvera_export::pdf::PdfPrinter& printer, const Notifier& notify);

// Starts the scheduler task: a pass at once with the start flag, then one
// every minute on the blocking pool; passes never overlap.
void spawn(runtime::Runtime& runtime, const std::weak_ptr<state::AppState>& state, std::function<std::int64_t()> clock);

// ---- the run-now command ----

// Runs the stored schedule `id` once and stores its run: the run, or the
// sentence why it could not start ("Schedule … does not exist.", no folder).
[[nodiscard]] std::expected<LastRun, std::string> run_now(state::AppState& state, const std::string& id,
                                                          kalvera_export::pdf::PdfPrinter& printer,
                                                          std::int64_t now_ms);

}  // namespace kalvera::export_scheduler
