/*
 * Reports devices that were moved between several ports in a short time. The recorded port moves
 * supply the device keys, and port_hunt on the same event window decides for each key whether the
 * moves amount to a hunt. The rule only words the result.
 */
#include "kalvera_core/diagnostics/rules/d017_port_hunt.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::diagnostics::rules {

std::vector<rule::FindingDraft> PortHunt::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    for (const auto& [key, moves] : inputs.events.port_moves()) {
        const auto hunt = inputs.events.port_hunt(key, inputs.now_ms);
        if (!hunt) continue;
        const std::int64_t since = kalvera_platform::sat_sub(inputs.now_ms, hunt->at_ms);
        // Whole minutes, rounded down: 150'000 ms gives 2. A last move stamped later than now_ms,
        // as after a clock change, shows 0 and not a negative age.
        const std::int64_t minutes = since > 0 ? since / 60'000 : 0;

        rule::FindingDraft draft;
        draft.rule_id = id();
        draft.severity = kalvera_platform::types::diagnostics::FindingSeverity::Info;
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::Medium;
        draft.recommendation_key = PortHunt::kRecommendation;
        draft.device_id = key;
        // The port comes from the hunt result and not from the snapshot, so it is set even if the
        // device is unplugged now.
        draft.port_key = hunt->port;
        draft.evidence.push_back(
            {text("{} verschiedene Ports binnen {} min, letzter Wechsel vor {} min (erkannt nur bei Geräten mit "
                  "Seriennummer)",
                  "{} different ports within {} min, last change {} min ago (detected only for devices with a serial "
                  "number)",
                  hunt->distinct_ports, 10, minutes),
             kalvera_platform::quality::DataQuality::Derived, kalvera_platform::quality::DataSource::Computed});
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
