/*
 * Passes notifications to the desktop or, where that is not possible or not wanted, to the log.
 * The rules live in the engine behind their own lock, while a second mutex covers the toaster and
 * the log switch. Delivery copies both of these first and shows the messages without holding the
 * mutex.
 */
#include "kalvera/state/notify_hub.hpp"

#include <utility>

#include <fmt/format.h>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera::notify {

namespace logging = kalvera_platform::logging;

namespace {
constexpr logging::Logger kLog{"kalvera::notify"};
}

// Reports a failure as finished text in the user's language, with the toaster's own error in
// brackets.
std::expected<void, std::string> send_test(Toaster& toaster) {
    const std::string body(kalvera_i18n::pick("Probe-Benachrichtigung. Wenn Sie das lesen, kommen Hinweise an.",
                                              "Test notification. If you can read this, notifications are working."));
    auto shown = toaster.show("Kalvera", body);
    if (shown) return {};
    if (kalvera_i18n::is_english()) {
        return std::unexpected(fmt::format("The notification could not be delivered ({}). Check {}.", shown.error(),
                                           "the notification settings in macOS System Settings"));
    }
    return std::unexpected(fmt::format("Der Hinweis ließ sich nicht zustellen ({}). Prüfen Sie {}.", shown.error(),
                                       "die Mitteilungen in den Systemeinstellungen von macOS"));
}

std::shared_ptr<Toaster> NotifyHub::toaster() const {
    std::lock_guard lock(toaster_mutex_);
    return toaster_;
}

void NotifyHub::attach(std::shared_ptr<Toaster> toaster) {
    std::lock_guard lock(toaster_mutex_);
    // The first toaster stays for good; a later one is dropped with a debug line.
    if (toaster_) {
        kLog.debug("Zustellweg war schon eingehängt");
        return;
    }
    toaster_ = std::move(toaster);
}

void NotifyHub::deliver_to_log() {
    std::lock_guard lock(toaster_mutex_);
    to_log_ = true;
}

bool NotifyHub::delivers_to_log() const {
    std::lock_guard lock(toaster_mutex_);
    return to_log_;
}

// Missing or unreadable text leaves the current rules in place.
void NotifyHub::load_rules(const std::optional<std::string>& text) {
    if (!text) return;
    auto rules = kalvera_core::notify::read_rules_text(*text);
    if (!rules) {
        kLog.warn("Benachrichtigungsregeln unlesbar — ignoriert", {{"error", rules.error().message}});
        return;
    }
    set_rules(std::move(*rules));
}

void NotifyHub::set_rules(kalvera_core::notify::RuleList rules) {
    kLog.info("Benachrichtigungsregeln gesetzt", {{"count", rules.size()}});
    engine()->set_rules(std::move(rules));
}

kalvera_core::notify::RuleList NotifyHub::rules() const {
    return lock_or_recover(engine_, "Benachrichtigungsregeln")->rules();
}

void NotifyHub::deliver(std::vector<kalvera_core::notify::Notification> notifications) {
    std::shared_ptr<Toaster> toaster;
    bool to_log = false;
    {
        // The shared pointer copy keeps the toaster alive during delivery, and a slow show call
        // does not block attach.
        std::lock_guard lock(toaster_mutex_);
        toaster = toaster_;
        to_log = to_log_;
    }
    for (auto& notification : notifications) {
        // The log switch matters only while no toaster is attached. A rule's LogOnly channel goes
        // to the log even if there is one.
        if (notification.channel == kalvera_core::notify::NotifyChannel::LogOnly || (!toaster && to_log)) {
            kLog.info("Benachrichtigung (nur Protokoll)",
                      {{"rule", notification.rule_id}, {"title", notification.title}, {"body", notification.body}});
            continue;
        }
        if (!toaster) {
            kLog.debug("Hinweis vor dem Start der Oberfläche — nur protokolliert", {{"rule", notification.rule_id}});
            continue;
        }
        // A failed delivery is logged and the loop goes on, so one error does not hold back the
        // remaining notifications.
        if (auto shown = toaster->show(notification.title, notification.body); !shown) {
            kLog.warn("Hinweis nicht zustellbar — Regel bleibt aktiv",
                      {{"error", shown.error()}, {"rule", notification.rule_id}});
        }
    }
}

}  // namespace kalvera::notify
