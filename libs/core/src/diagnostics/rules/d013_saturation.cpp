/*
 * Reports devices that kept their link nearly full in many of the recent traffic samples. For each
 * occupied port it looks up the device's samples by stable id, counts those above 80 % utilization
 * and drafts an Info finding from ten upwards. The capture tier of the window applies to all its
 * samples and sets both the data source and the confidence. No traffic window means no findings.
 */
#include "kalvera_core/diagnostics/rules/d013_saturation.hpp"

#include <algorithm>

#include "kalvera_core/diagnostics/rules/common.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::capability::TrafficCapability;

std::vector<rule::FindingDraft> Saturation::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    if (inputs.traffic == nullptr) return drafts;
    const facts::TrafficWindow& window = *inputs.traffic;
    const auto tier = window.tier();
    // An unset tier equals neither value, so it is treated like the disk counters: PerfCounterDisk
    // as source and Medium confidence.
    const bool driver_level = tier == TrafficCapability::Etw || tier == TrafficCapability::Pcap;
    DataSource source = DataSource::PerfCounterDisk;
    if (tier == TrafficCapability::Etw) source = DataSource::EtwUcx;
    if (tier == TrafficCapability::Pcap) source = DataSource::UsbPcap;

    for (const auto& [hub, port, device] : occupied(inputs.snapshot)) {
        const auto found = window.samples().find(device->stable_id);
        if (found == window.samples().end()) continue;
        const auto& samples = found->second;
        const std::size_t n = samples.size();
        // Fewer than 10 samples can never contain 10 hot ones, so counting is skipped.
        if (n < 10) continue;
        // Samples marked nominal or lacking a utilization value do not count as hot. The hot
        // samples need not follow each other: 10 spread over 25 are enough.
        const auto hot = static_cast<std::size_t>(std::ranges::count_if(samples, [](const auto& s) {
            return !s.nominal && s.utilization_pct.value && *s.utilization_pct.value > 80.0f;
        }));
        if (hot < 10) continue;

        rule::FindingDraft draft;
        draft.rule_id = id();
        draft.severity = kalvera_platform::types::diagnostics::FindingSeverity::Info;
        draft.confidence = driver_level ? kalvera_platform::types::diagnostics::Confidence::High
                                        : kalvera_platform::types::diagnostics::Confidence::Medium;
        draft.recommendation_key = Saturation::kRecommendation;
        draft.device_id = device->stable_id;
        draft.port_key = port->port_key;
        // The total shown is capped at 30: 12 samples read as "of 12", 45 would read as "of 30".
        // The 80 is a literal that has to match the threshold in the count above.
        draft.evidence.push_back({text("{} von {} Sekundenfenstern über {} % der Linkkapazität ({})",
                                       "{} of {} one-second windows above {} % of link capacity ({})", hot,
                                       std::min<std::size_t>(n, 30), "80", device_label(*device)),
                                  DataQuality::Measured, source});
        const std::string_view level =
            driver_level ? kalvera_i18n::pick("gemessen auf Treiberebene", "measured at driver level")
                         : kalvera_i18n::pick(
                               "gemessen auf Volume-Ebene — der USB-Protokoll-Overhead ist darin nicht "
                               "enthalten",
                               "measured at volume level — USB protocol overhead is not included");
        draft.evidence.push_back(
            {text("Linkgeschwindigkeit: {}; {}", "Link speed: {}; {}", speed_label(device->speed), level),
             DataQuality::Derived, DataSource::Computed});
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
