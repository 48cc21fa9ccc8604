/*
 * Warns about devices that run below the SuperSpeed they are capable of. It walks the occupied
 * ports, keeps those that pass the shared below_capable_superspeed() test and makes one draft for
 * each, with two or three pieces of evidence. CompanionPort applies the same test, so one device
 * can produce a draft under both rules.
 */
#include "kalvera_core/diagnostics/rules/d001_speed_mismatch.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"
#include "speed_common.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;

std::vector<rule::FindingDraft> SpeedMismatch::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    for (const auto& [hub, port, device] : occupied(inputs.snapshot)) {
        if (!detail::below_capable_superspeed(device->speed, device->capable_speed)) continue;

        rule::FindingDraft draft;
        draft.rule_id = id();
        draft.severity = kalvera_platform::types::diagnostics::FindingSeverity::Warning;
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::High;
        draft.recommendation_key = SpeedMismatch::kRecommendation;
        // Device and port both enter the dedup key, so the same device at another port becomes a
        // separate finding.
        draft.device_id = device->stable_id;
        draft.port_key = port->port_key;
        draft.evidence.push_back(
            {text("V2-Flags: DeviceIsSuperSpeedCapableOrHigher gesetzt, DeviceIsOperatingAtSuperSpeedOrHigher nicht "
                  "({})",
                  "V2 flags: DeviceIsSuperSpeedCapableOrHigher set, DeviceIsOperatingAtSuperSpeedOrHigher not set ({})",
                  device_label(*device)),
             DataQuality::Reported, DataSource::ConnectionInfoV2});
        // Both speeds are part of the hashed evidence, so a dismissed finding returns when either
        // of them changes.
        draft.evidence.push_back({text("Betrieb: {}, Fähigkeit: {}", "Operating at: {}, capable of: {}",
                                       speed_label(device->speed), speed_label(device->capable_speed)),
                                  DataQuality::Reported, DataSource::ConnectionInfoV2});
        // bcdUSB is binary-coded decimal, so printing in hex shows its digits: 0x0310 splits into
        // 3 and 0x10 and reads 3.10. Versions below 3.00 add no line.
        if (device->bcd_usb >= 0x0300) {
            const unsigned major = device->bcd_usb >> 8;
            const unsigned minor = device->bcd_usb & 0xffu;
            draft.evidence.push_back(
                {text("Gerätedeskriptor meldet bcdUSB {:x}.{:02x} (Zusatzhinweis, nicht allein belastbar)",
                      "Device descriptor reports bcdUSB {:x}.{:02x} (supplementary hint, not conclusive on its own)",
                      major, minor),
                 DataQuality::Derived, DataSource::DeviceDescriptor});
        }
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
