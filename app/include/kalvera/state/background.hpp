#pragma once

// The long-lived background work of the application: the monitor's
// reporting, the threads "kalvera-monitor", "kalvera-notify",
// "kalvera-maintenance", "kalvera-integrity" and "kalvera-diagnostics", and
// the two configuration-following tasks (debounce setting, power-alert
// switch). AppState::initialise starts them; each start answers the
// operating system's reason when the thread cannot be started.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera/config/hub.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/diagnostics_hub.hpp"
#include "kalvera/state/monitor_reports.hpp"
#include "kalvera/state/notify_hub.hpp"
#include "kalvera_core/config/model.hpp"
#include "kalvera_core/monitor/device_monitor.hpp"
#include "kalvera_core/monitor/input.hpp"
#include "kalvera_core/snapshot_store.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/retention.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera::state {

// The storage's five retention periods as the maintenance requests them from
// the configuration: the traffic and power values of one kind combined (0
// when either keeps for ever, else the larger).
[[nodiscard]] kalvera_storage::retention::RetentionConfig maintenance_retention(
    const kalvera_core::config::AppConfig& config);
// The size cap of the maintenance: `max_db_size_mb` MiB, none for 0.
[[nodiscard]] std::optional<std::uint64_t> maintenance_size_cap(const kalvera_core::config::AppConfig& config);

// What the monitor's two reporters hold.
struct Reporting {
    std::shared_ptr<kalvera_core::snapshot_store::SnapshotStore> snapshots;
    std::shared_ptr<diagnostics::DiagnosticsHub> diagnostics;
    std::shared_ptr<notify::NotifyHub> notify;
    std::shared_ptr<Guarded<SessionEvents>> session_events;
    std::optional<kalvera_storage::writer::StorageWriter> writer;
    std::shared_ptr<Guarded<ScanFailure>> last_scan_failure;
};

// After every successful scan (also one without events): resolves the
// findings of unplugged devices, feeds the event window, the notification
// rules (unless paused) and the session list per event, then the tray, the
// hub budgets and a diagnostics run, and stores the batch.
void report_batch(const Reporting& parts, const std::vector<kalvera_platform::events::DeviceEvent>& events);
// After every failed scan attempt: the failure's time and text into the slot.
void report_failure(const Reporting& parts, std::int64_t scan_ms, const std::string& error);

// A signed 64-bit decimal number: an optional sign, then digits only.
[[nodiscard]] std::optional<std::int64_t> parse_decimal_i64(std::string_view text);
// Whether the integrity check runs, given the stored time of the last one.
[[nodiscard]] bool integrity_check_due(const std::optional<std::string>& last_check, std::int64_t now_ms,
                                       std::uint32_t interval_days);
// The note for the settings page after a check found `problems` (≥ 1) lines.
[[nodiscard]] std::string integrity_note_text(std::size_t problems, kalvera_i18n::UiLanguage language);

[[nodiscard]] std::expected<void, std::string> spawn_monitor(runtime::Runtime& runtime,
                                                             kalvera_core::monitor::DeviceMonitor monitor,
                                                             kalvera_core::monitor::InputReceiver inputs,
                                                             Reporting parts);
// `damage_marker`: when this file exists (a write found the database damaged
// in an earlier run), the check runs whatever the interval, and the file goes
// once a check has run to its end.
[[nodiscard]] std::expected<void, std::string> spawn_integrity_check(
    runtime::Runtime& runtime, kalvera_storage::read_pool::ReadPool reader,
    kalvera_storage::writer::StorageWriter writer, std::shared_ptr<Guarded<std::optional<std::string>>> note,
    std::uint32_t interval_days, std::filesystem::path damage_marker = {});

// Keeps the allocator to a few arenas, so that memory freed after churn does
// not stay resident in one arena per thread; once per process.
void bound_allocator_arenas();

// The storage note while the database was found damaged by a write in this run.
[[nodiscard]] std::string damaged_note_text(kalvera_i18n::UiLanguage language);
[[nodiscard]] std::expected<void, std::string> spawn_maintenance(runtime::Runtime& runtime,
                                                                 config::ConfigHub::Channel::Subscriber config,
                                                                 kalvera_storage::writer::StorageWriter writer,
                                                                 std::chrono::milliseconds period);
[[nodiscard]] std::expected<void, std::string> spawn_diagnostics_task(
    runtime::Runtime& runtime, std::shared_ptr<kalvera_core::snapshot_store::SnapshotStore> snapshots,
    std::shared_ptr<diagnostics::DiagnosticsHub> diagnostics, std::shared_ptr<notify::NotifyHub> notify,
    std::optional<kalvera_storage::writer::StorageWriter> writer, std::chrono::milliseconds period);
[[nodiscard]] std::expected<void, std::string> start_notification_bridge(
    runtime::Runtime& runtime, std::shared_ptr<kalvera_macos::registry::Registry> registry,
    kalvera_core::monitor::InputSender input);

void spawn_debounce_setting(runtime::Runtime& runtime, kalvera_core::monitor::InputSender input,
                            config::ConfigHub::Channel::Subscriber config, std::chrono::milliseconds poll);
void spawn_power_alert_switch(runtime::Runtime& runtime, std::weak_ptr<diagnostics::DiagnosticsHub> diagnostics,
                              std::weak_ptr<notify::NotifyHub> notify, config::ConfigHub::Channel::Subscriber config,
                              std::chrono::milliseconds poll);

}  // namespace kalvera::state
