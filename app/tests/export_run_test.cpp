// The export run over a running application on the laptop fixture, with a
// printer that writes a fake PDF: the data each report kind gathers, the file
// at its target, the list of this session's exports, the checks of a target
// the page sends, and what is started to show or open a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kalvera/export/run.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_export/files.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/backend.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"
#include "opener/open_files.hpp"
#include "test_support.hpp"

namespace {
namespace export_run_test_cases {

namespace fs = std::filesystem;
namespace er = kalvera::export_run;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera_export::ExportError;
using kalvera_export::ExportFormat;
using kalvera_export::ExportRequest;
using kalvera_export::ReportKind;
using json = nlohmann::json;

const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";

// Keeps the HTML of the jobs it is handed, so a test can see what would have been printed. There
// is no lock around the list: a test that runs exports in parallel with this printer has to stay
// with formats that do not print.
class FakePrinter final : public kalvera_export::pdf::PdfPrinter {
public:
    bool fail = false;
    std::vector<std::string> pages;
    std::expected<void, ExportError> print(const kalvera_export::pdf::PdfJob& job, const fs::path& output,
                                           std::stop_token) override {
        // Recorded before the failure check, so a print that fails still shows up in pages.
        pages.push_back(job.html);
        if (fail)
            return std::unexpected(
                ExportError::render("WKWebView did not respond. The HTML report contains the same data."));
        // The output path is the one the run hands over, which is a part-file beside the target
        // and not the target itself. The text is 13 bytes long, and that is the size the outcome
        // of a PDF run then reports.
        kalvera::testing::write_file(output, "%PDF-1.4 fake");
        return {};
    }
};

// All other fields keep their defaults. A test that depends on another option, such as the time
// zone offset, sets it on the returned value.
ExportRequest request_of(ReportKind kind, ExportFormat format) {
    ExportRequest r;
    r.kind = kind;
    r.format = format;
    return r;
}

class ExportRun : public ::testing::Test {
protected:
    // The language and the list of exports belong to the process and not to the fixture, so both
    // are set before anything else. English is needed because the tests compare whole sentences.
    // When an ASSERT fails here, gtest skips the test body but still calls TearDown, which
    // therefore has to cope with an empty app.
    void SetUp() override {
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
        er::forget_exports();
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        InitOptions options;
        // Only a pointer is handed over: the runtime member has to outlive the application built
        // on it.
        options.runtime = &runtime;
        options.folders = kalvera::testing::folders_in(dir.path());
        options.backend = kalvera_macos::fixture_backend(*loaded);
        auto built = AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
        // store_events writes through this storage and the event tests gather from it, so without
        // a database they could not tell a wrong result from a missing history.
        ASSERT_TRUE(app->storage()) << "the test needs the history database";
        out = dir.path() / "out";
        fs::create_directories(out);
    }
    // The desktop callbacks go first, because the ones a test sets capture locals of its body by
    // reference, and those are gone by now. The application is shut down before the runtime it
    // works on is stopped. German is set last, for whichever test comes next in this process.
    void TearDown() override {
        kalvera::opener::set_desktop({});
        if (app) app->shutdown();
        runtime.stop();
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    }

