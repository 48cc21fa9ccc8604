/*
 * Declares a snapshot-only rule whose drafts may carry one of two recommendations, so the advice
 * can differ from draft to draft while the rule id stays the same.
 */
#pragma once

// D-003: The D-001 situation seen from the port: does it have a USB 3 companion?

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class CompanionPort final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d003";
    static constexpr std::string_view kRecommendationNoCompanion = "diag.rec.d003_no_companion";
    // Both keys belong in this list because the page needs a text for each; a further key used by
    // evaluate must be added here too.
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override {
        return {kRecommendation, kRecommendationNoCompanion};
    }
    [[nodiscard]] rule::RuleId id() const override { return "D-003"; }
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("USB3-Gerät an USB2-Port (Companion-Logik)",
                                  "USB 3 device on a USB 2 port (companion logic)");
    }
    // The defaults ask for the snapshot only, so an empty event window or budget list does not
    // make the engine skip this rule.
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
