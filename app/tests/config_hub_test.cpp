/*
 * Runs `ConfigHub` against real files in a scratch folder and checks what loading and applying do
 * to the file, the problem list, the log, the subscribers and the UI language. `load` or
 * `from_outcome` yields a hub; `apply` corrects the wanted values, saves them, and only then
 * publishes them and switches the language, so a failed save leaves the running state alone. The
 * UI language and the locale variables outlive a single test, which is why the fixture sets them
 * again each time. Messages come out in the language in force when they are written, so some tests
 * expect German text and others English.
 */
#include "kalvera/config/hub.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kalvera_core/config/document.hpp"
#include "kalvera_testing/log_capture.hpp"

namespace {
namespace config_hub_test_cases {

namespace fs = std::filesystem;
using kalvera::config::ConfigHub;
using kalvera_core::config::AppConfig;
using kalvera_core::config::Language;
using kalvera_i18n::UiLanguage;

// Replaces any earlier content. The stream closes on return, so the text is in the file before a
// test goes on to load it.
void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch folder, the log records written meanwhile, and German as the UI
// language before and after each test.
class ConfigHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kalvera-hub-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // German now and an English LANG below make the switch visible: a hub loaded with the
        // language left at "system" must turn German into English.
        kalvera_i18n::set_language(UiLanguage::German);
        ::setenv("LANG", "en_US.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LANGUAGE");
    }
    void TearDown() override {
        kalvera_i18n::set_language(UiLanguage::German);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::vector<std::string> records() const { return log_.records(); }

    fs::path folder_;
    kalvera_testing::LogCapture log_;
};

TEST_F(ConfigHubTest, StartWithoutFileUsesDefaultsQuietly) {
    const auto hub = ConfigHub::load(folder_);
    EXPECT_EQ(hub->current(), AppConfig{});
    EXPECT_TRUE(hub->problems().empty());
    EXPECT_FALSE(hub->recovered());
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(hub->config_path(), folder_ / "config.toml");
    // Loading alone writes nothing; the file comes with the first successful `apply`.
    EXPECT_FALSE(fs::exists(folder_ / "config.toml"));
    // "system" with LANG=en_US: English.
    EXPECT_EQ(kalvera_i18n::language(), UiLanguage::English);
}

TEST_F(ConfigHubTest, UnparsableFileIsReportedOnceAndClearedByTheFirstApply) {
    // The text is well-formed TOML, so it is the content that is refused. The expected result is
    // still a recovery with a backup beside the file.
    write_file(folder_ / "config.toml", "[general]\ntheme = \"Dark\"\n");
    const auto hub = ConfigHub::load(folder_);
    EXPECT_TRUE(hub->recovered());
    ASSERT_EQ(hub->problems().size(), 1u);
    // German, because this message is written before the loaded configuration sets the language.
    EXPECT_NE(hub->problems()[0].find("config.toml.bak bereit"), std::string::npos) << hub->problems()[0];
    ASSERT_EQ(records().size(), 1u);
    EXPECT_TRUE(records()[0].starts_with("Konfiguration korrigiert problem=")) << records()[0];
    EXPECT_TRUE(fs::exists(folder_ / "config.toml.bak"));

    // Applying the unchanged configuration is enough to clear the recovery mark and the problem
    // list.
    ASSERT_TRUE(hub->apply(hub->current()).has_value());
    EXPECT_FALSE(hub->recovered());
    EXPECT_TRUE(hub->problems().empty());
}

TEST_F(ConfigHubTest, ApplyCorrectsSavesPublishesAndSetsTheLanguage) {
    const auto hub = ConfigHub::load(folder_);
    auto subscriber = hub->subscribe();
    // A new subscriber counts the present configuration as seen and reports a change only after a
    // later `apply`.
    EXPECT_FALSE(subscriber.has_changed());

    AppConfig wanted;
    wanted.general.language = Language::De;
    wanted.ui.telemetry_fps = 500;
    const auto applied = hub->apply(wanted);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    // The returned configuration is the corrected one: 500 lies above the upper limit of 30, so 30
    // is applied, saved and published.
    EXPECT_EQ(applied->ui.telemetry_fps, 30u);
    // Validated while English was still in force.
    EXPECT_EQ(hub->problems(),
              std::vector<std::string>{"ui.telemetry_fps = 500 is outside 10–30; 30 is used instead."});
    EXPECT_EQ(kalvera_i18n::language(), UiLanguage::German);
    EXPECT_TRUE(subscriber.has_changed());
    // This marks the value as seen, so the change found at the end of the test can only come from
    // the second `apply`.
    EXPECT_EQ(subscriber.borrow_and_update(), *applied);
    EXPECT_EQ(hub->current(), *applied);
    EXPECT_EQ(read_file(folder_ / "config.toml"), kalvera_core::config::write_document(*applied).value());
    EXPECT_EQ(records().back(),
              "Einstellung begrenzt problem=\"ui.telemetry_fps = 500 is outside 10–30; 30 is used "
              "instead.\"");

    // The same configuration again: nothing to correct, published all the same.
    ASSERT_TRUE(hub->apply(*applied).has_value());
    // Each `apply` replaces the problem list, so the earlier 500 is no longer mentioned.
    EXPECT_TRUE(hub->problems().empty());
    EXPECT_TRUE(subscriber.has_changed());
}

TEST_F(ConfigHubTest, FailedSaveKeepsTheRunningConfigurationAndLanguage) {
    const auto hub = ConfigHub::load(folder_);
    ASSERT_EQ(kalvera_i18n::language(), UiLanguage::English);
    auto subscriber = hub->subscribe();
    // Made after loading, so the start still sees no file. A directory that bears the file's name
    // cannot be replaced by a regular file, which makes the save fail.
    fs::create_directories(folder_ / "config.toml" / "in-the-way");

    AppConfig wanted;
    wanted.general.language = Language::De;
    wanted.power.poll_interval_s = 1;
    const auto result = hub->apply(wanted);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), (folder_ / "config.toml").string() + ": Is a directory");
    EXPECT_EQ(hub->current(), AppConfig{});
    EXPECT_FALSE(subscriber.has_changed());
    EXPECT_EQ(kalvera_i18n::language(), UiLanguage::English);
    // The problem list describes the attempt even though it was not saved: 1 lies below the lower
    // limit of 5. The text is English because the wanted German never came into force.
    EXPECT_EQ(hub->problems(),
              std::vector<std::string>{"power.poll_interval_s = 1 is outside 5–60; 5 is used instead."});
    // No half-finished file may stay behind after the failure.
    EXPECT_FALSE(fs::exists(folder_ / "config.toml.part"));
}

