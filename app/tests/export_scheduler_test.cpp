// Export schedules and their scheduler: the records and their checks, the
// due rules on simulated time, pruning that deletes only the scheduler's own
// files, and passes over a running application with a fake printer.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kalvera/export/run.hpp"
#include "kalvera/export/scheduler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/backend.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/folder_access.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "kalvera_testing/language_scope.hpp"
#include "test_support.hpp"

namespace {
namespace export_scheduler_test_cases {

namespace fs = std::filesystem;
namespace sc = kalvera::export_scheduler;
using kalvera_export::ExportError;
using kalvera_export::ExportFormat;
using kalvera_export::ReportKind;
using sc::Interval;
using sc::LastRun;
using sc::Schedule;

const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
// Simulated present in milliseconds. The scheduler functions take the time as an argument, so
// passes and runs can be moved by exact amounts without reading the clock.
constexpr std::int64_t kNow = 1'765'000'000'000;

// Builds a schedule that passes the checks, so a test changes only the field it is about.
// Retention, serial masking and the bookmark keep their defaults. The default folder has to be a
// full path, because a relative one counts as a problem; it need not exist unless the schedule is
// really run.
Schedule schedule(std::string id, Interval interval, std::string dir = "/tmp/x") {
    Schedule s;
    s.id = std::move(id);
    s.kind = ReportKind::DeviceList;
    s.format = ExportFormat::Csv;
    s.interval = interval;
    s.target_dir = std::move(dir);
    s.enabled = true;
    return s;
}

using LanguageGuard = kalvera_testing::LanguageScope;

// Writing and reading are checked against each other, then the reader alone is given text that the
// writer would not produce.
TEST(ScheduleRecords, JsonFormsRoundTripAndReadStrictly) {
    Schedule s = schedule("p1", Interval::OnAppStart, "/home/u/Berichte");
    s.retention_count = 7;
    // Pins key names and key order as well as the values. An unset bookmark leaves its key out
    // altogether, which is why targetBookmark does not appear here.
    EXPECT_EQ(kalvera_platform::json::to_compact(s),
              R"({"id":"p1","kind":"deviceList","format":"csv","interval":"onAppStart","targetDir":"/home/u/Berichte",)"
              R"("retentionCount":7,"enabled":true,"maskSerials":false})");
    // With the bookmark set, the round trip also covers the optional key that the text above
    // lacks.
    s.target_bookmark = "0aff";
    const std::string text = kalvera_platform::json::to_compact(std::vector<Schedule>{s});
    EXPECT_EQ(sc::read_schedules_text(text).value(), std::vector<Schedule>{s});

    // The members come without braces, so each case below can append one more member or trailing
    // text to an otherwise complete object.
    const std::string base =
        R"("id":"p","kind":"topology","format":"json","interval":"weekly","targetDir":"/d","retentionCount":0,)"
        R"("enabled":false,"maskSerials":true)";
    // An explicit null reads the same as an absent bookmark key.
    EXPECT_FALSE(sc::read_schedules_text("[{" + base + R"(,"targetBookmark":null}])").value()[0].target_bookmark);
    // Unknown keys are tolerated, while a repeated key makes the whole list unreadable instead of
    // letting one of the two values win.
    EXPECT_TRUE(sc::read_schedules_text("[{" + base + R"(,"extra":1}])"));
    EXPECT_FALSE(sc::read_schedules_text("[{" + base + R"(,"id":"twice"}])")) << "a repeated key";
    EXPECT_FALSE(sc::read_schedules_text(R"([{"id":"p"}])"));
    // The text has to end with the array; the stray x after a complete list is enough to refuse
    // it.
    EXPECT_FALSE(sc::read_schedules_text("[{" + base + "}] x"));
    EXPECT_FALSE(sc::read_schedules_text(R"({"id":"p"})"));
    auto bad_interval = base;
    // The 6 is the length of "weekly". Only the value changes, so the refusal can come from
    // nothing but the unknown interval.
    bad_interval.replace(bad_interval.find("weekly"), 6, "hourly");
    EXPECT_FALSE(sc::read_schedules_text("[{" + bad_interval + "}]"));

    // Runs are read more leniently than schedules: error and files may be missing, and a negative
    // time is accepted. Only the missing time is refused further down.
    const auto runs =
        sc::read_runs_text(R"([{"id":"a","ranAtMs":5},{"id":"b","ranAtMs":-1,"error":"x","files":["/f"]}])");
    ASSERT_TRUE(runs);
    EXPECT_EQ((*runs)[0], (LastRun{"a", 5, std::nullopt, {}}));
    EXPECT_EQ((*runs)[1], (LastRun{"b", -1, "x", {"/f"}}));
    EXPECT_FALSE(sc::read_runs_text(R"([{"id":"a"}])")) << "a run without its time";
    // The writer puts out both optional parts even when they are unset, as null and an empty
    // array, unlike the bookmark of a schedule.
    EXPECT_EQ(kalvera_platform::json::to_compact((*runs)[0]), R"({"id":"a","ranAtMs":5,"error":null,"files":[]})");
    // Unreadable text gives an empty list here instead of an error, so a damaged setting acts as
    // if nothing had run yet.
    EXPECT_TRUE(sc::load_runs(std::string("not json")).empty());
}

TEST(ScheduleRecords, NormalisingAndTheProblemsInTheirOrder) {
    LanguageGuard english(kalvera_i18n::UiLanguage::English);
    Schedule s = schedule("  p1 \t", Interval::Daily, " /srv/out  ");
    // Above the limit of 365, so normalised() lowers it and the result passes problem(). The same
    // excess without normalising is a problem, as the case with 366 shows.
    s.retention_count = 400;
    const Schedule n = s.normalised();
    EXPECT_EQ(n.id, "p1");
    EXPECT_EQ(n.target_dir, "/srv/out");
    EXPECT_EQ(n.retention_count, 365u);
    EXPECT_FALSE(n.problem());

    struct Case {
        std::function<void(Schedule&)> change;
        std::string sentence;
    };
    // Each change is applied to a fresh valid schedule. The last one breaks both identifier and
    // folder and expects the identifier sentence, which fixes the order of the checks. Blank text
    // counts as missing even though normalised() is not called first.
    const std::vector<Case> cases = {
        {[](Schedule& x) { x.id = "   "; }, "A schedule without an identifier cannot be found again."},
        {[](Schedule& x) { x.target_dir = " "; }, "The schedule \"Device list\" has no target folder."},
        {[](Schedule& x) { x.target_dir = "reports/daily"; },
         "The target folder of the schedule \"Device list\" must be a full path."},
        {[](Schedule& x) {
             x.kind = ReportKind::Topology;
             x.format = ExportFormat::Csv;
         },
         "Topology cannot be exported as CSV."},
        {[](Schedule& x) { x.retention_count = 366; }, "Keeping more than 365 files is not supported."},
        {[](Schedule& x) {
             x.id = "";
             x.target_dir = "";
         },
         "A schedule without an identifier cannot be found again."},
    };
    for (const auto& c : cases) {
        Schedule x = schedule("p", Interval::Daily, "/out");
        c.change(x);
        EXPECT_EQ(x.problem(), c.sentence);
    }
    // The sentence follows the language in force when problem() is called, including the
    // translated report name inside it.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    Schedule x = schedule("p", Interval::Daily, "");
    EXPECT_EQ(x.problem(), "Dem Plan \u201eGeräteliste\u201c fehlt der Zielordner.");
}

TEST(ScheduleRecords, BookmarkTextAndRunList) {
    // Two hex digits stand for one byte, so 0x0A becomes "0a". Writing uses lower case and reading
    // accepts either.
    EXPECT_EQ(sc::bookmark_to_text({0x0A, 0xFF}), "0aff");
    EXPECT_EQ(sc::bookmark_from_text("0AFF"), (std::vector<std::uint8_t>{0x0A, 0xFF}));
    // Empty text is a valid bookmark of no bytes and must stay distinct from the failures below:
    // "0af" has an odd number of digits, and g is no hex digit.
    EXPECT_EQ(sc::bookmark_from_text(""), std::vector<std::uint8_t>{});
    EXPECT_FALSE(sc::bookmark_from_text("0af"));
    EXPECT_FALSE(sc::bookmark_from_text("0g"));

    std::vector<LastRun> runs{{"a", 1, std::nullopt, {}}, {"b", 2, std::nullopt, {}}};
    // A run with a known id replaces the old entry in its place, so a goes from time 1 to 9 at
    // index 0. An unknown id is appended, which puts c at index 2.
    sc::record(runs, LastRun{"a", 9, "x", {}});
    sc::record(runs, LastRun{"c", 3, std::nullopt, {}});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].ran_at_ms, 9);
    EXPECT_EQ(runs[2].id, "c");

