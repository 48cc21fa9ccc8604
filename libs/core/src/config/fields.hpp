/*
 * Lets generic code walk the members of a configuration struct at compile time. A specialization
 * of `Record` holds a tuple that pairs key text with pointers to members, and the templates at the
 * end unfold that tuple with std::apply. Positions follow tuple order: `index_of` turns a key into
 * one and `visit_at` turns one back into a field, with `field_count` as the answer for an unknown
 * key. Entries can differ in type, so a callback must accept each of them, as a generic lambda
 * does. The tables are constexpr and hold no configuration values.
 */
#pragma once

// One table per configuration record: its name and its keys in declaration
// order, each bound to its member. The JSON writer, the TOML writer and the
// shared reader all walk these tables, so a key is named in one place only.

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kalvera_core/config/model.hpp"

namespace kalvera_core::config::fields {

// Describes a member without holding its value: `object.*field.member` reaches it in a given
// object, to read or, if the object is not const, to write. `Member` lets a callback branch on the
// value type at compile time.
template <class R, class M>
struct Field {
    std::string_view name;
    M R::*member;
    using Member = M;
};

// Declared but not defined, so walking a type that has no table fails to compile instead of
// silently visiting nothing.
template <class R>
struct Record;

// True for a type with a table. For others, such as std::string, `Record<R>` is incomplete and the
// requirement simply fails, so the concept gives false instead of a compile error. The
// specialization must be declared before the concept is first asked about its type.
template <class R>
concept IsRecord = requires {
    Record<R>::fields;
};

// The key is passed apart from the member because the two may differ, as with "export" and
// `exporter`. A misspelt member does not compile; a misspelt key does, and becomes the name that
// is written and looked up.
#define KALVERA_FIELD(R, key, member) \
    Field<R, decltype(R::member)> { key, &R::member }

template <>
struct Record<GeneralConfig> {
    // Belongs to the record as a whole and stands outside `fields`, so no walk passes it to a
    // callback as a key.
    static constexpr std::string_view name = "GeneralConfig";
    // A struct member without an entry here is skipped by each walk, and nothing reports it at
    // compile time. Reordering entries changes the order in which the keys are written.
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(GeneralConfig, "theme", theme),
        KALVERA_FIELD(GeneralConfig, "language", language),
        KALVERA_FIELD(GeneralConfig, "start_minimized", start_minimized),
        KALVERA_FIELD(GeneralConfig, "confirm_critical_actions", confirm_critical_actions),
    };
};

template <>
struct Record<UiConfig> {
    static constexpr std::string_view name = "UiConfig";
    // A single entry still makes a tuple of one element, because a Field is not itself a tuple, so
    // the walks need no special case.
    static constexpr auto fields = std::tuple{KALVERA_FIELD(UiConfig, "telemetry_fps", telemetry_fps)};
};

template <>
struct Record<MonitoringConfig> {
    static constexpr std::string_view name = "MonitoringConfig";
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(MonitoringConfig, "event_debounce_ms", event_debounce_ms),
        KALVERA_FIELD(MonitoringConfig, "ioctl_timeout_ms", ioctl_timeout_ms),
    };
};

template <>
struct Record<AutostartConfig> {
    static constexpr std::string_view name = "AutostartConfig";
    // "enabled" is also a key of the tray and telemetry records. That is no conflict: `index_of`
    // searches the table of one record, so a key has to be unique only within its own table.
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(AutostartConfig, "enabled", enabled),
        KALVERA_FIELD(AutostartConfig, "start_in_tray", start_in_tray),
    };
};

template <>
struct Record<TrayConfig> {
    static constexpr std::string_view name = "TrayConfig";
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(TrayConfig, "enabled", enabled),
        KALVERA_FIELD(TrayConfig, "close_to_tray", close_to_tray),
        KALVERA_FIELD(TrayConfig, "show_event_toasts", show_event_toasts),
    };
};

