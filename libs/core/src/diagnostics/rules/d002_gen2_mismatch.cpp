/*
 * Points out devices that could run faster than SuperSpeed Gen 1 but are running at exactly that
 * speed. One pass over the occupied ports yields a draft for each match, at Info severity because
 * the link is already SuperSpeed.
 */
#include "kalvera_core/diagnostics/rules/d002_gen2_mismatch.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::device::Speed;

std::vector<rule::FindingDraft> Gen2Mismatch::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    for (const auto& [hub, port, device] : occupied(inputs.snapshot)) {
        // Relies on the Speed enumerators being declared in ascending order. A device capable of
        // Gen 2x1 and running at Gen 1 is reported. The same device at High-Speed is skipped,
        // since the second test accepts Gen 1 alone.
        if (device->capable_speed < Speed::SuperSpeedGen1x2 || device->speed != Speed::SuperSpeedGen1) continue;

        rule::FindingDraft draft;
        draft.rule_id = id();
        draft.severity = kalvera_platform::types::diagnostics::FindingSeverity::Info;
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::High;
        draft.recommendation_key = Gen2Mismatch::kRecommendation;
        draft.device_id = device->stable_id;
        draft.port_key = port->port_key;
        draft.evidence.push_back(
            {text("V2-Flags: DeviceIsSuperSpeedPlusCapableOrHigher gesetzt, DeviceIsOperatingAtSuperSpeedPlusOrHigher "
                  "nicht ({})",
                  "V2 flags: DeviceIsSuperSpeedPlusCapableOrHigher set, DeviceIsOperatingAtSuperSpeedPlusOrHigher not "
                  "set ({})",
                  device_label(*device)),
             DataQuality::Reported, DataSource::ConnectionInfoV2});
        // These labels show which faster mode the device supports, which the flags above leave
        // open.
        draft.evidence.push_back({text("Betrieb: {}, Fähigkeit: {}", "Operating at: {}, capable of: {}",
                                       speed_label(device->speed), speed_label(device->capable_speed)),
                                  DataQuality::Reported, DataSource::ConnectionInfoV2});
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