    // Identifiers are compared exactly, without trimming, so "p" and " p" are two schedules. The
    // result points into the list that was passed in and is valid only as long as that list is
    // unchanged.
    const std::vector<Schedule> list{schedule("p", Interval::Daily), schedule(" p", Interval::Daily)};
    EXPECT_EQ(sc::find_schedule(list, "p"), &list[0]);
    EXPECT_EQ(sc::find_schedule(list, " p"), &list[1]);
    EXPECT_EQ(sc::find_schedule(list, "q"), nullptr);
}

TEST(SchedulerDue, RulesOnSimulatedTime) {
    struct Case {
        const char* name;
        Schedule schedule;
        // Empty means the schedule has never run, which the loop turns into a null pointer for
        // is_due.
        std::optional<std::int64_t> ran_at;
        bool start_pass;
        std::int64_t now;
        bool due;
    };
    Schedule disabled = schedule("d", Interval::Daily);
    disabled.enabled = false;
    Schedule no_folder = schedule("f", Interval::Daily, "  ");
    Schedule bad_format = schedule("b", Interval::Daily);
    // The helper sets CSV, which the topology report does not offer, so this schedule has a
    // problem although it is enabled and has a folder.
    bad_format.kind = ReportKind::Topology;
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Daily and weekly compare elapsed time with the full interval: 86,399,999 ms is not yet a
    // day, 86,400,000 ms is. On-start is due on a start pass, or on a later one if it never ran. A
    // last run in the future is simply not due. With the extreme values the plain difference would
    // overflow 64 bits, so it has to saturate: a huge positive gap is due, a huge negative one is
    // not.
    const std::vector<Case> cases = {
        {"never ran, daily", schedule("a", Interval::Daily), std::nullopt, false, kNow, true},
        {"never ran, weekly", schedule("a", Interval::Weekly), std::nullopt, false, kNow, true},
        {"never ran, on start, later pass", schedule("a", Interval::OnAppStart), std::nullopt, false, kNow, true},
        {"on start, start pass, ran a minute ago", schedule("a", Interval::OnAppStart), kNow - 60'000, true, kNow,
         true},
        {"on start, later pass, ran before", schedule("a", Interval::OnAppStart), kNow - sc::kWeekMs * 10, false, kNow,
         false},
        {"daily one ms short", schedule("a", Interval::Daily), kNow - 86'399'999, false, kNow, false},
        {"daily exactly a day", schedule("a", Interval::Daily), kNow - 86'400'000, false, kNow, true},
        {"daily on the start pass counts time too", schedule("a", Interval::Daily), kNow - 1000, true, kNow, false},
        {"weekly short", schedule("a", Interval::Weekly), kNow - sc::kWeekMs + 1, false, kNow, false},
        {"weekly exactly", schedule("a", Interval::Weekly), kNow - sc::kWeekMs, false, kNow, true},
        {"ran in the future (clock set back)", schedule("a", Interval::Daily), kNow + sc::kDayMs * 3, false, kNow,
         false},
        {"saturating: ran at min", schedule("a", Interval::Daily), min, false, max, true},
        {"saturating: ran at max", schedule("a", Interval::Weekly), max, false, min, false},
        {"disabled", disabled, std::nullopt, true, kNow, false},
        {"without folder", no_folder, std::nullopt, true, kNow, false},
        {"format not offered", bad_format, std::nullopt, true, kNow, false},
    };
    for (const auto& c : cases) {
        std::optional<LastRun> previous;
        // The optional keeps the record alive during the call, since is_due receives only a
        // pointer to it.
        if (c.ran_at) previous = LastRun{c.schedule.id, *c.ran_at, std::nullopt, {}};
        EXPECT_EQ(sc::is_due(c.schedule, previous ? &*previous : nullptr, c.start_pass, c.now), c.due) << c.name;
    }
}

