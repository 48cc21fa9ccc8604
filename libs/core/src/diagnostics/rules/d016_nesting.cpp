/*
 * Reports the port status DeviceHubNestedTooDeeply as an Error through from_status. The depth in
 * the evidence text is fixed wording; the rule does not count the hub levels in the chain itself.
 */
#include "kalvera_core/diagnostics/rules/d016_nesting.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

std::vector<rule::FindingDraft> NestedTooDeeply::evaluate(const rule::RuleInputs& inputs) const {
    return from_status(inputs.snapshot, kalvera_platform::types::device::ConnectionStatus::DeviceHubNestedTooDeeply,
                       id(), kalvera_platform::types::diagnostics::FindingSeverity::Error,
                       NestedTooDeeply::kRecommendation, "Mehr als fünf Hub-Ebenen in der Kette",
                       "More than five hub levels in the chain");
}

}  // namespace kalvera_core::diagnostics::rules
