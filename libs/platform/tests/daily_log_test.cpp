/*
 * Exercises the daily log against real files in temporary folders. A ManualClock fixes the day in
 * most tests, records go through short-lived writers, and the tests then list the folder and read
 * the files back. Together they pin which file a record lands in, when old files are pruned and
 * which names count, what happens while the file cannot be opened, and that records from several
 * threads stay whole.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalvera_platform/clock.hpp"
#include "kalvera_platform/logging/daily_log.hpp"

namespace fs = std::filesystem;
using kalvera_platform::ManualClock;
using kalvera_platform::logging::DailyLog;
using kalvera_platform::logging::log_file_name;

namespace {
namespace daily_log_test_cases {

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kJan6_2026 = 1'767'657'600'000;  // 2026-01-06T00:00:00Z

// Gives a test its own folder and removes it with all its content at scope end. Declare it before
// the log, so that the log is destroyed first and the folder last.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kalvera-log-test-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, which is why pattern is a mutable
        // string and not a constant.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Restores the owner's rights first, since a folder without them could not be emptied. The
        // error_code overloads keep the destructor from throwing; a failed cleanup is ignored.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Creates the file, or replaces the content of an existing one. The stream is a temporary, so the
// file is closed on return.
void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// directory_iterator gives no fixed order, so the names are sorted to be comparable. The list
// includes folders and links as well as files.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Writes one record through its own writer, which is destroyed on return. ASSERT_TRUE leaves this
// helper on failure, not the calling test, which goes on with its own checks.
void log_line(DailyLog& log, const std::string& text) {
    auto writer = log.make_writer();
    ASSERT_TRUE(writer.write_all(std::span<const char>(text.data(), text.size())));
}

TEST(LogFileName, PadsDateParts) {
    // The year is padded to at least four digits but not cut, so 5 becomes 0005 and 12345 stays
    // whole. Time of day plays no part in the name.
    EXPECT_EQ(log_file_name("kalvera-", {2026, 3, 5, 0, 0, 0}), "kalvera-2026-03-05.log");
    EXPECT_EQ(log_file_name("kalvera-", {5, 12, 31, 0, 0, 0}), "kalvera-0005-12-31.log");
    EXPECT_EQ(log_file_name("x", {12345, 1, 1, 0, 0, 0}), "x12345-01-01.log");
}

TEST(DailyLog, AppendsToTheFileOfTheUtcDayWithoutTruncating) {
    TempDir dir;
    const fs::path folder = dir.path() / "nested" / "logs";  // parents are created
    ManualClock clock(kJan6_2026 + 15 * 3'600'000);
    touch(dir.path() / "unused");
    {
        auto log = DailyLog::create(folder, 7, "kalvera-", clock);
        ASSERT_TRUE(log);
        EXPECT_TRUE(fs::is_empty(folder)) << "no file before the first record";
        log_line(*log, "eins\n");
        log_line(*log, "zwei\n");
    }
    // The first log is gone by now, so this one finds a file already on disk and has to append to
    // it, as a restarted program would.
    auto again = DailyLog::create(folder, 7, "kalvera-", clock);
    log_line(*again, "drei\n");
    EXPECT_EQ(names(folder), std::vector<std::string>{"kalvera-2026-01-06.log"});
    EXPECT_EQ(read(folder / "kalvera-2026-01-06.log"), "eins\nzwei\ndrei\n");
}

TEST(DailyLog, StartsTheNextFileAtUtcMidnightAndPrunes) {
    TempDir dir;
    ManualClock clock(kJan6_2026 - 1);  // 2026-01-05T23:59:59.999Z
    auto log = DailyLog::create(dir.path(), 1, "kalvera-", clock);
    log_line(*log, "late\n");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"kalvera-2026-01-05.log"});

    // One millisecond crosses midnight. The open log notices the new day at the next record;
    // nothing has to be recreated.
    clock.advance(1);  // 00:00:00.000
    log_line(*log, "early\n");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"kalvera-2026-01-06.log"}) << "keep 1 prunes the old day";
    EXPECT_EQ(read(dir.path() / "kalvera-2026-01-06.log"), "early\n");
}

TEST(DailyLog, ClockBeforeTheEpochCountsAsDayZero) {
    TempDir dir;
    ManualClock clock(-5 * kDay);
    // The clock stands at 27 December 1969, yet the file is named for 1 January 1970, since
    // negative times are raised to zero.
    auto log = DailyLog::create(dir.path(), 3, "kalvera-", clock);
    log_line(*log, "alt\n");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"kalvera-1970-01-01.log"});
}

// Each case starts from five dated files plus names that should be left alone, then logs one
// record on 6 January. The new file takes one of the kept places: with keep 3, the files of the
// 4th, 5th and 6th remain. A keep of 0 acts like 1, so the file in use survives.
TEST(DailyLog, PruningKeepsTheNewestAndLeavesOtherFilesAlone) {
    struct Case {
        const char* what;
        std::uint32_t keep;
        std::string prefix;
        std::vector<std::string> kept;  // of the log files present (the new one included)
    };
    const Case cases[] = {
        {"keep 3",
         3,
         "kalvera-",
         {"kalvera-2026-01-04.log", "kalvera-2026-01-05.log", "kalvera-2026-01-06.log",
          "kalvera-helper-2026-01-01.log"}},
        {"keep 0 keeps one", 0, "kalvera-", {"kalvera-2026-01-06.log", "kalvera-helper-2026-01-01.log"}},
        // Without the exact prefix "kalvera-" the helper's file counts and may go
        // ("kalvera2026-…" sorts after "kalvera-…").
        {"other prefix", 1, "kalvera", {"kalvera2026-01-06.log"}},
        {"other prefix keeps helper by order",
         2,
         "kalvera",
         {"kalvera-helper-2026-01-01.log", "kalvera2026-01-06.log"}},
    };
    // These stay in all cases: one has another extension, one is a folder despite its name, and
    // one lacks the prefix.
    const std::vector<std::string> never_counted = {"kalvera-2025-12-31.txt", "kalvera-dir.log", "notes.log"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (int d = 1; d <= 5; ++d) touch(dir.path() / ("kalvera-2026-01-0" + std::to_string(d) + ".log"));
        touch(dir.path() / "kalvera-helper-2026-01-01.log");
        touch(dir.path() / "kalvera-2025-12-31.txt");
        touch(dir.path() / "notes.log");
        fs::create_directory(dir.path() / "kalvera-dir.log");
        ManualClock clock(kJan6_2026 + 1000);
        // Pruning by name order decides the "kalvera" cases: "-" sorts before "2" and digits
        // before "h", so the dated files go first, then the helper's file, and the new
        // "kalvera2026-01-06.log" counts as the newest.
        auto log = DailyLog::create(dir.path(), c.keep, c.prefix, clock);
        ASSERT_TRUE(log);
        log_line(*log, "neu\n");

        std::vector<std::string> expected = c.kept;
        expected.insert(expected.end(), never_counted.begin(), never_counted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(dir.path()), expected);
    }
}

TEST(DailyLog, CreatePrunesAtOnceAndLinksToFilesCount) {
    TempDir dir;
    const fs::path folder = dir.path() / "logs";
    fs::create_directory(folder);
    touch(dir.path() / "target.txt");
    touch(folder / "kalvera-2026-01-01.log");
    fs::create_symlink(dir.path() / "target.txt", folder / "kalvera-2026-01-02.log");
    fs::create_symlink(dir.path() / "missing.txt", folder / "kalvera-2026-01-00.log");  // dangling: not a file
    touch(folder / "kalvera-2026-01-03.log");
    touch(folder / std::string("kalvera-\xff-bad.log"));  // not UTF-8: never counted

    ManualClock clock(kJan6_2026);
    // No record is written in this test, so what disappears was removed by create itself. The link
    // named for the 2nd counts as a log file and goes, along with the file of the 1st.
    auto log = DailyLog::create(folder, 1, "kalvera-", clock);
    ASSERT_TRUE(log);
    // If the dangling link counted, it would be the oldest and be deleted. If the name with the
    // 0xFF byte counted, it would sort last and take the single place from the file of the 3rd.
    EXPECT_EQ(names(folder), (std::vector<std::string>{"kalvera-2026-01-00.log", "kalvera-2026-01-03.log",
                                                       std::string("kalvera-\xff-bad.log")}));
    EXPECT_TRUE(fs::exists(dir.path() / "target.txt")) << "deleting a link leaves its target";
}

TEST(DailyLog, FolderThatCannotBeCreatedGivesNoLog) {
    TempDir dir;
    touch(dir.path() / "plain-file");
    // First a parent of the folder is a plain file, then the folder path itself is one. Both give
    // a null pointer, so callers must test the result before use.
    EXPECT_EQ(DailyLog::create(dir.path() / "plain-file" / "logs", 3, "kalvera-"), nullptr);
    EXPECT_EQ(DailyLog::create(dir.path() / "plain-file", 3, "kalvera-"), nullptr);
}

TEST(DailyLog, RecordsAreDroppedWhileTheFileCannotBeOpenedAndLoggingResumesAfter) {
    TempDir dir;
    ManualClock clock(kJan6_2026 + 5000);
    auto log = DailyLog::create(dir.path(), 2, "kalvera-", clock);
    // Something that cannot be opened for writing sits where the day's file belongs.
    const fs::path blocked = dir.path() / "kalvera-2026-01-06.log";
    fs::create_directory(blocked);
    touch(dir.path() / "kalvera-2026-01-01.log");
    touch(dir.path() / "kalvera-2026-01-02.log");
    touch(dir.path() / "kalvera-2026-01-03.log");

    for (const std::string text : {"weg eins\n", "weg zwei\n"}) {
        auto writer = log->make_writer();
        // Calls write rather than write_all to see the returned count. Reporting the full size
        // keeps a caller from retrying or failing because of a log that cannot be opened.
        auto written = writer.write(std::span<const char>(text.data(), text.size()));
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, text.size()) << "a dropped record is reported as written";
    }
    // Each failed open still pruned (the directory does not count).
    EXPECT_EQ(names(dir.path()),
              (std::vector<std::string>{"kalvera-2026-01-02.log", "kalvera-2026-01-03.log", "kalvera-2026-01-06.log"}));

    // With the obstacle gone, the next record opens the file again on the same log object. The two
    // dropped records are lost, not stored for later. The new file now counts toward the limit of
    // 2, so the file of the 2nd goes.
    fs::remove(blocked);
    log_line(*log, "wieder da\n");
    log_line(*log, "weiter\n");
    EXPECT_EQ(read(blocked), "wieder da\nweiter\n");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"kalvera-2026-01-03.log", "kalvera-2026-01-06.log"}));
}

TEST(DailyLog, RecordsFromManyThreadsNeverInterleave) {
    TempDir dir;
    auto log = DailyLog::create(dir.path(), 3, "kalvera-");
    ASSERT_TRUE(log);
    // Must stay at 10 or below: the checks further down rely on a thread number of one digit.
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    {
        std::vector<std::jthread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread repeats its own letter 200 times, so a foreign piece inside a line
                // is visible. The length is 7 for "thread-", 1 for the digit and 200 letters: 208.
                const std::string line = "thread-" + std::to_string(t) + std::string(200, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) {
                    // A new writer per record marks where one record ends and another thread may
                    // step in.
                    auto writer = log->make_writer();
                    // Two writes under one writer land together.
                    (void)writer.write_all(std::span<const char>(line.data(), line.size()));
                    (void)writer.write_all(std::span<const char>("\n", 1));
                }
            });
        }
    }
    int lines = 0;
    // The system clock is in use, so a run across midnight may leave two files; lines are counted
    // over all of them. The inner scope has joined the jthreads by now, while the log itself is
    // still open, so its text must already have reached the files.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line); ++lines) {
            // ASSERT, because the next check reads index 207 and needs the full length.
            ASSERT_EQ(line.size(), 208u);
            // From index 8 on, after the prefix and digit, all characters must equal the last one.
            EXPECT_EQ(line.find_first_not_of(line[207], 8), std::string::npos) << line;
        }
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace daily_log_test_cases
}  // namespace