TEST(SchedulerRequest, LocaleFollowsTheDelimiterElseTheUiLanguage) {
    LanguageGuard english(kalvera_i18n::UiLanguage::English);
    Schedule s = schedule("a", Interval::Daily);
    s.mask_serials = true;
    // The CSV delimiter decides first: a comma gives the English locale and a semicolon the German
    // one, even under an English interface. Only "auto" falls back to the interface language.
    EXPECT_EQ(sc::request_for(s, ",").options.locale, kalvera_export::Locale::En);
    EXPECT_EQ(sc::request_for(s, ";").options.locale, kalvera_export::Locale::De);
    EXPECT_EQ(sc::request_for(s, "auto").options.locale, kalvera_export::Locale::En);
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    const auto request = sc::request_for(s, "auto");
    EXPECT_EQ(request.options.locale, kalvera_export::Locale::De);
    EXPECT_TRUE(request.options.mask_serials);
    EXPECT_FALSE(request.options.include_raw_descriptors);
    EXPECT_EQ(request.options.timezone_offset_minutes, 0);
    // The request names no device, and the assertions above fix what else a schedule cannot
    // choose: no raw descriptors and a time zone offset of 0.
    EXPECT_FALSE(request.scope.device());
}

TEST(SchedulerFiles, TrackingKeepsEachPathOnceAndTheNewest365) {
    std::vector<std::string> files{"/a", "/b", "/c"};
    // Writing to a path again moves it to the end instead of listing it twice. The list therefore
    // runs from oldest to newest write, the order pruning relies on.
    sc::track_written(files, "/a");
    EXPECT_EQ(files, (std::vector<std::string>{"/b", "/c", "/a"}));
    files.clear();
    // 370 distinct paths, /f0 to /f369, exceed the limit by five, so /f0 to /f4 fall off the front
    // and /f5 becomes the oldest.
    for (int i = 0; i < 370; ++i) sc::track_written(files, "/f" + std::to_string(i));
    ASSERT_EQ(files.size(), 365u);
    EXPECT_EQ(files.front(), "/f5");

    EXPECT_TRUE(sc::scheduled_file_name("kalvera-geraeteliste-20240305-0907.csv"));
    EXPECT_TRUE(sc::scheduled_file_name("kalvera-system-snapshot-20240305-0907.pdf"));
    // Each name misses the pattern in one way or more: wrong extension, a date of seven digits, an
    // unknown report name, no prefix, text after the extension, or nothing in common with it. The
    // whole name has to match, because this pattern marks a file as the scheduler's own.
    for (const char* name : {"kalvera-geraeteliste-20240305-0907.txt", "kalvera-geraeteliste-2024030-0907.csv",
                             "kalvera-unbekannt-20240305-0907.csv", "geraeteliste-20240305-0907.csv",
                             "kalvera-geraeteliste-20240305-0907.csv.bak", "notes.txt", ""}) {
        EXPECT_FALSE(sc::scheduled_file_name(name)) << name;
    }
}