    // Stores count events one second apart, starting at 1'700'000'000'000 ms. Even numbers
    // connect, odd ones disconnect, and the port chain repeats after seven: i = 0 gives 1.1, i = 6
    // gives 1.7, i = 7 gives 1.1 again. No device id is set, which is why the gathered events
    // carry the name for an unknown device. A failing ASSERT leaves this helper but not the test
    // that called it.
    void store_events(int count) {
        for (int i = 0; i < count; ++i) {
            auto row = std::make_unique<kalvera_storage::rows::ConnectionEventRow>();
            row->ts_ms = 1'700'000'000'000 + i * 1000;
            row->kind = i % 2 == 0 ? "deviceConnected" : "deviceDisconnected";
            row->controller_id = "pci-0000:00:14.0";
            row->port_chain = "1." + std::to_string(i % 7 + 1);
            ASSERT_TRUE(app->storage()->writer.send_blocking(
                kalvera_storage::writer::WriteOp::InsertConnectionEvent{std::move(row)}));
        }
        // The flush comes before the return, so a gather called next can count on all the rows.
        ASSERT_TRUE(app->storage()->writer.flush());
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // application goes before the runtime it points to, and the temporary folder with the database
    // goes after both.
    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<AppState> app;
    fs::path out;
};

TEST_F(ExportRun, WritesEachFormatAtItsTargetAndRemembersIt) {
    FakePrinter printer;
    struct Case {
        ExportFormat format;
        const char* name;
        std::function<void(const std::string&)> check;
    };
    // One mark for each format is enough to see that the right renderer ran: a semicolon as
    // separator, the schema name, the doctype, or the fake printer's own text.
    const std::vector<Case> cases = {
        {ExportFormat::Csv, "list.csv", [](const std::string& text) { EXPECT_NE(text.find(';'), std::string::npos); }},
        {ExportFormat::Json, "list.json",
         [](const std::string& text) { EXPECT_EQ(json::parse(text)["schemaVersion"], "kalvera.export.v1"); }},
        {ExportFormat::Html, "list.html",
         [](const std::string& text) { EXPECT_TRUE(text.starts_with("<!DOCTYPE html>")); }},
        {ExportFormat::Pdf, "list.pdf", [](const std::string& text) { EXPECT_EQ(text, "%PDF-1.4 fake"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = out / c.name;
        auto outcome = er::run(*app, request_of(ReportKind::DeviceList, c.format), target, 1'700'000'000'000, printer);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->path, target.string());
        EXPECT_EQ(outcome->directory, out.string());
        // The reported size is held against the file on disk, so a size taken before the file was
        // complete would show.
        EXPECT_EQ(outcome->bytes, fs::file_size(target));
        c.check(kalvera::testing::read_file(target));
        EXPECT_TRUE(er::exported_this_session(target));
    }
    // Four runs shared this printer and one page arrived, so CSV, JSON and HTML are written
    // without it.
    ASSERT_EQ(printer.pages.size(), 1u);
    EXPECT_TRUE(printer.pages[0].starts_with("<!DOCTYPE html>")) << "the PDF is the HTML page printed";
    // The compact form fixes the names and the order of the fields and writes the size as a
    // number, not as a string.
    EXPECT_EQ(kalvera_platform::json::to_compact(er::ExportOutcome{"/a/b.csv", 12, "/a"}),
              R"({"path":"/a/b.csv","bytes":12,"directory":"/a"})");
}

TEST_F(ExportRun, AFailedRunLeavesNoFileAndIsNotRemembered) {
    FakePrinter printer;
    printer.fail = true;
    const fs::path target = out / "broken.pdf";
    auto outcome = er::run(*app, request_of(ReportKind::Topology, ExportFormat::Pdf), target, 0, printer);
    ASSERT_FALSE(outcome);
    // The run puts its own words in front of the printer's error, so the reader learns both that
    // the report failed and why.
    EXPECT_EQ(outcome.error(),
              "Report cannot be generated: WKWebView did not respond. The HTML report contains the same data.");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(er::exported_this_session(target));
    EXPECT_TRUE(fs::is_empty(out)) << "no printing sibling is left";

    // This refusal comes from the pair of kind and format. The printer is still set to fail, but
    // its sentence does not appear in the error.
    auto unsupported = er::run(*app, request_of(ReportKind::Topology, ExportFormat::Csv), out / "t.csv", 0, printer);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(), "Topology cannot be output as Csv");
}

TEST_F(ExportRun, AQuitAskedWhileARunIsUnderWayLeavesNoFileAndSaysSo) {
    FakePrinter printer;
    // The three rounds can share one file name because each has to leave the folder empty. A
    // leftover of the CSV round would make the JSON round fail as well.
    for (const auto format : {ExportFormat::Csv, ExportFormat::Json, ExportFormat::Html}) {
        SCOPED_TRACE(static_cast<int>(format));
        const fs::path target = out / "quit.report";
        std::stop_source quit;
        // The quit comes once the target is checked and its folder held, before the report is written.
        er::set_stage_hook([&](er::CheckStage stage, const fs::path&) {
            // The hook is called for other stages too, so the stage has to be compared. Asking for
            // the stop at a fixed stage makes the moment the same in every run of the test, with
            // no sleeping or timing.
            if (stage == er::CheckStage::Held) quit.request_stop();
        });
        auto outcome = er::run(*app, request_of(ReportKind::DeviceList, format), target, 0, printer, quit.get_token());
        // The hook refers to the stop source of this round, which is destroyed at the end of the
        // loop body, so it is taken out first.
        er::set_stage_hook({});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "The export was cancelled: Kalvera is quitting.");
        EXPECT_FALSE(er::exported_this_session(target));
        EXPECT_TRUE(fs::is_empty(out)) << "neither the report nor a part-file";
    }
}

// A printer that holds its print until released, leaving its part-file as a run killed there would.
class HeldPrinter final : public kalvera_export::pdf::PdfPrinter {
public:
    std::expected<void, ExportError> print(const kalvera_export::pdf::PdfJob&, const fs::path& output,
                                           std::stop_token) override {
        // Written before the flag is set: once wait_printing returns true, the half file is on
        // disk and a test may look for it.
        kalvera::testing::write_file(output, "%PDF-1.4 half");
        std::unique_lock lock(mutex_);
        printing_ = true;
        changed_.notify_all();
        // The wait checks the flag, not just the wake-up, so a release that comes before this line
        // is not lost and a spurious wake-up does not end the hold.
        changed_.wait(lock, [&] { return released_; });
        // Writes by name a second time, which creates the part-file again if it was removed during
        // the hold.
        kalvera::testing::write_file(output, "%PDF-1.4 whole");
        return {};
    }
    // Returns false after ten seconds, so a run that does not get as far as printing fails the
    // test and does not hang it.
    bool wait_printing() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return printing_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Guards both flags. Two different conditions are waited for on the one condition variable,
    // printing and released, which is why the changes are announced with notify_all.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool printing_ = false;
    bool released_ = false;
};

TEST_F(ExportRun, RunsToOneTargetTakeTurnsAndEachAnswerDescribesItsOwnFile) {
    FakePrinter printer;
    // Two reports of different sizes for one file name, as a scheduled and a manual run in one minute.
    const std::vector<ExportRequest> requests = {request_of(ReportKind::DeviceList, ExportFormat::Json),
                                                 request_of(ReportKind::DeviceList, ExportFormat::Html)};
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Each report is first written alone, to its own file and with the same timestamp as
        // later, to learn the size it must have when the runs compete.
        auto alone = er::run(*app, requests[i], out / ("alone-" + std::to_string(i)), 1'700'000'000'000, printer);
        ASSERT_TRUE(alone) << alone.error();
        sizes.push_back(alone->bytes);
    }
    // With equal sizes, an answer that describes the other run's file would go unnoticed.
    ASSERT_NE(sizes[0], sizes[1]);
    // The name is the one both runs would get for 1'700'000'000'000 ms, which is 14 November 2023,
    // 22:13 UTC. The HTML run writes to it as well: the run does not tie the ending to the format.
    const fs::path target = out / "kalvera-geraeteliste-20231114-2213.json";
    for (int round = 0; round < 20; ++round) {
        // Sized before the threads start, so that each thread writes only its own element and the
        // vector does not move. That needs no lock, and the join below makes the answers visible
        // here.
        std::vector<std::expected<er::ExportOutcome, std::string>> answers(requests.size());
        std::vector<std::thread> runs;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            runs.emplace_back([&, i] { answers[i] = er::run(*app, requests[i], target, 1'700'000'000'000, printer); });
        }
        for (auto& t : runs) t.join();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            ASSERT_TRUE(answers[i]) << "round " << round << ": " << answers[i].error();
            EXPECT_EQ(answers[i]->bytes, sizes[i]) << "round " << round;
        }
        // Which run goes last is open, so either size is right. Any other size would mean a mixed
        // or cut file.
        const auto in_place = fs::file_size(target);
        EXPECT_TRUE(in_place == sizes[0] || in_place == sizes[1]) << "round " << round;
        EXPECT_FALSE(fs::exists(kalvera_export::temp_path(target))) << "round " << round;
    }
}

