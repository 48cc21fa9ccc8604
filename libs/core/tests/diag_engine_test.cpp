/*
 * Runs the diagnostics engine over standard and scripted rules and checks the outcome reported for
 * each rule. A rule is skipped if an input it needs is missing, evaluated with its number of
 * drafts, or disabled once it has thrown. The disabled set lives in the engine, so it carries over
 * from one run to the next and between full and subset runs. Scripted rules make failures and call
 * counts predictable, while the standard set shows which inputs the real rules ask for.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "diag_test_support.hpp"
#include "kalvera_core/diagnostics/engine.hpp"
#include "kalvera_core/diagnostics/rules/all.hpp"
#include "kalvera_testing/log_capture.hpp"

namespace {
namespace diag_engine_test_cases {

using namespace diag_test;
using namespace kalvera_core::diagnostics;
using engine::DiagnosticsEngine;
using engine::RuleOutcome;
using kalvera_i18n::UiLanguage;

constexpr std::int64_t kNow = 1'700'000'000'000;

using kalvera_testing::LogCapture;

// A rule whose behaviour the test decides; counts its evaluations.
class ScriptedRule final : public rule::DiagnosticRule {
public:
    // calls may be null if the count does not matter. Otherwise the rule only borrows the counter,
    // which has to outlive it.
    ScriptedRule(rule::RuleId id, rule::RequiredInputs needs, std::size_t drafts, bool throws, int* calls)
        : id_(id), needs_(needs), drafts_(drafts), throws_(throws), calls_(calls) {}

    [[nodiscard]] rule::RuleId id() const override { return id_; }
    [[nodiscard]] std::string_view name() const override { return kalvera_i18n::pick("Prüfung", "Check"); }
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return needs_; }
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs&) const override {
        // Counted before the throw, so a failed evaluation counts too. The counter lies outside
        // the object, which lets this const method change it.
        if (calls_ != nullptr) ++*calls_;
        // Thrown before a draft is built, so the drafts number given for a throwing rule has no
        // effect.
        if (throws_) throw std::runtime_error("kaputt");
        std::vector<rule::FindingDraft> out(drafts_);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i].rule_id = id_;
            // The index serves as device id, so a test can tell the drafts of one rule apart and
            // check their order.
            out[i].device_id = std::to_string(i);
        }
        return out;
    }

private:
    rule::RuleId id_;
    rule::RequiredInputs needs_;
    std::size_t drafts_;
    bool throws_;
    int* calls_;
};

// Holds the data a run looks at and stays alive in the test while the engine runs. As created, it
// has no events or budgets, and get passes null for traffic and history, so every optional input
// counts as missing.
struct Inputs {
    topo::BusSnapshot snapshot;
    events::EventWindow events;
    std::vector<kalvera_platform::types::power::HubBudgetReport> budgets;
    rule::RuleInputs get() const { return {snapshot, events, budgets, nullptr, nullptr, kNow}; }
};

std::vector<std::string> outcome_ids(const engine::ScopeReport& report) {
    std::vector<std::string> ids;
    for (const auto& o : report.outcomes) ids.emplace_back(o.rule_id);
    return ids;
}

TEST(DiagEngine, StandardEngineSkipsRulesWithoutTheirInputs) {
    DiagnosticsEngine engine = DiagnosticsEngine::standard();
    const Inputs in;
    const auto [report, drafts] = engine.run(in.get());
    ASSERT_EQ(report.outcomes.size(), rules::all().size());
    EXPECT_TRUE(drafts.empty());
    for (const auto& o : report.outcomes) {
        // Rules not named below need none of the optional inputs. They run on the empty snapshot
        // and find nothing, which is evaluated with 0 and not skipped.
        RuleOutcome expected = RuleOutcome::evaluated(0);
        if (o.rule_id == "D-007") expected = RuleOutcome::skipped("power");
        if (o.rule_id == "D-008" || o.rule_id == "D-011" || o.rule_id == "D-017")
            expected = RuleOutcome::skipped("events");
        if (o.rule_id == "D-010") expected = RuleOutcome::skipped("history");
        if (o.rule_id == "D-013") expected = RuleOutcome::skipped("traffic");
        EXPECT_EQ(o.outcome, expected) << o.rule_id;
    }
    // Standard rules come in id order, so index 4 is D-005 and index 6 is D-007.
    EXPECT_EQ(report.outcomes[4].title, "Überstrom am Port");
    EXPECT_EQ(report.outcomes[6].outcome.word(), "skipped");
    EXPECT_EQ(report.outcomes[0].outcome.word(), "evaluated");
    // Six of the 17 rules are named above as skipped, which leaves 11.
    EXPECT_EQ(report.evaluated(), 11u);
    EXPECT_EQ(report.skipped(), 6u);
    EXPECT_FALSE(report.is_complete());
    EXPECT_TRUE(report.newly_disabled.empty());
}

// Each rule lacks two inputs but only the first one tested is reported. The three cases fix
// traffic before history, power before events and history before events.
TEST(DiagEngine, InputsAreTestedInFixedOrder) {
    std::vector<std::unique_ptr<rule::DiagnosticRule>> rules;
    rules.push_back(std::make_unique<ScriptedRule>("X-1", rule::RequiredInputs{.traffic = true, .history = true}, 0,
                                                   false, nullptr));
    rules.push_back(
        std::make_unique<ScriptedRule>("X-2", rule::RequiredInputs{.events = true, .power = true}, 0, false, nullptr));
    rules.push_back(std::make_unique<ScriptedRule>("X-3", rule::RequiredInputs{.events = true, .history = true}, 0,
                                                   false, nullptr));
    DiagnosticsEngine engine(std::move(rules));
    const Inputs in;
    const auto out = engine.run(in.get());
    EXPECT_EQ(out.report.outcomes[0].outcome, RuleOutcome::skipped("traffic"));
    EXPECT_EQ(out.report.outcomes[1].outcome, RuleOutcome::skipped("power"));
    EXPECT_EQ(out.report.outcomes[2].outcome, RuleOutcome::skipped("history"));
}

TEST(DiagEngine, AThrowingRuleIsSwitchedOffForTheSession) {
    int thrower_calls = 0;
    std::vector<std::unique_ptr<rule::DiagnosticRule>> rules;
    rules.push_back(std::make_unique<ScriptedRule>("X-1", rule::RequiredInputs{}, 2, false, nullptr));
    rules.push_back(std::make_unique<ScriptedRule>("X-2", rule::RequiredInputs{}, 5, true, &thrower_calls));
    rules.push_back(std::make_unique<ScriptedRule>("X-3", rule::RequiredInputs{}, 1, false, nullptr));
    DiagnosticsEngine engine(std::move(rules));
    const Inputs in;

    // Set up before the first run, which is the one that writes the record.
    LogCapture log;
    const auto first = engine.run(in.get());
    EXPECT_EQ(first.report.outcomes[0].outcome, RuleOutcome::evaluated(2));
    EXPECT_EQ(first.report.outcomes[1].outcome, RuleOutcome::disabled());
    EXPECT_EQ(first.report.outcomes[2].outcome, RuleOutcome::evaluated(1));
    EXPECT_EQ(first.report.newly_disabled, (std::vector<rule::RuleId>{"X-2"}));
    EXPECT_FALSE(first.report.is_complete());
    // 2 from X-1, none from X-2 and 1 from X-3: a throw costs only the drafts of its own rule, and
    // the rules after it still run.
    ASSERT_EQ(first.drafts.size(), 3u) << "nothing of the failed rule, the rest in rule order";
    EXPECT_EQ(first.drafts[0].rule_id, "X-1");
    EXPECT_EQ(first.drafts[1].device_id, "1");
    EXPECT_EQ(first.drafts[2].rule_id, "X-3");
    EXPECT_EQ(engine.failures(), 1u);
    EXPECT_TRUE(engine.disabled().contains("X-2"));
    EXPECT_NE(log.text().find("error Diagnoseregel abgestürzt — für diese Sitzung abgeschaltet rule=X-2 name=Prüfung"),
              std::string::npos)
        << log.text();

    const auto second = engine.run(in.get());
    EXPECT_EQ(second.report.outcomes[1].outcome, RuleOutcome::disabled());
    EXPECT_TRUE(second.report.newly_disabled.empty());
    // A rule switched off in an earlier run does not make the report incomplete. Only a skipped
    // rule or one that fails in this very run does, which is why the first report was incomplete
    // and this one is not.
    EXPECT_TRUE(second.report.is_complete());
    EXPECT_EQ(thrower_calls, 1) << "a switched-off rule is not called again";
    EXPECT_EQ(engine.failures(), 1u);
}

TEST(DiagEngine, SubsetRunsInEngineOrder) {
    DiagnosticsEngine engine = DiagnosticsEngine::standard();
    const Inputs in;
    // Out of order and with a duplicate on purpose. The ids only select from the engine's own
    // list, so D-001 comes first and runs once.
    const std::vector<std::string_view> ids = {"D-013", "D-001", "D-001"};
    const auto out = engine.run_subset(in.get(), ids);
    EXPECT_EQ(outcome_ids(out.report), (std::vector<std::string>{"D-001", "D-013"}));
    EXPECT_EQ(out.report.outcomes[1].outcome, RuleOutcome::skipped("traffic"));

    for (const std::vector<std::string_view>& none :
         {std::vector<std::string_view>{}, std::vector<std::string_view>{"D-999", "A3"}}) {
        // An empty list selects nothing, not everything, and unknown ids are passed over without
        // an error.
        const auto empty = engine.run_subset(in.get(), none);
        EXPECT_TRUE(empty.report.outcomes.empty());
        EXPECT_TRUE(empty.drafts.empty());
        EXPECT_TRUE(empty.report.is_complete());
    }
}

// A failure in a subset run has the same lasting effect as in a full run, but the log stays empty.
// The caller learns of it only through the report, so newly_disabled has to be looked at.
TEST(DiagEngine, ASubsetFailureDisablesTheRuleWithoutALogRecord) {
    int calls = 0;
    std::vector<std::unique_ptr<rule::DiagnosticRule>> rules;
    rules.push_back(std::make_unique<ScriptedRule>("X-1", rule::RequiredInputs{}, 0, true, &calls));
    DiagnosticsEngine engine(std::move(rules));
    const Inputs in;
    LogCapture log;
    const std::vector<std::string_view> ids = {"X-1"};
    const auto out = engine.run_subset(in.get(), ids);
    EXPECT_EQ(out.report.outcomes[0].outcome, RuleOutcome::disabled());
    EXPECT_EQ(out.report.newly_disabled.size(), 1u);
    EXPECT_EQ(engine.failures(), 1u);
    EXPECT_EQ(log.text(), "");
    // The full run on the same engine finds the rule already disabled and does not call it, so the
    // count stays at 1.
    EXPECT_EQ(engine.run(in.get()).report.outcomes[0].outcome, RuleOutcome::disabled());
    EXPECT_EQ(calls, 1);
}

// The engine is built once and only the language changes between the runs, so titles must be
// looked up on each run and not kept from construction.
TEST(DiagEngine, TitlesFollowTheLanguageOfEachRun) {
    DiagnosticsEngine engine = DiagnosticsEngine::standard();
    const Inputs in;
    EXPECT_EQ(engine.run(in.get()).report.outcomes[8].title, "Problem-Code 43 / 10");
    LanguageGuard english(UiLanguage::English);
    EXPECT_EQ(engine.run(in.get()).report.outcomes[8].title, "Problem code 43 / 10");
}

TEST(DiagEngine, RulesWithTheirInputsAreEvaluated) {
    DiagnosticsEngine engine = DiagnosticsEngine::standard();
    Inputs in;
    in.snapshot = snapshot_with({port(key({2}), dev::ConnectionStatus::DeviceCausedOvercurrent)});
    in.events.push(plug_event("a", kNow - 1000, true));
    // One report with default values is enough for the power input to count as present; the engine
    // asks whether there is data, not what it says.
    in.budgets.emplace_back();
    facts::TrafficWindow traffic;
    traffic.push({});
    const facts::HistoryFacts history{{{{1, 2}, 1}}, {}};
    // Built by hand, because get would pass null for traffic and history and those rules would be
    // skipped.
    const rule::RuleInputs inputs{in.snapshot, in.events, in.budgets, &traffic, &history, kNow};
    const auto out = engine.run(inputs);
    EXPECT_EQ(out.report.evaluated(), rules::all().size());
    EXPECT_TRUE(out.report.is_complete());
    // All rules run, but only the over-current port gives a finding. The single recent event and
    // the default budget stay below what any other rule reports.
    ASSERT_EQ(out.drafts.size(), 1u);
    EXPECT_EQ(out.drafts[0].rule_id, "D-005");
    EXPECT_EQ(out.report.outcomes[4].outcome, RuleOutcome::evaluated(1));
}

}  // namespace diag_engine_test_cases
}  // namespace
