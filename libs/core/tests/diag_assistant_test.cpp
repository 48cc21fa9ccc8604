/*
 * Walks the guided session from picked symptom to summary or abort and checks the step and the
 * records after each call. The order of calls matters: a device counts only once a symptom is
 * picked, and check results then decide the path. No findings lead to one physical action and then
 * the summary, while findings lead to the summary at once. The UI language is state outside the
 * session, so the fixture sets it around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "kalvera_core/diagnostics/assistant.hpp"
#include "kalvera_i18n/language.hpp"

namespace {
namespace diag_assistant_test_cases {

using namespace kalvera_core::diagnostics::assistant;
using kalvera_platform::types::diagnostics::DiagnosticFinding;

// One test switches to English midway. Resetting on both sides keeps that switch from reaching
// other tests and gives the expected German labels a known start.
class AssistantTest : public ::testing::Test {
protected:
    void SetUp() override { kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German); }
    void TearDown() override { kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German); }
};

DiagnosticFinding finding(std::int64_t id) {
    DiagnosticFinding f;
    f.id = id;
    f.rule_id = "D-004";
    f.device_id = "dev";
    return f;
}

TEST_F(AssistantTest, SymptomsAreReadByTheirExactWireNameOnly) {
    EXPECT_EQ(symptom_from_wire("notRecognized"), AssistantSymptom::NotRecognized);
    EXPECT_EQ(symptom_from_wire("powerIssue"), AssistantSymptom::PowerIssue);
    // The near misses are wrong case, outer spaces, an empty text and a mere prefix, so the lookup
    // must neither trim nor fold case nor complete a name.
    for (const char* text : {"NotRecognized", " powerIssue", "powerIssue ", "", "power"}) {
        EXPECT_EQ(symptom_from_wire(text), std::nullopt) << text;
    }
    EXPECT_EQ(check_chain(AssistantSymptom::SlowerThanExpected).size(), 5u);
    EXPECT_EQ(check_chain(AssistantSymptom::PowerIssue).front(), "D-005");
}

TEST_F(AssistantTest, ChecksWithoutFindingsOfferTheSymptomsActionThenSummarise) {
    struct Case {
        AssistantSymptom symptom;
        InteractiveAction action;
    };
    for (const auto& c : {Case{AssistantSymptom::RandomDisconnects, InteractiveAction::TryOtherCable},
                          Case{AssistantSymptom::SlowerThanExpected, InteractiveAction::ReplugOtherPort},
                          Case{AssistantSymptom::NotRecognized, InteractiveAction::ReplugOtherPort},
                          Case{AssistantSymptom::PowerIssue, InteractiveAction::RemoveHubFromChain}}) {
        AssistantSession session;
        session.pick_symptom(c.symptom);
        session.pick_device("dev");
        // No findings, so the session has to ask for the action. The second list names rules that
        // could not be checked; D-008 must be gone from the summary, which shows only the list of
        // the later call.
        session.checks_done({}, {"D-008"});
        const auto* interactive = std::get_if<Interactive>(&session.step());
        ASSERT_NE(interactive, nullptr);
        EXPECT_EQ(interactive->action, c.action);
        EXPECT_EQ(interactive->device_id, "dev");
        // Declining the action still ends in a summary and still leaves a record, marked as not
        // performed: symptom, device, check chain and action make four.
        session.interactive_done(false, {}, {"D-011"});
        const auto* summary = std::get_if<Summary>(&session.step());
        ASSERT_NE(summary, nullptr);
        EXPECT_TRUE(summary->findings.empty());
        EXPECT_EQ(summary->not_checked, std::vector<std::string_view>{"D-011"});
        ASSERT_EQ(summary->records.size(), 4u);
        EXPECT_EQ(summary->records.back().label, instruction(c.action));
        EXPECT_FALSE(summary->records.back().performed);
    }
}

TEST_F(AssistantTest, FindingsGoStraightToTheSummaryWithTheProtocol) {
    AssistantSession session;
    session.pick_device("early");  // no symptom yet: nothing happens
    EXPECT_TRUE(session.records().empty());
    session.pick_symptom(AssistantSymptom::NotRecognized);
    session.pick_device("dev");
    // Switching between two records shows that a label is fixed when its record is made: the first
    // two stay German, the third is English.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    session.pick_device("again");  // not waiting for a device any more
    session.checks_done({finding(1)}, {});
    const auto* summary = std::get_if<Summary>(&session.step());
    ASSERT_NE(summary, nullptr);
    ASSERT_EQ(summary->records.size(), 3u);
    EXPECT_EQ(summary->records[0].label, "Symptom: Das Gerät wird nicht erkannt");
    EXPECT_EQ(summary->records[1].label, "Gerät gewählt: dev");
    EXPECT_EQ(summary->records[2].label, "Check chain The device is not recognized (4 rules)");
    EXPECT_EQ(summary->findings.size(), 1u);
    // A second confirmation after the summary changes nothing.
    session.interactive_done(true, {}, {});
    EXPECT_EQ(std::get<Summary>(session.step()).records.size(), 3u);
    // An abort is accepted even after the summary. It replaces the step but keeps the three
    // records, which are then read from the session itself.
    session.abort(AbortReason::Cancelled);
    EXPECT_EQ(step_name(session.step()), "aborted");
    EXPECT_EQ(session.records().size(), 3u);
    EXPECT_EQ(explanation(AbortReason::Cancelled), "The procedure was cancelled.");
}

}  // namespace diag_assistant_test_cases
}  // namespace