TEST_F(ExportRun, TheNextStartRemovesWhatARunStoppedWhileWritingLeft) {
    HeldPrinter printer;
    const fs::path target = out / "report.pdf";
    std::expected<er::ExportOutcome, std::string> answer;
    // The run needs its own thread, since it stays inside the printer until release is called and
    // the test has to act in the meantime.
    std::thread running(
        [&] { answer = er::run(*app, request_of(ReportKind::DeviceList, ExportFormat::Pdf), target, 0, printer); });
    ASSERT_TRUE(printer.wait_printing());
    // Beside it: a part-file of the same target's other format, files that only look alike.
    kalvera::testing::write_file(out / "report.pdf.kalvera-part", "csv half");
    kalvera::testing::write_file(out / "other.pdf.kalvera-part", "another target's");
    kalvera::testing::write_file(out / "report.pdf.notes.kalvera-part", "not ours");
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        // The length stands for six characters in the middle: 11 for "report.pdf.", 6, and 13 for
        // ".kalvera-part" make 30. The form without them has 23 and the one with "notes" has 29,
        // so neither is taken for the print's part-file.
        if (name.starts_with("report.pdf.") && name.ends_with(".kalvera-part") && name.size() == 30) {
            parts.push_back(entry.path());
        }
    }
    ASSERT_EQ(parts.size(), 1u) << "the print's own part-file";
    kalvera::testing::write_file(out / "kept.txt", "precious");
    // The name fits the pattern exactly, so nothing but the file type protects this entry. It is
    // made after the scan above, which would have counted it as a second part-file.
    fs::create_symlink(out / "kept.txt", out / "report.pdf.zzzzzz.kalvera-part");

    // What the next start does, while this run is still where a kill would have stopped it.
    er::remove_stale_parts(app->config()->folder());
    // The clean-up goes by the list of exports under way in the configuration folder. This target
    // is on it while its run is held, and both forms of part-file beside it are removed.
    EXPECT_FALSE(fs::exists(parts[0]));
    EXPECT_FALSE(fs::exists(out / "report.pdf.kalvera-part"));
    EXPECT_TRUE(fs::exists(out / "other.pdf.kalvera-part"));
    EXPECT_TRUE(fs::exists(out / "report.pdf.notes.kalvera-part"));
    EXPECT_EQ(kalvera::testing::read_file(out / "kept.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(out / "report.pdf.zzzzzz.kalvera-part")) << "only regular files are removed";
    printer.release();
    // Joined before the next step, because the target leaves the list only as the run ends.
    running.join();
    // Once done, nothing is listed any more: a later start removes nothing.
    kalvera::testing::write_file(out / "report.pdf.kalvera-part", "a later leftover");
    er::remove_stale_parts(app->config()->folder());
    EXPECT_TRUE(fs::exists(out / "report.pdf.kalvera-part"));
}

TEST_F(ExportRun, EachKindGathersItsOwnDataAndEventsComeFromTheHistory) {
    store_events(120);
    const auto snapshot = er::gather(*app, request_of(ReportKind::SystemSnapshot, ExportFormat::Json), 5);
    EXPECT_TRUE(snapshot.snapshot);
    EXPECT_EQ(snapshot.generated_at_ms, 5);
    // A snapshot report carries at most the newest 100 events but still states how many there are.
    // Of the rows 0 to 119 it keeps 20 to 119, which gives the two timestamps checked below.
    EXPECT_EQ(snapshot.events.size(), 100u);
    EXPECT_EQ(snapshot.events_total, 120u);
    EXPECT_EQ(snapshot.event_source, kalvera_export::EventSource::Storage);
    EXPECT_EQ(snapshot.events.front().timestamp_utc_ms, 1'700'000'000'000 + 20 * 1000)
        << "the newest 100, oldest first";
    EXPECT_EQ(snapshot.events.back().timestamp_utc_ms, 1'700'000'000'000 + 119 * 1000);
    EXPECT_EQ(snapshot.events.back().display_name, "unknown device");

    const auto log = er::gather(*app, request_of(ReportKind::EventLog, ExportFormat::Json), 5);
    // The limit of the snapshot does not apply here: the event log takes all 120, and leaves out
    // traffic, power and findings.
    EXPECT_EQ(log.events.size(), 120u);
    EXPECT_TRUE(log.traffic_rows.empty());
    EXPECT_FALSE(log.system_power);
    EXPECT_TRUE(log.findings.empty());

    const auto list = er::gather(*app, request_of(ReportKind::DeviceList, ExportFormat::Json), 5);
    EXPECT_TRUE(list.snapshot);
    // The 120 rows are still in the database, so an empty list here means that the kind does not
    // ask for events.
    EXPECT_TRUE(list.events.empty());
    EXPECT_EQ(list.events_total, 0u);

    const auto traffic = er::gather(*app, request_of(ReportKind::TrafficReport, ExportFormat::Json), 5);
    for (const auto& row : traffic.traffic_rows) {
        // Rows with a measured rate are passed over. One without must show a dash as its tier and
        // give the reason in a note, so that a missing measurement is not read as zero traffic.
        if (row.last_bytes_per_s) continue;
        EXPECT_EQ(row.tier, "\u2014");
        EXPECT_EQ(row.utilization_pct.note, "no_measurement_window_closed_yet");
    }
}

TEST_F(ExportRun, WithoutHistoryRowsTheSessionsEventsAreUsed) {
    const auto log = er::gather(*app, request_of(ReportKind::EventLog, ExportFormat::Json), 5);
    EXPECT_EQ(log.event_source, kalvera_export::EventSource::Session);
    const auto [events, total] = app->session_events();
    EXPECT_EQ(log.events.size(), events.size());
    // The total must not be smaller than the list it belongs to: with a counter of 0 and three
    // events in hand, the report says 3.
    EXPECT_EQ(log.events_total, std::max<std::uint64_t>(total, events.size()));
}

TEST_F(ExportRun, TheHostBlockAndThePrivacySetting) {
    EXPECT_EQ(er::host_info(*app, std::string("   ")).os_version, "unknown");
    EXPECT_EQ(er::host_info(*app, std::nullopt).os_version, "unknown");
    // Blanks decide only whether there is a value at all. A version with text in it is passed on
    // with its blanks, not trimmed.
    EXPECT_EQ(er::host_info(*app, std::string(" Darwin ")).os_version, " Darwin ");
    // The byte 0xff does not occur in valid UTF-8, so such a text is replaced as a whole and does
    // not reach the report.
    EXPECT_EQ(er::host_info(*app, std::string("\xff")).os_version, "unknown");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    // The fallback word follows the language that is set at the time of the call.
    EXPECT_EQ(er::host_info(*app, std::string("\t")).os_version, "unbekannt");
}

TEST(ExportRunParts, PortKeysAndStoredEvents) {
    struct Case {
        std::optional<std::string> controller;
        std::optional<std::string> chain;
        std::optional<std::vector<std::uint8_t>> expected;
    };
    // The chain is split at the dots, and the numbers have to fit a byte. Empty parts are dropped,
    // so "1..2" gives 1 and 2, and a leading plus is accepted. Where no usable number remains, as
    // with "x.300", "-1" or an empty text, there is no key, and neither is there one when the
    // controller or the chain is missing.
    const std::vector<Case> cases = {
        {"c", "1.4.2", std::vector<std::uint8_t>{1, 4, 2}},
        {"c", "1..2", std::vector<std::uint8_t>{1, 2}},
        {"c", "+3.255", std::vector<std::uint8_t>{3, 255}},
        {"c", "x.300", std::nullopt},
        {"c", "-1", std::nullopt},
        {"c", "", std::nullopt},
        {std::nullopt, "1.2", std::nullopt},
        {"c", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto key = er::port_key(c.controller, c.chain);
        ASSERT_EQ(key.has_value(), c.expected.has_value()) << c.chain.value_or("<none>");
        if (key) {
            EXPECT_EQ(key->port_chain, *c.expected);
            EXPECT_EQ(key->controller_id, *c.controller);
        }
    }
    kalvera_storage::rows::ConnectionEventRow row;
    row.ts_ms = 42;
    row.kind = "portChange";
    row.device_id = "abc";
    // The map leads from a device id to its display name.
    const auto event = er::event_of(row, {{"abc", "Keyboard"}});
    EXPECT_EQ(event.kind, kalvera_platform::events::DeviceEventKind::ControllerChanged);
    EXPECT_EQ(event.display_name, "Keyboard");
    EXPECT_EQ(event.stable_id, "abc");
    EXPECT_EQ(event.id, 0u);
    // An id without a known name is shown as it is. The words for an unknown device are kept for
    // rows that have no id at all, as the history test shows.
    EXPECT_EQ(er::event_of(row, {}).display_name, "abc");
}

TEST(ExportRunParts, ThisSessionsExportsCompareByComponents) {
    // This test has no fixture to clear the list for it, so it does so at the start and again at
    // the end.
    er::forget_exports();
    er::remember_export("/a/b/c.csv");
    // Doubled slashes, a "." and a slash at the end make no difference. Case does, and ".." is not
    // resolved, since its meaning depends on links on the disk.
    EXPECT_TRUE(er::exported_this_session("/a//b/./c.csv"));
    EXPECT_TRUE(er::exported_this_session("/a/b/c.csv/"));
    EXPECT_FALSE(er::exported_this_session("/A/b/c.csv"));
    EXPECT_FALSE(er::exported_this_session("/a/x/../b/c.csv")) << "no canonicalisation";
    EXPECT_FALSE(er::exported_this_session("a/b/c.csv"));
    // The list holds 64 entries. With c.csv already in it, the 64 paths from 0 to 63 make 65, and
    // the oldest one drops out.
    for (int i = 0; i < 64; ++i) er::remember_export("/x/" + std::to_string(i) + ".csv");
    EXPECT_FALSE(er::exported_this_session("/a/b/c.csv")) << "the 65th export pushes the first out";
    EXPECT_TRUE(er::exported_this_session("/x/0.csv"));
    // Remembering a path again moves it to the end and does not add a second entry. The oldest is
    // now 1.csv, so it is the one that 64.csv pushes out.
    er::remember_export("/x/0.csv");
    er::remember_export("/x/64.csv");
    EXPECT_TRUE(er::exported_this_session("/x/0.csv")) << "exported again, it became the newest";
    EXPECT_FALSE(er::exported_this_session("/x/1.csv"));
    er::forget_exports();
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory iterator has no fixed order, so lists could not be compared without sorting.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ExportRun, AFolderSwappedForALinkAfterTheCheckNeverLeadsTheReportIntoTheConfigurationFolder) {
    const fs::path config = app->config()->folder();
    fs::create_directories(config);
    if (!fs::exists(config / "config.toml")) kalvera::testing::write_file(config / "config.toml", "# settings\n");
    // The content is kept as well as the names: a report written over config.toml would leave the
    // list of names unchanged.
    const std::string settings = kalvera::testing::read_file(config / "config.toml");
    const auto config_names = names_in(config);

    struct Case {
        er::CheckStage stage;  // when the folder is exchanged with a link to the configuration folder
        const char* name;      // the report's file name
        bool written;          // the run succeeds (into the folder it held)
    };
    // Exchanged after the check, the run finds a link where it expects a folder and refuses.
    // Exchanged after the hold, it goes on writing into the folder it already holds, wherever that
    // is now called. The name config.toml is the one that would overwrite the settings if the link
    // were followed.
    const std::vector<Case> cases = {
        {er::CheckStage::Checked, "report.json", false},
        {er::CheckStage::Checked, "config.toml", false},
        {er::CheckStage::Held, "report.json", true},
        {er::CheckStage::Held, "config.toml", true},
    };
    FakePrinter printer;
    int round = 0;
    for (const auto& c : cases) {
        for (const auto format : {ExportFormat::Json, ExportFormat::Pdf}) {
            SCOPED_TRACE(std::string(c.name) +
                         (c.stage == er::CheckStage::Checked ? " after the check" : " after the hold") +
                         (format == ExportFormat::Pdf ? " (pdf)" : ""));
            // Every combination gets its own folder and link, because the exchange leaves the two
            // names swapped.
            const fs::path folder = out / ("swap-" + std::to_string(round));
            const fs::path link = out / ("link-" + std::to_string(round));
            ++round;
            fs::create_directories(folder);
            fs::create_directory_symlink(config, link);
            er::set_stage_hook([&](er::CheckStage stage, const fs::path& target) {
                if (stage != c.stage || target.parent_path() != folder) return;
                // From here on the folder's path names the link, and the link's path the folder.
                ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0)
                    << std::strerror(errno);
            });
            const auto outcome = er::run(*app, request_of(ReportKind::DeviceList, format), folder / c.name, 0, printer);
            er::set_stage_hook({});
            // Without this check a hook that was not called would let the Held cases pass without
            // an exchange.
            ASSERT_TRUE(fs::is_symlink(folder)) << "the exchange took place";
            EXPECT_EQ(outcome.has_value(), c.written) << (outcome ? outcome->path : outcome.error());
            if (!outcome) {
                EXPECT_NE(outcome.error().find("does not exist"), std::string::npos) << outcome.error();
            } else {
                // The folder that was checked and held, now under the link's old name.
                EXPECT_EQ(names_in(link), std::vector<std::string>{c.name});
            }
            // Besides its files, the configuration folder holds the run's own list of the
            // exports under way; nothing else may appear there.
            auto config_now = names_in(config);
            std::erase(config_now, "exports-under-way");
            EXPECT_EQ(config_now, config_names);
            EXPECT_EQ(kalvera::testing::read_file(config / "config.toml"), settings);
        }
    }
}

TEST(PartFiles, OnlyTheTwoFormsBesideTheTargetAreEverRemovedByEitherUser) {
    struct Case {
        const char* target;  // the file name of the export's target
        const char* entry;   // a file beside it
        bool part;           // a part-file of that target
    };
    // A part-file is the target's whole name followed by ".kalvera-part", with or without a dot
    // and six letters or digits in between. So "notes" is too short, "abcdefg" too long, and
    // "abc-ef" has a hyphen.
    const std::vector<Case> cases = {
        {"report.csv", "report.csv.kalvera-part", true},
        {"report.csv", "report.csv.x1y2z3.kalvera-part", true},
        {"report.csv", "report.csv.ABC123.kalvera-part", true},
        {"report.csv", "report.csv", false},
        {"report.csv", "other.csv.kalvera-part", false},
        {"report.csv", "xreport.csv.kalvera-part", false},
        {"report.csv", "report.csvx.kalvera-part", false},
        {"report.csv", "report.csv..kalvera-part", false},
        {"report.csv", "report.csv.notes.kalvera-part", false},
        {"report.csv", "report.csv.abcdefg.kalvera-part", false},
        {"report.csv", "report.csv.abc-ef.kalvera-part", false},
        {"report.csv", "report.csv.kalvera-part.bak", false},
        {"report.csv", "report.csv.kalvera-part.kalvera-part", false},
        // A target whose own name ends like a part-file is never its own part-file.
        {"keep.kalvera-part", "keep.kalvera-part", false},
        {"keep.kalvera-part", "keep.kalvera-part.kalvera-part", true},
        {"keep.kalvera-part", "keep.kalvera-part.abc123.kalvera-part", true},
        {"a.kalvera-part", "a.kalvera-part", false},
        {".kalvera-part", ".kalvera-part", false},
        {"k", "k.kalvera-part", true},
        {"k", ".kalvera-part", false},
    };
    kalvera::testing::TempDir dir;
    const fs::path list_folder = dir.path() / "config";
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " beside " + c.entry);
        EXPECT_EQ(kalvera_export::is_part_file_of(c.entry, c.target), c.part);
        // The two users: the start's clean-up after a killed run, and the undo of a run cut off at exit.
        for (const bool at_start : {true, false}) {
            const fs::path folder = dir.path() / ("case-" + std::to_string(round++));
            const fs::path target = folder / c.target;
            // Where the entry has the target's own name, the second write goes to the same file,
            // and the check at the end is that the clean-up leaves the target alone.
            kalvera::testing::write_file(target, "the user's");
            kalvera::testing::write_file(folder / c.entry, "the user's");
            if (at_start) {
                // The list as a killed run leaves it: the full path of the target, ended by a NUL.
                // A NUL cannot occur in a path, whereas a line break can.
                kalvera::testing::write_file(list_folder / "exports-under-way", target.string() + std::string(1, '\0'));
                er::remove_stale_parts(list_folder);
            } else {
                // The guard has a name so that it lives until the end of this block. An unnamed
                // result would be destroyed at the end of this line, before the abandon actions
                // run.
                const auto guard = er::leave_no_part_files(target);
                kalvera::runtime::run_abandon_actions();
            }
            EXPECT_EQ(fs::exists(folder / c.entry), !c.part) << (at_start ? "at start" : "at exit");
            if (!c.part) {
                EXPECT_EQ(kalvera::testing::read_file(folder / c.entry), "the user's");
            }
            EXPECT_TRUE(fs::exists(target)) << "the target itself stays";
        }
    }
}