TEST(SchedulerFiles, PruningDeletesOnlyItsOwnFiles) {
    kalvera::testing::TempDir dir;
    const fs::path folder = dir.path() / "reports";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    // Day 1 gives kalvera-geraeteliste-20240301-0800.csv. The padding to two digits keeps the date
    // at eight digits, without which the name would not match the scheduler's pattern.
    const auto own = [&](int day) {
        return (folder / ("kalvera-geraeteliste-202403" + fmt::format("{:02}", day) + "-0800.csv")).string();
    };
    for (int day = 1; day <= 4; ++day) kalvera::testing::write_file(own(day), "old");
    // Among the tracked paths: a link with the scheduler's name pointing at a
    // precious file, a foreign file, a file of the same name in another folder,
    // a folder of that name, one that is already gone and a relative path.
    const fs::path precious = elsewhere / "thesis.tex";
    kalvera::testing::write_file(precious, "precious");
    const fs::path link = folder / "kalvera-geraeteliste-20240201-0800.csv";
    fs::create_symlink(precious, link);
    const fs::path foreign = folder / "notes.txt";
    kalvera::testing::write_file(foreign, "mine");
    const fs::path other = elsewhere / "kalvera-geraeteliste-20240202-0800.csv";
    kalvera::testing::write_file(other, "other");
    const fs::path subfolder = folder / "kalvera-geraeteliste-20240203-0800.csv";
    // The inner folder makes the directory non-empty, so it could only disappear through a
    // recursive delete.
    fs::create_directories(subfolder / "inner");
    const fs::path gone = folder / "kalvera-geraeteliste-20240204-0800.csv";

    // Oldest first, so with a retention of 2 the first eight entries are surplus and own(3) and
    // own(4) remain.
    std::vector<std::string> files{link.string(),  foreign.string(),
                                   other.string(), subfolder.string(),
                                   gone.string(),  "kalvera-geraeteliste-20240205-0800.csv",
                                   own(1),         own(2),
                                   own(3),         own(4)};
    kalvera::testing::LogCapture logs;
    // The folder argument limits where deletion may happen: the file in elsewhere has a matching
    // name and is still left alone.
    sc::prune_written(files, 2, folder);

    // Entries that are not the scheduler's to delete leave the list as well, so later prunings do
    // not meet them again.
    EXPECT_EQ(files, (std::vector<std::string>{own(3), own(4)}));
    EXPECT_FALSE(fs::exists(own(1)));
    EXPECT_FALSE(fs::exists(own(2)));
    EXPECT_TRUE(fs::exists(own(3)));
    // Checks the link itself, because exists() would follow it and report on the target.
    EXPECT_TRUE(fs::is_symlink(link)) << "a link is never removed";
    EXPECT_EQ(kalvera::testing::read_file(precious), "precious");
    EXPECT_EQ(kalvera::testing::read_file(foreign), "mine");
    EXPECT_EQ(kalvera::testing::read_file(other), "other");
    EXPECT_TRUE(fs::exists(subfolder / "inner")) << "never recursive";
    // The eight surplus entries split into two deleted files, one already gone, and five passed
    // over: the link, the foreign file, the one elsewhere, the folder and the relative path.
    EXPECT_EQ(logs.count("alten geplanten Export entfernt"), 2u);
    EXPECT_EQ(logs.count("alter geplanter Export war schon fort"), 1u);

    // Retention 0 keeps everything; a list within the count is left alone.
    std::vector<std::string> all{own(3), own(4)};
    sc::prune_written(all, 0, folder);
    sc::prune_written(all, 2, folder);
    EXPECT_EQ(all, (std::vector<std::string>{own(3), own(4)}));
    EXPECT_TRUE(fs::exists(own(3)));
}

