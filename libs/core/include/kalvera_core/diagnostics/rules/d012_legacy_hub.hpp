/*
 * Defines a diagnostic rule that names no input in its declaration; evaluate still receives the
 * whole RuleInputs by const reference and returns finding drafts without changing the rule object.
 */
#pragma once

// D-012: Devices on a USB 1.x hub.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class LegacyHub final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d012";
    // The list holds one key, the same constant callers can read as kRecommendation without having
    // a rule object.
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    [[nodiscard]] rule::RuleId id() const override { return "D-012"; }
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Modernes Gerät an Legacy-Hub", "Modern device on a legacy hub");
    }
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
