/*
 * Checks validate, which returns a corrected copy of a config and appends one text per correction
 * to the caller's vector, together with its helpers clamp and is_blank. One record with every
 * fault feeds the tests of order and wording in both languages; the others take single rules
 * apart. Expected texts are German wherever no LanguageGuard is alive.
 */
#include <gtest/gtest.h>

#include <limits>

#include "config_test_support.hpp"
#include "kalvera_core/config/validate.hpp"

namespace {
namespace config_validate_test_cases {

using namespace kalvera_core::config;
using config_test::LanguageGuard;
using kalvera_i18n::UiLanguage;

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Every correction at once, in the order the checks run.
AppConfig everything_wrong() {
    // Several numbers sit exactly one step outside their range, such as 9 below 10 or 1001 above
    // 1000, so a limit shifted by one would be noticed.
    AppConfig c;
    c.config_version = 2;
    c.ui.telemetry_fps = 9;
    c.monitoring.event_debounce_ms = 1001;
    c.monitoring.ioctl_timeout_ms = 0;
    c.traffic.proxy_poll_interval_s = 0;
    c.capture.ring_buffer_mb = 513;
    c.capture.max_file_mb = 16385;
    c.power.poll_interval_s = 61;
    c.database.integrity_check_interval_days = 0;
    c.database.max_db_size_mb = kMax;
    c.logging.max_log_files = 0;
    c.exporter.csv_delimiter = "AUTO";
    // Three spaces count as empty, just like the empty session name in the next line.
    c.logging.level = "   ";
    c.traffic.etw_session_name = "";
    // An empty list brings back the whole built-in set including its active name. The unknown name
    // set below therefore gets no text of its own, and the 17 assignments lead to 16 texts.
    c.profiles.list.clear();
    c.profiles.active = "quiet";
    c.telemetry.enabled = true;
    return c;
}

TEST(ConfigValidate, EveryCorrectionInOrderInGerman) {
    std::vector<std::string> texts;
    const AppConfig fixed = validate(everything_wrong(), texts);
    const std::vector<std::string> expected = {
        "config_version = 2 ist unbekannt; die Datei wird als Fassung 1 gelesen.",
        "ui.telemetry_fps = 9 liegt außerhalb von 10–30; es gilt 10.",
        "monitoring.event_debounce_ms = 1001 liegt außerhalb von 100–1000; es gilt 1000.",
        "monitoring.ioctl_timeout_ms = 0 liegt außerhalb von 500–10000; es gilt 500.",
        "traffic.proxy_poll_interval_s = 0 liegt außerhalb von 1–5; es gilt 1.",
        "capture.ring_buffer_mb = 513 liegt außerhalb von 16–512; es gilt 512.",
        "capture.max_file_mb = 16385 liegt außerhalb von 64–16384; es gilt 16384.",
        "power.poll_interval_s = 61 liegt außerhalb von 5–60; es gilt 60.",
        "database.integrity_check_interval_days = 0 liegt außerhalb von 1–365; es gilt 1.",
        "database.max_db_size_mb = 4294967295 liegt außerhalb von 50–100000; es gilt 100000.",
        "logging.max_log_files = 0 liegt außerhalb von 1–90; es gilt 1.",
        "export.csv_delimiter = „AUTO“ ist weder „auto“ noch „;“ oder „,“; es gilt „auto“.",
        "logging.level war leer; es gilt „info“.",
        "traffic.etw_session_name war leer; es gilt „Kalvera-Traffic“.",
        "profiles.list war leer; die mitgelieferten Profile gelten.",
        "telemetry.enabled = true hat keine Wirkung: Kalvera hat keinen Sendepfad. Das Feld wird zurückgesetzt.",
    };
    // Comparing the whole vector pins the number and the order of the texts as well as their
    // wording. A new check in validate needs its text at the matching place in both languages.
    EXPECT_EQ(texts, expected);

    EXPECT_EQ(fixed.config_version, 1u);
    EXPECT_EQ(fixed.ui.telemetry_fps, 10u);
    EXPECT_EQ(fixed.capture.max_file_mb, 16384u);  // the limit, not a rounder number
    EXPECT_EQ(fixed.database.max_db_size_mb, 100000u);
    EXPECT_EQ(fixed.exporter.csv_delimiter, "auto");
    EXPECT_EQ(fixed.logging.level, "info");
    EXPECT_EQ(fixed.traffic.etw_session_name, "Kalvera-Traffic");
    EXPECT_EQ(fixed.profiles, ProfilesConfig{});  // the user's active name is replaced too
    EXPECT_FALSE(fixed.telemetry.enabled);
}

TEST(ConfigValidate, EveryCorrectionInOrderInEnglish) {
    LanguageGuard english(UiLanguage::English);
    std::vector<std::string> texts;
    AppConfig wrong = everything_wrong();
    // "Quiet" and the active "quiet" differ in case only, which is enough for the name to count as
    // missing.
    wrong.profiles.list = {{"Quiet", TrafficTier::Off, false, false}};  // list kept: the active check speaks
    (void)validate(wrong, texts);
    const std::vector<std::string> expected = {
        "config_version = 2 is unknown; the file is read as version 1.",
        "ui.telemetry_fps = 9 is outside 10–30; 10 is used instead.",
        "monitoring.event_debounce_ms = 1001 is outside 100–1000; 1000 is used instead.",
        "monitoring.ioctl_timeout_ms = 0 is outside 500–10000; 500 is used instead.",
        "traffic.proxy_poll_interval_s = 0 is outside 1–5; 1 is used instead.",
        "capture.ring_buffer_mb = 513 is outside 16–512; 512 is used instead.",
        "capture.max_file_mb = 16385 is outside 64–16384; 16384 is used instead.",
        "power.poll_interval_s = 61 is outside 5–60; 60 is used instead.",
        "database.integrity_check_interval_days = 0 is outside 1–365; 1 is used instead.",
        "database.max_db_size_mb = 4294967295 is outside 50–100000; 100000 is used instead.",
        "logging.max_log_files = 0 is outside 1–90; 1 is used instead.",
        "export.csv_delimiter = \"AUTO\" is neither \"auto\" nor \";\" or \",\"; \"auto\" is used.",
        "logging.level was empty; \"info\" is used.",
        "traffic.etw_session_name was empty; \"Kalvera-Traffic\" is used.",
        "profiles.active = \"quiet\" does not exist; \"Quiet\" is used.",
        "telemetry.enabled = true has no effect: Kalvera has no sending path. The field is reset.",
    };
    EXPECT_EQ(texts, expected);
}

TEST(ConfigValidate, ActiveNameMissingInGermanTakesTheFirstProfile) {
    AppConfig config;
    // Two entries make visible that the replacement is the first of the list.
    config.profiles.list = {{"Quiet", TrafficTier::Off, false, false}, {"b", TrafficTier::B, true, true}};
    config.profiles.active = "quiet";
    std::vector<std::string> texts;
    const AppConfig fixed = validate(config, texts);
    EXPECT_EQ(texts, std::vector<std::string>{"profiles.active = „quiet“ gibt es nicht; es gilt „Quiet“."});
    EXPECT_EQ(fixed.profiles.active, "Quiet");
}

TEST(ConfigValidate, DefaultsPassAndASecondRunChangesNothing) {
    std::vector<std::string> texts;
    EXPECT_EQ(validate(AppConfig{}, texts), AppConfig{});
    EXPECT_TRUE(texts.empty());

    // Running validate on its own result must find nothing, so every replacement value has to pass
    // the checks itself. The second run gets a new vector because texts still holds the
    // corrections of the first.
    const AppConfig once = validate(everything_wrong(), texts);
    std::vector<std::string> again;
    EXPECT_EQ(validate(once, again), once);
    EXPECT_TRUE(again.empty());
}

TEST(ConfigValidate, ClampKeepsLimitsAndTakesTheNearerOne) {
    struct Case {
        std::uint32_t value, minimum, maximum, expected;
        bool corrected;
    };
    // Both limits belong to the range: 10 and 30 stay as they are in 10–30 and produce no text,
    // while 9 and 31 move by one and produce one text each.
    const Case cases[] = {
        {10, 10, 30, 10, false}, {30, 10, 30, 30, false}, {9, 10, 30, 10, true},
        {31, 10, 30, 30, true},  {0, 1, 90, 1, true},     {kMax, 50, 100000, 100000, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        EXPECT_EQ(clamp(c.value, c.minimum, c.maximum, "k", texts), c.expected) << c.value;
        EXPECT_EQ(texts.size(), c.corrected ? 1u : 0u) << c.value;
    }
    // The vector is extended, not cleared, so texts from earlier checks remain in front.
    std::vector<std::string> texts{"kept"};
    (void)clamp(4, 5, 60, "power.poll_interval_s", texts);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"kept", "power.poll_interval_s = 4 liegt außerhalb von 5–60; es gilt 5."}));
}

