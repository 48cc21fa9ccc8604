/*
 * Defines a diagnostic rule that depends on traffic data: it declares that need through
 * required_inputs, and evaluate reads the inputs and returns finding drafts.
 */
#pragma once

// D-013: Devices whose link ran above 80 % for most of the last half minute.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class Saturation final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d013";
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    [[nodiscard]] rule::RuleId id() const override { return "D-013"; }
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Traffic-Sättigung", "Traffic saturation");
    }
    // Only traffic is set and the rest keeps its defaults, so the declaration must change together
    // with what evaluate reads.
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {.traffic = true}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
