/*
 * Reports hubs whose estimated power use exceeds their estimated budget. It reads the finished
 * budget reports from the inputs, not the snapshot, and drafts one finding for each report above
 * 100 %. The evidence lists the declared sum, the assumed budget, any devices missing from the
 * sum, and the power faults the hub itself signalled. Those faults also raise the severity from
 * Warning to Error.
 */
#include "kalvera_core/diagnostics/rules/d007_hub_budget.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::power::PortPowerFault;

std::vector<rule::FindingDraft> HubBudget::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    for (const auto& report : inputs.budgets) {
        // The limit is exclusive, so exactly 100.0 % is not reported while 100.5 % is. A report
        // without a utilization value is skipped, and the negated comparison also drops NaN.
        if (!report.utilization_pct.value || !(*report.utilization_pct.value > 100.0f)) continue;

        rule::FindingDraft draft;
        draft.rule_id = id();
        // Any entry in hard_signals lifts the severity, but none can raise a finding alone: the
        // utilization check above has already decided that.
        draft.severity = report.hard_signals.empty() ? kalvera_platform::types::diagnostics::FindingSeverity::Warning
                                                     : kalvera_platform::types::diagnostics::FindingSeverity::Error;
        // Stays at Medium even with hard signals, since the percentage rests on declared maxima
        // and a heuristic budget.
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::Medium;
        draft.recommendation_key = HubBudget::kRecommendation;
        // The finding belongs to the hub as a whole, so no port key is set.
        draft.device_id = report.hub_id;

        draft.evidence.push_back({text("Σ deklarierter Maxima (bMaxPower): {} mA — keine Messung",
                                       "Σ of declared maxima (bMaxPower): {} mA — not a measurement",
                                       report.declared_load_ma.value.value_or(0)),
                                  DataQuality::Derived, DataSource::ConfigDescriptor});
        // A missing budget or load value is printed as 0 mA instead of suppressing the line.
        draft.evidence.push_back({text("Geschätztes Budget: {} mA (Heuristik nach Kapitel 5.4, Annahme: {})",
                                       "Estimated budget: {} mA (heuristic per chapter 5.4, assumption: {})",
                                       report.total_budget_ma.value.value_or(0), "budget_heuristic_assumptions"),
                                  DataQuality::Estimated, DataSource::BudgetModel});
        if (report.unknown_consumers != 0) {
            draft.evidence.push_back(
                {text("{} Gerät(e) ohne lesbaren Konfigurationsdeskriptor — die Summe ist unvollständig",
                      "{} device(s) without a readable configuration descriptor — the sum is incomplete",
                      report.unknown_consumers),
                 DataQuality::Derived, DataSource::ConfigDescriptor});
        }
        // Each matching entry gets its own line without merging, so two Overcurrent entries give
        // the same sentence twice. Other fault kinds add no line.
        for (const PortPowerFault fault : report.hard_signals) {
            std::string_view line;
            if (fault == PortPowerFault::Overcurrent) {
                line = kalvera_i18n::pick("Der Hub meldet Überstrom an einem Port",
                                          "The hub reports overcurrent on a port");
            } else if (fault == PortPowerFault::NotEnoughPower) {
                line = kalvera_i18n::pick("Der Hub meldet „nicht genug Strom\" an einem Port",
                                          "The hub reports \"not enough power\" on a port");
            } else {
                continue;
            }
            draft.evidence.push_back({std::string(line), DataQuality::Reported, DataSource::ConnectionStatus});
        }
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