TEST(SchedulerFiles, AFileThatCannotBeDeletedStaysInTheList) {
    if (::geteuid() == 0) GTEST_SKIP() << "root deletes from a read-only folder";
    kalvera::testing::TempDir dir;
    const fs::path folder = dir.path() / "ro";
    fs::create_directories(folder);
    const std::string first = (folder / "kalvera-geraeteliste-20240301-0800.csv").string();
    const std::string second = (folder / "kalvera-geraeteliste-20240302-0800.csv").string();
    kalvera::testing::write_file(first, "x");
    kalvera::testing::write_file(second, "x");
    // Deleting needs write permission on the folder, not on the file, so taking it away makes the
    // removal fail while the files stay visible.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<std::string> files{first, second};
    sc::prune_written(files, 1, folder);
    // Given back before the assertion, so the temporary folder can be cleaned up whether or not
    // the test passes.
    fs::permissions(folder, fs::perms::owner_all);
    // The list stays longer than the retention of 1. Dropping the entry would leave a file on disk
    // that no later pruning knows about.
    EXPECT_EQ(files, (std::vector<std::string>{first, second}));
}

// ---- passes over a running application ----

class FakePrinter final : public kalvera_export::pdf::PdfPrinter {
public:
    // Ignores the job and writes a fixed text at once, so a test can tell from the content that
    // the export went through this printer.
    std::expected<void, ExportError> print(const kalvera_export::pdf::PdfJob&, const fs::path& output,
                                           std::stop_token) override {
        kalvera::testing::write_file(output, "%PDF-1.4 fake");
        return {};
    }
};

