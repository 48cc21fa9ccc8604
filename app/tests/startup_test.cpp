#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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
#include "kalvera_testing/log_capture.hpp"
#include "test_support.hpp"

namespace {
namespace startup_test_cases {

namespace fs = std::filesystem;
namespace logging = kalvera_platform::logging;

constexpr logging::Logger kLog{logging::kDefaultTarget};
using kalvera::startup::parse_arguments;

// Flags count only as whole arguments; the first anything else is kept as
// unknown (the start refuses it), except the program's path.
TEST(Arguments, FlagsCountOnlyAsWholeArguments) {
    struct Case {
        std::vector<std::string> args;
        bool minimized;
        bool mock;
        std::optional<std::string> unknown;
        bool help = false;
    };
    const Case cases[] = {
        {{"kalvera"}, false, false, std::nullopt},
        {{"kalvera", "--minimized"}, true, false, std::nullopt},
        {{"--minimized"}, true, false, std::nullopt},
        {{"/opt/--help"}, false, false, std::nullopt},
        {{"kalvera", "--mock", "x", "--minimized"}, true, true, "x"},
        {{"kalvera", "--minimized=1", "-minimized", "--Minimized", "--mocked"}, false, false, "--minimized=1"},
        {{"kalvera", "-mock", "--MOCK", " --mock"}, false, false, "-mock"},
        {{"kalvera", "--help"}, false, false, std::nullopt, true},
        {{"kalvera", "--mock", "-h"}, false, true, std::nullopt, true},
        {{"kalvera", "--HELP"}, false, false, "--HELP"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_arguments(c.args);
        EXPECT_EQ(parsed.minimized, c.minimized) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.mock, c.mock) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.unknown, c.unknown) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.help, c.help) << ::testing::PrintToString(c.args);
        EXPECT_EQ(kalvera::startup::argument_refusal(parsed).has_value(), c.unknown.has_value());
    }
}

// What stands after --serve and is no option is the port: decimal digits up
// to 65535, anything else is refused as no port.
TEST(Arguments, ServeTakesAnOptionalPortAfterIt) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::uint16_t> serve;
        std::optional<std::string> bad_port;
        bool mock;
        std::optional<std::string> unknown = std::nullopt;
    };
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
        {{"kalvera", "--serve", "-1"}, 0, std::nullopt, false, "-1"},
        {{"kalvera", "--serve=80"}, std::nullopt, std::nullopt, false, "--serve=80"},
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
// config.toml without touching it; a file the start will not take leaves the
// environment to decide.
TEST(EarlyLanguage, TheConfiguredWordIsReadWithoutChangingTheFile) {
    using kalvera_core::config::Language;
    struct Case {
        const char* what;
        std::optional<std::string> text;
        Language language;
    };
    const std::vector<Case> cases{
        {"no file", std::nullopt, Language::System},
        {"English", "[general]\nlanguage = \"en\"\n", Language::En},
        {"German", "[general]\nlanguage = \"de\"\n[logging]\nlevel = \"debug\"\n", Language::De},
        {"system", "[general]\nlanguage = \"system\"\n", Language::System},
        {"damaged", "[general]\nlanguage = \"en\"\n[logging\n", Language::System},
    };
    for (const auto& c : cases) {
        kalvera::testing::TempDir dir;
        const fs::path file = dir.path() / "config.toml";
        if (c.text) kalvera::testing::write_file(file, *c.text);
        EXPECT_EQ(kalvera::config::configured_language(dir.path()), c.language) << c.what;
        if (c.text) {
            EXPECT_EQ(kalvera::testing::read_file(file), *c.text) << c.what;
        }
        EXPECT_FALSE(fs::exists(dir.path() / "config.toml.bak")) << c.what;
    }
}

class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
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

class EarlyStart : public ::testing::Test {
protected:
    void TearDown() override {
        EnvVar plain("KALVERA_LOG", nullptr);
        // Per-target levels of a test must not reach the next one.
        logging::init(logging::LoggingOptions{});
    }

    fs::path folder() const { return kalvera::testing::config_folder_in(dir.path()); }
    fs::path todays_log() const {
        return folder() /
               logging::log_file_name("kalvera-", kalvera_platform::time::civil_from_ms(kalvera::state::now_ms(), 0));
    }
    void configure(const std::string& logging_section) {
        kalvera::testing::write_file(folder() / "config.toml", "[logging]\n" + logging_section);
    }

    kalvera::testing::TempDir dir;
    kalvera_testing::LoggerScope logger_;  // the process-wide logger of before comes back after each test
};

TEST_F(EarlyStart, TheDailyLogFileFollowsTheConfiguredLevelAndKeepsItsFiles) {
    EnvVar env("KALVERA_LOG", nullptr);
    configure("level = \"debug\"\nmax_log_files = 0\n");
    kalvera::testing::write_file(folder() / "kalvera-2020-01-01.log", "alt\n");
    kalvera::testing::write_file(folder() / "kalvera-2020-01-02.log", "alt\n");
    kalvera::testing::write_file(folder() / "kalvera-helper-2020-01-01.log", "Hilfsprozess\n");

    const auto early = kalvera::startup::start_logging(kalvera::testing::folders_in(dir.path()));
    EXPECT_EQ(early.config_folder, folder());
    EXPECT_TRUE(early.logging.file_output);
    EXPECT_EQ(early.logging.filter, logging::LevelFilter::debug);
    kLog.debug("Testeintrag auf Stufe debug");
    kLog.trace("Testeintrag auf Stufe trace");

    const std::string text = kalvera::testing::read_file(todays_log());
    EXPECT_NE(text.find("INFO kalvera::main: Kalvera startet version="), std::string::npos) << text;
    EXPECT_NE(text.find("DEBUG kalvera: Testeintrag auf Stufe debug"), std::string::npos) << text;
    EXPECT_EQ(text.find("Testeintrag auf Stufe trace"), std::string::npos) << text;
    // max_log_files = 0 keeps one file; the helper's files are not ours to remove.
    EXPECT_FALSE(fs::exists(folder() / "kalvera-2020-01-01.log"));
    EXPECT_FALSE(fs::exists(folder() / "kalvera-2020-01-02.log"));
    EXPECT_TRUE(fs::exists(folder() / "kalvera-helper-2020-01-01.log"));
}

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
        kalvera::testing::TempDir case_dir;
        EnvVar env("KALVERA_LOG", c.env);
        kalvera::testing::write_file(kalvera::testing::config_folder_in(case_dir.path()) / "config.toml",
                                     std::string("[logging]\nlevel = \"") + c.level + "\"\n");
        (void)kalvera::startup::start_logging(kalvera::testing::folders_in(case_dir.path()));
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
    kalvera::testing::write_file(folder() / "config.toml", "[logging\nlevel = ");
    const auto early = kalvera::startup::start_logging(kalvera::testing::folders_in(dir.path()));
    EXPECT_TRUE(early.first_load.recovered);
    EXPECT_EQ(early.first_load.warnings.size(), 1u);
    EXPECT_TRUE(fs::exists(folder() / "config.toml.bak"));
    EXPECT_FALSE(fs::exists(folder() / "config.toml"));
    EXPECT_EQ(early.logging.filter, logging::LevelFilter::info);
}

}  // namespace startup_test_cases
}  // namespace
