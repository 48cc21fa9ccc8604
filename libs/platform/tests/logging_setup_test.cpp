/*
 * Checks how a log filter is chosen and applied, how a record becomes text, and what logging::init
 * sets up. The first tests call the pure functions: text is parsed to a filter, the environment is
 * preferred over the configuration, and the longest covering target gives the level. The
 * LoggingInit tests then run the whole path, setting KALVERA_LOG, calling init, logging through
 * Logger objects and reading the daily file back. They change process-wide state, namely the
 * environment variable and the installed logger, so EnvVar and the fixture put both back
 * afterwards.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kalvera_platform/clock.hpp"
#include "kalvera_platform/logging/daily_log.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/setup.hpp"
#include "kalvera_platform/time.hpp"
#include "kalvera_testing/log_capture.hpp"

namespace fs = std::filesystem;
namespace logging = kalvera_platform::logging;

// Uses the default target, which appears as "kalvera" in the written lines and is the name that
// target directives are matched against.
constexpr logging::Logger kLog{logging::kDefaultTarget};
using logging::LevelFilter;

namespace {
namespace logging_setup_test_cases {

TEST(LogFilter, ParsesLevelWordsOnly) {
    // Case and surrounding white space are ignored, but the rest must be exactly one known word.
    // Close forms such as "warning" and lists such as "info,debug" give nullopt.
    const std::pair<const char*, std::optional<LevelFilter>> cases[] = {
        {"info", LevelFilter::info}, {"DEBUG", LevelFilter::debug}, {" Trace\n", LevelFilter::trace},
        {"warn", LevelFilter::warn}, {"error", LevelFilter::error}, {"off", LevelFilter::off},
        {"", std::nullopt},          {"   ", std::nullopt},         {"warning", std::nullopt},
        {"verbose", std::nullopt},   {"info,debug", std::nullopt},  {"in fo", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(logging::parse_filter(text), expected) << '"' << text << '"';
}

TEST(LogFilter, EnvironmentFirstThenConfigurationThenInfo) {
    struct Case {
        const char* env;
        const char* configured;
        LevelFilter expected;
    };
    // A source that does not parse is passed over as if it were absent. With "bogus" and "laut"
    // both fail, and the result is info.
    const Case cases[] = {
        {"debug", "error", LevelFilter::debug},  // valid environment wins
        {"bogus", "error", LevelFilter::error},  // invalid environment: configuration
        {nullptr, "trace", LevelFilter::trace},  // absent environment: configuration
        {"", "warn", LevelFilter::warn},         // empty environment does not parse
        {"bogus", "laut", LevelFilter::info},    // neither parses
        {nullptr, "", LevelFilter::info},        // blank configuration
        {"off", "debug", LevelFilter::off},      // "off" is a valid filter
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logging::choose_filter(c.env, c.configured), c.expected)
            << (c.env ? c.env : "(unset)") << " / " << c.configured;
    }
}

TEST(LogFilter, TargetDirectivesWithADefaultLevel) {
    using T = std::vector<std::pair<std::string, LevelFilter>>;
    struct Case {
        const char* text;
        std::optional<logging::LogFilter> expected;
    };
    // One bad part rejects the whole text, so "info," gives nullopt and not a filter at info.
    // Blanks around parts, names and levels are dropped, and the default may stand at any
    // position.
    const Case cases[] = {
        {"debug", logging::LogFilter{LevelFilter::debug, {}}},
        {"warn,kalvera_core::monitor=debug",
         logging::LogFilter{LevelFilter::warn, T{{"kalvera_core::monitor", LevelFilter::debug}}}},
        {" kalvera_storage = trace , info ",
         logging::LogFilter{LevelFilter::info, T{{"kalvera_storage", LevelFilter::trace}}}},
        // Directives without a default: everything else is off.
        {"kalvera=info", logging::LogFilter{LevelFilter::off, T{{"kalvera", LevelFilter::info}}}},
        {"info,debug", std::nullopt},         // two defaults
        {"info,", std::nullopt},              // empty part
        {"kalvera_core", std::nullopt},       // a target needs its level
        {"kalvera_core=laut", std::nullopt},  // unknown level
        {"=debug", std::nullopt},             // no target
        {"kal vera=debug", std::nullopt},     // blank inside a target
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::parse_log_filter(c.text), c.expected) << '"' << c.text << '"';
}

TEST(LogFilter, LongestCoveringTargetDecides) {
    // The directives are deliberately out of order, with the shortest target last, so a
    // first-match or last-match rule would fail the checks below.
    const auto filter = logging::parse_log_filter("warn,kalvera_core=info,kalvera_core::monitor=trace,kalvera=off");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->level_for("kalvera_core::monitor"), LevelFilter::trace);
    // No directive names the loop module itself, so it takes the level of its nearest listed
    // parent, kalvera_core::monitor.
    EXPECT_EQ(filter->level_for("kalvera_core::monitor::loop"), LevelFilter::trace);
    EXPECT_EQ(filter->level_for("kalvera_core::differ"), LevelFilter::info);
    EXPECT_EQ(filter->level_for("kalvera_core"), LevelFilter::info);
    EXPECT_EQ(filter->level_for("kalvera_core_x"), LevelFilter::warn) << "a prefix is not a parent module";
    EXPECT_EQ(filter->level_for("kalvera"), LevelFilter::off);
    // "::" separates modules, so kalvera covers kalvera::state but not kalvera_storage, which
    // falls back to the default warn.
    EXPECT_EQ(filter->level_for("kalvera::state"), LevelFilter::off);
    EXPECT_EQ(filter->level_for("kalvera_storage"), LevelFilter::warn);
    // The most verbose level counts the directives as well as the default. Here that is trace from
    // the monitor directive, although the default is only warn.
    EXPECT_EQ(filter->most_verbose(), LevelFilter::trace);
}

TEST(LogFilter, InvalidEnvironmentFallsBackToTheConfiguredFilterThenInfo) {
    EXPECT_EQ(logging::choose_log_filter("kalvera=debug", "warn"),
              (logging::LogFilter{LevelFilter::off, {{"kalvera", LevelFilter::debug}}}));
    // "kalvera=" has a target but no level, which makes the environment text invalid as a whole.
    // The configured text is then used complete, with its own directive.
    EXPECT_EQ(logging::choose_log_filter("kalvera=", "error,kalvera_core=debug"),
              (logging::LogFilter{LevelFilter::error, {{"kalvera_core", LevelFilter::debug}}}));
    // When neither text parses, the result equals a default-constructed LogFilter, whose level the
    // next check shows to be info.
    EXPECT_EQ(logging::choose_log_filter("laut", "leise"), logging::LogFilter{});
    EXPECT_EQ(logging::choose_log_filter(nullptr, "").default_level, LevelFilter::info);
}

TEST(LogFilter, PlainConsoleOnlyForNonEmptyNoColor) {
    EXPECT_FALSE(logging::plain_console(nullptr));
    EXPECT_FALSE(logging::plain_console(""));
    EXPECT_TRUE(logging::plain_console("1"));
    // The value itself is not interpreted, so "0" switches colour off just as "1" does.
    EXPECT_TRUE(logging::plain_console("0"));
}

TEST(LogRecord, MessageThenKeyValueFieldsQuotedWhenNeeded) {
    EXPECT_EQ(logging::format_record("Kalvera startet", {{"version", "1.0.0"}}), "Kalvera startet version=1.0.0");
    EXPECT_EQ(logging::format_record("Scan", {{"attempt", 2}, {"ok", false}, {"ratio", 0.5}}),
              "Scan attempt=2 ok=false ratio=0.5");
    // A blank, an empty value, a quote, a backslash, a newline or an equals sign forces quotes,
    // because the field could not be told apart from its neighbours otherwise. Letters outside
    // ASCII do not, as the unquoted Zähler shows.
    EXPECT_EQ(logging::format_record("x", {{"error", "Gerät weg"},
                                           {"empty", ""},
                                           {"quote", "a\"b\\c"},
                                           {"lines", "a\nb"},
                                           {"eq", "a=b"},
                                           {"lock", "Zähler"}}),
              "x error=\"Gerät weg\" empty=\"\" quote=\"a\\\"b\\\\c\" lines=\"a\\nb\" eq=\"a=b\" lock=Zähler");
    EXPECT_EQ(logging::format_record("nur Text", {}), "nur Text");
}

// Sets an environment variable for the length of a scope, or removes it when value is null, and
// restores the earlier state at the end. Nested guards for the same name unwind correctly because
// they are destroyed in reverse order.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, since setenv may invalidate the pointer that
        // getenv returned.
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
    // Only the pointer is kept, so the name must outlive the guard. The string literals used here
    // do.
    const char* name_;
    // Empty means that the variable did not exist, which differs from existing with an empty
    // value, so the destructor knows whether to set or remove it.
    std::optional<std::string> old_;
};

// Gives each test a fresh temporary folder and undoes what init changed in the process.
class LoggingInit : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to live in a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "kalvera-setup-test-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        // Takes the logger out of spdlog's registry, so that the next test can register the same
        // name again.
        spdlog::drop("kalvera");
        std::error_code ec;
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        fs::remove_all(folder_, ec);
    }
    // Finds the file by building its name from the current time with an offset of 0. A file that
    // cannot be opened gives an empty string, so checks for absent text are paired with checks for
    // text that must be present.
    std::string todays_file() const {
        const auto now = kalvera_platform::system_clock().now_ms();
        const auto path =
            folder_ / "logs" / logging::log_file_name("kalvera-", kalvera_platform::time::civil_from_ms(now, 0));
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    kalvera_testing::LoggerScope logger_;  // the process-wide logger of before comes back after each test
    fs::path folder_;
};

TEST_F(LoggingInit, WritesFilteredRecordsToTheDailyFile) {
    // The value does not parse, so the configured "warn" has to decide.
    EnvVar env("KALVERA_LOG", "bogus");
    const auto status = logging::init({.level_text = "warn", .max_log_files = 0, .folder = folder_ / "logs"});
    EXPECT_EQ(status.filter, LevelFilter::warn);
    EXPECT_TRUE(status.file_output);
    EXPECT_FALSE(kLog.enabled(logging::Level::info));

    kLog.info("nicht sichtbar");
    kLog.warn("Scan fehlgeschlagen", {{"attempt", 2}});
    const std::string text = todays_file();
    EXPECT_EQ(text.find("nicht sichtbar"), std::string::npos);
    EXPECT_NE(text.find(" WARN kalvera: Scan fehlgeschlagen attempt=2\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "the file is never coloured";
    // UTC time stamp first: "YYYY-MM-DDTHH:MM:SS.ffffffZ".
    ASSERT_GT(text.size(), 27u);
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text[26], 'Z');
}

TEST_F(LoggingInit, EnvironmentFilterWinsAndMissingFolderMeansConsoleOnly) {
    EnvVar env("KALVERA_LOG", "debug");
    fs::path blocker = folder_ / "blocker";
    // An ordinary file in the place of the parent folder makes it impossible to create "logs"
    // below it, whatever rights the test runs with. The temporary stream is closed at the end of
    // this statement, so the file exists before init runs.
    std::ofstream(blocker) << "x";
    const auto status = logging::init({.level_text = "error", .max_log_files = 7, .folder = blocker / "logs"});
    EXPECT_EQ(status.filter, LevelFilter::debug);
    EXPECT_FALSE(status.file_output);
    EXPECT_TRUE(kLog.enabled(logging::Level::debug));
    EXPECT_FALSE(kLog.enabled(logging::Level::trace));
    kLog.debug("nur auf der Konsole");  // must not fail without a file
}

TEST_F(LoggingInit, TargetDirectivesSelectRecordsPerModule) {
    EnvVar env("KALVERA_LOG", "warn,kalvera_core::monitor=debug");
    const auto status = logging::init({.level_text = "error", .max_log_files = 1, .folder = folder_ / "logs"});
    // The status reports the default level, not the more verbose debug that the monitor directive
    // allows.
    EXPECT_EQ(status.filter, LevelFilter::warn);

    constexpr logging::Logger monitor{"kalvera_core::monitor"};
    constexpr logging::Logger storage{"kalvera_storage"};
    EXPECT_TRUE(monitor.enabled(logging::Level::debug));
    EXPECT_FALSE(storage.enabled(logging::Level::debug));
    monitor.debug("Rescan abgeschlossen");
    storage.debug("Stapel geschrieben");
    // No directive covers the target kalvera, because kalvera_core::monitor is neither it nor a
    // parent of it. The default warn drops this record and lets the next one through.
    kLog.info("ohne Ziel nicht sichtbar");
    kLog.warn("ohne Ziel sichtbar");
    const std::string text = todays_file();
    EXPECT_NE(text.find("DEBUG kalvera_core::monitor: Rescan abgeschlossen"), std::string::npos) << text;
    EXPECT_EQ(text.find("Stapel geschrieben"), std::string::npos) << text;
    EXPECT_EQ(text.find("ohne Ziel nicht sichtbar"), std::string::npos) << text;
    EXPECT_NE(text.find(" WARN kalvera: ohne Ziel sichtbar"), std::string::npos) << text;

    // A later set-up without directives lifts the per-target levels again.
    EnvVar plain("KALVERA_LOG", "info");
    // The variable now holds a plain "info", which wins over the configured error. Had the default
    // warn of the first set-up survived, the info record below would not reach the file.
    logging::init({.level_text = "error", .max_log_files = 1, .folder = folder_ / "logs"});
    kLog.info("wieder sichtbar");
    EXPECT_NE(todays_file().find("wieder sichtbar"), std::string::npos);
}

}  // namespace logging_setup_test_cases
}  // namespace
