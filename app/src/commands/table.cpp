#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "commands/call.hpp"
#include "kalvera/commands/handler.hpp"

namespace kalvera::commands {

namespace {

struct Row {
    std::string_view name;
    Kind kind;
    Binds binds;
};

// Every command in the order of registration.
constexpr std::array<Row, 90> kRows{{
    {"ui_language", Kind::Sync, Binds::None},
    {"demo_stage", Kind::Sync, Binds::None},
    {"get_bus_snapshot", Kind::Sync, Binds::State},
    {"rescan_bus", Kind::Blocking, Binds::App},
    {"get_physical_topology", Kind::Sync, Binds::State},
    {"get_app_info", Kind::Sync, Binds::State},
    {"get_device_rows", Kind::Handler, Binds::State},
    {"get_storage_info", Kind::Sync, Binds::State},
    {"history_sources", Kind::Sync, Binds::State},
    {"history_run_import", Kind::Blocking, Binds::App},
    {"history_recorded", Kind::Async, Binds::State},
    {"history_device_sessions", Kind::Async, Binds::State},
    {"history_timeline", Kind::Async, Binds::State},
    {"history_forget_device", Kind::Async, Binds::App},
    {"storage_wipe_all", Kind::Blocking, Binds::App},
    {"get_system_power", Kind::Sync, Binds::State},
    {"set_view_visibility", Kind::Handler, Binds::State},
    {"get_power_budgets", Kind::Handler, Binds::State},
    {"get_usb4_status", Kind::Sync, Binds::State},
    {"get_traffic_tiers", Kind::Sync, Binds::State},
    {"get_traffic_overview", Kind::Handler, Binds::State},
    {"subscribe_telemetry", Kind::Sync, Binds::State},
    {"unsubscribe_telemetry", Kind::Sync, Binds::State},
    {"traffic_reset_totals", Kind::Sync, Binds::State},
    {"capture_state", Kind::Handler, Binds::State},
    {"capture_stop_tier_b", Kind::Sync, Binds::State},
    {"capture_request_tier_b", Kind::Handler, Binds::State},
    {"capture_request_tier_c", Kind::Sync, Binds::State},
    {"capture_stop_tier_c", Kind::Sync, Binds::State},
    {"capture_pcap_interfaces", Kind::Sync, Binds::State},
    {"traffic_history", Kind::Sync, Binds::State},
    {"traffic_history_devices", Kind::Sync, Binds::State},
    {"power_history", Kind::Async, Binds::State},
    {"diagnostics_list", Kind::Sync, Binds::State},
    {"diagnostics_run_now", Kind::Sync, Binds::State},
    {"diagnostics_set_state", Kind::Sync, Binds::State},
    {"diagnostics_assistant_start", Kind::Handler, Binds::State},
    {"diagnostics_assistant_pick_device", Kind::Handler, Binds::State},
    {"diagnostics_assistant_continue", Kind::Handler, Binds::State},
    {"diagnostics_assistant_abort", Kind::Sync, Binds::State},
    {"diagnostics_assistant_step", Kind::Handler, Binds::State},
    {"manage_capabilities", Kind::Sync, Binds::State},
    {"manage_eject", Kind::Blocking, Binds::App},
    {"manage_device_action", Kind::Blocking, Binds::App},
    {"set_device_custom_name", Kind::Sync, Binds::State},
    {"set_device_favorite", Kind::Sync, Binds::State},
    {"create_device_group", Kind::Sync, Binds::State},
    {"delete_device_group", Kind::Sync, Binds::State},
    {"assign_device_group", Kind::Sync, Binds::State},
    {"list_device_groups", Kind::Sync, Binds::State},
    {"get_user_meta", Kind::Sync, Binds::State},
    {"get_device_details", Kind::Blocking, Binds::App},
    {"device_refresh_descriptors", Kind::Blocking, Binds::App},
    {"subscribe_events", Kind::Sync, Binds::State},
    {"subscribe_snapshots", Kind::Sync, Binds::State},
    {"subscribe_capture_status", Kind::Handler, Binds::State},
    {"notify_rules", Kind::Sync, Binds::State},
    {"notify_set_rules", Kind::Sync, Binds::State},
    {"notify_send_test", Kind::Sync, Binds::App},
    {"get_ui_settings", Kind::Sync, Binds::State},
    {"set_ui_setting", Kind::Handler, Binds::State},
    {"tray_state", Kind::Sync, Binds::State},
    {"tray_toggle_pause", Kind::Sync, Binds::None},
    {"autostart_state", Kind::Sync, Binds::App},
    {"set_autostart", Kind::Sync, Binds::App},
    {"export_capabilities", Kind::Sync, Binds::None},
    {"export_default_target", Kind::Sync, Binds::None},
    {"run_export", Kind::Blocking, Binds::App},
    {"export_reveal", Kind::Blocking, Binds::None},
    {"open_manual_pdf", Kind::Blocking, Binds::App},
    {"open_third_party_licenses", Kind::Blocking, Binds::App},
    {"open_external_link", Kind::Sync, Binds::None},
    {"export_schedules_get", Kind::Sync, Binds::App},
    {"export_schedules_set", Kind::Sync, Binds::State},
    {"export_schedule_pick_folder", Kind::Async, Binds::App},
    {"export_schedule_run_now", Kind::Blocking, Binds::App},
    {"get_config", Kind::Sync, Binds::State},
    {"set_config", Kind::Sync, Binds::State},
    {"open_config_folder", Kind::Blocking, Binds::State},
    {"benchmark_volumes", Kind::Sync, Binds::State},
    {"benchmark_state", Kind::Sync, Binds::State},
    {"benchmark_start", Kind::Async, Binds::State},
    {"benchmark_cancel", Kind::Sync, Binds::State},
    {"benchmark_history", Kind::Sync, Binds::State},
    {"perf_stats", Kind::Sync, Binds::None},
    {"perf_stats_reset", Kind::Sync, Binds::None},
    {"perf_stats_export", Kind::Sync, Binds::None},
    {"perf_mark_interactive", Kind::Sync, Binds::None},
    {"update_check", Kind::Blocking, Binds::App},
    {"update_install", Kind::Blocking, Binds::App},
}};

struct Table {
    std::vector<CommandInfo> infos;
    std::unordered_map<std::string_view, std::size_t> index;

    Table() {
        infos.reserve(kRows.size());
        for (const Row& row : kRows) {
            index.emplace(row.name, infos.size());
            infos.push_back(CommandInfo{row.name, row.kind, row.binds, body_of(row.name) != nullptr});
        }
    }
};

const Table& table() {
    static const Table instance;
    return instance;
}

}  // namespace

std::span<const CommandInfo> command_table() noexcept { return table().infos; }

const CommandInfo* find_command(std::string_view name) noexcept {
    const auto& t = table();
    const auto found = t.index.find(name);
    return found == t.index.end() ? nullptr : &t.infos[found->second];
}

}  // namespace kalvera::commands
