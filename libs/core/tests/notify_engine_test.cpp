/*
 * Checks how a NotificationEngine turns device events and diagnostic findings into notifications.
 * The tests install a rule list, feed in events or findings with chosen times, and compare the ids
 * of the rules that fired, in the order of the rule list. Times travel with the inputs, so no test
 * has to wait. The engine remembers when a rule last fired for a subject, and this memory lasts
 * from call to call within a test, so the times of later steps are chosen with the earlier ones in
 * mind.
 */
#include <gtest/gtest.h>

#include "kalvera_core/notify/engine.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_testing/language_scope.hpp"

namespace {
namespace notify_engine_test_cases {

using namespace kalvera_core::notify;
using kalvera_i18n::UiLanguage;
using kalvera_platform::events::DeviceEvent;
using kalvera_platform::events::DeviceEventKind;
using kalvera_platform::events::PortStatusDetail;
using kalvera_platform::events::ProblemDetail;
using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::diagnostics::DiagnosticFinding;
using kalvera_platform::types::diagnostics::FindingSeverity;
using kalvera_platform::types::diagnostics::FindingState;

using LanguageGuard = kalvera_testing::LanguageScope;

// The default device of the builders below. Its letters are lower case on purpose: the filter test
// sends the same digits in upper case and expects them to count as another device.
constexpr const char* kDev = "00112233aabbccdd";

NotificationRule rule(std::string id, RuleTrigger::Variant trigger, NotifyChannel channel = NotifyChannel::Toast,
                      std::optional<DeviceFilter> filter = std::nullopt, bool enabled = true) {
    // The rule's fields run id, trigger, filter, channel, enabled, while the parameters have the
    // channel before the filter, since tests set the channel more often. The inner braces wrap the
    // variant into a RuleTrigger.
    return {std::move(id), {std::move(trigger)}, std::move(filter), channel, enabled};
}

// Passing std::nullopt for stable gives an event without an identity. The detail stays at its
// default, and tests that need one set it on the result.
DeviceEvent event(DeviceEventKind kind, std::int64_t at, std::optional<std::string> stable = kDev,
                  std::string name = "Stick") {
    DeviceEvent e;
    e.timestamp_utc_ms = at;
    e.kind = kind;
    e.stable_id = std::move(stable);
    e.display_name = std::move(name);
    return e;
}

DiagnosticFinding finding(std::string rule_id, FindingSeverity severity, std::optional<std::string> device = kDev,
                          FindingState state = FindingState::active()) {
    DiagnosticFinding f;
    f.rule_id = std::move(rule_id);
    f.severity = severity;
    f.state = state;
    f.device_id = std::move(device);
    // Two lines of evidence, so that a test can tell that the notification body takes the first
    // one and not both.
    f.evidence.push_back({"first line", {}, {}});
    f.evidence.push_back({"second line", {}, {}});
    return f;
}

std::vector<std::string> fired(const std::vector<Notification>& notes) {
    std::vector<std::string> ids;
    ids.reserve(notes.size());
    for (const auto& n : notes) ids.push_back(n.rule_id);
    return ids;
}

using Ids = std::vector<std::string>;

TEST(NotifyEngine, EventTriggersMatchTheirEventKinds) {
    NotificationEngine engine;
    // The last three rules must stay silent throughout: one waits for a different device, one for
    // findings, and one for traffic, where even a threshold of 0 is not met by an event.
    engine.set_rules({rule("conn", RuleTrigger::DeviceConnected{}), rule("disc", RuleTrigger::DeviceDisconnected{}),
                      rule("seen", RuleTrigger::SpecificDeviceSeen{kDev}),
                      rule("other", RuleTrigger::SpecificDeviceSeen{"ffffffffffffffff"}),
                      rule("finding", RuleTrigger::DiagnosticFinding{FindingSeverity::Info}),
                      rule("traffic", RuleTrigger::TrafficThreshold{0})});
    struct Case {
        DeviceEventKind kind;
        Ids expected;
    };
    // The hub events carry kDev too, yet "seen" is not expected for them: a hub that appears fires
    // the general connect rule but not the rule for a specific device.
    const std::vector<Case> cases = {
        {DeviceEventKind::DeviceConnected, {"conn", "seen"}},
        {DeviceEventKind::DeviceReconnected, {"conn", "seen"}},
        {DeviceEventKind::HubConnected, {"conn"}},
        {DeviceEventKind::DeviceDisconnected, {"disc"}},
        {DeviceEventKind::HubDisconnected, {"disc"}},
        {DeviceEventKind::SpeedChanged, {}},
        {DeviceEventKind::DeviceProblem, {}},
    };
    std::int64_t at = 0;
    for (const auto& c : cases) {
        at += 10'000;  // beyond every cooldown
        EXPECT_EQ(fired(engine.on_event(event(c.kind, at))), c.expected) << static_cast<int>(c.kind);
    }
}

TEST(NotifyEngine, CooldownDampsOneRuleForOneSubjectForFiveSeconds) {
    NotificationEngine engine;
    // Both rules have the same trigger, so each event shows whether they keep separate cooldown
    // entries.
    engine.set_rules({rule("a", RuleTrigger::DeviceConnected{}), rule("b", RuleTrigger::DeviceConnected{})});

    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 10'000))), (Ids{"a", "b"}));
    // 4'999 ms after the first firing, one short of the limit, so both rules are damped.
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 14'999))), Ids{});
    // A damped attempt does not move the stored time.
    EXPECT_EQ(engine.cooldown().at({"a", kDev}), 10'000);
    // Another device has its own entry.
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 14'999, "ffffffffffffffff"))),
              (Ids{"a", "b"}));
    // Exactly 5'000 ms after the stored 10'000, which is enough to fire. Had the damped attempt at
    // 14'999 moved the stored time, only 1 ms would have passed here.
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 15'000))), (Ids{"a", "b"}));
    // An event time before the stored one (clock stepped back) stays damped.
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 1'000))), Ids{});

    // Devices without a stable id share the empty subject.
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 50'000, std::nullopt))), (Ids{"a", "b"}));
    // Same time as the call before. The missing id is stored as a real key with an empty subject,
    // so one unidentified device damps the next.
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 50'000, std::nullopt))), Ids{});
    EXPECT_TRUE(engine.cooldown().contains({"a", ""}));
}

TEST(NotifyEngine, PruneRemovesEntriesTwentySecondsOld) {
    NotificationEngine engine;
    engine.set_rules({rule("a", RuleTrigger::DeviceConnected{})});
    (void)engine.on_event(event(DeviceEventKind::DeviceConnected, 100'000));
    (void)engine.on_event(event(DeviceEventKind::DeviceConnected, 100'001, "ffffffffffffffff"));
    // At 120'000 the first entry is exactly 20'000 ms old and goes, while the second, at 19'999
    // ms, stays. The limit itself counts as old.
    engine.prune(120'000);
    EXPECT_FALSE(engine.cooldown().contains({"a", kDev}));
    EXPECT_TRUE(engine.cooldown().contains({"a", "ffffffffffffffff"}));
}

TEST(NotifyEngine, ReplacedRulesInheritTheCooldownOfTheirIds) {
    NotificationEngine engine;
    engine.set_rules({rule("a", RuleTrigger::DeviceConnected{})});
    (void)engine.on_event(event(DeviceEventKind::DeviceConnected, 10'000));
    // Rule "a" now has another trigger but keeps the entry from 10'000. At 12'000 only 2'000 ms
    // have passed, so it is damped, while "new" has no entry and fires.
    engine.set_rules({rule("a", RuleTrigger::DeviceDisconnected{}), rule("new", RuleTrigger::DeviceDisconnected{})});
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceDisconnected, 12'000))), Ids{"new"});
}

TEST(NotifyEngine, FiltersAndDisabledRules) {
    NotificationEngine engine;
    // Four ways to treat one event: a filter that lists the device, one that lists another, one
    // with no ids, which lets every device pass, and a rule that is switched off.
    engine.set_rules({
        rule("only-dev", RuleTrigger::DeviceConnected{}, NotifyChannel::Toast, DeviceFilter{{kDev}}),
        rule("other-dev", RuleTrigger::DeviceConnected{}, NotifyChannel::Toast, DeviceFilter{{"0011223344556677"}}),
        rule("empty", RuleTrigger::DeviceConnected{}, NotifyChannel::Toast, DeviceFilter{}),
        rule("off", RuleTrigger::DeviceConnected{}, NotifyChannel::Toast, std::nullopt, false),
    });
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 1'000))), (Ids{"only-dev", "empty"}));
    // Case counts in the filter.
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 9'000, "00112233AABBCCDD"))), Ids{"empty"});
    // Without a stable id there is nothing to find in a filter that lists ids, so only the rule
    // with the empty filter fires.
    EXPECT_EQ(fired(engine.on_event(event(DeviceEventKind::DeviceConnected, 20'000, std::nullopt))), Ids{"empty"});
    // The trigger of "off" matched each of the events above, so this shows that a disabled rule
    // does not start a cooldown.
    for (const auto& [key, at] : engine.cooldown()) EXPECT_NE(key.first, "off");

    // None of the rules has a finding trigger, so a finding fires nothing, not even the rule whose
    // filter lets every device pass.
    EXPECT_EQ(fired(engine.on_finding(finding("D-005", FindingSeverity::Error, std::nullopt), 30'000)), Ids{});
}

TEST(NotifyEngine, PowerAlertFromPortStatusAndProblemUnlessMuted) {
    NotificationEngine engine;
    engine.set_rules({rule("power", RuleTrigger::PowerAlert{})});
    auto port_change = [](ConnectionStatus from, ConnectionStatus to, std::int64_t at) {
        DeviceEvent e = event(DeviceEventKind::PortStatusChanged, at);
        e.detail = PortStatusDetail{from, to};
        return e;
    };
    // The state being entered decides: going from connected to not enough power is an alert.
    EXPECT_EQ(fired(engine.on_event(
                  port_change(ConnectionStatus::DeviceConnected, ConnectionStatus::DeviceNotEnoughPower, 10'000))),
              Ids{"power"});
    // Leaving the overcurrent state is no alert. The event comes 10 s after the last firing, so
    // the cooldown cannot be the reason for the silence.
    EXPECT_EQ(fired(engine.on_event(
                  port_change(ConnectionStatus::DeviceCausedOvercurrent, ConnectionStatus::DeviceConnected, 20'000))),
              Ids{});
    // The event kind itself is not looked at, only the detail.
    DeviceEvent problem = event(DeviceEventKind::DeviceConnected, 30'000);
    problem.detail = ProblemDetail{43, std::nullopt, ConnectionStatus::DeviceCausedOvercurrent};
    EXPECT_EQ(fired(engine.on_event(problem)), Ids{"power"});

    engine.power_alerts_muted = true;
    // Moves the same problem 30 s on. Without this the cooldown from 30'000 would hide it, and the
    // check would pass even if muting had no effect.
    problem.timestamp_utc_ms = 60'000;
    EXPECT_EQ(fired(engine.on_event(problem)), Ids{});
    EXPECT_EQ(fired(engine.on_finding(finding("A3", FindingSeverity::Warning), 70'000)), Ids{});
}

TEST(NotifyEngine, FindingsFireByRankAndOnlyWhileActive) {
    // The expected titles and texts below are German, so the language is fixed for the whole test.
    LanguageGuard de(UiLanguage::German);
    NotificationEngine engine;
    engine.set_rules({rule("info", RuleTrigger::DiagnosticFinding{FindingSeverity::Info}),
                      rule("warn", RuleTrigger::DiagnosticFinding{FindingSeverity::Warning}),
                      rule("error", RuleTrigger::DiagnosticFinding{FindingSeverity::Error}),
                      rule("power", RuleTrigger::PowerAlert{}, NotifyChannel::LogOnly),
                      rule("conn", RuleTrigger::DeviceConnected{})});

    auto notes = engine.on_finding(finding("D-005", FindingSeverity::Warning), 10'000);
    // A rule fires when the finding is at least as severe as its threshold: a warning meets info
    // and warning but not error. D-005 is no power alert, so "power" stays silent.
    EXPECT_EQ(fired(notes), (Ids{"info", "warn"}));
    // The title carries the rule id of the finding, while the first field is the id of the
    // notification rule that fired.
    EXPECT_EQ(notes[0], (Notification{"info", "Befund D-005", "first line", kDev, NotifyChannel::Toast}));

    // An alert finding fires the finding rules and the power rule alike.
    auto alert = finding("A4", FindingSeverity::Warning, std::nullopt);
    // With no evidence left, the body has to fall back to a fixed text.
    alert.evidence.clear();
    // Same time as the finding before, and "info" and "warn" still fire. This finding therefore
    // counts as another subject and is not damped by the earlier one.
    notes = engine.on_finding(alert, 10'000);
    EXPECT_EQ(fired(notes), (Ids{"info", "warn", "power"}));
    // The power rule uses its own title without the finding's id and passes on its own channel.
    // The missing device stays missing in the notification.
    EXPECT_EQ(notes[2],
              (Notification{"power", "Energie-Warnung", "Ohne Datengrundlage", std::nullopt, NotifyChannel::LogOnly}));

    // Critical would meet every threshold, and 40'000 lies 30 s after the last firing, so only the
    // state can keep these silent.
    for (const auto state : {FindingState::resolved(), FindingState::dismissed(), FindingState::snoozed(99'000)}) {
        EXPECT_EQ(fired(engine.on_finding(finding("D-009", FindingSeverity::Critical, kDev, state), 40'000)), Ids{});
    }
    // Passes 30 s apart fire again while the finding stays active.
    EXPECT_EQ(fired(engine.on_finding(finding("D-005", FindingSeverity::Critical), 40'000)),
              (Ids{"info", "warn", "error"}));
}

TEST(NotifyEngine, TextsFollowTheLanguageAtBuildTime) {
    NotificationEngine engine;
    engine.set_rules({rule("log", RuleTrigger::DeviceConnected{}, NotifyChannel::LogOnly),
                      rule("f", RuleTrigger::DiagnosticFinding{FindingSeverity::Info})});
    {
        LanguageGuard en(UiLanguage::English);
        // The empty display name makes the engine use its text for unnamed devices.
        const auto notes = engine.on_event(event(DeviceEventKind::DeviceConnected, 1'000, kDev, ""));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], (Notification{"log", "Device connected", "Unnamed device", kDev, NotifyChannel::LogOnly}));
        auto no_evidence = finding("D-001", FindingSeverity::Info);
        no_evidence.evidence.clear();
        EXPECT_EQ(engine.on_finding(no_evidence, 1'000).at(0).title, "Finding D-001");
        // 8 s after the call above, so past the cooldown. If nothing fired, at(0) would throw and
        // the test would fail here.
        EXPECT_EQ(engine.on_finding(no_evidence, 9'000).at(0).body, "No supporting data");
    }
    // Engine and rules are the same as before; only the language has changed. Texts fixed when the
    // rules were set would still come out in English.
    LanguageGuard de(UiLanguage::German);
    const auto notes = engine.on_event(event(DeviceEventKind::DeviceConnected, 9'000, kDev, ""));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Gerät angesteckt");
    EXPECT_EQ(notes[0].body, "Unbenanntes Gerät");
}

}  // namespace notify_engine_test_cases
}  // namespace
