/*
 * Pins the default values of AppConfig and the rules that derive something from it, all on records
 * in memory. active_profile looks up the active name in the list, effective_tier lowers that
 * profile's tier until the traffic switches permit it, and merged_retention_days combines two
 * periods.
 */
#include <gtest/gtest.h>

#include "kalvera_core/config/model.hpp"

namespace {
namespace config_model_test_cases {

using namespace kalvera_core::config;

TEST(ConfigModel, DefaultsOfTheRecordAndItsSectionsAgree) {
    const AppConfig config;
    EXPECT_EQ(config.config_version, 1u);
    EXPECT_EQ(config.general.theme, Theme::Dark);
    EXPECT_EQ(config.general.language, Language::System);
    EXPECT_TRUE(config.general.confirm_critical_actions);
    EXPECT_EQ(config.monitoring.event_debounce_ms, 300u);
    EXPECT_EQ(config.traffic.etw_session_name, "Kalvera-Traffic");
    EXPECT_EQ(config.exporter.csv_delimiter, "auto");
    EXPECT_EQ(config.database.max_db_size_mb, 200u);
    EXPECT_EQ(config.logging.level, "info");
    EXPECT_EQ(config.profiles, ProfilesConfig{});
    EXPECT_EQ(config.profiles.active, "default");
    const std::vector<Profile> expected = {
        {"default", TrafficTier::A, true, true},
        {"quiet", TrafficTier::Off, false, false},
        {"analysis", TrafficTier::B, true, true},
    };
    EXPECT_EQ(config.profiles.list, expected);
    // A Profile without arguments equals the first built-in one. active_profile falls back to such
    // a record, so a failed lookup behaves like the delivered "default".
    EXPECT_EQ(Profile{}, expected[0]);
}

TEST(ConfigModel, ActiveProfileNeedsAnExactNameAndTakesTheFirstMatch) {
    AppConfig config;
    config.profiles.active = "quiet";
    EXPECT_EQ(config.active_profile().name, "quiet");
    EXPECT_EQ(config.active_profile().traffic_tier, TrafficTier::Off);

    config.profiles.active = "Default";  // names compare case-sensitively
    EXPECT_EQ(config.active_profile(), Profile{});

    // A listed "default" with other values is not taken when another name is active.
    config.profiles.list = {{"default", TrafficTier::C, false, false}};
    config.profiles.active = "missing";
    EXPECT_EQ(config.active_profile(), Profile{});

    // Names may repeat in the list. The earlier entry decides, here with tier B, so the order of
    // the list carries meaning.
    config.profiles.list = {{"x", TrafficTier::B, false, true}, {"x", TrafficTier::C, true, true}};
    config.profiles.active = "x";
    EXPECT_EQ(config.active_profile().traffic_tier, TrafficTier::B);

    config.profiles.list.clear();
    EXPECT_EQ(config.active_profile(), Profile{});
}

TEST(ConfigModel, EffectiveTierLowersUntilTheSwitchesAllowIt) {
    struct Case {
        TrafficTier profile;
        bool c_opt_in, b_opt_in, a_enabled;
        TrafficTier expected;
    };
    // Every tier above Off depends on its own switch alone: C with only its own switch on stays C,
    // even with B and A off. If the switch is off, the next lower tier is tried. C with just A
    // enabled passes over B and ends at A; with nothing enabled it ends at Off. The result never
    // rises above the profile's tier.
    const Case cases[] = {
        {TrafficTier::Off, true, true, true, TrafficTier::Off}, {TrafficTier::A, true, true, true, TrafficTier::A},
        {TrafficTier::A, true, true, false, TrafficTier::Off},  {TrafficTier::B, false, true, false, TrafficTier::B},
        {TrafficTier::B, true, false, true, TrafficTier::A},    {TrafficTier::B, true, false, false, TrafficTier::Off},
        {TrafficTier::C, true, false, false, TrafficTier::C},   {TrafficTier::C, false, true, false, TrafficTier::B},
        {TrafficTier::C, false, false, true, TrafficTier::A},   {TrafficTier::C, false, false, false, TrafficTier::Off},
    };
    for (const Case& c : cases) {
        AppConfig config;
        config.profiles.list = {{"p", c.profile, true, true}};
        config.profiles.active = "p";
        config.traffic.tier_c_opt_in = c.c_opt_in;
        config.traffic.tier_b_opt_in = c.b_opt_in;
        config.traffic.tier_a_enabled = c.a_enabled;
        EXPECT_EQ(config.effective_tier(), c.expected)
            << static_cast<int>(c.profile) << c.c_opt_in << c.b_opt_in << c.a_enabled;
    }

    // Uses the default switches, where only A is on, so the B of "analysis" comes down to A.
    AppConfig analysis;
    analysis.profiles.active = "analysis";
    EXPECT_EQ(analysis.effective_tier(), TrafficTier::A);
    analysis.profiles.active = "quiet";
    EXPECT_EQ(analysis.effective_tier(), TrafficTier::Off);
}

// Zero stands for keeping without end, so a plain maximum would be wrong: for 0 and 30 it would
// give 30 and cut the unlimited period short. The order of the arguments makes no difference.
TEST(ConfigModel, MergedRetentionKeepsTheLongerAndForeverWins) {
    EXPECT_EQ(merged_retention_days(14, 30), 30u);
    EXPECT_EQ(merged_retention_days(30, 14), 30u);
    EXPECT_EQ(merged_retention_days(0, 30), 0u);
    EXPECT_EQ(merged_retention_days(30, 0), 0u);
}

}  // namespace config_model_test_cases
}  // namespace
