/*
 * Defines one diagnostic rule as a stateless class: fixed id, recommendation key and input
 * declaration answer inline, while evaluate turns the inputs it is handed into finding drafts.
 */
#pragma once

// D-008: Devices that keep coming back within seconds.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class Flapping final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d008";
    // The vector is built anew on each call, but its view points at a string literal, so the key
    // stays valid after the rule object is gone.
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    [[nodiscard]] rule::RuleId id() const override { return "D-008"; }
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Reconnect-Flapping", "Reconnect flapping");
    }
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {.events = true}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
