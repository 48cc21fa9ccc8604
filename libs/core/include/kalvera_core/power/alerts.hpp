#pragma once

// The power alerts: hubs whose declared load comes close to their budget ("A3",
// with hysteresis: warned from 90 %, quiet again below 85 %) and the machine's
// own charging ("A4": the system rates the adapter as inadequate, or the charge
// power collapses while the adapter stays connected). They become finding
// drafts next to those of the diagnostics rules. No lock of its own.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/hub_power.hpp"
#include "kalvera_platform/types/power.hpp"

namespace kalvera_core::power::alerts {

// The recommendation keys of the alerts' drafts; the page has a German and an
// English text for each.
inline constexpr std::string_view kRecommendationHubBudget = "diag.rec.a3";
inline constexpr std::string_view kRecommendationInadequateAdapter = "diag.rec.a4_inadequate";
inline constexpr std::string_view kRecommendationChargeDrop = "diag.rec.a4_drop";
inline constexpr std::array<std::string_view, 3> kRecommendationKeys = {
    kRecommendationHubBudget, kRecommendationInadequateAdapter, kRecommendationChargeDrop};

// One system power sample as the charge window keeps it.
struct ChargeProbe {
    kalvera_platform::quality::Qualified<std::int32_t> charge_rate_mw;
    kalvera_platform::quality::Qualified<bool> ac_online;
    // The clock value passed with the sample.
    std::int64_t received_ms = 0;
    std::optional<kalvera_platform::types::power::BatteryStatus> battery_status;

    friend bool operator==(const ChargeProbe&, const ChargeProbe&) = default;
};

// A hub in the warning state, with the report that made or kept it warned.
struct WarnedHub {
    kalvera_platform::types::power::HubBudgetReport report;

    friend bool operator==(const WarnedHub&, const WarnedHub&) = default;
};

class PowerAlertMonitor {
public:
    // A3: a hub is warned from this utilisation on and stays warned down to the quiet one.
    static constexpr float kWarnPct = 90.0f;
    static constexpr float kQuietPct = 85.0f;
    // A4: the charge window's length, and the share of the peak a low must fall to.
    static constexpr std::int64_t kChargeWindowMs = 30'000;
    static constexpr double kDropShare = 0.6;

    // Rebuilds the warned hubs from the reports of one budget computation.
    void on_budgets(std::span<const kalvera_platform::types::power::HubBudgetReport> reports);

    // Takes one system power sample at `now_ms`: updates the adapter verdict and
    // the charge window, and may set the pending drop alert.
    void on_system(const kalvera_platform::types::power::SystemPowerFacts& facts, std::int64_t now_ms);

    // The drafts of the current alerts: one "A3" per warned hub in hub-id order,
    // the inadequate adapter while it lasts, then the pending drop alert, which
    // is handed out only once.
    [[nodiscard]] std::vector<diagnostics::rule::FindingDraft> drafts();

    // The "A3" draft of a warned hub, texts in the UI language of this moment.
    [[nodiscard]] static diagnostics::rule::FindingDraft a3_draft(const WarnedHub& hub);

    [[nodiscard]] const std::map<std::string, WarnedHub, std::less<>>& warned_hubs() const noexcept { return warned_; }
    [[nodiscard]] const std::deque<ChargeProbe>& charge_window() const noexcept { return window_; }

private:
    std::deque<ChargeProbe> window_;
    std::optional<diagnostics::rule::FindingDraft> pending_drop_;
    std::optional<kalvera_platform::quality::Qualified<kalvera_platform::types::power::PowerSupplyStatus>>
        adapter_verdict_;
    std::map<std::string, WarnedHub, std::less<>> warned_;
};

}  // namespace kalvera_core::power::alerts
