/*
 * Follows hub budgets and the battery's charge power over time and turns what it sees into finding
 * drafts. on_budgets and on_system update the monitor's state, and drafts reads it out. Warned
 * hubs and the adapter verdict are lasting conditions that drafts repeats on each call until an
 * update clears them. A drop in charge power is a single event: on_system leaves it pending and
 * the next drafts call hands it out once.
 */
#include "kalvera_core/power/alerts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::power::alerts {

namespace {

using diagnostics::rule::Evidence;
using diagnostics::rule::FindingDraft;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::types::diagnostics::Confidence;
using kalvera_platform::types::diagnostics::FindingSeverity;
using kalvera_platform::types::power::BatteryStatus;
using kalvera_platform::types::power::PowerSupplyStatus;

// Milliwatts as watts with one decimal; a decimal comma in German.
std::string watts(std::int32_t milliwatts, bool english) {
    // fmt prints a dot here whatever the global locale is, so the German comma is put in
    // afterwards. For example, 45270 mW becomes "45.3" and then "45,3".
    std::string text = fmt::format("{:.1f}", static_cast<double>(milliwatts) / 1000.0);
    if (!english) std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// The caller must pass a peak and a low that both hold a charge rate, since their values are
// dereferenced without a check.
FindingDraft drop_draft(const ChargeProbe& oldest, const ChargeProbe& peak, const ChargeProbe& low) {
    const bool english = kalvera_i18n::is_english();
    // Integer division drops the rest: 12900 ms is shown as 12 s. The low sample comes after the
    // peak, so the difference does not turn negative while timestamps rise.
    const std::int64_t seconds = kalvera_platform::sat_sub(low.received_ms, peak.received_ms) / 1000;
    const std::string peak_w = watts(*peak.charge_rate_mw.value, english);
    const std::string low_w = watts(*low.charge_rate_mw.value, english);

    FindingDraft draft;
    draft.rule_id = "A4";
    draft.recommendation_key = kRecommendationChargeDrop;
    draft.confidence = Confidence::Medium;
    draft.severity = FindingSeverity::Warning;
    draft.evidence.push_back(
        Evidence{english ? fmt::format("Charge power fell from {} W to {} W within {} s", peak_w, low_w, seconds)
                         : fmt::format("Ladeleistung fiel binnen {} s von {} W auf {} W", seconds, peak_w, low_w),
                 low.charge_rate_mw.quality, low.charge_rate_mw.source});
    draft.evidence.push_back(Evidence{
        std::string(kalvera_i18n::pick("Netzteil durchgehend angeschlossen, Akku lud zu Beginn",
                                       "Power adapter connected throughout, battery was charging at the start")),
        oldest.ac_online.quality, oldest.ac_online.source});
    draft.evidence.push_back(
        Evidence{std::string(kalvera_i18n::pick("Ladeleistung gilt für den ganzen Akku, nicht für einen Port",
                                                "Charge power applies to the whole battery, not to a port")),
                 DataQuality::Derived, low.charge_rate_mw.source});
    return draft;
}

}  // namespace

// Builds the warned set anew from this batch, so a hub that is absent or has no utilization drops
// out. Two thresholds stop a hub near the limit from flickering: it enters at kWarnPct but, once
// in, stays until it falls below kQuietPct. warned_ must keep its old content until the loop ends,
// because it decides which threshold applies.
void PowerAlertMonitor::on_budgets(std::span<const kalvera_platform::types::power::HubBudgetReport> reports) {
    std::map<std::string, WarnedHub, std::less<>> next;
    for (const auto& report : reports) {
        if (!report.utilization_pct.value) continue;
        const float threshold = warned_.contains(report.hub_id) ? kQuietPct : kWarnPct;
        // The report is stored again on each pass, so the draft shows current figures rather than
        // those from when the warning began. If a hub id appears twice in a batch, the last report
        // that reaches the threshold wins.
        if (*report.utilization_pct.value >= threshold) next.insert_or_assign(report.hub_id, WarnedHub{report});
    }
    warned_ = std::move(next);
}

void PowerAlertMonitor::on_system(const kalvera_platform::types::power::SystemPowerFacts& facts, std::int64_t now_ms) {
    // Without a battery there is no charge power to follow, so old samples must not be joined with
    // those of a battery that appears later. A drop already pending is kept.
    if (!facts.battery_present) {
        window_.clear();
        adapter_verdict_.reset();
        return;
    }
    if (facts.power_supply_status.value == PowerSupplyStatus::Inadequate) {
        adapter_verdict_ = facts.power_supply_status;
    } else {
        adapter_verdict_.reset();
    }

    window_.push_back(ChargeProbe{facts.charge_rate_mw, facts.ac_online, now_ms, facts.battery_status.value});
    // A sample exactly kChargeWindowMs old still counts; only older ones go. The subtraction
    // saturates, so extreme timestamps cannot overflow.
    while (!window_.empty() && kalvera_platform::sat_sub(now_ms, window_.front().received_ms) > kChargeWindowMs)
        window_.pop_front();
    if (window_.empty()) return;

    // Only the oldest sample has to be charging. Later ones may show another state, since charging
    // may stop as part of the very drop being looked for.
    if (window_.front().battery_status != BatteryStatus::Charging) return;
    for (const ChargeProbe& probe : window_) {
        // An unknown adapter state also differs from true, so one such sample in the window is
        // enough to rule out a finding.
        if (probe.ac_online.value != true) return;
    }

    // Looks for the highest measured rate and the lowest one after it. A new peak discards the low
    // found so far, because a rise is not a drop. With 40, 60, 30 and 45 W the peak ends at 60 and
    // the low at 30; with 30 and then 60 W there is no low and nothing is reported.
    const ChargeProbe* peak = nullptr;
    const ChargeProbe* low = nullptr;
    for (const ChargeProbe& probe : window_) {
        if (!probe.charge_rate_mw.value || probe.charge_rate_mw.quality != DataQuality::Measured) continue;
        const std::int32_t rate = *probe.charge_rate_mw.value;
        if (!peak || rate > *peak->charge_rate_mw.value) {
            peak = &probe;
            low = nullptr;
        } else if (!low || rate < *low->charge_rate_mw.value) {
            low = &probe;
        }
    }
    if (!peak || !low) return;
    const double peak_rate = *peak->charge_rate_mw.value;
    const double low_rate = *low->charge_rate_mw.value;
    // The peak must be positive, or a battery that never gained charge would pass: with both rates
    // at 0, the share test alone would hold.
    if (!(peak_rate > 0.0) || !(low_rate <= kDropShare * peak_rate)) return;

    // The draft has to be built before the window is cleared, since peak and low point into it.
    // Clearing keeps the same samples from reporting the drop again with the next update.
    pending_drop_ = drop_draft(window_.front(), *peak, *low);
    window_.clear();
}

// Hubs come here from warned_, which takes only reports with a utilization. Load and budget are
// not checked there, so a missing one is printed as 0.
FindingDraft PowerAlertMonitor::a3_draft(const WarnedHub& hub) {
    const auto& report = hub.report;
    const bool english = kalvera_i18n::is_english();
    const double utilization = report.utilization_pct.value.value_or(0.0f);
    const std::uint32_t declared = report.declared_load_ma.value.value_or(0);
    const std::uint32_t budget = report.total_budget_ma.value.value_or(0);
    const auto warn = static_cast<int>(kWarnPct);
    const auto quiet = static_cast<int>(kQuietPct);

    FindingDraft draft;
    draft.rule_id = "A3";
    draft.recommendation_key = kRecommendationHubBudget;
    draft.confidence = Confidence::Medium;
    draft.severity = FindingSeverity::Warning;
    draft.device_id = report.hub_id;
    draft.evidence.push_back(Evidence{
        english
            ? fmt::format("Utilization {:.0f} % — warning from {} %, quiet only below {} %", utilization, warn, quiet)
            : fmt::format("Auslastung {:.0f} % — Warnung ab {} %, still erst unter {} %", utilization, warn, quiet),
        report.utilization_pct.quality, report.utilization_pct.source});
    draft.evidence.push_back(
        Evidence{english ? fmt::format("Σ of declared maxima: {} mA of {} mA — not a measurement", declared, budget)
                         : fmt::format("Σ deklarierter Maxima: {} mA von {} mA — keine Messung", declared, budget),
                 report.declared_load_ma.quality, report.declared_load_ma.source});
    return draft;
}

// Hubs come first in the order of their ids, then the adapter verdict, then the drop. The last two
// share the rule id "A4" and are told apart by their recommendation key.
std::vector<FindingDraft> PowerAlertMonitor::drafts() {
    std::vector<FindingDraft> out;
    for (const auto& [id, hub] : warned_) out.push_back(a3_draft(hub));
    if (adapter_verdict_) {
        FindingDraft draft;
        draft.rule_id = "A4";
        draft.recommendation_key = kRecommendationInadequateAdapter;
        draft.confidence = Confidence::High;
        draft.severity = FindingSeverity::Warning;
        draft.evidence.push_back(
            Evidence{std::string(kalvera_i18n::pick("Das System beurteilt das Netzteil als unzureichend",
                                                    "The system rates the power adapter as inadequate")),
                     adapter_verdict_->quality, adapter_verdict_->source});
        out.push_back(std::move(draft));
    }
    if (pending_drop_) {
        out.push_back(std::move(*pending_drop_));
        // Moving out of the draft leaves the optional engaged, so without the reset the next call
        // would return an emptied draft.
        pending_drop_.reset();
    }
    return out;
}

}  // namespace kalvera_core::power::alerts
