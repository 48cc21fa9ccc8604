/*
 * Turns device events and diagnostic findings into notifications according to the configured
 * rules. on_event and on_finding filter the rules by enabled state, trigger and device, build
 * title and body, and pass them to emit, which applies a cooldown per rule and subject. Only emit
 * starts a cooldown, so a rule that was filtered out or muted leaves no trace. One event or
 * finding can yield a notification for more than one rule.
 */
#include "kalvera_core/notify/engine.hpp"

#include <fmt/format.h>

#include <variant>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::notify {

namespace {

using kalvera_platform::events::DeviceEvent;
using kalvera_platform::events::DeviceEventKind;
using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::diagnostics::DiagnosticFinding;
using kalvera_platform::types::diagnostics::FindingState;

bool is_power_status(ConnectionStatus status) noexcept {
    return status == ConnectionStatus::DeviceCausedOvercurrent || status == ConnectionStatus::DeviceNotEnoughPower;
}

// A problem detail or a port-status change that ends in a power fault.
bool has_power_fault(const DeviceEvent& event) noexcept {
    // A problem detail is decided by its own status alone; an event with neither kind of detail
    // has no power fault.
    if (const auto* problem = std::get_if<kalvera_platform::events::ProblemDetail>(&event.detail))
        return is_power_status(problem->connection_status);
    if (const auto* port = std::get_if<kalvera_platform::events::PortStatusDetail>(&event.detail))
        return is_power_status(port->new_status);
    return false;
}

bool matches_event(const RuleTrigger& trigger, const DeviceEvent& event, bool power_alerts_muted) {
    const DeviceEventKind kind = event.kind;
    switch (trigger.kind()) {
        case RuleTrigger::Kind::DeviceConnected:
            // Hubs count as devices here, whereas SpecificDeviceSeen below ignores hub events.
            return kind == DeviceEventKind::DeviceConnected || kind == DeviceEventKind::DeviceReconnected ||
                   kind == DeviceEventKind::HubConnected;
        case RuleTrigger::Kind::DeviceDisconnected:
            return kind == DeviceEventKind::DeviceDisconnected || kind == DeviceEventKind::HubDisconnected;
        case RuleTrigger::Kind::SpecificDeviceSeen: {
            if (kind != DeviceEventKind::DeviceConnected && kind != DeviceEventKind::DeviceReconnected) return false;
            const auto& wanted = std::get<RuleTrigger::SpecificDeviceSeen>(trigger.value).device_id;
            // An event without a stable id never matches, even if the wanted id is empty.
            return event.stable_id && *event.stable_id == wanted;
        }
        case RuleTrigger::Kind::PowerAlert:
            return !power_alerts_muted && has_power_fault(event);
        // Events never fire these two; findings are matched in on_finding.
        case RuleTrigger::Kind::DiagnosticFinding:
        case RuleTrigger::Kind::TrafficThreshold:
            return false;
    }
    return false;
}

}  // namespace

std::vector<Notification> NotificationEngine::on_event(const DeviceEvent& event) {
    std::vector<Notification> out;
    for (const NotificationRule& rule : rules_) {
        if (!rule.enabled) continue;
        if (!rule.admits(event.stable_id)) continue;
        if (!matches_event(rule.trigger, event, power_alerts_muted)) continue;
        std::string title = rule.trigger.label();
        std::string body = event.display_name.empty()
                               ? std::string(kalvera_i18n::pick("Unbenanntes Gerät", "Unnamed device"))
                               : event.display_name;
        if (auto n = emit(rule, event.timestamp_utc_ms, event.stable_id, std::move(title), std::move(body)))
            out.push_back(std::move(*n));
    }
    return out;
}

std::vector<Notification> NotificationEngine::on_finding(const DiagnosticFinding& finding, std::int64_t now_ms) {
    std::vector<Notification> out;
    // Findings in any other state produce nothing and leave the cooldown untouched.
    if (finding.state.kind() != FindingState::Kind::Active) return out;
    for (const NotificationRule& rule : rules_) {
        if (!rule.enabled) continue;
        std::string title;
        if (const auto* t = std::get_if<RuleTrigger::DiagnosticFinding>(&rule.trigger.value)) {
            // The minimum is inclusive: a finding exactly at min_severity passes.
            if (finding.severity < t->min_severity) continue;
            title = kalvera_i18n::is_english() ? fmt::format("Finding {}", finding.rule_id)
                                               : fmt::format("Befund {}", finding.rule_id);
        } else if (rule.trigger.kind() == RuleTrigger::Kind::PowerAlert) {
            // A power rule reacts to findings as well as events, but only to these two rule ids
            // and only while power alerts are not muted.
            if (power_alerts_muted || (finding.rule_id != "A3" && finding.rule_id != "A4")) continue;
            title = rule.trigger.label();
        } else {
            continue;
        }
        if (!rule.admits(finding.device_id)) continue;
        // Only the first piece of evidence is shown.
        std::string body = finding.evidence.empty()
                               ? std::string(kalvera_i18n::pick("Ohne Datengrundlage", "No supporting data"))
                               : finding.evidence.front().description;
        if (auto n = emit(rule, now_ms, finding.device_id, std::move(title), std::move(body)))
            out.push_back(std::move(*n));
    }
    return out;
}

// Returns nothing while the rule's cooldown for this subject runs; otherwise records the time and
// builds the notification.
std::optional<Notification> NotificationEngine::emit(const NotificationRule& rule, std::int64_t time_ms,
                                                     std::optional<std::string> subject, std::string title,
                                                     std::string body) {
    // Notifications without a subject share the empty key, hence one cooldown per rule. The
    // subject is copied here because it is still moved into the result below.
    CooldownKey key{rule.id, subject.value_or(std::string())};
    const auto it = cooldown_.find(key);
    if (it != cooldown_.end()) {
        // With an entry at 1000 and a cooldown of 5000, 5999 is suppressed and 6000 passes. A
        // suppressed call keeps the old time, so steady repeats cannot extend the cooldown. A time
        // before the entry gives a negative difference and is suppressed too.
        if (kalvera_platform::sat_sub(time_ms, it->second) < kCooldownMs) return std::nullopt;
        it->second = time_ms;
    } else {
        cooldown_.emplace(std::move(key), time_ms);
    }
    return Notification{rule.id, std::move(title), std::move(body), std::move(subject), rule.channel};
}

// Removes old entries so that the map does not keep every rule and subject pair ever seen.
// kPruneAgeMs must not be below kCooldownMs, or a cooldown still running would be forgotten and
// its notification repeated early.
void NotificationEngine::prune(std::int64_t now_ms) {
    std::erase_if(cooldown_, [now_ms](const auto& entry) {
        return kalvera_platform::sat_sub(now_ms, entry.second) >= kPruneAgeMs;
    });
}

}  // namespace kalvera_core::notify
