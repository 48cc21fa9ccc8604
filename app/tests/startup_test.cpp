/*
 * Checks the first moments of a start: how arguments are parsed and the ignored ones named, which
 * language is read early from config.toml, and how start_logging picks the level and the log file.
 * The argument tests run tables through the parser and compare the fields of its result. The
 * others work on real files in temporary folders, so the configuration has to be written before
 * the function under test is called. The logger and the environment belong to the whole process,
 * so EarlyStart resets the one and EnvVar restores the other once a test is done.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "kalvera/config/language.hpp"
#include "kalvera/startup.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera/state/clock.hpp"
#include "kalvera_platform/logging/daily_log.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/time.hpp"
#include "kalvera_testing/language_scope.hpp"
#include "kalvera_testing/log_capture.hpp"
#include "test_support.hpp"

namespace {
namespace startup_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace logging = kalvera_platform::logging;

// Logs under the default target, which the file shows as "kalvera"; the start's own record carries
// "kalvera::main" instead.
constexpr logging::Logger kLog{logging::kDefaultTarget};
using kalvera::startup::parse_arguments;

using Names = std::vector<std::string>;

// Flags count only as whole arguments, at any position; everything else (the
// program's path aside) is ignored and kept only to be named once. Launchers
// add arguments of their own, and the start must go on.
TEST(Arguments, FlagsCountOnlyAsWholeArgumentsAndEverythingElseIsIgnored) {
    // The default for help stands last so that only the rows that ask for help have to name it.
    struct Case {
        std::vector<std::string> args;
        bool minimized;
        bool mock;
        Names unknown;
        bool help = false;
    };
    // The program's path is not reported as unknown, but a flag in first place still counts:
    // {"--minimized"} alone sets minimized, while {"/opt/--help"} gives neither help nor an
    // unknown argument.
    const Case cases[] = {
        {{"kalvera"}, false, false, {}},
        {{"kalvera", "--minimized"}, true, false, {}},
        {{"--minimized"}, true, false, {}},
        {{"/opt/--help"}, false, false, {}},
        {{"kalvera", "--mock", "x", "--minimized"}, true, true, {"x"}},
        {{"kalvera", "--minimized=1", "-minimized", "--Minimized", "--mocked"},
         false,
         false,
         {"--minimized=1", "-minimized", "--Minimized", "--mocked"}},
        {{"kalvera", "-mock", "--MOCK", " --mock"}, false, false, {"-mock", "--MOCK", " --mock"}},
        {{"kalvera", "--help"}, false, false, {}, true},
        {{"kalvera", "--mock", "-h"}, false, true, {}, true},
        {{"kalvera", "--HELP"}, false, false, {"--HELP"}},
        // What launchers pass: a process-serial number, a desktop file's field
        // code, a file dropped on the icon.
        {{"/Applications/Kalvera.app/Contents/MacOS/kalvera", "-psn_0_12345"}, false, false, {"-psn_0_12345"}},
        {{"kalvera", "-psn_0_1", "--minimized"}, true, false, {"-psn_0_1"}},
        {{"kalvera", "--mock", "%U"}, false, true, {"%U"}},
        {{"kalvera", "%U", "--minimized", "/home/anna/Documents/usb report.pdf", "--mock"},
         true,
         true,
         {"%U", "/home/anna/Documents/usb report.pdf"}},
        {{"kalvera", "", "--minimized"}, true, false, {""}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_arguments(c.args);
        EXPECT_EQ(parsed.minimized, c.minimized) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.mock, c.mock) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.unknown, c.unknown) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.help, c.help) << ::testing::PrintToString(c.args);
        // Unknown arguments are no reason to refuse the start, so no row may yield a refusal.
        EXPECT_FALSE(kalvera::startup::argument_refusal(parsed)) << ::testing::PrintToString(c.args);
        // The note exists exactly when something was ignored; an empty argument counts too, as in
        // the last row.
        EXPECT_EQ(kalvera::startup::ignored_arguments_note(parsed).has_value(), !c.unknown.empty());
    }
}

// The ignored arguments are named in one line, in the UI language.
TEST(Arguments, TheIgnoredArgumentsAreNamedInOneLineInTheUiLanguage) {
    struct Case {
        Names unknown;
        const char* german;
        const char* english;
    };
    // One row for the singular and one for the plural wording; each language also brings its own
    // quotation marks.
    const std::vector<Case> cases{
        {{"-psn_0_1"},
         "kalvera: unbekanntes Argument übergangen: „-psn_0_1“ — kalvera --help zeigt, welche es gibt",
         "kalvera: unknown argument ignored: \"-psn_0_1\" — kalvera --help shows the ones there are"},
        {{"%U", "/tmp/a b.txt"},
         "kalvera: unbekannte Argumente übergangen: „%U“, „/tmp/a b.txt“ — kalvera --help zeigt, welche es gibt",
         "kalvera: unknown arguments ignored: \"%U\", \"/tmp/a b.txt\" — kalvera --help shows the ones there are"},
    };
    for (const auto& c : cases) {
        // The field is filled by hand, so the wording is checked apart from the parser.
        kalvera::startup::Arguments arguments;
        arguments.unknown = c.unknown;
        {
            // The note is worded at the time of the call, so each language gets a block of its own
            // around its check.
            kalvera_testing::LanguageScope german(kalvera_i18n::UiLanguage::German);
            EXPECT_EQ(kalvera::startup::ignored_arguments_note(arguments), c.german);
        }
        {
            kalvera_testing::LanguageScope english(kalvera_i18n::UiLanguage::English);
            EXPECT_EQ(kalvera::startup::ignored_arguments_note(arguments), c.english);
        }
    }
    // Nothing ignored means no note at all, not an empty sentence.
    EXPECT_FALSE(kalvera::startup::ignored_arguments_note(kalvera::startup::Arguments{}));
}

// What stands after --serve and is no option is the port: decimal digits up
// to 65535, anything else is refused as no port.
TEST(Arguments, ServeTakesAnOptionalPortAfterIt) {
    // serve is empty without --serve and 0 when no usable port follows it. Since an explicit "0"
    // gives 0 as well, bad_port is what tells a refused port from none; it keeps the text exactly
    // as it was typed.
    struct Case {
        std::vector<std::string> args;
        std::optional<std::uint16_t> serve;
        std::optional<std::string> bad_port;
        bool mock;
        Names unknown = {};
    };
    // 65535 is the largest value of a uint16_t, so "65536" leaves serve at 0 and lands in
    // bad_port. A leading dash makes "-1" an option and thus unknown, not a bad port. The port
    // must follow directly: with "-psn_0_1" in between, "8080" is unknown too.
    const Case cases[] = {
        {{"kalvera"}, std::nullopt, std::nullopt, false},
        {{"kalvera", "--serve"}, 0, std::nullopt, false},
        {{"kalvera", "--serve", "8080"}, 8080, std::nullopt, false},
        {{"kalvera", "--serve", "0"}, 0, std::nullopt, false},
        {{"kalvera", "--serve", "65535"}, 65535, std::nullopt, false},
        {{"kalvera", "--serve", "--mock"}, 0, std::nullopt, true},
        {{"kalvera", "--serve", "65536"}, 0, "65536", false},
        {{"kalvera", "--serve", "99999"}, 0, "99999", false},
        {{"kalvera", "--serve", "808O"}, 0, "808O", false},
        {{"kalvera", "--serve", "80a"}, 0, "80a", false},
        {{"kalvera", "--serve", ""}, 0, "", false},
        {{"kalvera", "--serve", "99999999999"}, 0, "99999999999", false},
        {{"kalvera", "--serve", "-1"}, 0, std::nullopt, false, {"-1"}},
        {{"kalvera", "--serve=80"}, std::nullopt, std::nullopt, false, {"--serve=80"}},
        {{"kalvera", "--serve", "-psn_0_1", "8080"}, 0, std::nullopt, false, {"-psn_0_1", "8080"}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_arguments(c.args);
        EXPECT_EQ(parsed.serve, c.serve) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.bad_port, c.bad_port) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.mock, c.mock) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.unknown, c.unknown) << ::testing::PrintToString(c.args);
    }
}

// The language the start speaks before anything else is read from
// config.toml without touching it; a file the start will not take (a pipe in
// its place, a text nested beyond what the parser can take) leaves the
// environment to decide, at once.
TEST(EarlyLanguage, TheConfiguredWordIsReadWithoutChangingTheFile) {
    using kalvera_core::config::Language;
    struct Case {
        const char* what;
        std::optional<std::string> text;
        Language language;
        bool pipe = false;
    };
    // The header gets 39,999 times "a." and a last "a", which makes 40,000 parts. The language
    // line after it is valid, so a parser that got through would answer En and not the expected
    // System.
    std::string deep = "[";
    for (int i = 0; i < 39'999; ++i) deep += "a.";
    deep += "a]\n[general]\nlanguage = \"en\"\n";
    // A damaged file is dropped as a whole: its language line stands before the broken header, yet
    // the answer is System and not En.
    const std::vector<Case> cases{
        {"no file", std::nullopt, Language::System},
        {"English", "[general]\nlanguage = \"en\"\n", Language::En},
        {"German", "[general]\nlanguage = \"de\"\n[logging]\nlevel = \"debug\"\n", Language::De},
        {"system", "[general]\nlanguage = \"system\"\n", Language::System},
        {"damaged", "[general]\nlanguage = \"en\"\n[logging\n", Language::System},
        {"a header of 40 000 parts", deep, Language::System},
        {"a pipe", std::nullopt, Language::System, true},
    };
    for (const auto& c : cases) {
        kalvera::testing::TempDir dir;
        const fs::path file = dir.path() / "config.toml";
        if (c.text) kalvera::testing::write_file(file, *c.text);
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        // Opening a pipe to read normally blocks until a writer comes, so the call runs on its own
        // thread and the test can give up waiting.
        auto read = std::async(std::launch::async, [&] { return kalvera::config::configured_language(dir.path()); });
        // The failure is recorded without leaving the test, because the stuck thread must still be
        // released; the future of std::async waits for it when destroyed.
        if (read.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << c.what << ": the read waits for a writer of the pipe";
            // A writer that comes and goes lets the stuck read end.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK the open fails at once if nobody reads, so there may be no
            // descriptor to close.
            if (writer >= 0) ::close(writer);
        }
        // get() waits for the read to end, so the file checks below see its final state.
        EXPECT_EQ(read.get(), c.language) << c.what;
        // Rows without text are skipped; reading the pipe back here would block the test itself.
        if (c.text) {
            EXPECT_EQ(kalvera::testing::read_file(file), *c.text) << c.what;
        }
        if (c.pipe) {
            EXPECT_TRUE(fs::is_fifo(file)) << c.what;
        }
        // start_logging moves an unparsable file to this name; the early read must leave that to
        // it.
        EXPECT_FALSE(fs::exists(dir.path() / "config.toml.bak")) << c.what;
    }
}

// Sets a variable, or removes it when value is nullptr, and puts the former state back at the end
// of the scope. Only the pointer to the name is kept, so the name must outlive the object; the
// callers pass literals.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, since setenv and unsetenv may invalidate what
        // getenv returned. An empty old_ means the variable was not set, which differs from being
        // set to an empty text.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Gives each test its own folder and, through folder(), the place in it where the start looks for
// config.toml and writes its logs.
class EarlyStart : public ::testing::Test {
protected:
    void TearDown() override {
        // The EnvVar of the test body is gone by now and the outer value is back, so the variable
        // is removed again while the logger is reset.
        EnvVar plain("KALVERA_LOG", nullptr);
        // Per-target levels of a test must not reach the next one.
        logging::init(logging::LoggingOptions{});
    }

    fs::path folder() const { return kalvera::testing::config_folder_in(dir.path()); }
    // Worked out at each call, because the file name carries the current day.
    fs::path todays_log() const {
        return folder() /
               logging::log_file_name("kalvera-", kalvera_platform::time::civil_from_ms(kalvera::state::now_ms(), 0));
    }
    // Writes the whole file, so a second call replaces the first; the section header is added here
    // and callers pass only the lines below it.
    void configure(const std::string& logging_section) {
        kalvera::testing::write_file(folder() / "config.toml", "[logging]\n" + logging_section);
    }

    // Declared before logger_ and therefore destroyed after it: the earlier logger is back before
    // the folder object goes.
    kalvera::testing::TempDir dir;
    kalvera_testing::LoggerScope logger_;  // the process-wide logger of before comes back after each test
};

TEST_F(EarlyStart, TheDailyLogFileFollowsTheConfiguredLevelAndKeepsItsFiles) {
    EnvVar env("KALVERA_LOG", nullptr);
    configure("level = \"debug\"\nmax_log_files = 0\n");
    // The helper's file begins with "kalvera-" as well, so the clean-up must look at more than
    // that prefix.
    kalvera::testing::write_file(folder() / "kalvera-2020-01-01.log", "alt\n");
    kalvera::testing::write_file(folder() / "kalvera-2020-01-02.log", "alt\n");
    kalvera::testing::write_file(folder() / "kalvera-helper-2020-01-01.log", "Hilfsprozess\n");

    const auto early = kalvera::startup::start_logging(kalvera::testing::folders_in(dir.path()));
    EXPECT_EQ(early.config_folder, folder());
    EXPECT_TRUE(early.logging.file_output);
    EXPECT_EQ(early.logging.filter, logging::LevelFilter::debug);
    kLog.debug("Testeintrag auf Stufe debug");
    kLog.trace("Testeintrag auf Stufe trace");

    // The file is read without a wait, so each record must have reached it by the time the log
    // call returns.
    const std::string text = kalvera::testing::read_file(todays_log());
    EXPECT_NE(text.find("INFO kalvera::main: Kalvera startet version="), std::string::npos) << text;
    EXPECT_NE(text.find("DEBUG kalvera: Testeintrag auf Stufe debug"), std::string::npos) << text;
    EXPECT_EQ(text.find("Testeintrag auf Stufe trace"), std::string::npos) << text;
    // max_log_files = 0 keeps one file; the helper's files are not ours to remove.
    EXPECT_FALSE(fs::exists(folder() / "kalvera-2020-01-01.log"));
    EXPECT_FALSE(fs::exists(folder() / "kalvera-2020-01-02.log"));
    EXPECT_TRUE(fs::exists(folder() / "kalvera-helper-2020-01-01.log"));
}

// Shows the order of the sources: a KALVERA_LOG that parses, else logging.level, else info. With
// "laut" and "warn" the level decides and the info record of the start is dropped; with "laut" and
// "leise" neither parses, info applies and the record appears.
TEST_F(EarlyStart, TheEnvironmentFilterComesFirstAndAnInvalidOneFallsBack) {
    struct Case {
        const char* env;
        const char* level;
        bool startup_record;  // "Kalvera startet" (info, target kalvera::main) reaches the file
    };
    const Case cases[] = {
        {nullptr, "warn", false},
        {"laut", "warn", false},                     // invalid environment: logging.level
        {"info", "error", true},                     // valid environment wins
        {"error,kalvera::main=info", "warn", true},  // per-target directive
        {"kalvera::main=", "error", false},          // invalid: logging.level
        {"laut", "leise", true},                     // neither parses: info
    };
    for (const auto& c : cases) {
        // A folder for each case keeps the records of one case out of the file the next one reads.
        kalvera::testing::TempDir case_dir;
        EnvVar env("KALVERA_LOG", c.env);
        kalvera::testing::write_file(kalvera::testing::config_folder_in(case_dir.path()) / "config.toml",
                                     std::string("[logging]\nlevel = \"") + c.level + "\"\n");
        (void)kalvera::startup::start_logging(kalvera::testing::folders_in(case_dir.path()));
        // An error passes every filter of the table. If it is there and the start's record is not,
        // the filter dropped that record and the file itself works.
        kLog.error("Fehler kommt immer an");
        const auto path =
            kalvera::testing::config_folder_in(case_dir.path()) /
            logging::log_file_name("kalvera-", kalvera_platform::time::civil_from_ms(kalvera::state::now_ms(), 0));
        const std::string text = kalvera::testing::read_file(path);
        EXPECT_EQ(text.find("Kalvera startet") != std::string::npos, c.startup_record)
            << (c.env ? c.env : "(unset)") << " / " << c.level << "\n"
            << text;
        EXPECT_NE(text.find("Fehler kommt immer an"), std::string::npos);
    }
}

TEST_F(EarlyStart, AnUnparsableConfigurationIsMovedAsideAndRemembered) {
    EnvVar env("KALVERA_LOG", nullptr);
    // Broken twice, by an unclosed header and by a missing value, so no level can be read from it.
    kalvera::testing::write_file(folder() / "config.toml", "[logging\nlevel = ");
    const auto early = kalvera::startup::start_logging(kalvera::testing::folders_in(dir.path()));
    // The result of the load is handed back with the logging state, so a caller can still report
    // the recovery later.
    EXPECT_TRUE(early.first_load.recovered);
    EXPECT_EQ(early.first_load.warnings.size(), 1u);
    EXPECT_TRUE(fs::exists(folder() / "config.toml.bak"));
    // The file is renamed and no new one is written in its place; the start goes on with defaults,
    // hence the filter info below.
    EXPECT_FALSE(fs::exists(folder() / "config.toml"));
    EXPECT_EQ(early.logging.filter, logging::LevelFilter::info);
}

}  // namespace startup_test_cases
}  // namespace