// Builds a whole application on a fixture backend inside a temporary folder. Tests store
// schedules, drive passes at chosen times, and read the runs back from storage.
class SchedulerOnLaptop : public ::testing::Test {
protected:
    void SetUp() override {
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        kalvera::state::InitOptions options;
        // The application works on this runtime through a pointer, so the runtime has to outlive
        // it; TearDown and the member order both respect that.
        options.runtime = &runtime;
        options.folders = kalvera::testing::folders_in(dir.path());
        options.backend = kalvera_macos::fixture_backend(*loaded);
        auto built = kalvera::state::AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
        ASSERT_TRUE(app->storage());
        // Only the path is set. The folder is not created, so a successful export into it also
        // shows that missing target folders are made.
        out = dir.path() / "reports";
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, when app may still be
        // null. The application shuts down before the runtime it uses is stopped.
        if (app) app->shutdown();
        runtime.stop();
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    }

    // Replaces the whole stored list. A failed ASSERT here leaves only this helper, not the test
    // that called it.
    void store(const std::vector<Schedule>& schedules) {
        ASSERT_TRUE(sc::store_setting(*app, std::string(kalvera_storage::settings_keys::export_schedules),
                                      kalvera_platform::json::to_compact(schedules)));
    }
    // Reads from storage on each call, so assertions see what was persisted and not what a pass
    // held in memory.
    std::vector<LastRun> runs() const { return sc::load_runs(sc::stored_runs(*app)); }

    // Makes one pass in the calling thread, so its results can be read as soon as it returns.
    // Notifications are collected as title|body.
    void pass(bool start, std::int64_t now) {
        sc::tick(app, start, now, printer,
                 [this](const std::string& title, const std::string& body) { notes.push_back(title + "|" + body); });
    }

    // Members are destroyed in reverse order, so app is released before the runtime and the
    // temporary folder it depends on.
    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera::state::AppState> app;
    fs::path out;
    FakePrinter printer;
    std::vector<std::string> notes;
};

