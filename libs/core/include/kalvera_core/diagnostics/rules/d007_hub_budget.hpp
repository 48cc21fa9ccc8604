/*
 * Declares a rule that depends on the hub budget reports as well as the snapshot, so whether
 * evaluate runs at all is decided by what required_inputs states.
 */
#pragma once

// D-007: Hubs whose declared load exceeds the modelled budget.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class HubBudget final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d007";
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    [[nodiscard]] rule::RuleId id() const override { return "D-007"; }
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Hub-Power-Budget überschritten", "Hub power budget exceeded");
    }
    // Naming only power leaves snapshot true and events, traffic and history false. With an empty
    // budget list the engine reports the rule as skipped with "power" missing, not as evaluated
    // with 0 findings.
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {.power = true}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
