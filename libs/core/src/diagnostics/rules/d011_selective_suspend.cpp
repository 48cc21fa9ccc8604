/*
 * Looks for devices that repeatedly drop and come back after a quiet stretch, as a hint at
 * selective suspend. The session's transitions must show at least two quick reconnects in ten
 * minutes, and the newest disconnect must follow at least 60 s without a transition. The power
 * state from the snapshot is a third indicator: it changes the evidence text but neither
 * suppresses the finding nor raises its Low confidence.
 */
#include "kalvera_core/diagnostics/rules/d011_selective_suspend.hpp"

#include <optional>

#include "kalvera_core/diagnostics/rules/common.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/saturating.hpp"
#include "reconnects.hpp"

namespace kalvera_core::diagnostics::rules {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::power::DState;

std::vector<rule::FindingDraft> SelectiveSuspend::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    // Ten minutes, repeated as the literal 10 in the evidence text. With now_ms = 1'000'000 the
    // cutoff is 400'000. Disconnects at 450'000 and 530'000, reconnected at 452'000 and 533'000,
    // then give a count of 2.
    const std::int64_t cutoff = kalvera_platform::sat_sub(inputs.now_ms, std::int64_t{600'000});
    for (const auto& [key, transitions] : inputs.events.transitions()) {
        const std::uint32_t count = detail::reconnect_count(transitions, cutoff);
        if (count < 2) continue;

        // The newest disconnect, then the newest transition before it.
        std::optional<std::int64_t> last_disconnect;
        // Walking backwards finds the newest entry first, which relies on the transitions being
        // stored oldest to newest. Neither backward search applies the cutoff, so the quiet
        // stretch may begin before the ten-minute window.
        for (auto it = transitions.rbegin(); it != transitions.rend(); ++it) {
            if (!it->connected) {
                last_disconnect = it->at_ms;
                break;
            }
        }
        // Every counted reconnect needs a disconnect before it, so after the count check this only
        // guards the dereferences below.
        if (!last_disconnect) continue;
        std::optional<std::int64_t> before;
        for (auto it = transitions.rbegin(); it != transitions.rend(); ++it) {
            // The strict comparison skips the disconnect itself and anything with the same
            // timestamp. In the example above it lands on the connect at 452'000.
            if (it->at_ms < *last_disconnect) {
                before = it->at_ms;
                break;
            }
        }
        if (!before) continue;
        const std::int64_t quiet_ms = kalvera_platform::sat_sub(*last_disconnect, *before);
        // The example gives 530'000 - 452'000 = 78'000 ms, which passes and is shown as 78 s;
        // 59'999 ms would be dropped.
        if (quiet_ms < 60'000) continue;

        const auto* port = detail::port_of(inputs.snapshot, key);
        std::optional<DState> d_state;
        // port_of looks the port up by its device, so a port that was found has a device to read.
        // If none was found, d_state stays empty and the evidence says it was not readable.
        if (port != nullptr) d_state = port->device->power.d_state.value;

        rule::FindingDraft draft;
        draft.rule_id = id();
        draft.severity = kalvera_platform::types::diagnostics::FindingSeverity::Warning;
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::Low;
        draft.recommendation_key = SelectiveSuspend::kRecommendation;
        draft.device_id = key;
        if (port != nullptr) draft.port_key = port->port_key;
        draft.evidence.push_back({text("{} Trennungen in {} min, jeweils nach ≥ {} s ohne Ereignis dieses Geräts",
                                       "{} disconnects in {} min, each after ≥ {} s without an event from this device",
                                       count, 10, quiet_ms / 1000),
                                  DataQuality::Derived, DataSource::Computed});
        draft.evidence.push_back({text("Zusammenhang vermutet, nicht belegt ({})",
                                       "Correlation suspected, not proven ({})", "correlation_not_causation"),
                                  DataQuality::Derived, DataSource::Computed});
        if (!d_state) {
            draft.evidence.push_back(
                {std::string(kalvera_i18n::pick("D-State nicht lesbar — das dritte Indiz fehlt",
                                                "D-state not readable — the third indicator is missing")),
                 DataQuality::Derived, DataSource::DevicePowerData});
        } else if (*d_state == DState::D2 || *d_state == DState::D3) {
            draft.evidence.push_back(
                {text("Gerät stand zuletzt in {} (CM_POWER_DATA)", "Device was last in {} (CM_POWER_DATA)",
                      kalvera_platform::json::enumerator_name(*d_state)),
                 DataQuality::Reported, DataSource::DevicePowerData});
        } else {
            draft.evidence.push_back(
                {text("Gerät steht in {} — das dritte Indiz fehlt, der Verdacht bleibt entsprechend schwach",
                      "Device is in {} — the third indicator is missing, so the suspicion stays weak",
                      kalvera_platform::json::enumerator_name(*d_state)),
                 DataQuality::Reported, DataSource::DevicePowerData});
        }
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
