/*
 * Defines a diagnostic rule that declares history as its input; the class has no data members, so
 * no result is carried over in the object from one evaluate call to the next.
 */
#pragma once

// D-010: Serial-less devices recorded many times at several ports.

#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules {

class PhantomCluster final : public rule::DiagnosticRule {
public:
    static constexpr std::string_view kRecommendation = "diag.rec.d010";
    [[nodiscard]] std::vector<std::string_view> recommendation_keys() const override { return {kRecommendation}; }
    [[nodiscard]] rule::RuleId id() const override { return "D-010"; }
    [[nodiscard]] std::string_view name() const override {
        return kalvera_i18n::pick("Phantom-Häufung", "Phantom device cluster");
    }
    // The designated initializer sets history alone and leaves the other members at their
    // defaults; if evaluate comes to read another input, name it here as well.
    [[nodiscard]] rule::RequiredInputs required_inputs() const override { return {.history = true}; }
    [[nodiscard]] std::vector<rule::FindingDraft> evaluate(const rule::RuleInputs& inputs) const override;
};

}  // namespace kalvera_core::diagnostics::rules
