/*
 * Defines a diagnostic rule with a single recommendation key and no named input; its answers are
 * constants or chosen per call, so the object needs no set-up before evaluate.
 */
#pragma once

// D-014: Devices with a driver-installation problem code.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class DriverError final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d014";
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    // The literal is fixed and does not depend on the UI language, unlike the title from name.
    [[nodiscard]] rule::RuleId id() const override { return "D-014"; }
    [[nodiscard]] std::string_view name() const override { return kalvera_i18n::pick("Treiberfehler", "Driver error"); }
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