template <>
struct Record<RetentionConfig> {
    static constexpr std::string_view name = "RetentionConfig";
    // Nine entries, so positions run from 0 to 8 and field_count<RetentionConfig> is 9. For
    // example, index_of<RetentionConfig>("power_samples_days") gives 3.
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(RetentionConfig, "traffic_samples_days", traffic_samples_days),
        KALVERA_FIELD(RetentionConfig, "traffic_rollup_1m_days", traffic_rollup_1m_days),
        KALVERA_FIELD(RetentionConfig, "traffic_rollup_1h_days", traffic_rollup_1h_days),
        KALVERA_FIELD(RetentionConfig, "power_samples_days", power_samples_days),
        KALVERA_FIELD(RetentionConfig, "power_rollup_1m_days", power_rollup_1m_days),
        KALVERA_FIELD(RetentionConfig, "power_rollup_1h_days", power_rollup_1h_days),
        KALVERA_FIELD(RetentionConfig, "connection_events_days", connection_events_days),
        KALVERA_FIELD(RetentionConfig, "event_log_days", event_log_days),
        KALVERA_FIELD(RetentionConfig, "resolved_findings_days", resolved_findings_days),
    };
};

template <>
struct Record<TrafficConfig> {
    static constexpr std::string_view name = "TrafficConfig";
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(TrafficConfig, "tier_a_enabled", tier_a_enabled),
        KALVERA_FIELD(TrafficConfig, "tier_b_opt_in", tier_b_opt_in),
        KALVERA_FIELD(TrafficConfig, "tier_c_opt_in", tier_c_opt_in),
        KALVERA_FIELD(TrafficConfig, "tier_c_usbpcap_path", tier_c_usbpcap_path),
        KALVERA_FIELD(TrafficConfig, "etw_session_name", etw_session_name),
        KALVERA_FIELD(TrafficConfig, "proxy_poll_interval_s", proxy_poll_interval_s),
        KALVERA_FIELD(TrafficConfig, "background_capture", background_capture),
        KALVERA_FIELD(TrafficConfig, "persist_samples", persist_samples),
    };
};

template <>
struct Record<CaptureConfig> {
    static constexpr std::string_view name = "CaptureConfig";
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(CaptureConfig, "ring_buffer_mb", ring_buffer_mb),
        KALVERA_FIELD(CaptureConfig, "max_file_mb", max_file_mb),
    };
};

template <>
struct Record<PowerConfig> {
    static constexpr std::string_view name = "PowerConfig";
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(PowerConfig, "poll_interval_s", poll_interval_s),
        KALVERA_FIELD(PowerConfig, "alerts_enabled", alerts_enabled),
    };
};

template <>
struct Record<ExportConfig> {
    static constexpr std::string_view name = "ExportConfig";
    static constexpr auto fields = std::tuple{KALVERA_FIELD(ExportConfig, "csv_delimiter", csv_delimiter)};
};

template <>
struct Record<TelemetryConfig> {
    static constexpr std::string_view name = "TelemetryConfig";
    static constexpr auto fields = std::tuple{KALVERA_FIELD(TelemetryConfig, "enabled", enabled)};
};

template <>
struct Record<Profile> {
    static constexpr std::string_view name = "Profile";
    // The "name" entry is bound to the member of Profile, not to the `name` constant of this
    // specialization, since the macro qualifies the member with its struct.
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(Profile, "name", name),
        KALVERA_FIELD(Profile, "traffic_tier", traffic_tier),
        KALVERA_FIELD(Profile, "power_polling", power_polling),
        KALVERA_FIELD(Profile, "notifications", notifications),
    };
};

template <>
struct Record<ProfilesConfig> {
    static constexpr std::string_view name = "ProfilesConfig";
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(ProfilesConfig, "active", active),
        KALVERA_FIELD(ProfilesConfig, "list", list),
    };
};

template <>
struct Record<DatabaseConfig> {
    static constexpr std::string_view name = "DatabaseConfig";
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(DatabaseConfig, "path_override", path_override),
        KALVERA_FIELD(DatabaseConfig, "integrity_check_interval_days", integrity_check_interval_days),
        KALVERA_FIELD(DatabaseConfig, "max_db_size_mb", max_db_size_mb),
    };
};

template <>
struct Record<PrivacyConfig> {
    static constexpr std::string_view name = "PrivacyConfig";
    static constexpr auto fields = std::tuple{KALVERA_FIELD(PrivacyConfig, "mask_serials", mask_serials)};
};

template <>
struct Record<LoggingConfig> {
    static constexpr std::string_view name = "LoggingConfig";
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(LoggingConfig, "level", level),
        KALVERA_FIELD(LoggingConfig, "max_log_files", max_log_files),
    };
};

