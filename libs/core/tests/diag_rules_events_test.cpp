// The event-window rules: flapping (D-008), port power saving (D-011) and port
// hunting (D-017).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag_test_support.hpp"
#include "diagnostics/rules/reconnects.hpp"
#include "kalvera_core/diagnostics/rules/d008_flapping.hpp"
#include "kalvera_core/diagnostics/rules/d011_selective_suspend.hpp"
#include "kalvera_core/diagnostics/rules/d017_port_hunt.hpp"

namespace {
namespace diag_rules_events_test_cases {

using namespace diag_test;
using namespace kalvera_core::diagnostics;
using events::EventWindow;
using events::Transition;
using kalvera_i18n::UiLanguage;
using kalvera_platform::types::diagnostics::Confidence;
using kalvera_platform::types::diagnostics::FindingSeverity;
using kalvera_platform::types::power::DState;
using Lines = std::vector<std::string>;

// Every timestamp here is an offset from this fixed moment, and the rules receive it as their
// `now`, so the results do not depend on the clock of the machine.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr char kDev[] = "00000000000000d1";

// Evaluates one rule on events alone: the budget reports are empty and the traffic and history
// pointers are null. With the default, empty snapshot a rule cannot find the device's port or
// power state, which several tests rely on when they expect no port key.
std::vector<rule::FindingDraft> run(const rule::DiagnosticRule& rule, const EventWindow& window,
                                    const topo::BusSnapshot& s = {}, std::int64_t now = kNow) {
    const rule::RuleInputs inputs{s, window, {}, nullptr, nullptr, now};
    return rule.evaluate(inputs);
}

// Plug transitions of one device at the given offsets (ms before now; true = connect).
EventWindow plugs(const std::vector<std::pair<std::int64_t, bool>>& ago) {
    // The events are pushed in list order, so callers give the largest offset first to get rising
    // timestamps: {50'000, false}, {48'000, true} is a disconnect followed two seconds later by
    // the connect.
    EventWindow w;
    for (const auto& [ms, connected] : ago) w.push(plug_event(kDev, kNow - ms, connected));
    return w;
}

TEST(DiagReconnectCount, CountsConnectsSoonAfterADisconnect) {
    // Each transition is {time in ms, connected}. A connect counts when the transition directly
    // before it is a disconnect at most 10'000 ms older and not before the cutoff. Both limits are
    // inclusive: the first row has its disconnect exactly at cutoff 0 and its connect exactly
    // 10'000 ms later and still counts 1, while one millisecond more gives 0.
    const struct {
        std::vector<Transition> transitions;
        std::int64_t cutoff;
        std::uint32_t expected;
    } cases[] = {
        {{{0, false}, {10'000, true}}, 0, 1},
        {{{0, false}, {10'001, true}}, 0, 0},
        {{{0, true}, {1, true}}, 0, 0},              // connect after connect
        {{{0, true}, {1, false}, {2, true}}, 0, 1},  // the first transition is only the start
        {{{-1, false}, {1, true}}, 0, 0},            // the disconnect lies before the cutoff
        {{{0, false}, {1, true}, {2, false}, {3, true}}, 0, 2},
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules::detail::reconnect_count(c.transitions, c.cutoff), c.expected)
            << c.transitions.size() << " transitions";
    }
}

TEST(DiagFlappingRule, ThreeReconnectsInAMinuteWarnSixAreAnError) {
    const rules::Flapping rule;
    // Disconnect 0 s, connect 2 s, disconnect 5 s, connect 8 s, disconnect 12 s, connect 13 s (from 50 s ago).
    std::vector<std::pair<std::int64_t, bool>> cycles = {{50'000, false}, {48'000, true},  {45'000, false},
                                                         {42'000, true},  {38'000, false}, {37'000, true}};
    auto drafts = run(rule, plugs(cycles));
    // A fatal check, because the lines below index drafts[0], which is undefined on an empty
    // vector.
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].severity, FindingSeverity::Warning);
    EXPECT_EQ(drafts[0].confidence, Confidence::High);
    EXPECT_EQ(drafts[0].recommendation_key, "diag.rec.d008");
    EXPECT_EQ(drafts[0].device_id, kDev);
    EXPECT_EQ(drafts[0].port_key, std::nullopt) << "device not in the snapshot";
    // Compares the whole evidence entry, so quality and source are checked along with the text.
    // German is the language in force as long as no LanguageGuard is alive.
    EXPECT_EQ(drafts[0].evidence[0],
              (rule::Evidence{"3 Steck-Zyklen in 60 s (gezählt aus den Ereignissen dieser Sitzung — das "
                              "Betriebssystem führt dafür keinen Zähler)",
                              DataQuality::Derived, DataSource::Computed}));

    // Adds three more cycles, one transition per pass. The list starts with six entries, so an
    // even size appends a disconnect and an odd size a connect: 30 s ago disconnect, 28 s ago
    // connect, and so on.
    for (const std::int64_t at : {30'000, 28'000, 20'000, 18'000, 10'000, 8'000}) {
        cycles.emplace_back(at, cycles.size() % 2 == 1);
        const auto more = run(rule, plugs(cycles));
        // Integer division drops a disconnect that has no connect yet: 7 entries are still 3
        // reconnects, 8 are 4. Only the last pass, with 12 entries, reaches 6 and expects an
        // error; the five before it stay warnings.
        const std::size_t reconnects = cycles.size() / 2;
        ASSERT_EQ(more.size(), 1u);
        EXPECT_EQ(more[0].severity, reconnects >= 6 ? FindingSeverity::Error : FindingSeverity::Warning) << reconnects;
    }

    LanguageGuard english(UiLanguage::English);
    // The same events, now with a snapshot that holds the device: the port key comes from there,
    // while the count of 6 comes from the events.
    drafts = run(rule, plugs(cycles), snapshot_with_device(device(kDev)));
    EXPECT_EQ(drafts[0].port_key, key({1}));
    EXPECT_EQ(drafts[0].evidence[0].description,
              "6 plug cycles in 60 s (counted from this session's events — the operating system keeps no counter "
              "for this)");
}

TEST(DiagFlappingRule, OnlyTheLastMinuteCounts) {
    const rules::Flapping rule;
    // The first reconnect's disconnect lies 61 s back: it neither counts nor starts a cycle.
    EXPECT_TRUE(
        run(rule,
            plugs({{61'000, false}, {59'000, true}, {50'000, false}, {49'000, true}, {40'000, false}, {39'000, true}}))
            .empty());
    EXPECT_TRUE(run(rule, EventWindow{}).empty());
}

// Reconnect at 395 s and at 330 s ago; the last disconnect came `quiet_ms`
// after the transition before it.
EventWindow suspend_pattern(std::int64_t quiet_ms) {
    // The connect 500 s ago gives the first disconnect a measurable quiet time of 100 s, so
    // `quiet_ms` alone decides whether the second disconnect qualifies too. With 60'000 the last
    // pair lies at 335 s and 330 s ago, with 45'000 at 350 s and 345 s. All of it stays within the
    // ten minutes named in the evidence.
    return plugs({{500'000, true},
                  {400'000, false},
                  {395'000, true},
                  {395'000 - quiet_ms, false},
                  {395'000 - quiet_ms - 5'000, true}});
}

TEST(DiagSelectiveSuspendRule, NeedsAMinuteOfQuietBeforeTheLastDisconnect) {
    const rules::SelectiveSuspend rule;
    EXPECT_TRUE(run(rule, suspend_pattern(45'000)).empty());
    // One millisecond short of a minute: only the first disconnect had enough quiet before it, and
    // a single one does not fire the rule.
    EXPECT_TRUE(run(rule, suspend_pattern(59'999)).empty());

    // Exactly 60'000 ms is enough, so the limit is inclusive and both disconnects qualify.
    const auto drafts = run(rule, suspend_pattern(60'000));
    ASSERT_EQ(drafts.size(), 1u);
    const auto& d = drafts[0];
    EXPECT_EQ(d.severity, FindingSeverity::Warning);
    EXPECT_EQ(d.confidence, Confidence::Low);
    EXPECT_EQ(d.recommendation_key, "diag.rec.d011");
    EXPECT_EQ(d.device_id, kDev);
    EXPECT_EQ(d.port_key, std::nullopt);
    // The seconds in the first line follow `quiet_ms`, not the longer 100 s before the first
    // disconnect. The third line reads "nicht lesbar" because the empty snapshot offers no power
    // state.
    EXPECT_EQ(descriptions(d), (Lines{"2 Trennungen in 10 min, jeweils nach ≥ 60 s ohne Ereignis dieses Geräts",
                                      "Zusammenhang vermutet, nicht belegt (correlation_not_causation)",
                                      "D-State nicht lesbar — das dritte Indiz fehlt"}));
    EXPECT_EQ(d.evidence[2].quality, DataQuality::Derived);
    EXPECT_EQ(d.evidence[2].source, DataSource::DevicePowerData);

    // One quick reconnect alone is not enough.
    EXPECT_TRUE(run(rule, plugs({{400'000, false}, {395'000, true}})).empty());
}

TEST(DiagSelectiveSuspendRule, ThirdLineFollowsThePowerState) {
    const rules::SelectiveSuspend rule;
    // The power state never decides whether the rule fires, only what its third line says. D2 and
    // D3 support the suspicion, whereas D0 and Unknown are reported as a missing indicator.
    // Without a readable state the quality drops from Reported to Derived.
    const struct {
        std::optional<DState> state;
        const char* german;
        const char* english;
        DataQuality quality;
    } cases[] = {
        {DState::D3, "Gerät stand zuletzt in D3 (CM_POWER_DATA)", "Device was last in D3 (CM_POWER_DATA)",
         DataQuality::Reported},
        {DState::D2, "Gerät stand zuletzt in D2 (CM_POWER_DATA)", "Device was last in D2 (CM_POWER_DATA)",
         DataQuality::Reported},
        {DState::D0, "Gerät steht in D0 — das dritte Indiz fehlt, der Verdacht bleibt entsprechend schwach",
         "Device is in D0 — the third indicator is missing, so the suspicion stays weak", DataQuality::Reported},
        {DState::Unknown, "Gerät steht in Unknown — das dritte Indiz fehlt, der Verdacht bleibt entsprechend schwach",
         "Device is in Unknown — the third indicator is missing, so the suspicion stays weak", DataQuality::Reported},
        {std::nullopt, "D-State nicht lesbar — das dritte Indiz fehlt",
         "D-state not readable — the third indicator is missing", DataQuality::Derived},
    };
    for (const auto& c : cases) {
        auto d = device(kDev);
        // For the nullopt row the field keeps what device() gave it, which the rule treats as not
        // readable.
        if (c.state)
            d.power.d_state = Qualified<DState>::of(*c.state, DataQuality::Reported, DataSource::IoRegistryUsb);
        const auto s = snapshot_with_device(d);
        const auto de = run(rule, suspend_pattern(70'000), s);
        ASSERT_EQ(de.size(), 1u);
        EXPECT_EQ(de[0].port_key, key({1}));
        EXPECT_EQ(de[0].evidence[0].description,
                  "2 Trennungen in 10 min, jeweils nach ≥ 70 s ohne Ereignis dieses Geräts");
        EXPECT_EQ(de[0].evidence[2].description, c.german);
        EXPECT_EQ(de[0].evidence[2].quality, c.quality);
        // Declared after the German checks and alive until the end of the loop body, so the next
        // pass starts in German again. Moved further up, it would break the German expectations.
        LanguageGuard english(UiLanguage::English);
        const auto en = run(rule, suspend_pattern(70'000), s);
        EXPECT_EQ(descriptions(en[0]),
                  (Lines{"2 disconnects in 10 min, each after ≥ 70 s without an event from this device",
                         "Correlation suspected, not proven (correlation_not_causation)", c.english}));
    }
}

TEST(DiagPortHuntRule, ThreePortsInTenMinutes) {
    const rules::PortHunt rule;
    EventWindow w;
    // Two moves, 1 to 2 and 2 to 3, touch three different ports. The count is of distinct ports,
    // not of moves.
    w.push(move_event(kDev, kNow - 300'000, key({1}), key({2})));
    w.push(move_event(kDev, kNow - 150'001, key({2}), key({3})));
    const auto drafts = run(rule, w);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].severity, FindingSeverity::Info);
    EXPECT_EQ(drafts[0].confidence, Confidence::Medium);
    EXPECT_EQ(drafts[0].recommendation_key, "diag.rec.d017");
    EXPECT_EQ(drafts[0].device_id, kDev);
    // The snapshot is empty, so the port key can only come from the events: it is the target of
    // the newest move.
    EXPECT_EQ(drafts[0].port_key, key({3}));
    // The age is cut to whole minutes: 150'001 ms is about two and a half and shows as 2.
    EXPECT_EQ(drafts[0].evidence[0],
              (rule::Evidence{"3 verschiedene Ports binnen 10 min, letzter Wechsel vor 2 min (erkannt nur bei Geräten "
                              "mit Seriennummer)",
                              DataQuality::Derived, DataSource::Computed}));

    // The newest move in the current minute, or after the run's time: 0 minutes.
    LanguageGuard english(UiLanguage::English);
    // The first value puts the newest move 59'999 ms back, just under a full minute. The second
    // lies 1 ms before that move, and the negative age must not show up as a negative number.
    for (const std::int64_t now : {kNow - 150'001 + 59'999, kNow - 150'002}) {
        EXPECT_EQ(run(rule, w, {}, now)[0].evidence[0].description,
                  "3 different ports within 10 min, last change 0 min ago (detected only for devices with a serial "
                  "number)");
    }
    // Here the newest move is 30 minutes old. The two moves are still only about two and a half
    // minutes apart, so it is their age against the run's time that silences the rule.
    EXPECT_TRUE(run(rule, w, {}, kNow - 150'001 + 1'800'000).empty());
}

}  // namespace diag_rules_events_test_cases
}  // namespace
