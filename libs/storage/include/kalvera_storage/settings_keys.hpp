#pragma once

// The keys of the settings rows in kalvera.db. Each key's owner decides what its
// value means; the storage layer stores and returns text.

#include <string_view>

namespace kalvera_storage::settings_keys {

// A time: the heartbeat of the running application.
inline constexpr std::string_view last_alive = "session.lastAliveMs";
// A time: the end of the last integrity check that ran to its end.
inline constexpr std::string_view last_integrity_check = "database.lastIntegrityCheckMs";
// Times: the exclusive end up to which each rollup table holds complete buckets.
inline constexpr std::string_view watermark_traffic_1m = "rollup.watermark.1m";
inline constexpr std::string_view watermark_traffic_1h = "rollup.watermark.1h";
inline constexpr std::string_view watermark_power_1m = "rollup.watermark.power.1m";
inline constexpr std::string_view watermark_power_1h = "rollup.watermark.power.1h";
// A switch ("true" is on).
inline constexpr std::string_view close_to_tray = "ui.close_to_tray";
// JSON owned by the user interface and by other features.
inline constexpr std::string_view widget_layout = "overview.widget_layout";
inline constexpr std::string_view column_sets = "devices.column_sets";
inline constexpr std::string_view notify_rules = "notify.rules";
inline constexpr std::string_view export_schedules = "export.schedules";
inline constexpr std::string_view export_schedule_runs = "export.schedule_runs";

}  // namespace kalvera_storage::settings_keys
