/*
 * Drives a FindingStore through merges and compares what apply returns with what the store then
 * holds. Drafts come from draft(), go in with an explicit time, and come back as pairs of finding
 * key and change. Because the time is an argument, the tests reach a snooze or a resolve by adding
 * to kT0 and never wait. finding_key and evidence_hash are checked first, as they decide which
 * finding a draft belongs to and whether a dismissed one counts as changed. Each store test starts
 * with a fresh store, so the literal ids 1, 2 and so on follow from the order in which drafts are
 * applied.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diag_test_support.hpp"
#include "kalvera_core/diagnostics/findings.hpp"
#include "kalvera_core/diagnostics/rules/d005_overcurrent.hpp"

namespace {
namespace diag_findings_test_cases {

using namespace kalvera_core::diagnostics;
using namespace kalvera_core::diagnostics::findings;
using diag_test::DataQuality;
using diag_test::DataSource;
using diag_test::key;
namespace dev = diag_test::dev;
using kalvera_platform::types::diagnostics::Confidence;

// Milliseconds, well beyond 32 bits. Tests add small offsets to it, so every expected time is
// exact.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// With the defaults, device "a" gives the finding key "D-001|a|C1#1", which most store tests spell
// out. Two calls with equal arguments give the same key and the same evidence hash, so a test
// changes just the argument it is about.
rule::FindingDraft draft(std::optional<std::string> device, FindingSeverity severity = FindingSeverity::Warning,
                         std::vector<rule::Evidence> evidence = {{"Zeile A", DataQuality::Reported,
                                                                  DataSource::ConnectionStatus}},
                         rule::RuleId rule_id = "D-001") {
    rule::FindingDraft d;
    d.rule_id = rule_id;
    d.severity = severity;
    d.confidence = Confidence::High;
    d.device_id = std::move(device);
    d.port_key = key({1});
    d.evidence = std::move(evidence);
    d.recommendation_key = "diag.rec.d001";
    return d;
}

// A braced initializer list would copy the draft, since its elements are const; push_back moves it
// in.
std::vector<rule::FindingDraft> one(rule::FindingDraft d) {
    std::vector<rule::FindingDraft> v;
    v.push_back(std::move(d));
    return v;
}

using Changes = std::vector<std::pair<std::string, FindingChange>>;

// For tests that track a single finding. The store must hold at least one entry: a wrong count is
// recorded by EXPECT_EQ, which does not stop the function before begin() is dereferenced.
const TrackedFinding& only(const FindingStore& store) {
    EXPECT_EQ(store.tracked().size(), 1u);
    return store.tracked().begin()->second;
}

// The key is rule, device and port joined by '|'. A missing part leaves its field empty but keeps
// the separator, so the fields cannot shift: "D-001||" has neither device nor port. Port chain 1,
// 4, 2 on "C7" is written "C7#1.4.2".
TEST(DiagFindingKey, AbsentPartsAreEmpty) {
    rule::FindingDraft d = draft(std::nullopt);
    d.port_key.reset();
    EXPECT_EQ(finding_key(d.dedup_key()), "D-001||");
    d.port_key = key({1, 4, 2}, "C7");
    EXPECT_EQ(finding_key(d.dedup_key()), "D-001||C7#1.4.2");
    d.device_id = "0123456789abcdef";
    EXPECT_EQ(finding_key(d.dedup_key()), "D-001|0123456789abcdef|C7#1.4.2");
}

// The literal number pins the byte layout. The other checks compare two computed hashes and would
// still agree if the layout changed for both.
TEST(DiagEvidenceHash, CoversSeverityAndEvidenceOnly) {
    // Severity 0 as eight bytes, then "Beschreibung|Reported|ConnectionStatus" and 0xFF.
    EXPECT_EQ(evidence_hash(draft("d", FindingSeverity::Info,
                                  {{"Beschreibung", DataQuality::Reported, DataSource::ConnectionStatus}})),
              0x18a5c46124ad4bd9ULL);

    // The two lines differ in text, quality and source, so swapping them is a real reordering, and
    // the hash still has to come out the same.
    const std::vector<rule::Evidence> lines = {{"eins", DataQuality::Reported, DataSource::ConnectionStatus},
                                               {"zwei", DataQuality::Derived, DataSource::Computed}};
    const std::uint64_t base = evidence_hash(draft("d", FindingSeverity::Warning, lines));
    EXPECT_EQ(evidence_hash(draft("d", FindingSeverity::Warning, {lines[1], lines[0]})), base) << "line order";

    // Everything outside severity and evidence differs from the base here: rule, device,
    // confidence, recommendation key and port.
    rule::FindingDraft other_identity = draft("x", FindingSeverity::Warning, lines, "D-009");
    other_identity.confidence = Confidence::Low;
    other_identity.recommendation_key = "diag.rec.other";
    other_identity.port_key.reset();
    EXPECT_EQ(evidence_hash(other_identity), base) << "identity, confidence and key are not hashed";

    // Each call starts again from the base draft and applies one edit, so a hash that differs can
    // be traced to that single field.
    auto changed = [&](auto edit) {
        rule::FindingDraft d = draft("d", FindingSeverity::Warning, lines);
        edit(d);
        return evidence_hash(d);
    };
    EXPECT_NE(changed([](auto& d) { d.severity = FindingSeverity::Error; }), base);
    EXPECT_NE(changed([](auto& d) { d.evidence[0].description = "eins!"; }), base);
    EXPECT_NE(changed([](auto& d) { d.evidence[0].quality = DataQuality::Derived; }), base);
    EXPECT_NE(changed([](auto& d) { d.evidence[0].source = DataSource::ConnectionInfoV2; }), base);
    // Dropping "zwei" leaves a hash over "eins" alone, so the number of lines matters although
    // their order does not.
    EXPECT_NE(changed([](auto& d) { d.evidence.pop_back(); }), base);
}

TEST(DiagFindingStore, NewFindingsGetIdsFromOne) {
    FindingStore store;
    std::vector<rule::FindingDraft> drafts;
    drafts.push_back(draft("a"));
    drafts.push_back(draft("b"));
    const StoreUpdate update = store.apply(std::move(drafts), kT0);
    // The extra parentheses around Changes{...} are needed: the preprocessor splits macro
    // arguments at commas inside braces, but not at those inside parentheses.
    EXPECT_EQ(update.changes,
              (Changes{{"D-001|a|C1#1", FindingChange::Raised}, {"D-001|b|C1#1", FindingChange::Raised}}));
    EXPECT_EQ(update.raised(), 2u);
    const auto& a = store.tracked().at("D-001|a|C1#1").finding;
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(store.tracked().at("D-001|b|C1#1").finding.id, 2);
    EXPECT_EQ(a.state, FindingState::active());
    EXPECT_EQ(a.occurrences, 1u);
    EXPECT_EQ(a.first_seen_ms, kT0);
    EXPECT_EQ(a.last_seen_ms, kT0);
    EXPECT_EQ(a.rule_id, "D-001");
    EXPECT_EQ(a.recommendation_key, "diag.rec.d001");
    EXPECT_EQ(a.port_key, key({1}));
    ASSERT_EQ(a.evidence.size(), 1u);
    EXPECT_EQ(a.evidence[0].description, "Zeile A");
    EXPECT_EQ(a.evidence[0].source, DataSource::ConnectionStatus);
    EXPECT_EQ(store.next_id(), 2);
}

// One missed merge only counts; the second in a row resolves. The report at kT0 + 2 sets the count
// back to 0, so the misses at kT0 + 1 and kT0 + 3 do not add up, and the finding resolves at kT0 +
// 4.
TEST(DiagFindingStore, ResolvedAfterTwoMissedMergesAndRaisedAgainWithItsId) {
    FindingStore store;
    store.apply(one(draft("a")), kT0);
    EXPECT_TRUE(store.apply({}, kT0 + 1).changes.empty());
    EXPECT_EQ(only(store).misses, 1u);
    // Reported again: the miss count starts over.
    EXPECT_EQ(store.apply(one(draft("a")), kT0 + 2).changes, (Changes{{"D-001|a|C1#1", FindingChange::Refreshed}}));
    EXPECT_EQ(only(store).misses, 0u);
    store.apply({}, kT0 + 3);
    const StoreUpdate resolved = store.apply({}, kT0 + 4);
    EXPECT_EQ(resolved.changes, (Changes{{"D-001|a|C1#1", FindingChange::Resolved}}));
    EXPECT_EQ(resolved.resolved(), 1u);
    EXPECT_EQ(only(store).finding.state, FindingState::resolved());
    // Resolving moves last_seen_ms to the time of the resolving merge, although the finding was
    // last reported at kT0 + 2.
    EXPECT_EQ(only(store).finding.last_seen_ms, kT0 + 4);
    // Nothing more happens to a resolved finding that stays away.
    EXPECT_TRUE(store.apply({}, kT0 + 5).changes.empty());

    // A resolved finding keeps its entry, so a new report under the same key reuses id 1 and the
    // first_seen_ms of the first report.
    const StoreUpdate back = store.apply(one(draft("a")), kT0 + 6);
    EXPECT_EQ(back.changes, (Changes{{"D-001|a|C1#1", FindingChange::Raised}}));
    const auto& f = only(store).finding;
    EXPECT_EQ(f.id, 1);
    EXPECT_EQ(f.first_seen_ms, kT0);
    EXPECT_EQ(f.last_seen_ms, kT0 + 6);
    // Counted at kT0, kT0 + 2 and kT0 + 6. The empty merges in between add nothing.
    EXPECT_EQ(f.occurrences, 3u);
    EXPECT_EQ(f.state, FindingState::active());
}

// A dismissal holds as long as the evidence hash stays equal. The second report carries the same
// lines in swapped order, which hashes the same, so it is suppressed.
TEST(DiagFindingStore, DismissalSurvivesIdenticalReports) {
    FindingStore store;
    const std::vector<rule::Evidence> lines = {{"eins", DataQuality::Reported, DataSource::ConnectionStatus},
                                               {"zwei", DataQuality::Derived, DataSource::Computed}};
    store.apply(one(draft("a", FindingSeverity::Warning, lines)), kT0);
    ASSERT_TRUE(store.set_state(1, FindingState::dismissed()));

    const StoreUpdate same = store.apply(one(draft("a", FindingSeverity::Warning, {lines[1], lines[0]})), kT0 + 10);
    EXPECT_EQ(same.changes, (Changes{{"D-001|a|C1#1", FindingChange::Suppressed}}));
    const auto& f = only(store).finding;
    EXPECT_EQ(f.state, FindingState::dismissed());
    // A suppressed report is not an occurrence, yet it moves last_seen_ms and replaces the stored
    // evidence.
    EXPECT_EQ(f.occurrences, 1u);
    EXPECT_EQ(f.last_seen_ms, kT0 + 10);
    EXPECT_EQ(f.evidence[0].description, "zwei") << "the evidence is replaced by the new report";

    // A dismissed finding that is not reported is never resolved.
    store.apply({}, kT0 + 11);
    // Two empty merges in a row would resolve an active finding; a dismissed one does not even
    // collect misses.
    store.apply({}, kT0 + 12);
    EXPECT_EQ(only(store).finding.state, FindingState::dismissed());
    EXPECT_EQ(only(store).misses, 0u);
}

// Each case differs from the default draft in exactly one hashed field. The key stays
// "D-001|a|C1#1", so the report meets the dismissed entry instead of creating a new one, and the
// changed hash raises it again.
TEST(DiagFindingStore, DismissedFindingComesBackWhenItsEvidenceOrSeverityChanges) {
    const struct {
        const char* what;
        rule::FindingDraft changed;
    } cases[] = {
        {"severity", draft("a", FindingSeverity::Error)},
        {"text",
         draft("a", FindingSeverity::Warning, {{"Zeile B", DataQuality::Reported, DataSource::ConnectionStatus}})},
        {"quality",
         draft("a", FindingSeverity::Warning, {{"Zeile A", DataQuality::Derived, DataSource::ConnectionStatus}})},
        {"source", draft("a", FindingSeverity::Warning, {{"Zeile A", DataQuality::Reported, DataSource::Computed}})},
    };
    // A fresh store for each case keeps the finding's id at 1, which set_state relies on.
    for (const auto& c : cases) {
        FindingStore store;
        store.apply(one(draft("a")), kT0);
        store.set_state(1, FindingState::dismissed());
        // The draft is copied here, because one() takes it by value and c is const. Its severity
        // is still needed for the last comparison.
        const StoreUpdate update = store.apply(one(c.changed), kT0 + 1);
        EXPECT_EQ(update.changes, (Changes{{"D-001|a|C1#1", FindingChange::Raised}})) << c.what;
        EXPECT_EQ(only(store).finding.state, FindingState::active()) << c.what;
        EXPECT_EQ(only(store).finding.occurrences, 2u) << c.what;
        EXPECT_EQ(only(store).finding.severity, c.changed.severity) << c.what;
    }
}

// Evidence follows the UI language, so a dismissed finding reported in the
// other language counts as changed.
TEST(DiagFindingStore, LanguageSwitchBringsADismissedFindingBack) {
    // The port has no device, so the key has an empty device field: "D-005||C1#2".
    auto overcurrent =
        diag_test::snapshot_with({diag_test::port(key({2}), dev::ConnectionStatus::DeviceCausedOvercurrent)});
    const rules::Overcurrent rule;
    FindingStore store;
    store.apply(diag_test::evaluate(rule, overcurrent), kT0);
    store.set_state(1, FindingState::dismissed());
    // Same snapshot, same language: the rule words its evidence identically and the dismissal
    // holds. This is the control for the English run below.
    EXPECT_EQ(store.apply(diag_test::evaluate(rule, overcurrent), kT0 + 1).changes[0].second,
              FindingChange::Suppressed);

    // From here on the rule writes English evidence for the unchanged snapshot, so only the
    // wording can make the hash differ.
    diag_test::LanguageGuard english(kalvera_i18n::UiLanguage::English);
    const StoreUpdate update = store.apply(diag_test::evaluate(rule, overcurrent), kT0 + 2);
    EXPECT_EQ(update.changes, (Changes{{"D-005||C1#2", FindingChange::Raised}}));
    EXPECT_EQ(only(store).finding.id, 1) << "same finding key in both languages";
}

// The wake time is inclusive: at kT0 + 99 the finding is still hidden, at kT0 + 100 it is due. The
// numbers on both sides of that limit are checked for apply, counts and visible.
TEST(DiagFindingStore, SnoozedFindingsWakeAtTheirTime) {
    FindingStore store;
    store.apply(one(draft("a")), kT0);
    store.set_state(1, FindingState::snoozed(kT0 + 100));

    // Reported before its time: suppressed, no occurrence, no miss later.
    EXPECT_EQ(store.apply(one(draft("a")), kT0 + 99).changes[0].second, FindingChange::Suppressed);
    EXPECT_EQ(only(store).finding.occurrences, 1u);
    // Two missed merges would resolve an active finding, but the snoozed one stays as it is.
    store.apply({}, kT0 + 99);
    store.apply({}, kT0 + 99);
    EXPECT_TRUE(only(store).finding.state.is_snoozed());

    // Counted as open once its time has come, even before it is woken.
    EXPECT_TRUE(store.counts(kT0 + 99).empty());
    // No merge lies between these calls, so the state is still snoozed. counts and visible compare
    // the wake time with the time they are given.
    EXPECT_EQ(store.counts(kT0 + 100), (std::map<FindingSeverity, std::uint64_t>{{FindingSeverity::Warning, 1}}));
    EXPECT_TRUE(store.visible(kT0 + 99).empty());
    EXPECT_EQ(store.visible(kT0 + 100).size(), 1u);

    // Met by apply itself at its time: woken.
    const StoreUpdate woken = store.apply(one(draft("a")), kT0 + 100);
    EXPECT_EQ(woken.changes, (Changes{{"D-001|a|C1#1", FindingChange::Woken}}));
    EXPECT_EQ(only(store).finding.state, FindingState::active());
    // The first report and the waking one count; the suppressed report at kT0 + 99 does not.
    EXPECT_EQ(only(store).finding.occurrences, 2u);
}

// The order of calls decides the change. After wake_snoozed the finding is already active, so
// apply reports Refreshed; without that call the same merge would report Woken, as in the test
// above.
TEST(DiagFindingStore, WakeBeforeMergeMakesAnOverdueSnoozeARefresh) {
    FindingStore store;
    store.apply(one(draft("a")), kT0);
    store.set_state(1, FindingState::snoozed(kT0 + 50));
    EXPECT_EQ(store.wake_snoozed(kT0 + 49), 0u);
    EXPECT_EQ(store.wake_snoozed(kT0 + 50), 1u);
    EXPECT_EQ(store.apply(one(draft("a")), kT0 + 50).changes[0].second, FindingChange::Refreshed);
}

// Ids follow the order of the drafts, not of the keys: 1 and 2 belong to "dev", 3 to "other", 4
// has no device. Only 1 is both active and on the removed device, hence the result 1. It resolves
// at once, without the two missed merges apply needs.
TEST(DiagFindingStore, ResolveRemovedTouchesOnlyActiveFindingsOfThatDevice) {
    FindingStore store;
    std::vector<rule::FindingDraft> drafts;
    drafts.push_back(draft("dev", FindingSeverity::Warning, {}, "D-001"));
    drafts.push_back(draft("dev", FindingSeverity::Warning, {}, "D-003"));
    drafts.push_back(draft("other", FindingSeverity::Warning, {}, "D-001"));
    drafts.push_back(draft(std::nullopt, FindingSeverity::Warning, {}, "D-005"));
    store.apply(std::move(drafts), kT0);
    store.set_state(2, FindingState::dismissed());

    EXPECT_EQ(store.resolve_removed("dev", kT0 + 7), 1u);
    EXPECT_EQ(store.get(1)->state, FindingState::resolved());
    EXPECT_EQ(store.get(1)->last_seen_ms, kT0 + 7);
    EXPECT_EQ(store.get(2)->state, FindingState::dismissed());
    EXPECT_EQ(store.get(3)->state, FindingState::active());
    EXPECT_EQ(store.get(4)->state, FindingState::active());
}

// An id that was never given out is an ordinary result, false or a null pointer, and leaves the
// existing finding alone.
TEST(DiagFindingStore, SetStateAndGetByUnknownId) {
    FindingStore store;
    store.apply(one(draft("a")), kT0);
    EXPECT_FALSE(store.set_state(2, FindingState::dismissed()));
    EXPECT_EQ(store.get(2), nullptr);
    EXPECT_EQ(only(store).finding.state, FindingState::active());
    EXPECT_TRUE(FindingStore{}.counts(kT0).empty());
}

// Severity comes first: the dismissed critical finding leads although it is the oldest. Among the
// warnings the one from the later merge leads. "a" and "b" share their time, and "a" is listed
// first although "b" was reported first.
TEST(DiagFindingStore, AllSortsBySeverityThenNewestFirst) {
    FindingStore store;
    store.apply(one(draft("old-critical", FindingSeverity::Critical)), kT0);
    store.set_state(1, FindingState::dismissed());  // every state is listed
    std::vector<rule::FindingDraft> drafts;
    drafts.push_back(draft("b", FindingSeverity::Warning));
    drafts.push_back(draft("a", FindingSeverity::Warning));
    drafts.push_back(draft("info", FindingSeverity::Info));
    store.apply(std::move(drafts), kT0 + 1000);
    // This merge is the first miss for "a", "b" and "info", so they stay active and keep the time
    // kT0 + 1000.
    store.apply(one(draft("newest", FindingSeverity::Warning)), kT0 + 2000);

    std::vector<std::string> order;
    // The dereference needs every draft in this test to name a device.
    for (const auto* f : store.all()) order.push_back(*f->device_id);
    EXPECT_EQ(order, (std::vector<std::string>{"old-critical", "newest", "a", "b", "info"}));
}

// Drafts are merged one after another, so the second meets the entry the first has just created.
// It gets its own change, counts as an occurrence and leaves its severity, Error, on the finding.
TEST(DiagFindingStore, ADuplicateKeyInOneMergeIsHandledTwice) {
    FindingStore store;
    std::vector<rule::FindingDraft> drafts;
    drafts.push_back(draft("a"));
    drafts.push_back(draft("a", FindingSeverity::Error));
    const StoreUpdate update = store.apply(std::move(drafts), kT0);
    EXPECT_EQ(update.changes,
              (Changes{{"D-001|a|C1#1", FindingChange::Raised}, {"D-001|a|C1#1", FindingChange::Refreshed}}));
    EXPECT_EQ(only(store).finding.occurrences, 2u);
    EXPECT_EQ(only(store).finding.severity, FindingSeverity::Error);
}

}  // namespace diag_findings_test_cases
}  // namespace