TEST_F(ConfigHubTest, StartUpCorrectionsAreGermanBecauseTheFileIsReadFirst) {
    // The file asks for English and also holds a value to correct, which shows the order: the
    // correction is worded first, the language switched afterwards.
    write_file(folder_ / "config.toml", "[general]\nlanguage = \"en\"\n[ui]\ntelemetry_fps = 1\n");
    const auto hub = ConfigHub::load(folder_);
    EXPECT_EQ(hub->problems(), std::vector<std::string>{"ui.telemetry_fps = 1 liegt außerhalb von 10–30; es gilt 10."});
    EXPECT_EQ(kalvera_i18n::language(), UiLanguage::English);
}

TEST_F(ConfigHubTest, AnOutcomeFromTheStartUpIsReportedAsItWas) {
    write_file(folder_ / "config.toml", "garbage = = =");
    // The folder is read here, before there is a hub. `from_outcome` must carry the recovery mark
    // and the warnings over unchanged, since a second read might no longer find the same faults.
    kalvera_core::config::LoadOutcome first = kalvera_core::config::load(folder_);
    ASSERT_TRUE(first.recovered);
    const auto hub = ConfigHub::from_outcome(folder_, first);
    EXPECT_TRUE(hub->recovered());
    EXPECT_EQ(hub->problems(), first.warnings);
}

}  // namespace config_hub_test_cases
}  // namespace
