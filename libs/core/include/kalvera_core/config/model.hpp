/*
 * Plain records that carry the settings between the readers, `validate` and the writers.
 * `read_document` and `read_json` fill an `AppConfig`; keys absent from the input keep the
 * initialisers given here. The records check nothing themselves, so an out-of-range number stays
 * in place until `validate` corrects it. Code that needs the tier in force asks `effective_tier`,
 * which combines the active profile with the switches in `TrafficConfig`. The enum tables at the
 * end supply the words for the enum members.
 */
#pragma once

// The whole configuration of the application: a format version followed by
// seventeen sections. The member names are the keys of config.toml and of the
// JSON form; their order is the order of both. A value-initialised record
// (`AppConfig{}`) holds every default, and so does each section on its own.

#include <cstdint>
#include <string>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_core::config {

enum class Theme : std::uint8_t { Dark, Light, System };

enum class Language : std::uint8_t { System, De, En };

// Ordered: Off < A < B < C.
enum class TrafficTier : std::uint8_t { Off, A, B, C };

// The initialisers are the defaults, not the zero values of the types: `System` is the first
// `Language` enumerator but the last `Theme` one, so reordering either enum leaves these defaults
// as they are.
struct GeneralConfig {
    Theme theme = Theme::Dark;
    Language language = Language::System;
    bool start_minimized = false;
    bool confirm_critical_actions = true;
    // Defaulted equality compares the members in turn, so a field added to the record takes part
    // without a change here.
    friend bool operator==(const GeneralConfig&, const GeneralConfig&) = default;
};

struct UiConfig {
    std::uint32_t telemetry_fps = 15;
    friend bool operator==(const UiConfig&, const UiConfig&) = default;
};

// Both values are milliseconds, unlike the poll intervals of the traffic and power sections, which
// are seconds.
struct MonitoringConfig {
    std::uint32_t event_debounce_ms = 300;
    std::uint32_t ioctl_timeout_ms = 2000;
    friend bool operator==(const MonitoringConfig&, const MonitoringConfig&) = default;
};

// The two switches are stored independently: `start_in_tray` keeps its value while `enabled` is
// false.
struct AutostartConfig {
    bool enabled = false;
    bool start_in_tray = true;
    friend bool operator==(const AutostartConfig&, const AutostartConfig&) = default;
};

struct TrayConfig {
    bool enabled = false;
    bool close_to_tray = true;
    bool show_event_toasts = true;
    friend bool operator==(const TrayConfig&, const TrayConfig&) = default;
};

// Days the history database keeps each kind of record; 0 keeps it for ever.
struct RetentionConfig {
    std::uint32_t traffic_samples_days = 7;
    std::uint32_t traffic_rollup_1m_days = 90;
    std::uint32_t traffic_rollup_1h_days = 365;
    std::uint32_t power_samples_days = 7;
    std::uint32_t power_rollup_1m_days = 90;
    std::uint32_t power_rollup_1h_days = 365;
    std::uint32_t connection_events_days = 90;
    std::uint32_t event_log_days = 90;
    std::uint32_t resolved_findings_days = 180;
    friend bool operator==(const RetentionConfig&, const RetentionConfig&) = default;
};

// The history database keeps one retention for a traffic/power pair: the
// longer of the two, and for ever (0) when either keeps for ever.
[[nodiscard]] constexpr std::uint32_t merged_retention_days(std::uint32_t traffic, std::uint32_t power) noexcept {
    // Zero has to be tested before the comparison, because it means the longest retention but is
    // the smallest number. For 0 and 90 the larger value would be 90 and records meant to stay
    // would get a limit; this line returns 0. For 7 and 30 the next line returns 30.
    if (traffic == 0 || power == 0) return 0;
    return traffic > power ? traffic : power;
}

// The tier switches limit what a profile may ask for. With these defaults a profile on tier B,
// such as the built-in "analysis", is lowered to A, because `tier_b_opt_in` is false and
// `tier_a_enabled` is true.
struct TrafficConfig {
    bool tier_a_enabled = true;
    bool tier_b_opt_in = false;
    bool tier_c_opt_in = false;
    std::string tier_c_usbpcap_path;
    // Windows identifies an ETW session by its name across the whole system, so two running
    // sessions cannot share one.
    std::string etw_session_name = "Kalvera-Traffic";
    std::uint32_t proxy_poll_interval_s = 1;
    bool background_capture = false;
    bool persist_samples = true;
    friend bool operator==(const TrafficConfig&, const TrafficConfig&) = default;
};

// Sizes are in megabytes. Widen to 64 bits before converting to bytes: 4096 * 1048576 is 2^32,
// which wraps to 0 in a `std::uint32_t`.
struct CaptureConfig {
    std::uint32_t ring_buffer_mb = 64;
    std::uint32_t max_file_mb = 1024;
    friend bool operator==(const CaptureConfig&, const CaptureConfig&) = default;
};

struct PowerConfig {
    std::uint32_t poll_interval_s = 10;
    bool alerts_enabled = true;
    friend bool operator==(const PowerConfig&, const PowerConfig&) = default;
};

struct ExportConfig {
    // A plain string rather than an enum, so the type accepts any text; "auto" is a word, not a
    // delimiter.
    std::string csv_delimiter = "auto";
    friend bool operator==(const ExportConfig&, const ExportConfig&) = default;
};

struct TelemetryConfig {
    bool enabled = false;
    friend bool operator==(const TelemetryConfig&, const TelemetryConfig&) = default;
};

// A value-initialised profile is also what `active_profile` falls back to, so changing these
// initialisers changes the behaviour for an unknown active name.
struct Profile {
    std::string name = "default";
    TrafficTier traffic_tier = TrafficTier::A;
    bool power_polling = true;
    bool notifications = true;
    friend bool operator==(const Profile&, const Profile&) = default;
};