TEST_F(ExportRun, RevealShowsOnlyThisSessionsExportsWithTheArgumentAsItIs) {
    std::mutex mutex;
    std::vector<std::vector<std::string>> shown;
    std::vector<std::vector<std::string>> started;
    // The first callback receives the URIs to show in the file manager, the second the arguments
    // of a program to start. Both only record what they get and report success, so nothing opens
    // on the desktop.
    kalvera::opener::set_desktop({[&](const std::vector<std::string>& uris) -> std::expected<void, std::string> {
                                      std::lock_guard lock(mutex);
                                      shown.push_back(uris);
                                      return {};
                                  },
                                  [&](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
                                      std::lock_guard lock(mutex);
                                      started.push_back(argv);
                                      return {};
                                  }});
    FakePrinter printer;
    // The blanks, the semicolon, the command substitution and the quotes would all take effect if
    // the name passed through a shell.
    const fs::path target = out / "a b; $(touch x) 'q\".csv";
    ASSERT_TRUE(er::run(*app, request_of(ReportKind::DeviceList, ExportFormat::Csv), target, 0, printer));
    ASSERT_TRUE(er::reveal_export(target));
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].size(), 1u);
    EXPECT_TRUE(shown[0][0].starts_with("file://"));
    // In the URI the blank becomes %20, the semicolon %3B and the double quote %22, while the
    // dollar sign, the parentheses and the single quote stay as they are.
    EXPECT_TRUE(shown[0][0].ends_with("/out/a%20b%3B%20$(touch%20x)%20'q%22.csv")) << shown[0][0];
    // Showing the file worked, so no program was started in its place.
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(fs::exists(out / "x"));

    EXPECT_EQ(er::reveal_export(out / "other.csv").error(),
              "Only files that Kalvera exported in this session can be shown.");
    fs::remove(target);
    // The path is still on this session's list, so the sentence comes from a separate look at the
    // disk.
    EXPECT_EQ(er::reveal_export(target).error(), target.string() + " does not exist");
    // Neither refused call reached the desktop.
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(ExportRun, TargetsThePageSendsAreChecked) {
    const fs::path runtime_folder = dir.path() / "run" / "org.kalvera.kalvera";
    fs::create_directories(runtime_folder);
    // The rules are built with the test's runtime folder in the environment, so that the folder of
    // the bridge's file counts as one of the application's own.
    const auto rules = er::target_rules(
        *app, kalvera::testing::folders_in(dir.path(), {{"XDG_RUNTIME_DIR", (dir.path() / "run").string()}}));
    const fs::path config = kalvera::testing::config_folder_in(dir.path());
    const fs::path data = kalvera::testing::database_in(dir.path()).parent_path();
    // Both folders have to exist. Otherwise the targets in them would be refused for a missing
    // folder, and the rule under test would not be reached.
    fs::create_directories(config);
    fs::create_directories(data);
    kalvera::testing::write_file(out / "existing.csv", "old");
    fs::create_directory(out / "folder.csv");
    fs::create_symlink(out / "existing.csv", out / "link.csv");
    fs::create_directory_symlink(config, out / "into-config");
    // Opening a pipe for writing waits until somebody reads from it, so an export must recognise
    // one by its type.
    ASSERT_EQ(::mkfifo((out / "pipe.csv").c_str(), 0600), 0);

    struct Case {
        std::string target;
        bool accepted;
        std::string sentence_part;
    };
    // An existing regular file may be overwritten, but a link, folder or pipe may not. The
    // target's folder is resolved before it is compared with the application's own, so neither a
    // link nor ".." leads into them. The manual's PDF is accepted although it lies in the data
    // folder. U+0085 is a control character made of two bytes above 0x7f, so a look at single
    // bytes below 0x20 would miss it, while the umlauts and the dash must still pass.
    const std::vector<Case> cases = {
        {(out / "new.csv").string(), true, ""},
        {(out / "existing.csv").string(), true, ""},
        {"report.csv", false, "is not a full path"},
        {"./report.csv", false, "is not a full path"},
        {"", false, "is not a full path"},
        {(out / "missing" / "r.csv").string(), false, "does not exist"},
        {(out / "existing.csv" / "r.csv").string(), false, "does not exist"},
        {(out / "folder.csv").string(), false, "is not a regular file"},
        {(out / "link.csv").string(), false, "is not a regular file"},
        {(out / "pipe.csv").string(), false, "is not a regular file"},
        {out.string() + "/", false, "names no file"},
        {(config / "config.toml").string(), false, "one of Kalvera's own folders"},
        {(data / "kalvera.db").string(), false, "one of Kalvera's own folders"},
        {(data / "report.csv").string(), false, "one of Kalvera's own folders"},
        {(out / "into-config" / "r.csv").string(), false, "one of Kalvera's own folders"},
        {(out / ".." / "config" / "org.kalvera.kalvera" / "r.csv").string(), false, "one of Kalvera's own folders"},
        {(data / "Kalvera Handbuch.pdf").string(), true, ""},
        // A NUL would cut the name short: "important" would be written, another name answered.
        {(out / "important").string() + std::string(1, '\0') + ".json", false, "contains a control character"},
        {(out / "tab\tname.csv").string(), false, "contains a control character"},
        {(out / "line\nbreak.csv").string(), false, "contains a control character"},
        {(out / "next\u0085line.csv").string(), false, "contains a control character"},
        {(out / "delete\x7f.csv").string(), false, "contains a control character"},
        {(out / "Grüße – ä.csv").string(), true, ""},
        // The loopback bridge's runtime file (port and token).
        {(runtime_folder / "bridge-4242.json").string(), false, "one of Kalvera's own folders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto checked = er::check_target(c.target, rules);
        EXPECT_EQ(checked.has_value(), c.accepted) << (checked ? "" : checked.error());
        if (!c.accepted && !checked) {
            // The count that follows casts to unsigned char because char may be signed: the bytes
            // of an umlaut would then be negative and count as control characters.
            EXPECT_NE(checked.error().find(c.sentence_part), std::string::npos) << checked.error();
            // The sentence shows no control character itself.
            EXPECT_EQ(std::count_if(checked.error().begin(), checked.error().end(),
                                    [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
                      0);
        }
    }
    // This is the same path that was accepted above as the exception in the data folder.
    EXPECT_EQ(er::manual_pdf_path(kalvera::testing::folders_in(dir.path())), data / "Kalvera Handbuch.pdf");
}

TEST(ExportRunParts, DefaultTargetsLieInTheDocumentsFolder) {
    kalvera::testing::TempDir dir;
    ExportRequest request = request_of(ReportKind::DeviceList, ExportFormat::Csv);
    // The name carries local time: 1'709'626'050'000 ms is 08:07:30 UTC on 5 March 2024, and 60
    // minutes more give the 0907 in the name.
    request.options.timezone_offset_minutes = 60;
    const auto with_home = kalvera::testing::folders_in(dir.path());
    const std::string name = "kalvera-geraeteliste-20240305-0907.csv";
    // Without the folder the file goes to the temporary folder, where it can be written.
    EXPECT_EQ(er::default_target(request, 1'709'626'050'000, with_home), with_home.temp_directory / name);
    // Made only now, since the check above needs the folder to be missing. From here on it is also
    // what the unusable lines below fall back to.
    fs::create_directories(dir.path() / "Documents");
    EXPECT_EQ(er::default_target(request, 1'709'626'050'000, with_home), dir.path() / "Documents" / name);
    // The documents folder the user's user-dirs.dirs names, in its two forms.
    struct Case {
        std::string line;
        fs::path folder;
    };
    // A value counts when it starts with $HOME or is a full path. "$HOME/" alone means the home
    // folder itself. A relative path and a commented line are ignored, so the result is Documents.
    const std::vector<Case> cases{
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", dir.path() / "Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"" + (dir.path() / "elsewhere").string() + "\"", dir.path() / "elsewhere"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"", dir.path()},
        {"XDG_DOCUMENTS_DIR=relative/path", dir.path() / "Documents"},
        {"# XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", dir.path() / "Documents"},
    };
    for (const auto& c : cases) {
        // The file is written anew for each case. The desktop line in front shows that other keys
        // are passed over.
        kalvera::testing::write_file(dir.path() / "config" / "user-dirs.dirs",
                                     std::string("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n") + c.line + "\n");
        // The folder must exist, or the target would fall back elsewhere and the line would seem
        // to be ignored.
        fs::create_directories(c.folder);
        EXPECT_EQ(er::default_target(request, 1'709'626'050'000, with_home), c.folder / name) << c.line;
    }
    // Neither the environment nor the account gives a home folder here, so there is no documents
    // folder to look for and the temporary folder is all that is left.
    kalvera::config::FolderSources homeless;
    homeless.env = [](const char*) { return std::optional<std::string>(); };
    homeless.account_home = [] { return std::optional<std::string>(); };
    homeless.temp_directory = "/tmp";
    EXPECT_EQ(er::default_target(request, 1'709'626'050'000, homeless),
              fs::path("/tmp/kalvera-geraeteliste-20240305-0907.csv"));
}

}  // namespace export_run_test_cases
}  // namespace
