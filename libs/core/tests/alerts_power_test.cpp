/*
 * Drives a PowerAlertMonitor through its two inputs, hub budget reports and timestamped battery
 * samples, and checks which finding drafts come out. Budgets feed a per-hub warning state with
 * separate on and off thresholds; battery samples feed a time window for charge drops and a
 * lasting state for a weak adapter. State builds up across calls, so the order of samples and of
 * drafts() calls matters: hub and adapter drafts repeat while their state lasts, but a drop draft
 * is handed out once. Where texts are compared, a LanguageGuard is set before the drafts are made.
 */
#include <gtest/gtest.h>

#include "kalvera_core/power/alerts.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_testing/language_scope.hpp"

namespace {
namespace alerts_power_test_cases {

using namespace kalvera_core::power::alerts;
using kalvera_core::diagnostics::rule::Evidence;
using kalvera_core::diagnostics::rule::FindingDraft;
using kalvera_i18n::UiLanguage;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;
using kalvera_platform::types::diagnostics::Confidence;
using kalvera_platform::types::diagnostics::FindingSeverity;
using kalvera_platform::types::power::BatteryStatus;
using kalvera_platform::types::power::HubBudgetReport;
using kalvera_platform::types::power::PowerSupplyStatus;
using kalvera_platform::types::power::SystemPowerFacts;

using LanguageGuard = kalvera_testing::LanguageScope;

// The percentage is passed in, not worked out from the two loads, so a test can move it freely
// while the evidence text keeps showing 810 mA of 900 mA. With nullopt the value is marked
// unavailable, which differs from a reading of 0 %.
HubBudgetReport report(std::string hub, std::optional<float> utilization) {
    HubBudgetReport r;
    r.hub_id = std::move(hub);
    r.total_budget_ma = Qualified<std::uint32_t>::of(900, DataQuality::Estimated, DataSource::BudgetModel);
    r.declared_load_ma = Qualified<std::uint32_t>::of(810, DataQuality::Derived, DataSource::ConfigDescriptor);
    r.utilization_pct = utilization ? Qualified<float>::of(*utilization, DataQuality::Derived, DataSource::Computed)
                                    : Qualified<float>::unavailable(DataSource::Computed, "no_budget");
    return r;
}

// Keeps the iteration order of warned_hubs(), so comparing the result with a list checks the order
// of the ids as well as their presence.
std::vector<std::string> warned(const PowerAlertMonitor& monitor) {
    std::vector<std::string> ids;
    for (const auto& [id, hub] : monitor.warned_hubs()) ids.push_back(id);
    return ids;
}

using Ids = std::vector<std::string>;

TEST(PowerAlerts, HubWarningHasHysteresis) {
    PowerAlertMonitor monitor;
    // All steps run on one monitor, so each result depends on the step before. The warning starts
    // at exactly 90 % and still holds at exactly 85 %; 84.9 % ends it. After that 88 % does not
    // bring it back, although 86 % was enough to keep it. A missing utilization ends the warning
    // too, and 92 % then starts a new one.
    const std::vector<std::pair<std::optional<float>, bool>> steps = {
        {89.9f, false}, {90.0f, true}, {86.0f, true},         {85.0f, true}, {84.9f, false},
        {88.0f, false}, {95.0f, true}, {std::nullopt, false}, {92.0f, true},
    };
    for (const auto& [utilization, expected] : steps) {
        monitor.on_budgets(std::vector{report("hub", utilization)});
        // A step without a utilization shows up as -1 in the failure output.
        EXPECT_EQ(!monitor.warned_hubs().empty(), expected) << utilization.value_or(-1.0f);
    }
    // A hub that is no longer reported leaves the warning state.
    monitor.on_budgets(std::vector{report("other", 10.0f)});
    EXPECT_TRUE(monitor.warned_hubs().empty());
}

TEST(PowerAlerts, A3DraftsPerWarnedHubInIdOrderOnEveryCall) {
    LanguageGuard de(UiLanguage::German);
    PowerAlertMonitor monitor;
    // The hubs go in as b, a, c, so the sorted result below cannot come from the input order. Hub
    // c at 50 % must produce nothing.
    monitor.on_budgets(std::vector{report("IOUSB:b", 91.0f), report("IOUSB:a", 95.4f), report("IOUSB:c", 50.0f)});
    EXPECT_EQ(warned(monitor), (Ids{"IOUSB:a", "IOUSB:b"}));
    // Asking twice shows that reading the drafts does not use up a hub warning.
    for (int call = 0; call < 2; ++call) {
        const auto drafts = monitor.drafts();
        ASSERT_EQ(drafts.size(), 2u);
        EXPECT_EQ(drafts[0].device_id, "IOUSB:a");
        EXPECT_EQ(drafts[1].device_id, "IOUSB:b");
    }
    const FindingDraft draft = monitor.drafts()[0];
    EXPECT_EQ(draft.rule_id, "A3");
    EXPECT_EQ(draft.recommendation_key, "diag.rec.a3");
    EXPECT_EQ(draft.confidence, Confidence::Medium);
    EXPECT_EQ(draft.severity, FindingSeverity::Warning);
    EXPECT_FALSE(draft.port_key);
    // The 95.4 % passed in is shown without its decimals, as 95 %. Each evidence entry carries its
    // own source: the percentage is computed, the load sum comes from the descriptors.
    EXPECT_EQ(draft.evidence, (std::vector<Evidence>{{"Auslastung 95 % — Warnung ab 90 %, still erst unter 85 %",
                                                      DataQuality::Derived, DataSource::Computed},
                                                     {"Σ deklarierter Maxima: 810 mA von 900 mA — keine Messung",
                                                      DataQuality::Derived, DataSource::ConfigDescriptor}}));

    LanguageGuard en(UiLanguage::English);
    HubBudgetReport bare;
    bare.hub_id = "h";
    bare.utilization_pct = Qualified<float>::of(90.0f, DataQuality::Derived, DataSource::Computed);
    // Called directly with a hub that has neither budget nor load: the second evidence line stays
    // and shows 0 mA for both.
    const auto english = PowerAlertMonitor::a3_draft(WarnedHub{bare});
    EXPECT_EQ(english.evidence[0].description, "Utilization 90 % — warning from 90 %, quiet only below 85 %");
    EXPECT_EQ(english.evidence[1].description, "Σ of declared maxima: 0 mA of 0 mA — not a measurement");
}

// A charging sample of a portable on its adapter.
SystemPowerFacts charging(std::int32_t rate_mw, DataQuality quality = DataQuality::Measured,
                          std::optional<bool> ac = true, BatteryStatus status = BatteryStatus::Charging) {
    SystemPowerFacts f;
    f.battery_present = true;
    f.charge_rate_mw = {rate_mw, quality, DataSource::IoRegistryBattery, std::nullopt};
    // The quality has to follow the value: without a known adapter state the field is marked
    // unavailable instead of reported.
    f.ac_online = {ac, ac ? DataQuality::Reported : DataQuality::Unavailable, DataSource::IoRegistryBattery,
                   std::nullopt};
    f.battery_status = Qualified<BatteryStatus>::of(status, DataQuality::Reported, DataSource::IoRegistryBattery);
    f.power_supply_status = Qualified<PowerSupplyStatus>::of(PowerSupplyStatus::Adequate, DataQuality::Reported,
                                                             DataSource::IoRegistryBattery);
    return f;
}

// Calls drafts(), which hands a drop out only once, so a second call on the same monitor would
// count 0. Call it after the last sample.
std::size_t drops(PowerAlertMonitor& monitor) {
    std::size_t n = 0;
    for (const auto& d : monitor.drafts()) n += d.recommendation_key == "diag.rec.a4_drop";
    return n;
}

TEST(PowerAlerts, ChargeDropSequences) {
    struct Step {
        std::int64_t at;
        SystemPowerFacts facts;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::size_t expected_drops;
    };
    auto ac_null = charging(29'000);
    ac_null.ac_online = Qualified<bool>::unavailable(DataSource::IoRegistryBattery, "battery_value_not_reported");
    // Rates are in mW and times in ms. A drop needs a rate of at most 60 % of an earlier peak:
    // from 30 W that is 18 W, so 17 W and 18 W count and 19 W does not. In the new-peak case the
    // limit becomes 24 W; 25 W stays above it, and the 20 W sample came before the peak. A peak of
    // zero must not count, or -5 W would pass as below 60 % of it.
    const std::vector<Case> cases = {
        {"drop to 17 W", {{0, charging(30'000)}, {10'000, charging(29'000)}, {20'000, charging(17'000)}}, 1},
        {"exactly 60 %", {{0, charging(30'000)}, {20'000, charging(18'000)}}, 1},
        {"only to 19 W", {{0, charging(30'000)}, {10'000, charging(29'000)}, {20'000, charging(19'000)}}, 0},
        {"new peak forgets the low",
         {{0, charging(30'000)}, {5'000, charging(20'000)}, {10'000, charging(40'000)}, {15'000, charging(25'000)}},
         0},
        {"adapter unknown once", {{0, charging(30'000)}, {10'000, ac_null}, {20'000, charging(17'000)}}, 0},
        {"adapter unplugged once",
         {{0, charging(30'000)}, {10'000, charging(25'000, DataQuality::Measured, false)}, {20'000, charging(17'000)}},
         0},
        {"not charging at first",
         {{0, charging(30'000, DataQuality::Measured, true, BatteryStatus::Idle)}, {20'000, charging(17'000)}},
         0},
        {"derived rates take no part",
         {{0, charging(30'000, DataQuality::Derived)}, {20'000, charging(10'000, DataQuality::Derived)}},
         0},
        {"peak of zero", {{0, charging(0)}, {10'000, charging(-5'000)}}, 0},
        // The 30 W sample is 30 001 ms old when the low arrives: forgotten.
        {"peak too old", {{0, charging(30'000)}, {30'001, charging(17'000)}}, 0},
        {"peak exactly 30 s old", {{0, charging(30'000)}, {30'000, charging(17'000)}}, 1},
    };
    for (const auto& c : cases) {
        // A new monitor for each case, so no peak from one sequence can reach the next.
        PowerAlertMonitor monitor;
        for (const auto& step : c.steps) monitor.on_system(step.facts, step.at);
        EXPECT_EQ(drops(monitor), c.expected_drops) << c.name;
    }
}

TEST(PowerAlerts, DropAlertIsHandedOutOnceAndEmptiesTheWindow) {
    LanguageGuard de(UiLanguage::German);
    PowerAlertMonitor monitor;
    monitor.on_system(charging(30'000), 1'000);
    monitor.on_system(charging(29'000), 9'000);
    // 17.5 W is about 58 % of the 30 W peak, so this sample triggers the drop. The span is 21.9 s
    // - 1 s = 20.9 s, which the evidence below gives as 20 s: whole seconds, cut off and not
    // rounded.
    monitor.on_system(charging(17'500), 21'900);
    // The window is emptied at detection, before anyone asks for the drafts.
    EXPECT_TRUE(monitor.charge_window().empty());

    auto drafts = monitor.drafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].rule_id, "A4");
    EXPECT_EQ(drafts[0].confidence, Confidence::Medium);
    EXPECT_FALSE(drafts[0].device_id);
    EXPECT_EQ(drafts[0].evidence, (std::vector<Evidence>{{"Ladeleistung fiel binnen 20 s von 30,0 W auf 17,5 W",
                                                          DataQuality::Measured, DataSource::IoRegistryBattery},
                                                         {"Netzteil durchgehend angeschlossen, Akku lud zu Beginn",
                                                          DataQuality::Reported, DataSource::IoRegistryBattery},
                                                         {"Ladeleistung gilt für den ganzen Akku, nicht für einen Port",
                                                          DataQuality::Derived, DataSource::IoRegistryBattery}}));
    EXPECT_TRUE(monitor.drafts().empty());

    // The next detection needs a window of its own.
    monitor.on_system(charging(17'000), 22'000);
    EXPECT_TRUE(monitor.drafts().empty());

    LanguageGuard en(UiLanguage::English);
    monitor.on_system(charging(16'000), 30'000);
    monitor.on_system(charging(20'000), 31'000);
    // 12 W is exactly 60 % of the 20 W peak set at 31 s. The 2.5 s between them are shown as 2 s.
    monitor.on_system(charging(12'000), 33'500);
    drafts = monitor.drafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].evidence[0].description, "Charge power fell from 20.0 W to 12.0 W within 2 s");
}

TEST(PowerAlerts, InadequateAdapterLastsWhileReportedAndBatteryLossClearsAll) {
    PowerAlertMonitor monitor;
    auto inadequate = charging(30'000);
    inadequate.power_supply_status = Qualified<PowerSupplyStatus>::of(
        PowerSupplyStatus::Inadequate, DataQuality::Reported, DataSource::IoRegistryBattery);
    monitor.on_system(inadequate, 0);
    // Unlike a drop, the adapter finding comes back on each call while the latest sample reports
    // an inadequate supply. One adequate sample ends it.
    for (int call = 0; call < 2; ++call) {
        const auto drafts = monitor.drafts();
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(drafts[0].recommendation_key, "diag.rec.a4_inadequate");
        EXPECT_EQ(drafts[0].confidence, Confidence::High);
        EXPECT_EQ(drafts[0].evidence.at(0).quality, DataQuality::Reported);
    }
    monitor.on_system(charging(30'000), 1'000);
    EXPECT_TRUE(monitor.drafts().empty());

    monitor.on_system(inadequate, 2'000);
    // Makes sure there is something to clear, otherwise the check after the battery is gone would
    // prove nothing.
    EXPECT_FALSE(monitor.charge_window().empty());
    SystemPowerFacts desktop;
    desktop.battery_present = false;
    monitor.on_system(desktop, 3'000);
    EXPECT_TRUE(monitor.charge_window().empty());
    EXPECT_TRUE(monitor.drafts().empty());
}

TEST(PowerAlerts, DraftOrderIsHubsThenAdapterThenDrop) {
    PowerAlertMonitor monitor;
    monitor.on_budgets(std::vector{report("hub", 99.0f)});
    auto inadequate = charging(30'000);
    // Only the value is replaced; the quality and source set by charging() stay.
    inadequate.power_supply_status.value = PowerSupplyStatus::Inadequate;
    monitor.on_system(inadequate, 0);
    // 10 W is a third of the 30 W peak, so a drop is pending along with the adapter finding and
    // the hub warning.
    inadequate.charge_rate_mw.value = 10'000;
    monitor.on_system(inadequate, 5'000);
    std::vector<std::string_view> keys;
    // One call has to deliver all three, since the drop would be missing from a second one.
    for (const auto& d : monitor.drafts()) keys.push_back(d.recommendation_key);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"diag.rec.a3", "diag.rec.a4_inadequate", "diag.rec.a4_drop"}));
}

}  // namespace alerts_power_test_cases
}  // namespace