// "default" (a), "quiet" (off, no polling, no notifications), "analysis" (b).
[[nodiscard]] std::vector<Profile> builtin_profiles();

// `active` refers to a profile by name, not by index. Renaming the active entry without updating
// `active` makes `active_profile` return the fresh default, and of two entries with the same name
// only the first is found.
struct ProfilesConfig {
    std::string active = "default";
    // Runs for each default-constructed record, so each one owns its own copy of the built-in
    // profiles and editing one list leaves the others alone.
    std::vector<Profile> list = builtin_profiles();
    friend bool operator==(const ProfilesConfig&, const ProfilesConfig&) = default;
};

struct DatabaseConfig {
    std::string path_override;
    std::uint32_t integrity_check_interval_days = 7;
    std::uint32_t max_db_size_mb = 200;
    friend bool operator==(const DatabaseConfig&, const DatabaseConfig&) = default;
};

struct PrivacyConfig {
    bool mask_serials = false;
    friend bool operator==(const PrivacyConfig&, const PrivacyConfig&) = default;
};

struct LoggingConfig {
    // Free text as far as the type goes; an unknown level is not refused by the record itself.
    std::string level = "info";
    std::uint32_t max_log_files = 7;
    friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

struct UpdateConfig {
    bool check_on_start = true;
    friend bool operator==(const UpdateConfig&, const UpdateConfig&) = default;
};

struct BackendConfig {
    bool read_msos_descriptor = false;
    friend bool operator==(const BackendConfig&, const BackendConfig&) = default;
};

// The file version this program reads and writes.
inline constexpr std::uint32_t kConfigVersion = 1;

// A new section needs a member at its place in the document order and a `write_json` overload
// below.
struct AppConfig {
    std::uint32_t config_version = kConfigVersion;
    GeneralConfig general;
    UiConfig ui;
    MonitoringConfig monitoring;
    AutostartConfig autostart;
    TrayConfig tray;
    RetentionConfig retention;
    TrafficConfig traffic;
    CaptureConfig capture;
    PowerConfig power;
    // `export` is a C++ keyword, so this member cannot carry the name of its key.
    ExportConfig exporter;  // the section "export"
    TelemetryConfig telemetry;
    ProfilesConfig profiles;
    DatabaseConfig database;
    PrivacyConfig privacy;
    LoggingConfig logging;
    UpdateConfig update;
    BackendConfig backend;

    // A copy of the first listed profile named exactly `profiles.active`, or a
    // fresh default profile when none is.
    [[nodiscard]] Profile active_profile() const;

    // The active profile's tier, lowered until the traffic switches allow it.
    [[nodiscard]] TrafficTier effective_tier() const;

    // Covers the version and every section; the profile lists must match in order as well as in
    // content.
    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// JSON form: snake_case keys in declaration order, every key written.
template <class Sink>
void write_json(Sink& sink, const GeneralConfig& value);
template <class Sink>
void write_json(Sink& sink, const UiConfig& value);
template <class Sink>
void write_json(Sink& sink, const MonitoringConfig& value);
template <class Sink>
void write_json(Sink& sink, const AutostartConfig& value);
template <class Sink>
void write_json(Sink& sink, const TrayConfig& value);
template <class Sink>
void write_json(Sink& sink, const RetentionConfig& value);
template <class Sink>
void write_json(Sink& sink, const TrafficConfig& value);
template <class Sink>
void write_json(Sink& sink, const CaptureConfig& value);
template <class Sink>
void write_json(Sink& sink, const PowerConfig& value);
template <class Sink>
void write_json(Sink& sink, const ExportConfig& value);
template <class Sink>
void write_json(Sink& sink, const TelemetryConfig& value);
// `Profile` is not a section: its records are the elements of `ProfilesConfig::list`.
template <class Sink>
void write_json(Sink& sink, const Profile& value);
template <class Sink>
void write_json(Sink& sink, const ProfilesConfig& value);
template <class Sink>
void write_json(Sink& sink, const DatabaseConfig& value);
template <class Sink>
void write_json(Sink& sink, const PrivacyConfig& value);
template <class Sink>
void write_json(Sink& sink, const LoggingConfig& value);
template <class Sink>
void write_json(Sink& sink, const UpdateConfig& value);
template <class Sink>
void write_json(Sink& sink, const BackendConfig& value);
template <class Sink>
void write_json(Sink& sink, const AppConfig& value);

}  // namespace kalvera_core::config

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::config::Theme> {
    using E = kalvera_core::config::Theme;
    static constexpr std::string_view type_name = "Theme";
    // Each entry ties an enumerator to its lower-case word and its C++ spelling. The array is kept
    // by hand, so an enumerator added to the enum needs an entry here too.
    static constexpr EnumWord<E> words[] = {
        {E::Dark, "dark", "Dark"}, {E::Light, "light", "Light"}, {E::System, "system", "System"}};
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::config::Language> {
    using E = kalvera_core::config::Language;
    static constexpr std::string_view type_name = "Language";
    static constexpr EnumWord<E> words[] = {{E::System, "system", "System"}, {E::De, "de", "De"}, {E::En, "en", "En"}};
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::config::TrafficTier> {
    using E = kalvera_core::config::TrafficTier;
    static constexpr std::string_view type_name = "TrafficTier";
    // Listed in the enum's ascending order, from `Off` to `C`.
    static constexpr EnumWord<E> words[] = {
        {E::Off, "off", "Off"}, {E::A, "a", "A"}, {E::B, "b", "B"}, {E::C, "c", "C"}};
};
