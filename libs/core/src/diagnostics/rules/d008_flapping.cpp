/*
 * Reports devices that were unplugged and replugged several times within the last minute. It uses
 * the session's recorded transitions, grouped by device key, and lets reconnect_count find the
 * quick disconnect-connect pairs. The snapshot serves only to add the port, if the device is
 * present.
 */
#include "kalvera_core/diagnostics/rules/d008_flapping.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"
#include "kalvera_platform/saturating.hpp"
#include "reconnects.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::types::diagnostics::FindingSeverity;

std::vector<rule::FindingDraft> Flapping::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    // The 60 s window also appears as a literal in the evidence text, so both have to change
    // together. The subtraction saturates, so an extreme now_ms cannot overflow.
    const std::int64_t cutoff = kalvera_platform::sat_sub(inputs.now_ms, std::int64_t{60'000});
    for (const auto& [key, transitions] : inputs.events.transitions()) {
        const std::uint32_t count = detail::reconnect_count(transitions, cutoff);
        if (count < 3) continue;

        rule::FindingDraft draft;
        draft.rule_id = id();
        // Counts of 3 to 5 give a Warning, 6 and more an Error.
        draft.severity = count >= 6 ? FindingSeverity::Error : FindingSeverity::Warning;
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::High;
        draft.recommendation_key = Flapping::kRecommendation;
        draft.device_id = key;
        // A device caught while unplugged has no port in the snapshot; the finding is then still
        // made, without a port key.
        if (const auto* port = detail::port_of(inputs.snapshot, key)) draft.port_key = port->port_key;
        draft.evidence.push_back(
            {text("{} Steck-Zyklen in {} s (gezählt aus den Ereignissen dieser Sitzung — das Betriebssystem führt "
                  "dafür keinen Zähler)",
                  "{} plug cycles in {} s (counted from this session's events — the operating system keeps no counter "
                  "for this)",
                  count, 60),
             kalvera_platform::quality::DataQuality::Derived, kalvera_platform::quality::DataSource::Computed});
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
