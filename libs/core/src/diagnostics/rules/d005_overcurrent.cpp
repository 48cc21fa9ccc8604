/*
 * Reports the port status DeviceCausedOvercurrent as a Critical finding. The scan of the snapshot
 * is left to the shared from_status helper; this rule only supplies status, severity,
 * recommendation key and the evidence text in both languages.
 */
#include "kalvera_core/diagnostics/rules/d005_overcurrent.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

std::vector<rule::FindingDraft> Overcurrent::evaluate(const rule::RuleInputs& inputs) const {
    return from_status(inputs.snapshot, kalvera_platform::types::device::ConnectionStatus::DeviceCausedOvercurrent,
                       id(), kalvera_platform::types::diagnostics::FindingSeverity::Critical,
                       Overcurrent::kRecommendation, "Der Hub hat den Port wegen Überstrom abgeschaltet",
                       "The hub shut the port down because of overcurrent");
}

}  // namespace kalvera_core::diagnostics::rules
