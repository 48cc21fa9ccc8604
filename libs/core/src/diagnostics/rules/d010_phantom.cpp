/*
 * Finds connected devices without a serial number for which the history holds many registry
 * instances spread over several ports. Every occupied port is checked against two history tables
 * keyed by vendor and product ID, and a pair that passes both thresholds is reported once. Without
 * a history there are no findings.
 */
#include "kalvera_core/diagnostics/rules/d010_phantom.hpp"

#include <set>

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;

std::vector<rule::FindingDraft> PhantomCluster::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    if (inputs.history == nullptr) return drafts;
    const facts::HistoryFacts& history = *inputs.history;

    // The history counts belong to the ID pair, not to a single device. Two identical devices
    // would give the same numbers twice, so only the first one met in the snapshot carries the
    // finding.
    std::set<facts::VidPid> reported;
    for (const auto& [hub, port, device] : occupied(inputs.snapshot)) {
        if (device->serial_number) continue;  // an empty serial still counts as one
        const facts::VidPid ids{device->vid, device->pid};
        if (reported.contains(ids)) continue;

        const auto records_it = history.records.find(ids);
        // A pair missing from this table counts as 0 records and fails the threshold below.
        const std::uint32_t records = records_it == history.records.end() ? 0 : records_it->second;
        const auto chains_it = history.port_chains.find(ids);
        if (chains_it == history.port_chains.end()) continue;
        const std::uint32_t chains = chains_it->second;
        // Both conditions must hold: 5 records on 2 ports are reported, 12 records on a single
        // port are not.
        if (records < 5 || chains < 2) continue;
        // Marked only after the thresholds pass, so the set holds just the pairs that have a
        // finding.
        reported.insert(ids);

        rule::FindingDraft draft;
        draft.rule_id = id();
        draft.severity = kalvera_platform::types::diagnostics::FindingSeverity::Info;
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::Medium;
        draft.recommendation_key = PhantomCluster::kRecommendation;
        draft.device_id = device->stable_id;
        draft.evidence.push_back(
            {text("{} Registry-Instanzen von {} an {} verschiedenen Ports",
                  "{} registry instances of {} on {} different ports", records, device_label(*device), chains),
             DataQuality::Reported, DataSource::RegistryEnum});
        draft.evidence.push_back(
            {std::string(kalvera_i18n::pick(
                 "Gerät meldet keine Seriennummer — Windows legt dann je Port eine eigene Instanz an",
                 "Device reports no serial number — Windows then creates a separate instance for each port")),
             DataQuality::Derived, DataSource::DeviceDescriptor});
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
