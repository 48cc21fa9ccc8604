/*
 * Defines a diagnostic rule that works from recorded events: its metadata methods return constants
 * or a localised title, and evaluate returns its findings by value as drafts.
 */
#pragma once

// D-011: Repeated short drop-outs after quiet phases.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class SelectiveSuspend final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d011";
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    [[nodiscard]] rule::RuleId id() const override { return "D-011"; }
    // Both wordings go to pick on each call and the rule keeps neither, so no title chosen earlier
    // is stored here.
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Verdacht auf Energiesparen des Ports", "Suspected port power saving");
    }
    // Names the event input only; the other members keep their defaults.
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {.events = true}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
