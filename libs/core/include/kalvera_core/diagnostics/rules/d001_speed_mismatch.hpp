/*
 * Declares a rule that asks for nothing beyond the snapshot: its id, title and keys are answered
 * inline from literals, while evaluate produces the drafts that the finding store later tracks.
 */
#pragma once

// D-001: A SuperSpeed-capable device runs at USB 2.0 speed or below.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class SpeedMismatch final : public rule::DiagnosticRule {
public:
    // Drafts carry this key as a view, so it needs static storage; a text built inside evaluate
    // would dangle once the call returns.
    static constexpr std::string_view kRecommendation = "diag.rec.d001";
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    [[nodiscard]] rule::RuleId id() const override { return "D-001"; }
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Speed-Mismatch: SuperSpeed-fähig läuft an USB 2.0",
                                  "Speed mismatch: SuperSpeed-capable device runs at USB 2.0");
    }
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
