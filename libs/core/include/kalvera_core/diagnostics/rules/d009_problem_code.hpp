/*
 * Defines a diagnostic rule with two possible recommendations, one for each problem code it
 * covers; the metadata methods return constants and evaluate produces the finding drafts from its
 * inputs.
 */
#pragma once

// D-009: Devices with problem code 43 or 10.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class ProblemCode final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendationCode43 = "diag.rec.d009_43";
    static constexpr std::string_view kRecommendationCode10 = "diag.rec.d009_10";
    // Lists both keys, code 43 first, whatever evaluate finds; a further key used in findings
    // would have to be added here too.
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override {
        return {kRecommendationCode43, kRecommendationCode10};
    }
    [[nodiscard]] rule::RuleId id() const override { return "D-009"; }
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Problem-Code 43 / 10", "Problem code 43 / 10");
    }
    // Empty braces name no input, so each member keeps its default.
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
