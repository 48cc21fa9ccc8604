/*
 * Explains why a SuperSpeed-capable device runs slower, by looking at whether its port reports a
 * companion. It selects devices with the same test as SpeedMismatch, then chooses severity,
 * recommendation and first piece of evidence by the companion, and adds a common second piece.
 */
#include "kalvera_core/diagnostics/rules/d003_companion_port.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"
#include "speed_common.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::diagnostics::FindingSeverity;

std::vector<rule::FindingDraft> CompanionPort::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    for (const auto& [hub, port, device] : occupied(inputs.snapshot)) {
        if (!detail::below_capable_superspeed(device->speed, device->capable_speed)) continue;

        rule::FindingDraft draft;
        draft.rule_id = id();
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::High;
        draft.device_id = device->stable_id;
        draft.port_key = port->port_key;
        // Both branches have to set severity and recommendation, as the shared part does not. The
        // dedup key is the same either way, so a companion that appears or vanishes updates one
        // finding. The changed evidence also reopens it if it was dismissed.
        if (port->companion) {
            draft.severity = FindingSeverity::Warning;
            draft.recommendation_key = CompanionPort::kRecommendation;
            draft.evidence.push_back({text("Companion-Port vorhanden ({}) — derselbe Stecker kann SuperSpeed",
                                           "Companion port present ({}) — the same connector supports SuperSpeed",
                                           port_label(*port->companion)),
                                      DataQuality::Reported, DataSource::PortConnectorProperties});
        } else {
            // Only Info, because a port without a companion is taken to be limited to USB 2.0, so
            // the slow link is expected there.
            draft.severity = FindingSeverity::Info;
            draft.recommendation_key = CompanionPort::kRecommendationNoCompanion;
            draft.evidence.push_back({std::string(kalvera_i18n::pick(
                                          "Kein Companion-Port gemeldet — dieser Anschluss unterstützt nur USB 2.0",
                                          "No companion port reported — this port supports USB 2.0 only")),
                                      DataQuality::Reported, DataSource::PortConnectorProperties});
        }
        draft.evidence.push_back({text("{} ist SuperSpeed-fähig, läuft aber nicht so",
                                       "{} is SuperSpeed-capable but is not running that way", device_label(*device)),
                                  DataQuality::Reported, DataSource::ConnectionInfoV2});
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
