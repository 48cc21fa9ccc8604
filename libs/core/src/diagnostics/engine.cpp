/*
 * Runs diagnostic rules over one set of inputs and gathers their draft findings together with a
 * report on the outcome per rule. run covers the whole rule list and run_subset only the given
 * ids; both go through run_filtered, which follows the order of rules_. A rule that throws is put
 * in disabled_ and passed over in later runs of the same engine, whichever entry point is used.
 * This set and the failure count live in the engine, so a run's outcome can depend on the runs
 * before it.
 */
#include "kalvera_core/diagnostics/engine.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "kalvera_core/diagnostics/rules/all.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::diagnostics::engine {

constexpr kalvera_platform::logging::Logger kLog{kalvera_platform::logging::kDefaultTarget};

namespace {

// The first input the rule needs and does not have, in the fixed test order.
std::string_view first_missing(const rule::RequiredInputs& needs, const rule::RuleInputs& inputs) {
    // Only the first gap is named: if traffic and power are both needed and missing, the answer is
    // "traffic". Traffic and history are missing when their pointer is null, budgets and events
    // when they are empty.
    if (needs.traffic && inputs.traffic == nullptr) return "traffic";
    if (needs.history && inputs.history == nullptr) return "history";
    if (needs.power && inputs.budgets.empty()) return "power";
    if (needs.events && inputs.events.events().empty()) return "events";
    return {};
}

}  // namespace

std::string_view RuleOutcome::word() const noexcept {
    switch (kind) {
        case Kind::Evaluated:
            return "evaluated";
        case Kind::Skipped:
            return "skipped";
        case Kind::Disabled:
            break;
    }
    return "disabled";
}

// Only skips and failures of this run count against it; a rule that was disabled in an earlier run
// does not.
bool ScopeReport::is_complete() const noexcept { return skipped() == 0 && newly_disabled.empty(); }

std::size_t ScopeReport::skipped() const noexcept {
    return static_cast<std::size_t>(std::ranges::count_if(
        outcomes, [](const RuleReport& r) { return r.outcome.kind == RuleOutcome::Kind::Skipped; }));
}

std::size_t ScopeReport::evaluated() const noexcept {
    return static_cast<std::size_t>(std::ranges::count_if(
        outcomes, [](const RuleReport& r) { return r.outcome.kind == RuleOutcome::Kind::Evaluated; }));
}

DiagnosticsEngine::DiagnosticsEngine(std::vector<std::unique_ptr<rule::DiagnosticRule>> rules)
    : rules_(std::move(rules)) {}

DiagnosticsEngine DiagnosticsEngine::standard() { return DiagnosticsEngine(rules::all()); }

RunOutput DiagnosticsEngine::run(const rule::RuleInputs& inputs) { return run_filtered(inputs, nullptr, true); }

// The order of rule_ids has no effect, and an id that matches no rule leaves no outcome. Failures
// are not logged on this path, yet they still disable the rule for later full runs.
RunOutput DiagnosticsEngine::run_subset(const rule::RuleInputs& inputs, std::span<const std::string_view> rule_ids) {
    const std::set<std::string_view> only(rule_ids.begin(), rule_ids.end());
    return run_filtered(inputs, &only, false);
}

RunOutput DiagnosticsEngine::run_filtered(const rule::RuleInputs& inputs, const std::set<std::string_view>* only,
                                          bool log_failures) {
    RunOutput out;
    const auto start = std::chrono::steady_clock::now();

    for (const auto& rule : rules_) {
        const rule::RuleId id = rule->id();
        if (only != nullptr && !only->contains(id)) continue;
        const std::string_view title = rule->name();

        // Tested before the inputs, so a disabled rule is reported as disabled even when an input
        // it needs is missing as well.
        if (disabled_.contains(id)) {
            out.report.outcomes.push_back({id, title, RuleOutcome::disabled()});
            continue;
        }
        if (const std::string_view missing = first_missing(rule->required_inputs(), inputs); !missing.empty()) {
            out.report.outcomes.push_back({id, title, RuleOutcome::skipped(missing)});
            continue;
        }

        bool failed = false;
        std::vector<rule::FindingDraft> drafts;
        // An exception of any type ends only this rule; the remaining rules still run and the
        // drafts already gathered are kept.
        try {
            drafts = rule->evaluate(inputs);
        } catch (...) {
            failed = true;
        }
        if (failed) {
            failures_ = kalvera_platform::sat_add(failures_, std::uint64_t{1});
            disabled_.emplace(id);
            out.report.newly_disabled.push_back(id);
            out.report.outcomes.push_back({id, title, RuleOutcome::disabled()});
            if (log_failures) {
                kLog.error("Diagnoseregel abgestürzt — für diese Sitzung abgeschaltet",
                           {{"rule", id}, {"name", title}});
            }
            continue;
        }
        // Zero drafts still count as evaluated, which tells a rule that found nothing from one
        // that could not run.
        out.report.outcomes.push_back({id, title, RuleOutcome::evaluated(drafts.size())});
        out.drafts.insert(out.drafts.end(), std::make_move_iterator(drafts.begin()),
                          std::make_move_iterator(drafts.end()));
    }

    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // Whole microseconds with the fraction cut off: a run of 900 nanoseconds reports 0.
    out.report.duration_us = micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
    return out;
}

}  // namespace kalvera_core::diagnostics::engine
