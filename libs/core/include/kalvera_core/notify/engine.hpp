#pragma once

// Turns bus events and diagnostics findings into notifications by the user's
// rules, damping repeats: a rule fires again for the same device only after
// 5 000 ms. A plain object without threads or locks; its owner serialises the
// calls and delivers the returned notifications after releasing its lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_core/notify/rules.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/types/diagnostics.hpp"

namespace kalvera_core::notify {

// One notification, ready for delivery; texts in the UI language of the moment
// it was built.
struct Notification {
    std::string rule_id;
    std::string title;
    std::string body;
    // The device it concerns; absent when the event or finding names none.
    std::optional<std::string> device_id;
    NotifyChannel channel = NotifyChannel::Toast;

    friend bool operator==(const Notification&, const Notification&) = default;
};

class NotificationEngine {
public:
    // A rule stays quiet for one subject this long after firing for it.
    static constexpr std::int64_t kCooldownMs = 5'000;
    // Cooldown entries at least this old are pruned.
    static constexpr std::int64_t kPruneAgeMs = 20'000;

    // (rule id, subject) → the time the rule last fired for the subject; the
    // subject is the device id, or the empty text when there is none.
    using CooldownKey = std::pair<std::string, std::string>;
    using CooldownTable = std::map<CooldownKey, std::int64_t>;

    // When true, rules with the trigger "powerAlert" never fire. The owner
    // writes it directly (the inverse of the power-alert setting).
    bool power_alerts_muted = false;

    // Replaces the rule list; the cooldown table stays as it is, so a rule that
    // reuses an id inherits that id's entries.
    void set_rules(RuleList rules) { rules_ = std::move(rules); }
    [[nodiscard]] const RuleList& rules() const noexcept { return rules_; }
    [[nodiscard]] const CooldownTable& cooldown() const noexcept { return cooldown_; }

    // The notifications of one bus event, in rule-list order, at most one per
    // rule; the event's time drives the cooldown.
    [[nodiscard]] std::vector<Notification> on_event(const kalvera_platform::events::DeviceEvent& event);

    // The notifications of one finding (only an active one fires), at the time
    // of the diagnostics pass.
    [[nodiscard]] std::vector<Notification> on_finding(
        const kalvera_platform::types::diagnostics::DiagnosticFinding& finding, std::int64_t now_ms);

    // The cooldown gate: none while the rule fired for the subject less than
    // 5 000 ms before `time_ms` (or later than it); otherwise records the time
    // and gives the notification.
    [[nodiscard]] std::optional<Notification> emit(const NotificationRule& rule, std::int64_t time_ms,
                                                   std::optional<std::string> subject, std::string title,
                                                   std::string body);

    // Removes every cooldown entry that is 20 000 ms or more older than `now_ms`.
    void prune(std::int64_t now_ms);

private:
    RuleList rules_;
    CooldownTable cooldown_;
};

}  // namespace kalvera_core::notify
