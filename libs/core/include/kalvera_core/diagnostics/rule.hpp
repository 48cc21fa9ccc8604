#pragma once

// The contract between the diagnostics engine and every diagnostics rule: what
// a rule declares about itself, what it reads when it runs, and the finding
// draft it reports. The finding store turns drafts into tracked findings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_core/diagnostics/event_window.hpp"
#include "kalvera_core/diagnostics/history_facts.hpp"
#include "kalvera_core/diagnostics/traffic_window.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/diagnostics.hpp"
#include "kalvera_platform/types/hub_power.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::diagnostics::rule {

// A rule's identifier ("D-001" … "D-017", "A3", "A4"): a text with static
// storage, compared and ordered as text.
using RuleId = std::string_view;

// The inputs a rule needs besides the snapshot; the engine skips a rule whose
// input is missing, naming it "events", "power", "traffic" or "history".
struct RequiredInputs {
    bool snapshot = true;
    bool events = false;   // the event window holds at least one event
    bool power = false;    // the hub budget list is not empty
    bool traffic = false;  // a traffic window is given
    bool history = false;  // history facts are given

    friend bool operator==(const RequiredInputs&, const RequiredInputs&) = default;
};

// Everything one evaluation may read; valid only during the call.
struct RuleInputs {
    const kalvera_platform::types::topology::BusSnapshot& snapshot;
    const events::EventWindow& events;
    std::span<const kalvera_platform::types::power::HubBudgetReport> budgets;
    const facts::TrafficWindow* traffic = nullptr;  // absent without traffic samples
    const facts::HistoryFacts* history = nullptr;   // absent without history facts
    std::int64_t now_ms = 0;
};

// One line of evidence; the description is written in the UI language current
// when the rule ran.
struct Evidence {
    std::string description;
    kalvera_platform::quality::DataQuality quality = kalvera_platform::quality::DataQuality::Derived;
    kalvera_platform::quality::DataSource source = kalvera_platform::quality::DataSource::Computed;

    friend bool operator==(const Evidence&, const Evidence&) = default;
};

// A finding as a rule reports it, without identity or history.
struct FindingDraft {
    RuleId rule_id;
    kalvera_platform::types::diagnostics::FindingSeverity severity =
        kalvera_platform::types::diagnostics::FindingSeverity::Info;
    kalvera_platform::types::diagnostics::Confidence confidence =
        kalvera_platform::types::diagnostics::Confidence::High;
    // Normally the device's stable id text; a hub's instance id for the hub
    // budget findings; absent when the finding names neither.
    std::optional<std::string> device_id;
    std::optional<kalvera_platform::types::identity::PortKey> port_key;
    std::vector<Evidence> evidence;
    // Language-independent, such as "diag.rec.d005"; static storage.
    std::string_view recommendation_key;

    // (rule id, device id, port key text); drafts with equal keys describe the
    // same finding.
    [[nodiscard]] kalvera_platform::types::diagnostics::FindingKey dedup_key() const;

    friend bool operator==(const FindingDraft&, const FindingDraft&) = default;
};

// The interface every rule implements. Rules keep no state between calls and
// change nothing they are given; anything thrown out of evaluate is caught by
// the engine, which switches the rule off for the session.
class DiagnosticRule {
public:
    virtual ~DiagnosticRule() = default;

    [[nodiscard]] virtual RuleId id() const = 0;
    // The rule's title in the UI language of this moment; static storage.
    [[nodiscard]] virtual std::string_view name() const = 0;
    [[nodiscard]] virtual RequiredInputs required_inputs() const = 0;
    // Every recommendation key the rule's drafts may carry; the page has a
    // German and an English text for each.
    [[nodiscard]] virtual std::vector<std::string_view> recommendation_keys() const = 0;
    // The drafts in the order the rule found them, possibly none.
    [[nodiscard]] virtual std::vector<FindingDraft> evaluate(const RuleInputs& inputs) const = 0;
};

}  // namespace kalvera_core::diagnostics::rule
