#pragma once

// Runs diagnostics rules over one set of inputs and reports, rule by rule,
// what happened. A rule whose evaluation throws is switched off for the rest
// of the process; the other rules still run.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"

namespace kalvera_core::diagnostics::engine {

// What happened to one rule in one run.
struct RuleOutcome {
    enum class Kind : std::uint8_t { Evaluated, Skipped, Disabled };

    Kind kind = Kind::Disabled;
    std::uint64_t findings = 0;  // Evaluated: the number of drafts
    std::string_view missing;    // Skipped: "traffic", "history", "power" or "events"

    [[nodiscard]] static RuleOutcome evaluated(std::uint64_t findings) noexcept {
        return {Kind::Evaluated, findings, {}};
    }
    [[nodiscard]] static RuleOutcome skipped(std::string_view missing) noexcept { return {Kind::Skipped, 0, missing}; }
    [[nodiscard]] static RuleOutcome disabled() noexcept { return {Kind::Disabled, 0, {}}; }

    // "evaluated", "skipped" or "disabled".
    [[nodiscard]] std::string_view word() const noexcept;

    friend bool operator==(const RuleOutcome&, const RuleOutcome&) = default;
};

struct RuleReport {
    rule::RuleId rule_id;
    std::string_view title;  // the rule's name at the time of the run
    RuleOutcome outcome;

    friend bool operator==(const RuleReport&, const RuleReport&) = default;
};

// The account of one run.
struct ScopeReport {
    // Wall time of the rule loop in whole microseconds (monotonic clock).
    std::uint64_t duration_us = 0;
    // One entry per rule considered, in the engine's rule order.
    std::vector<RuleReport> outcomes;
    // Rules whose evaluation failed in this run, in rule order.
    std::vector<rule::RuleId> newly_disabled;

    // No rule skipped and none failed in this run (rules switched off by an
    // earlier failure do not count).
    [[nodiscard]] bool is_complete() const noexcept;
    [[nodiscard]] std::size_t skipped() const noexcept;
    [[nodiscard]] std::size_t evaluated() const noexcept;
};

// A run's report and the drafts of the evaluated rules, in rule order and,
// within a rule, in the order it returned them.
struct RunOutput {
    ScopeReport report;
    std::vector<rule::FindingDraft> drafts;
};

class DiagnosticsEngine {
public:
    explicit DiagnosticsEngine(std::vector<std::unique_ptr<rule::DiagnosticRule>> rules);

    // The seventeen rules D-001 … D-017, none switched off.
    [[nodiscard]] static DiagnosticsEngine standard();

    // Every rule in order. A failure is logged as an error.
    [[nodiscard]] RunOutput run(const rule::RuleInputs& inputs);

    // Only the rules whose ids are listed, still in the engine's order; a
    // failure switches the rule off like in a full run, without a log record.
    [[nodiscard]] RunOutput run_subset(const rule::RuleInputs& inputs, std::span<const std::string_view> rule_ids);

    // Evaluations that failed since the engine was made; stops at the maximum.
    [[nodiscard]] std::uint64_t failures() const noexcept { return failures_; }
    // Ids of the rules switched off for the rest of the process.
    [[nodiscard]] const std::set<std::string, std::less<>>& disabled() const noexcept { return disabled_; }
    [[nodiscard]] const std::vector<std::unique_ptr<rule::DiagnosticRule>>& rules() const noexcept { return rules_; }

private:
    RunOutput run_filtered(const rule::RuleInputs& inputs, const std::set<std::string_view>* only, bool log_failures);

    std::vector<std::unique_ptr<rule::DiagnosticRule>> rules_;
    std::set<std::string, std::less<>> disabled_;
    std::uint64_t failures_ = 0;
};

}  // namespace kalvera_core::diagnostics::engine