TEST_F(SchedulerOnLaptop, PassesRunWhatIsDueKeepTheNewestFilesAndReportFailures) {
    Schedule daily = schedule("daily", Interval::Daily, out.string());
    daily.retention_count = 2;
    Schedule pdf = schedule("pdf", Interval::OnAppStart, (out / "pdf").string());
    pdf.kind = ReportKind::Topology;
    pdf.format = ExportFormat::Pdf;
    // The parent of this folder is a regular file, so the folder cannot be created and the export
    // fails on any system.
    Schedule broken = schedule("broken", Interval::Weekly, (dir.path() / "file-in-the-way" / "sub").string());
    kalvera::testing::write_file(dir.path() / "file-in-the-way", "x");
    Schedule off = schedule("off", Interval::Daily, out.string());
    off.enabled = false;
    store({daily, pdf, broken, off});

    // None of the schedules has run before, so each enabled one is due, the weekly one included.
    pass(true, kNow);
    auto after_first = runs();
    ASSERT_EQ(after_first.size(), 3u) << "the disabled schedule does not run";
    EXPECT_EQ(after_first[0].id, "daily");
    EXPECT_EQ(after_first[0].ran_at_ms, kNow);
    ASSERT_EQ(after_first[0].files.size(), 1u);
    EXPECT_TRUE(fs::exists(after_first[0].files[0]));
    EXPECT_TRUE(after_first[0].files[0].ends_with(".csv"));
    EXPECT_EQ(kalvera::testing::read_file(after_first[1].files.at(0)), "%PDF-1.4 fake");
    // A failure is recorded as a run too, with an error and no files. Its time counts for the
    // interval, which keeps a broken schedule from being retried, and reported, on every pass.
    ASSERT_TRUE(after_first[2].error);
    EXPECT_TRUE(after_first[2].files.empty());
    // Only the failure notifies; the two successful exports stay silent.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("Scheduled export failed|Device list: ")) << notes[0];

    // A minute later nothing is due; nothing is stored either.
    pass(false, kNow + 60'000);
    EXPECT_EQ(runs(), after_first);

    // Day by day the daily schedule writes a new file and keeps two.
    for (int day = 1; day <= 3; ++day) pass(false, kNow + day * sc::kDayMs);
    const auto later = runs();
    ASSERT_EQ(later[0].files.size(), 2u);
    for (const auto& f : later[0].files) EXPECT_TRUE(fs::exists(f));
    EXPECT_FALSE(fs::exists(after_first[0].files[0])) << "the oldest file was pruned";
    EXPECT_EQ(later[1], after_first[1]) << "an on-start schedule runs again only at the next start";
    EXPECT_EQ(notes.size(), 1u) << "the broken weekly schedule is not due yet";

    // Exactly a week after its failed run the broken schedule is due again, fails again and adds
    // the second notification.
    pass(false, kNow + sc::kWeekMs);
    EXPECT_EQ(notes.size(), 2u);
}

TEST_F(SchedulerOnLaptop, RunNowRunsADisabledScheduleAndRecordsItsRun) {
    Schedule off = schedule("off", Interval::Weekly, out.string());
    off.enabled = false;
    Schedule blank = schedule("blank", Interval::Weekly, out.string());
    store({off, blank});
    // A stored list may hold what the checks would refuse today.
    ASSERT_TRUE(sc::store_setting(
        *app, std::string(kalvera_storage::settings_keys::export_schedules),
        R"([{"id":"blank","kind":"deviceList","format":"csv","interval":"daily","targetDir":" ","retentionCount":0,"enabled":true,"maskSerials":false},)"
        R"({"id":"rel","kind":"deviceList","format":"csv","interval":"daily","targetDir":"relative/dir","retentionCount":0,"enabled":true,"maskSerials":false},)" +
            kalvera_platform::json::to_compact(off) + "]"));

    // Neither the disabled state nor the interval holds back a manual run.
    auto run = sc::run_now(*app, "off", printer, kNow);
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->error);
    EXPECT_EQ(run->files.size(), 1u);
    EXPECT_EQ(runs(), std::vector<LastRun>{*run});

    // The id is matched without trimming, so the leading space makes it unknown and shows up as a
    // double space in the message.
    EXPECT_EQ(sc::run_now(*app, " off", printer, kNow).error(), "Schedule  off does not exist.");
    EXPECT_EQ(sc::run_now(*app, "blank", printer, kNow).error(), "The schedule has no target folder.");
    // A relative folder fails differently from a blank one: the call itself succeeds and returns a
    // run that carries the error, whereas the blank folder is refused before there is a run.
    auto relative = sc::run_now(*app, "rel", printer, kNow);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->error, "The target folder of the schedule \"Device list\" must be a full path.");
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
    // One record each for off and rel. The unknown id and the blank folder returned an error and
    // left no record.
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(SchedulerOnLaptop, ABookmarkThatNoLongerResolvesIsLoggedAndTheRunGoesOn) {
    fs::create_directories(out);
    Schedule s = schedule("bm", Interval::Daily, out.string());
    // The bookmark is taken while the original folder is in place, since it has to refer to that
    // folder and not just to its path.
    s.target_bookmark = sc::bookmark_to_text(kalvera_macos::folder_access::create_bookmark(out.string()).value());
    fs::rename(out, dir.path() / "moved");
    // A new folder at the old path lets the run succeed through target_dir although the bookmark
    // no longer resolves.
    fs::create_directories(out);
    kalvera::testing::LogCapture logs;
    const auto run = sc::run_once(*app, s, nullptr, printer, kNow);
    EXPECT_FALSE(run.error);
    EXPECT_EQ(logs.count("Ordnerfreigabe nicht auflösbar"), 1u);
}

}  // namespace export_scheduler_test_cases
}  // namespace

