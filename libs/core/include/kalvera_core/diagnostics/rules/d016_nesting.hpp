/*
 * Defines a diagnostic rule that names no input and offers one recommendation; evaluate hands back
 * its finding drafts in a vector the caller owns.
 */
#pragma once

// D-016: Ports behind too many hub levels.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class NestedTooDeeply final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d016";
    // Returning the shared constant keeps this list and other uses of kRecommendation on the same
    // key text.
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    [[nodiscard]] rule::RuleId id() const override { return "D-016"; }
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Hub-Verschachtelung zu tief", "Hubs nested too deeply");
    }
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
