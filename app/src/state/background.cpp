/*
 * Turns batches of device events into diagnostics, notifications, tray updates and stored history,
 * and starts the threads and watches around that work. The bridge thread puts hotplug notices into
 * a monitor input channel; the monitor thread answers with report_batch or report_failure. The
 * diagnostics thread repeats the diagnosis on a timer, so the hubs and the snapshot store are used
 * from more than one thread. Maintenance and the integrity check write through the storage writer,
 * and two polled watches carry changed settings into running parts. Spawned code owns its
 * captures, since it outlives the call that started it.
 */
#include "kalvera/state/background.hpp"

#include <fmt/format.h>

#include <malloc.h>

#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>
#include <utility>

#include "kalvera/persist/persist.hpp"
#include "kalvera/state/clock.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera_core/monitor/monitor_loop.hpp"
#include "kalvera_core/power/budget.hpp"
#include "kalvera_macos/events.hpp"
#include "kalvera_platform/clock.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "state/log.hpp"

namespace kalvera::state {

// Traffic and power have separate settings for samples and rollups, while the storage side takes
// one period for each resolution, so join_days merges each pair into one value.
kalvera_storage::retention::RetentionConfig maintenance_retention(const kalvera_core::config::AppConfig& config) {
    using kalvera_storage::retention::join_days;
    const auto& r = config.retention;
    return {
        .event_log_days = r.event_log_days,
        .connection_events_days = r.connection_events_days,
        .raw_samples_days = join_days(r.traffic_samples_days, r.power_samples_days),
        .rollup_1m_days = join_days(r.traffic_rollup_1m_days, r.power_rollup_1m_days),
        .rollup_1h_days = join_days(r.traffic_rollup_1h_days, r.power_rollup_1h_days),
    };
}

std::optional<std::uint64_t> maintenance_size_cap(const kalvera_core::config::AppConfig& config) {
    // Zero means no size limit, which is passed on as an empty optional and not as a cap of zero
    // bytes.
    if (config.database.max_db_size_mb == 0) return std::nullopt;
    // Widened before the multiplication: 4096 MB gives 4,294,967,296 bytes, which no longer fits
    // in 32 bits.
    return static_cast<std::uint64_t>(config.database.max_db_size_mb) * 1'048'576;
}

namespace monitor = kalvera_core::monitor;
using kalvera_platform::events::DeviceEvent;
using kalvera_platform::events::DeviceEventKind;
using kalvera_storage::writer::StorageWriter;
using kalvera_storage::writer::WriteOp;

namespace {

void notify_findings(notify::NotifyHub& hub, const std::vector<diagnostics::DiagnosticFinding>& findings,
                     std::int64_t now) {
    for (const auto& finding : findings) {
        // Checked again for each finding, so a pause set while the list is being worked through
        // stops the rest of it.
        if (tray::PAUSED.load()) break;
        std::vector<kalvera_core::notify::Notification> notifications;
        {
            // The engine handle lives only in this block. It is gone before deliver runs, so
            // delivery does not hold up other users of the engine.
            auto engine = hub.engine();
            notifications = engine->on_finding(finding, now);
        }
        hub.deliver(std::move(notifications));
    }
}

// After a large batch (many devices came or went at once) the memory its work
// freed goes back to the system; at most every few seconds, since a trim walks
// every arena.
void trim_after_large_batch(std::size_t events) {
    constexpr std::size_t kLargeBatch = 32;
    constexpr std::int64_t kInterval = 5'000;
    static std::atomic<std::int64_t> last_trim{0};
    // Small batches leave before the clock is read or the shared time is touched.
    if (events < kLargeBatch) return;
    const std::int64_t now = kalvera_platform::system_clock().steady_ms();
    std::int64_t last = last_trim.load(std::memory_order_relaxed);
    // With a last trim at 10,000 ms, a call at 14,000 returns and one at 15,000 goes on. If two
    // threads get past the interval test together, the exchange succeeds for just one of them, and
    // the other returns without trimming.
    if (now - last < kInterval || !last_trim.compare_exchange_strong(last, now)) return;
    ::malloc_trim(0);
}

}  // namespace

void bound_allocator_arenas() {
    // One arena per thread that ever allocated at once (glibc's default: up to
    // eight per core) lets freed memory of the many short-lived workers stay
    // resident; a few arenas serve this program's threads as well.
    static std::once_flag once;
    // The limit does not take back arenas that already exist, so this has to run before many
    // threads have allocated. Repeated calls do nothing.
    std::call_once(once, [] { ::mallopt(M_ARENA_MAX, 4); });
}

// Runs on the monitor thread as the callback for a batch. Per-event work comes first, in event
// order; the diagnosis and the storing follow once for the whole batch.
void report_batch(const Reporting& parts, const std::vector<DeviceEvent>& events) {
    kLog.debug("Ereignisse veröffentlicht", {{"count", events.size()}});
    // One snapshot serves the whole batch, so the tray's device count, the diagnosis and the
    // stored rows describe the same state even if a newer snapshot is published meanwhile.
    const auto snapshot = parts.snapshots->current_shared();
    std::vector<diagnostics::DiagnosticFinding> changed;

    for (const DeviceEvent& event : events) {
        if (event.kind == DeviceEventKind::DeviceDisconnected && event.stable_id) {
            // What device_removed returns is collected in the same list as the results of the
            // later run, so both are persisted together. An event without a stable id cannot be
            // matched to a device and skips this step.
            auto resolved = parts.diagnostics->device_removed(*event.stable_id, event.timestamp_utc_ms);
            for (auto& finding : resolved) changed.push_back(std::move(finding));
        }
        parts.diagnostics->push_event(event);
        // A pause silences only the notifications here. Diagnostics, session events, the tray and
        // storage still receive the event.
        if (!tray::PAUSED.load()) {
            std::vector<kalvera_core::notify::Notification> notifications;
            {
                auto engine = parts.notify->engine();
                notifications = engine->on_event(event);
            }
            parts.notify->deliver(std::move(notifications));
        }
        // The lock is a temporary that ends with this statement, so readers of the session events
        // can get in between two events.
        lock_or_recover(*parts.session_events, "Sitzungsereignisse")->push(event);
    }

    tray::observe_events(events, snapshot->devices().size());
    const auto budgets = kalvera_core::power::snapshot_budget_reports(*snapshot);
    auto found = parts.diagnostics->run(*snapshot, budgets, now_ms());
    for (auto& finding : found) changed.push_back(std::move(finding));

    // Without a writer the batch still reaches the session views and notifications; it just leaves
    // no history.
    if (parts.writer) {
        for (auto& op : persist::write_ops(*snapshot, events)) {
            if (auto sent = parts.writer->send_blocking(std::move(op)); !sent) {
                kLog.warn("Ereignis nicht persistiert", {{"error", sent.error().message()}});
                // After a failed send the remaining operations of the batch are dropped, which
                // also keeps the log to one warning per batch.
                break;
            }
        }
        parts.diagnostics->persist(*parts.writer, changed);
    }
    trim_after_large_batch(events.size());
}

// Keeps just the latest failure, as each call overwrites the one before. The right side of the
// assignment is evaluated first, so the error text is copied before the lock is taken.
void report_failure(const Reporting& parts, std::int64_t scan_ms, const std::string& error) {
    *lock_or_recover(*parts.last_scan_failure, "Scanfehler") = std::make_pair(scan_ms, error);
}

// Accepts an optional single sign followed by decimal digits and nothing else. "+5" and "-5"
// parse; "", "-", "+-5", " 5" and "5 " give an empty result, as does a value outside the signed
// 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse the magnitude as unsigned so that the smallest value fits.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The digits are already checked, so an error here means the number is too large even for 64
    // unsigned bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > max) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // The negative side reaches one further than the positive: 9,223,372,036,854,775,808 is
    // allowed with a minus sign only. That magnitude is returned as min() directly, because it
    // cannot be held as a positive signed value and then negated.
    if (magnitude > max + 1) return std::nullopt;
    if (magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

// A missing or unreadable time counts as due, so a damaged setting leads to one check too many and
// not to none. With an interval of 7 days the check is due from 604,800,000 ms after the last one,
// that exact moment included.
bool integrity_check_due(const std::optional<std::string>& last_check, std::int64_t now, std::uint32_t interval_days) {
    if (!last_check) return true;
    const auto last = parse_decimal_i64(*last_check);
    if (!last) return true;
    const std::int64_t interval = static_cast<std::int64_t>(interval_days) * 86'400'000;
    // The stored time may be any 64-bit number, so a plain subtraction could overflow.
    return kalvera_platform::sat_sub(now, *last) >= interval;
}

std::string integrity_note_text(std::size_t problems, kalvera_i18n::UiLanguage language) {
    if (language == kalvera_i18n::UiLanguage::English) {
        const std::string count = problems == 1 ? std::string("1 problem") : fmt::format("{} problems", problems);
        return fmt::format(
            "The integrity check found {} in the database. The history may be incomplete. Back up the database "
            "folder before deleting data; details are in the log.",
            count);
    }
    const std::string count = problems == 1 ? std::string("einen Schaden") : fmt::format("{} Schäden", problems);
    return fmt::format(
        "Die Integritätsprüfung hat {} in der Datenbank gefunden. Die Chronik kann unvollständig sein. Sichern Sie "
        "den Ordner der Datenbank, bevor Sie Daten löschen; Einzelheiten stehen im Protokoll.",
        count);
}

std::expected<void, std::string> spawn_monitor(runtime::Runtime& runtime, monitor::DeviceMonitor device_monitor,
                                               monitor::InputReceiver inputs, Reporting parts) {
    // Captures are const inside a lambda that is not mutable, so the monitor could not be moved
    // out of a direct capture. Behind the shared pointer it can, which also means the thread body
    // may run only once.
    auto held = std::make_shared<monitor::DeviceMonitor>(std::move(device_monitor));
    return runtime.spawn_thread("kalvera-monitor", [held, inputs = std::move(inputs),
                                                    parts = std::move(parts)](const std::stop_token& stop) {
        monitor::run_monitor_reporting(
            std::move(*held), inputs, [] { return now_ms(); },
            [parts](const std::vector<DeviceEvent>& events) { report_batch(parts, events); },
            [parts](std::int64_t scan_ms, const std::string& error) { report_failure(parts, scan_ms, error); }, stop);
    });
}

std::string damaged_note_text(kalvera_i18n::UiLanguage language) {
    if (language == kalvera_i18n::UiLanguage::English) {
        return "The database is damaged: new history can no longer be stored in it. Kalvera checks it at the next "
               "start. Back up the database folder before deleting data; details are in the log.";
    }
    return "Die Datenbank ist beschädigt: Neue Chronik lässt sich nicht mehr darin speichern. Kalvera prüft sie beim "
           "nächsten Start. Sichern Sie den Ordner der Datenbank, bevor Sie Daten löschen; Einzelheiten stehen im "
           "Protokoll.";
}

// The result tells only whether the thread started. The outcome of the check itself goes to the
// log, to note and to the stored time.
std::expected<void, std::string> spawn_integrity_check(runtime::Runtime& runtime,
                                                       kalvera_storage::read_pool::ReadPool reader,
                                                       StorageWriter writer,
                                                       std::shared_ptr<Guarded<std::optional<std::string>>> note,
                                                       std::uint32_t interval_days,
                                                       std::filesystem::path damage_marker) {
    return runtime.spawn_thread(
        "kalvera-integrity", [reader = std::move(reader), writer = std::move(writer), note = std::move(note),
                              interval_days, damage_marker = std::move(damage_marker)](const std::stop_token&) {
            const std::int64_t now = now_ms();
            // Stays empty when the setting is absent or cannot be read, and the check then counts
            // as due.
            std::optional<std::string> last;
            if (auto stored = kalvera_storage::repo::setting(
                    reader, std::string(kalvera_storage::settings_keys::last_integrity_check));
                stored) {
                last = *stored;
            }
            std::error_code ignored;
            // A damage marker forces the check whatever the interval says. An empty path means no
            // marker is in use, and a failing exists call counts as not marked.
            const bool marked = !damage_marker.empty() && std::filesystem::exists(damage_marker, ignored);
            if (!marked && !integrity_check_due(last, now, interval_days)) return;
            auto problems = kalvera_storage::repo::quick_check(reader);
            if (!problems) {
                kLog.warn("Integritätsprüfung nicht ausführbar", {{"error", problems.error().message()}});
                // Leaves the marker and the stored time as they were, so a check that could not
                // run is tried again at the next start.
                return;
            }
            if (marked) std::filesystem::remove(damage_marker, ignored);
            // Without problems the note is left untouched. Otherwise it receives finished text in
            // the language set at this moment, which does not follow a later change of language.
            if (problems->empty()) {
                kLog.info("Integritätsprüfung der Datenbank ohne Befund");
            } else {
                kLog.error("Integritätsprüfung der Datenbank meldet Schäden",
                           {{"count", problems->size()}, {"first", problems->front()}});
                *lock_or_recover(*note, "Integritätsprüfung") =
                    integrity_note_text(problems->size(), kalvera_i18n::language());
            }
            // Stored after any completed check, with or without problems, so the interval counts
            // from this run. The value is the decimal text that parse_decimal_i64 reads back.
            auto sent = writer.send_blocking(WriteOp::SetSetting{
                std::string(kalvera_storage::settings_keys::last_integrity_check), std::to_string(now)});
            if (!sent) {
                kLog.warn("Zeitpunkt der Integritätsprüfung nicht gespeichert", {{"error", sent.error().message()}});
            }
        });
}

std::expected<void, std::string> spawn_maintenance(runtime::Runtime& runtime,
                                                   config::ConfigHub::Channel::Subscriber config, StorageWriter writer,
                                                   std::chrono::milliseconds period) {
    return runtime.spawn_thread("kalvera-maintenance", [config = std::move(config), writer = std::move(writer),
                                                        period](const std::stop_token& stop) {
        // The wait comes first, so the first pass happens one full period after the start.
        while (runtime::sleep_for(stop, period)) {
            // Read anew in each round, so changed retention or size limits apply from the next
            // pass without a restart.
            const auto current = config.get();
            const std::int64_t now = now_ms();
            auto sent = writer.send_blocking(persist::heartbeat_op(now));
            if (sent) {
                sent = writer.send_blocking(WriteOp::Maintain{
                    .size_cap_bytes = maintenance_size_cap(current),
                    .now_ms = now,
                    .retention = maintenance_retention(current),
                });
            }
            // Either send can fail. A writer that takes no more operations ends this thread for
            // good, with no retry.
            if (!sent) {
                kLog.debug("Wartungstakt beendet");
                return;
            }
        }
    });
}

std::expected<void, std::string> spawn_diagnostics_task(
    runtime::Runtime& runtime, std::shared_ptr<kalvera_core::snapshot_store::SnapshotStore> snapshots,
    std::shared_ptr<diagnostics::DiagnosticsHub> diagnostics, std::shared_ptr<notify::NotifyHub> notify,
    std::optional<StorageWriter> writer, std::chrono::milliseconds period) {
    return runtime.spawn_thread("kalvera-diagnostics", [snapshots = std::move(snapshots),
                                                        diagnostics = std::move(diagnostics),
                                                        notify = std::move(notify), writer = std::move(writer),
                                                        period](const std::stop_token& stop) {
        while (runtime::sleep_for(stop, period)) {
            const auto snapshot = snapshots->current_shared();
            // Skipping the round leaves out pruning and storing as well as notifications. With no
            // controllers in the snapshot there is nothing to diagnose yet.
            if (snapshot->controllers.empty() || tray::PAUSED.load()) continue;
            const std::int64_t now = now_ms();
            auto changed = diagnostics->run(*snapshot, kalvera_core::power::snapshot_budget_reports(*snapshot), now);
            notify_findings(*notify, changed, now);
            // Uses the same time as the run and the notifications above, so the engine sees one
            // consistent moment per round.
            notify->engine()->prune(now);
            if (writer) diagnostics->persist(*writer, changed);
        }
    });
}

// Success means only that the thread runs. A source that cannot start is logged there and is not
// reported to the caller.
std::expected<void, std::string> start_notification_bridge(runtime::Runtime& runtime,
                                                           std::shared_ptr<kalvera_macos::registry::Registry> registry,
                                                           monitor::InputSender input) {
    return runtime.spawn_thread(
        "kalvera-notify", [registry = std::move(registry), input = std::move(input)](const std::stop_token& stop) {
            auto source = kalvera_macos::events::MacNotificationSource::start(registry);
            if (!source) {
                kLog.error("Hotplug-Überwachung nicht startbar", {{"error", source.error().message()}});
                return;
            }
            auto notices = (*source)->take_receiver();
            if (!notices) {
                kLog.error("Ereignisstrom bereits vergeben");
                return;
            }
            kLog.info("Hotplug-Überwachung aktiv");
            // Sent only after the source is running: changes made before that moment are found by
            // the scan, later ones arrive as notices. The opposite order would leave a gap between
            // the two.
            if (!input.send(monitor::Rescan{})) return;
            while (!stop.stop_requested()) {
                // The timeout bounds how long a stop request can go unnoticed to about 100 ms. A
                // timeout just loops; a closed channel ends the thread.
                auto notice = notices->recv_for(std::chrono::milliseconds(100));
                if (!notice) {
                    if (notice.error() == kalvera_platform::sync::RecvError::closed) break;
                    continue;
                }
                if (!input.send(monitor::HotPlug{std::move(*notice)})) break;
            }
            kLog.info("Hotplug-Überwachung beendet");
        });
}

void spawn_debounce_setting(runtime::Runtime& runtime, monitor::InputSender input,
                            config::ConfigHub::Channel::Subscriber config, std::chrono::milliseconds poll) {
    struct State {
        monitor::InputSender input;
        config::ConfigHub::Channel::Subscriber config;
        std::optional<std::uint32_t> last_sent;
        bool first = true;
    };
    auto state = std::make_shared<State>(State{std::move(input), std::move(config), std::nullopt, true});
    runtime.spawn_watch(poll, [state] {
        // The first poll always goes on, so the starting value is sent even though nothing has
        // changed yet. Later polls without a change return whether the channel is still open, and
        // so whether watching is still worthwhile.
        if (!state->first && !state->config.has_changed()) return !state->config.is_closed();
        state->first = false;
        const std::uint32_t value = state->config.borrow_and_update().monitoring.event_debounce_ms;
        // Any config change wakes this code, not just one to the debounce time. If the value was
        // 250 and still is, nothing is sent.
        if (state->last_sent == value) return true;
        if (!state->input.send(monitor::SetDebounce{std::chrono::milliseconds(value)})) return false;
        // Set only after a successful send, so it always names a value the monitor's channel
        // accepted.
        state->last_sent = value;
        return true;
    });
}

// Holds both hubs weakly, so the watch does not keep them alive; once either is gone, the next
// change ends it.
void spawn_power_alert_switch(runtime::Runtime& runtime, std::weak_ptr<diagnostics::DiagnosticsHub> diagnostics,
                              std::weak_ptr<notify::NotifyHub> notify, config::ConfigHub::Channel::Subscriber config,
                              std::chrono::milliseconds poll) {
    struct State {
        std::weak_ptr<diagnostics::DiagnosticsHub> diagnostics;
        std::weak_ptr<notify::NotifyHub> notify;
        config::ConfigHub::Channel::Subscriber config;
        bool first = true;
    };
    auto state = std::make_shared<State>(State{std::move(diagnostics), std::move(notify), std::move(config), true});
    runtime.spawn_watch(poll, [state] {
        if (!state->first && !state->config.has_changed()) return !state->config.is_closed();
        state->first = false;
        const bool enabled = state->config.borrow_and_update().power.alerts_enabled;
        auto diag = state->diagnostics.lock();
        auto hub = state->notify.lock();
        if (!diag || !hub) return false;
        diag->set_power_alerts_enabled(enabled);
        // The engine's flag is the inverse of the setting. Both hubs are updated in the same poll,
        // so diagnosis and notification follow the same switch.
        hub->engine()->power_alerts_muted = !enabled;
        return true;
    });
}

}  // namespace kalvera::state
