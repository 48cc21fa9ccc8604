/*
 * Reports the port status DeviceInLegacyHub as a Warning. The from_status helper does the scan,
 * and the rule adds only its identity, its recommendation key and one evidence sentence in each
 * language.
 */
#include "kalvera_core/diagnostics/rules/d012_legacy_hub.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

std::vector<rule::FindingDraft> LegacyHub::evaluate(const rule::RuleInputs& inputs) const {
    return from_status(inputs.snapshot, kalvera_platform::types::device::ConnectionStatus::DeviceInLegacyHub, id(),
                       kalvera_platform::types::diagnostics::FindingSeverity::Warning, LegacyHub::kRecommendation,
                       "Das Gerät hängt an einem USB-1.x-Hub", "The device is connected to a USB 1.x hub");
}

}  // namespace kalvera_core::diagnostics::rules
