/*
 * Maps the port status DeviceNotEnoughPower to an Error finding through the shared from_status
 * helper. It relies on the status alone and does no power arithmetic, unlike the rule that reads
 * the hub budgets.
 */
#include "kalvera_core/diagnostics/rules/d006_not_enough_power.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

std::vector<rule::FindingDraft> NotEnoughPower::evaluate(const rule::RuleInputs& inputs) const {
    return from_status(inputs.snapshot, kalvera_platform::types::device::ConnectionStatus::DeviceNotEnoughPower, id(),
                       kalvera_platform::types::diagnostics::FindingSeverity::Error, NotEnoughPower::kRecommendation,
                       "Der Hub kann dieses Gerät nicht versorgen", "The hub cannot supply this device with power");
}

}  // namespace kalvera_core::diagnostics::rules
