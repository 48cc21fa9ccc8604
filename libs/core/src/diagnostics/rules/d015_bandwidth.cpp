/*
 * Turns the port status DeviceNotEnoughBandwidth into an Error finding by way of from_status. The
 * verdict comes from the reported status alone; no bandwidth is added up here, and the evidence
 * sentence is fixed.
 */
#include "kalvera_core/diagnostics/rules/d015_bandwidth.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

std::vector<rule::FindingDraft> IsoBandwidth::evaluate(const rule::RuleInputs& inputs) const {
    return from_status(inputs.snapshot, kalvera_platform::types::device::ConnectionStatus::DeviceNotEnoughBandwidth,
                       id(), kalvera_platform::types::diagnostics::FindingSeverity::Error,
                       IsoBandwidth::kRecommendation, "Die isochrone Bandbreite des Controllers ist aufgebraucht",
                       "The controller's isochronous bandwidth is used up");
}

}  // namespace kalvera_core::diagnostics::rules
