#pragma once

// The single delivery point for notifications: the rule engine behind its
// lock, the way to the system's notification service once the shell has
// attached it, and the delivery of each notification as a toast or a log
// record.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_core/notify/engine.hpp"
#include "kalvera_core/notify/rules.hpp"
#include "kalvera_platform/sync/guarded.hpp"

namespace kalvera::notify {

// The system's notification service as the desktop shell offers it.
class Toaster {
public:
    virtual ~Toaster() = default;
    // Shows one notification; the service's error text on failure. Title and
    // body are plain text: a notifier whose service reads markup escapes them
    // itself (the desktop shell does, at the notification server).
    [[nodiscard]] virtual std::expected<void, std::string> show(const std::string& title, const std::string& body) = 0;
};

// The test notification: title "Kalvera" and the test sentence; the user's
// rules, channels and the tray pause play no part. The failure as one sentence.
[[nodiscard]] std::expected<void, std::string> send_test(Toaster& toaster);

class NotifyHub {
public:
    using Engine = kalvera_core::notify::NotificationEngine;

    NotifyHub() = default;
    NotifyHub(const NotifyHub&) = delete;
    NotifyHub& operator=(const NotifyHub&) = delete;

    // Keeps the first service handed in; later ones are dropped.
    void attach(std::shared_ptr<Toaster> toaster);
    // This run has no window that could attach a service (headless, or the
    // page in a browser): toasts go to the log as log-only notifications.
    void deliver_to_log();
    [[nodiscard]] bool delivers_to_log() const;
    // The stored rules text ("notify.rules"); none leaves the rules alone, an
    // unreadable text is logged and ignored.
    void load_rules(const std::optional<std::string>& text);
    void set_rules(kalvera_core::notify::RuleList rules);
    [[nodiscard]] kalvera_core::notify::RuleList rules() const;

    // Delivers each notification in order: log-only ones and, before a service
    // is attached, every one to the log; toasts to the service. Failures are
    // logged.
    void deliver(std::vector<kalvera_core::notify::Notification> notifications);

    // The engine behind the lock "Benachrichtigungsregeln".
    // The attached service, if any.
    [[nodiscard]] std::shared_ptr<Toaster> toaster() const;

    [[nodiscard]] auto engine(std::string_view label = "Benachrichtigungsregeln") {
        return lock_or_recover(engine_, label);
    }

private:
    kalvera_platform::sync::Guarded<Engine> engine_;
    mutable std::mutex toaster_mutex_;
    std::shared_ptr<Toaster> toaster_;
    bool to_log_ = false;
};

}  // namespace kalvera::notify