namespace {
namespace export_scheduler_test_cases {

// A printer that holds its print until the test lets it go.
class GatedPrinter final : public kalvera_export::pdf::PdfPrinter {
public:
    // Reports its arrival, then blocks until release(). The inner scope gives up the mutex before
    // the file is written.
    std::expected<void, ExportError> print(const kalvera_export::pdf::PdfJob&, const fs::path& output,
                                           std::stop_token) override {
        {
            std::unique_lock lock(mutex);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        }
        kalvera::testing::write_file(output, "%PDF-1.4 gated");
        return {};
    }
    // The flag stays set, so this returns at once if the print got there first and no wake-up can
    // be missed.
    void wait_entered() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return entered; });
    }
    // The gate stays open afterwards, so later prints do not wait.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    // Guards both flags; cv serves both directions, and each waiter checks its own flag on waking.
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
};

TEST_F(SchedulerOnLaptop, ARunNowDuringAPassLosesNoRun) {
    Schedule slow = schedule("slow", Interval::Daily, (out / "slow").string());
    // PDF sends this export through the gated printer, while the manual one stays CSV and cannot
    // get stuck there.
    slow.format = ExportFormat::Pdf;
    Schedule manual = schedule("manual", Interval::Daily, (out / "manual").string());
    // Disabled, so the pass skips it and its run can only come from run_now.
    manual.enabled = false;
    store({slow, manual});

    GatedPrinter gate;
    std::thread pass_thread([&] { sc::tick(app, true, kNow, gate, {}); });
    // From here on the pass is known to be in the middle of its work, with its own run not yet
    // finished.
    gate.wait_entered();
    std::optional<std::expected<LastRun, std::string>> manual_run;
    // Runs in its own thread because it may have to wait for the pass, which cannot go on until
    // this test opens the gate.
    std::thread now_thread([&] { manual_run = sc::run_now(*app, "manual", printer, kNow + 1); });
    // Gives the manual run time to overlap with the held pass. Nothing depends on how far it gets,
    // since both threads are joined before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.release();
    pass_thread.join();
    now_thread.join();

    // Checks two layers: that the thread stored a result, and that the result is a run and not an
    // error.
    ASSERT_TRUE(manual_run && *manual_run);
    const auto stored = runs();
    // If the pass wrote back a list it had read before the manual run was recorded, that record
    // would be lost and only one would remain.
    ASSERT_EQ(stored.size(), 2u) << "both the pass's run and the manual one are kept";
    EXPECT_EQ(stored[0].id, "slow");
    EXPECT_EQ(stored[1].id, "manual");
}

}  // namespace export_scheduler_test_cases
}  // namespace

namespace {
namespace export_scheduler_test_cases {

TEST_F(SchedulerOnLaptop, TheTaskMakesItsFirstPassAtOnce) {
    store({schedule("start", Interval::OnAppStart, out.string())});
    // The clock is passed in as a function, so the task records kNow as its run time.
    sc::spawn(runtime, app, [] { return kNow; });
    // The task works in the background, so its result is polled for up to ten seconds instead of
    // being expected right after spawn.
    ASSERT_TRUE(kalvera::testing::wait_until([&] { return runs().size() == 1; }, std::chrono::seconds(10)));
    const auto stored = runs();
    EXPECT_EQ(stored[0].ran_at_ms, kNow);
    EXPECT_FALSE(stored[0].error);
    ASSERT_EQ(stored[0].files.size(), 1u);
    EXPECT_TRUE(fs::exists(stored[0].files[0]));
}

}  // namespace export_scheduler_test_cases
}  // namespace