template <>
struct Record<UpdateConfig> {
    static constexpr std::string_view name = "UpdateConfig";
    static constexpr auto fields = std::tuple{KALVERA_FIELD(UpdateConfig, "check_on_start", check_on_start)};
};

template <>
struct Record<BackendConfig> {
    static constexpr std::string_view name = "BackendConfig";
    static constexpr auto fields =
        std::tuple{KALVERA_FIELD(BackendConfig, "read_msos_descriptor", read_msos_descriptor)};
};

template <>
struct Record<AppConfig> {
    static constexpr std::string_view name = "AppConfig";
    // The version stands first, so it is also the first key written. `export` is a reserved word
    // in C++ and cannot name a member, hence `exporter`; outside the program's types only the key
    // "export" shows, here at position 10.
    static constexpr auto fields = std::tuple{
        KALVERA_FIELD(AppConfig, "config_version", config_version),
        KALVERA_FIELD(AppConfig, "general", general),
        KALVERA_FIELD(AppConfig, "ui", ui),
        KALVERA_FIELD(AppConfig, "monitoring", monitoring),
        KALVERA_FIELD(AppConfig, "autostart", autostart),
        KALVERA_FIELD(AppConfig, "tray", tray),
        KALVERA_FIELD(AppConfig, "retention", retention),
        KALVERA_FIELD(AppConfig, "traffic", traffic),
        KALVERA_FIELD(AppConfig, "capture", capture),
        KALVERA_FIELD(AppConfig, "power", power),
        KALVERA_FIELD(AppConfig, "export", exporter),
        KALVERA_FIELD(AppConfig, "telemetry", telemetry),
        KALVERA_FIELD(AppConfig, "profiles", profiles),
        KALVERA_FIELD(AppConfig, "database", database),
        KALVERA_FIELD(AppConfig, "privacy", privacy),
        KALVERA_FIELD(AppConfig, "logging", logging),
        KALVERA_FIELD(AppConfig, "update", update),
        KALVERA_FIELD(AppConfig, "backend", backend),
    };
};

#undef KALVERA_FIELD

// `fields` is constexpr, so decltype gives a const tuple; the qualifier is stripped before the
// size is taken. For AppConfig the result is 18.
template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>;

// Calls f(field) for each field in order.
template <class R, class F>
constexpr void for_each(F&& f) {
    // A fold over the comma operator runs left to right, which guarantees table order. `f` is
    // called as an lvalue and not forwarded, because it is used once per field and may keep state
    // between calls.
    std::apply([&](const auto&... field) { (f(field), ...); }, Record<R>::fields);
}

// Calls f(field) for each field in order while it returns true; false when a
// call returned false.
template <class R, class F>
constexpr bool for_each_while(F&& f) {
    // The fold over && stops at the first false: if the second of three calls fails, the third is
    // not made. An empty table would give true.
    return std::apply([&](const auto&... field) { return (f(field) && ...); }, Record<R>::fields);
}

// Calls f(field) for the field at `index`; false when there is none.
template <class R, class F>
constexpr bool visit_at(std::size_t index, F&& f) {
    // A tuple cannot be indexed with a run-time number, so the walk counts fields until the count
    // matches. `f` must compile for every field of the record although it is called for one at
    // most.
    std::size_t i = 0;
    bool found = false;
    for_each<R>([&](const auto& field) {
        // The old count is compared and then advanced, on each field, matched or not. An index of
        // field_count<R> or more matches nothing, so `f` is not called.
        if (i++ == index) {
            found = true;
            f(field);
        }
    });
    return found;
}

// The position of the key `name`, or field_count<R> when it names no field.
template <class R>
constexpr std::size_t index_of(std::string_view name) {
    std::size_t i = 0;
    // Serves as both the answer for an unknown key and the mark for "not found yet": real
    // positions end at field_count<R> - 1. Passing it on to `visit_at` gives false.
    std::size_t found = field_count<R>;
    for_each<R>([&](const auto& field) {
        // The comparison is exact, including case, and the first match would win if a key stood
        // twice.
        if (found == field_count<R> && field.name == name) found = i;
        ++i;
    });
    return found;
}

}  // namespace kalvera_core::config::fields