TEST(ConfigValidate, DelimiterAcceptsExactlyThreeTexts) {
    struct Case {
        const char* delimiter;
        bool kept;
    };
    // The comparison is exact, without trimming or folding of case: a space before the semicolon
    // or capital letters are enough for a refusal. Even a tab, common as a separator elsewhere, is
    // replaced by "auto".
    const Case cases[] = {{";", true},   {",", true},   {"auto", true}, {"AUTO", false},
                          {" ;", false}, {"\t", false}, {"", false},    {";;", false}};
    for (const Case& c : cases) {
        AppConfig config;
        config.exporter.csv_delimiter = c.delimiter;
        std::vector<std::string> texts;
        const AppConfig fixed = validate(config, texts);
        EXPECT_EQ(fixed.exporter.csv_delimiter, c.kept ? c.delimiter : "auto") << c.delimiter;
        EXPECT_EQ(texts.size(), c.kept ? 0u : 1u) << c.delimiter;
    }
}

TEST(ConfigValidate, BlankMeansUnicodeWhiteSpaceOnly) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\r\n"));
    // No-break space, ideographic space and line separator: a test for ASCII blanks alone would
    // miss them.
    EXPECT_TRUE(is_blank("\u00a0\u3000\u2028"));
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_FALSE(is_blank("\u200b"));  // zero-width space is no white space
    // A byte that is not valid UTF-8 counts as content, so such a text is not taken for empty.
    EXPECT_FALSE(is_blank("\xff"));

    AppConfig config;
    // Validation replaces only a blank level and leaves other words alone, without a warning.
    config.logging.level = "verbose-please";  // no filter understands it; the start-up handles that
    std::vector<std::string> texts;
    EXPECT_EQ(validate(config, texts).logging.level, "verbose-please");
    EXPECT_TRUE(texts.empty());
}

TEST(ConfigValidate, LanguageIsTakenWhenEachTextIsBuilt) {
    AppConfig config;
    config.ui.telemetry_fps = 100;
    std::vector<std::string> texts;
    (void)validate(config, texts);
    {
        // Both calls append to the same vector. The first text stays German although English is
        // active now, so a finished text does not change with the language later; whoever wants
        // another language has to validate again.
        LanguageGuard english(UiLanguage::English);
        (void)validate(config, texts);
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "ui.telemetry_fps = 100 liegt außerhalb von 10–30; es gilt 30.");
    EXPECT_EQ(texts[1], "ui.telemetry_fps = 100 is outside 10–30; 30 is used instead.");
}

}  // namespace config_validate_test_cases
}  // namespace
