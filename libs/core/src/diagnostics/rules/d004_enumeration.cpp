/*
 * Turns ports whose device failed to enumerate or start into Error findings. The snapshot's ports
 * are walked one by one and tested for a failing connection status, the placeholder device ID, or
 * problem code 9 or 31; one hit is enough for a draft. The same tests then choose the evidence
 * lines, so a finding shows which signals raised it. A port without a device record can still be
 * reported, from its status alone.
 */
#include "kalvera_core/diagnostics/rules/d004_enumeration.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::device::ConnectionStatus;

std::vector<rule::FindingDraft> EnumerationFailure::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    for (const auto& [hub, port] : ports(inputs.snapshot)) {
        const bool failed = port->status == ConnectionStatus::DeviceFailedEnumeration ||
                            port->status == ConnectionStatus::DeviceGeneralFailure;
        // Null when the port has no device record. Both device tests below check the pointer
        // first, and the later uses either repeat that check or sit behind one of these tests.
        const auto* device = port->device.get();
        const bool placeholder = device != nullptr && device->vid == 0x0000 && device->pid == 0x0002;
        const bool start_code =
            device != nullptr && device->problem_code && (*device->problem_code == 9 || *device->problem_code == 31);
        // Problem code 28 is not a trigger: a device whose only sign is code 28 yields nothing
        // here.
        if (!failed && !placeholder && !start_code) continue;

        rule::FindingDraft draft;
        draft.rule_id = id();
        draft.severity = kalvera_platform::types::diagnostics::FindingSeverity::Error;
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::High;
        draft.recommendation_key = EnumerationFailure::kRecommendation;
        if (device != nullptr) draft.device_id = device->stable_id;
        draft.port_key = port->port_key;

        const std::string where = port_label(port->port_key);
        // Written for every finding, whichever test fired. Without a device record the port label
        // stands in for the device label and so appears twice.
        draft.evidence.push_back(
            {text("ConnectionStatus = {} an {} ({})", "ConnectionStatus = {} at {} ({})", status_name(port->status),
                  where, device != nullptr ? device_label(*device) : where),
             DataQuality::Reported, DataSource::ConnectionStatus});
        if (placeholder) {
            draft.evidence.push_back(
                {std::string(kalvera_i18n::pick(
                     "Gerät trägt die Platzhalter-Kennung VID_0000&PID_0002 — der Gerätedeskriptor war nicht lesbar",
                     "Device carries the placeholder ID VID_0000&PID_0002 — the device descriptor could not be read")),
                 DataQuality::Reported, DataSource::DeviceDescriptor});
        }
        if (start_code) {
            draft.evidence.push_back(
                {text("Problem-Code {} am Devnode", "Problem code {} on the devnode", *device->problem_code),
                 DataQuality::Reported, DataSource::DeviceProblemCode});
        }
        // Comparing the optional with 28 is false when no code is set, so no extra check is
        // needed. The field holds a single code, so this line and the one for 9 or 31 exclude each
        // other.
        if (device != nullptr && device->problem_code == 28u) {
            draft.evidence.push_back(
                {std::string(kalvera_i18n::pick(
                     "Zusätzlich Problem-Code 28 (Treiberinstallation) — Einzelheiten siehe Treiberbefund",
                     "Additionally problem code 28 (driver installation) — see the driver finding for details")),
                 DataQuality::Reported, DataSource::DeviceProblemCode});
        }
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
