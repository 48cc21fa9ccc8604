/*
 * Turns a small enum into the exact table names used in SQL text, and tells which of those tables
 * lack a rowid. Everything is constexpr and without state, so calls need no order or locking. Code
 * can walk the array of tables and pass each entry to the two functions. A new table has to be
 * entered in the enum, the array and the name switch, and in the rowid switch when it is declared
 * WITHOUT ROWID.
 */
#pragma once

// The tables of kalvera.db by name. Wherever a table name has to be written
// into SQL text, it comes from here and nowhere else.

#include <array>
#include <cstdint>
#include <string_view>

namespace kalvera_storage::tables {

enum class Table : std::uint8_t {
    Devices,
    DeviceGroups,
    DeviceGroupMembers,
    DeviceObservations,
    ConnectionEvents,
    TrafficSamples,
    TrafficRollup1m,
    TrafficRollup1h,
    PowerSamples,
    PowerRollup1m,
    PowerRollup1h,
    DiagnosticFindings,
    AppSessions,
    EventLog,
    SettingsKv,
    BenchmarkResults,
};

// Same order as the enum. The size is written out: raising it to 17 without a 17th entry still
// compiles and leaves a zero element, which is Table::Devices a second time.
inline constexpr std::array<Table, 16> all_tables = {
    Table::Devices,          Table::DeviceGroups,   Table::DeviceGroupMembers, Table::DeviceObservations,
    Table::ConnectionEvents, Table::TrafficSamples, Table::TrafficRollup1m,    Table::TrafficRollup1h,
    Table::PowerSamples,     Table::PowerRollup1m,  Table::PowerRollup1h,      Table::DiagnosticFindings,
    Table::AppSessions,      Table::EventLog,       Table::SettingsKv,         Table::BenchmarkResults,
};

// The views point at string literals, so they stay valid for the whole run.
[[nodiscard]] constexpr std::string_view table_name(Table table) noexcept {
    switch (table) {
        case Table::Devices:
            return "devices";
        case Table::DeviceGroups:
            return "device_groups";
        case Table::DeviceGroupMembers:
            return "device_group_members";
        case Table::DeviceObservations:
            return "device_observations";
        case Table::ConnectionEvents:
            return "connection_events";
        case Table::TrafficSamples:
            return "traffic_samples";
        case Table::TrafficRollup1m:
            return "traffic_rollup_1m";
        case Table::TrafficRollup1h:
            return "traffic_rollup_1h";
        case Table::PowerSamples:
            return "power_samples";
        case Table::PowerRollup1m:
            return "power_rollup_1m";
        case Table::PowerRollup1h:
            return "power_rollup_1h";
        case Table::DiagnosticFindings:
            return "diagnostic_findings";
        case Table::AppSessions:
            return "app_sessions";
        case Table::EventLog:
            return "event_log";
        case Table::SettingsKv:
            return "settings_kv";
        case Table::BenchmarkResults:
            return "benchmark_results";
    }
    // Reached only by a value outside the enumerators, such as static_cast<Table>(16); the result
    // is an empty view.
    return {};
}

// True for the tables declared WITHOUT ROWID.
[[nodiscard]] constexpr bool without_rowid(Table table) noexcept {
    // SQL that names rowid fails on these tables, because SQLite gives them no such column.
    switch (table) {
        case Table::DeviceGroupMembers:
        case Table::TrafficSamples:
        case Table::TrafficRollup1m:
        case Table::TrafficRollup1h:
        case Table::PowerSamples:
        case Table::PowerRollup1m:
        case Table::PowerRollup1h:
        case Table::SettingsKv:
            return true;
        // A table not listed above counts as a rowid table, without a compiler warning.
        default:
            return false;
    }
}

}  // namespace kalvera_storage::tables
