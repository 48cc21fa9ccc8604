/*
 * Checks how an export gets its name and reaches the disk. A request's file name and the
 * timestamps in a report are derived from UTC milliseconds and an offset in minutes. write_atomic
 * puts the bytes into a temporary file beside the target, whose name temp_path gives, and renames
 * it over the target, so a failure leaves the old target standing. settle_write turns the outcome
 * of the platform's write into the export's answer and its log warnings. The disk tests share a
 * fixture that gives each test an empty folder of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.hpp"
#include "kalvera_export/files.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_testing/log_capture.hpp"

namespace {
namespace files_test_cases {

using namespace kalvera_export;
using export_test::LanguageScope;
using kalvera_i18n::UiLanguage;
namespace fs = std::filesystem;

constexpr std::int64_t kMarch5 = 1'709'626'050'000;  // 2024-03-05 08:07:30 UTC

// Sets just the three fields the file name tests vary; scope, locale and the other options keep
// their defaults.
ExportRequest request_of(ReportKind kind, ExportFormat format, std::int32_t offset) {
    ExportRequest r;
    r.kind = kind;
    r.format = format;
    r.options.timezone_offset_minutes = offset;
    return r;
}

// The offset is added before the date is split into fields, so it can move the day, the month and
// the year. Minutes are cut off, not rounded: 08:07:30 becomes 0807.
TEST(FileName, UsesTheLocalTimeOfTheRequestsOffset) {
    struct Case {
        ReportKind kind;
        ExportFormat format;
        std::int64_t ms;
        std::int32_t offset;
        const char* name;
    };
    // Adding 30'000 ms to 08:07:30 lands exactly on 08:08:00 and so tests the edge of a minute.
    // The offset 330 has a half hour, giving 13:37. The last case, -1 ms, lies before the epoch
    // and must round down to 23:59 of 1969; a division that truncates toward zero would give 00:00
    // of 1970.
    const Case cases[] = {
        {ReportKind::DeviceList, ExportFormat::Csv, kMarch5, 60, "kalvera-geraeteliste-20240305-0907.csv"},
        {ReportKind::DeviceList, ExportFormat::Csv, kMarch5, 0, "kalvera-geraeteliste-20240305-0807.csv"},
        {ReportKind::DeviceList, ExportFormat::Csv, kMarch5 + 30'000, 0, "kalvera-geraeteliste-20240305-0808.csv"},
        {ReportKind::Topology, ExportFormat::Json, kMarch5, -300, "kalvera-topologie-20240305-0307.json"},
        {ReportKind::SystemSnapshot, ExportFormat::Html, kMarch5, 330, "kalvera-system-snapshot-20240305-1337.html"},
        // 2024-03-05 23:30 UTC one hour east is the next day.
        {ReportKind::PowerReport, ExportFormat::Pdf, 1'709'681'400'000, 60, "kalvera-energie-20240306-0030.pdf"},
        // New Year: 2023-12-31 23:30 UTC in Berlin, in New York and in Auckland.
        {ReportKind::EventLog, ExportFormat::Csv, 1'704'065'400'000, 60, "kalvera-ereignisse-20240101-0030.csv"},
        {ReportKind::EventLog, ExportFormat::Csv, 1'704'065'400'000, -300, "kalvera-ereignisse-20231231-1830.csv"},
        {ReportKind::DiagnosticsReport, ExportFormat::Json, 1'704'065'400'000, 780,
         "kalvera-diagnose-20240101-1230.json"},
        // 2024-01-01 00:10 UTC is still the old year west of UTC.
        {ReportKind::TrafficReport, ExportFormat::Csv, 1'704'067'800'000, -60,
         "kalvera-datenverkehr-20231231-2310.csv"},
        {ReportKind::DeviceDetail, ExportFormat::Json, -1, 0, "kalvera-geraet-19691231-2359.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_of(c.kind, c.format, c.offset).file_name(c.ms), c.name);
    }
}

TEST(TimeStamps, IsoAndReadableForms) {
    // The extra 999 ms must vanish from the output; rounding would show second 31.
    const std::int64_t ms = kMarch5 + 999;
    EXPECT_EQ(timestamp_iso(ms, 0), "2024-03-05T08:07:30+00:00");
    EXPECT_EQ(timestamp_iso(ms, -300), "2024-03-05T03:07:30-05:00");
    EXPECT_EQ(timestamp_iso(ms, 330), "2024-03-05T13:37:30+05:30");
    // The minus sign covers hours and minutes together: 90 minutes west is -01:30, and midnight of
    // the epoch becomes 22:30 on the day before.
    EXPECT_EQ(timestamp_iso(0, -90), "1969-12-31T22:30:00-01:30");
    EXPECT_EQ(timestamp_iso(-1, 0), "1969-12-31T23:59:59+00:00");
    EXPECT_EQ(timestamp_text(ms, 60), "05.03.2024 09:07:30");
    {
        // The same instant changes its layout with the UI language, not with an argument. The
        // inner block ends the scope, so English does not outlast this check.
        LanguageScope english(UiLanguage::English);
        EXPECT_EQ(timestamp_text(ms, 60), "2024-03-05 09:07:30");
    }
}

// The suffix is appended to the whole name and does not replace the extension, so report.csv and
// report.json in one folder get different temporary files. The temporary file stays in the
// target's folder, which a rename within one file system needs. A path that ends in a slash has an
// empty file name, and the suffix alone remains.
TEST(TempPath, AppendsTheSuffixToTheFileName) {
    EXPECT_EQ(temp_path("/x/report.csv"), fs::path("/x/report.csv.kalvera-part"));
    EXPECT_EQ(temp_path("report.csv"), fs::path("report.csv.kalvera-part"));
    EXPECT_EQ(temp_path("/x/"), fs::path("/x/.kalvera-part"));
}

// Gives each test a private folder under the system's temporary directory and removes it
// afterwards, also when an assertion has ended the test early.
class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes that run in parallel out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("kalvera-export-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process that died may have left a folder under a reused id; its files would spoil the
        // checks for absent files.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string, so a comparison with "" does not by itself prove that the file exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

TEST_F(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "report.csv";
    // The unnamed stream is destroyed at the end of the statement, so the old content is flushed
    // and closed before write_atomic runs.
    std::ofstream(target) << "old";
    ASSERT_TRUE(write_atomic(target, "new content").has_value());
    EXPECT_EQ(read(target), "new content");
    EXPECT_FALSE(fs::exists(temp_path(target)));
    // Empty content is a valid export: it replaces the target with an empty file and does not
    // count as a failed write.
    ASSERT_TRUE(write_atomic(target, "").has_value());
    EXPECT_EQ(read(target), "");
}

// The parent folder is not created on demand. Opening the temporary file is the first step that
// needs it, so the error carries that path and the system's reason, joined by a colon.
TEST_F(AtomicWrite, AMissingFolderFailsAtTheTemporaryFile) {
    const fs::path target = dir_ / "absent" / "report.csv";
    const auto result = write_atomic(target, "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ExportError::Kind::Io);
    EXPECT_EQ(result.error().detail(), temp_path(target).string());
    EXPECT_EQ(result.error().message(), temp_path(target).string() + ": No such file or directory");
}

TEST_F(AtomicWrite, AFailedRenameNamesTheTargetAndKeepsIt) {
    // A folder with content under the target's name cannot be replaced by a file.
    const fs::path target = dir_ / "report.json";
    fs::create_directories(target / "inside");
    const auto result = write_atomic(target, "{}");
    ASSERT_FALSE(result.has_value());
    // By now the temporary file was written in full, so the error names the path that could not be
    // replaced. The temporary file must still be cleaned up.
    EXPECT_EQ(result.error().detail(), target.string());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_FALSE(fs::exists(temp_path(target)));
}

// Opening the temporary name in the ordinary way would follow the link and overwrite victim.txt.
// The write must instead get rid of the link and create a file of its own.
TEST_F(AtomicWrite, NeverWritesThroughALinkAtTheTemporaryName) {
    const fs::path target = dir_ / "report.csv";
    const fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, temp_path(target));
    ASSERT_TRUE(write_atomic(target, "report").has_value());
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(read(target), "report");
    // Renaming the link itself would make the target a link to victim.txt, so the target has to be
    // a regular entry.
    EXPECT_FALSE(fs::is_symlink(target));
    // symlink_status looks at the entry itself. Plain exists would follow a link and report a
    // dangling one as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path(target))));
}

// The leftover is longer than the new content on purpose: if it were overwritten in place without
// being emptied, its tail would follow "short" in the target.
TEST_F(AtomicWrite, ReusesALeftoverTemporaryFile) {
    const fs::path target = dir_ / "report.csv";
    std::ofstream(temp_path(target)) << "a much longer leftover of an earlier failed run";
    ASSERT_TRUE(write_atomic(target, "short").has_value());
    EXPECT_EQ(read(target), "short");
}

// A write that fails half-way (the file-size limit stops it) leaves the old
// target as it was and no temporary file behind.
TEST_F(AtomicWrite, AFailedWriteLeavesTheOldTargetIntact) {
    const fs::path target = dir_ / "report.csv";
    std::ofstream(target) << "old";
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error code that write_atomic can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, because an unprivileged process may raise it again up to the
    // unchanged hard limit. The 10'000 bytes below exceed 4096, so the write breaks off part-way.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = write_atomic(target, std::string(10'000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are both restored before the first check on the result, since an ASSERT
    // that fails returns at once and would leave later tests in this process with the small limit.
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail(), temp_path(target).string());
    EXPECT_EQ(read(target), "old");
    EXPECT_FALSE(fs::exists(temp_path(target)));
}

// What the export answers for each way the platform's write can end: once the
// rename is done the file is whole, so only the folder flush failing is no
// failure; a write that took no bytes is said in words, not as an I/O fault.
TEST(SettleWrite, AnswersByTheStepThatFailed) {
    using kalvera_platform::files::AtomicWriteError;
    using Step = AtomicWriteError::Step;
    // The expected messages are English because of this scope, while the expected log warnings
    // stay German.
    const LanguageScope english(UiLanguage::English);
    const fs::path target = "/x/report.csv";
    const fs::path part = "/x/report.csv.kalvera-part";
    struct Case {
        const char* name;
        // Holds the step, the path it concerned, the error code and, last, a second code that is
        // set only when the temporary file could not be removed as well.
        AtomicWriteError failure;
        bool ok;
        std::string message;
        // Null means that nothing at all may be logged.
        const char* warning;
    };
    // std::errc values give codes of the generic category, whose texts the expected messages spell
    // out.
    const auto code = [](std::errc e) { return std::make_error_code(e); };
    const std::vector<Case> cases = {
        {"folder flush after the rename",
         {Step::SyncFolder, "/x", code(std::errc::io_error), {}},
         true,
         "",
         "Ordner des Exports nicht auf den Datenträger geschrieben"},
        {"write took no bytes",
         {Step::Write, part, kalvera_platform::files::short_write_error(), {}},
         false,
         part.string() + ": the medium accepted no more bytes; the file is not completely written",
         nullptr},
        {"disk full",
         {Step::Write, part, code(std::errc::no_space_on_device), {}},
         false,
         part.string() + ": No space left on device",
         nullptr},
        {"rename",
         {Step::Rename, target, code(std::errc::is_a_directory), {}},
         false,
         target.string() + ": Is a directory",
         nullptr},
        {"part-file left behind",
         {Step::Create, part, code(std::errc::permission_denied), code(std::errc::permission_denied)},
         false,
         part.string() + ": Permission denied",
         "Zwischendatei des Exports nicht entfernbar"},
    };
    // Success and logging are independent of each other. The folder flush succeeds with a warning,
    // a full disk fails in silence, and the part-file case does both: it fails with the first
    // error's text and logs the file left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the records of one case out of the next one's count.
        kalvera_testing::LogCapture log;
        const auto answer = settle_write(target, std::unexpected(c.failure));
        EXPECT_EQ(answer.has_value(), c.ok);
        if (!answer) {
            EXPECT_EQ(answer.error().message(), c.message);
        }
        if (c.warning != nullptr) {
            EXPECT_EQ(log.with(c.warning).size(), 1u);
        } else {
            EXPECT_TRUE(log.records().empty());
        }
    }
}

}  // namespace files_test_cases
}  // namespace
