/*
 * Describes one rule to the engine through inline answers about its id, title, keys and inputs,
 * and leaves the search through the snapshot to evaluate, which is const and keeps no state
 * between runs.
 */
#pragma once

// D-002: A device capable of more than 5 Gbit/s runs at plain SuperSpeed.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class Gen2Mismatch final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d002";
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    [[nodiscard]] rule::RuleId id() const override { return "D-002"; }
    // Picked anew on each call, so the title follows a language switch, while a RuleReport keeps
    // the view it received during its run.
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Speed-Mismatch: Gen-2-fähig läuft an Gen 1",
                                  "Speed mismatch: Gen 2-capable device runs at Gen 1");
    }
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
