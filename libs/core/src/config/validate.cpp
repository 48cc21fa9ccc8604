/*
 * Brings a configuration that has already been read into fixed ranges and word sets, and records
 * each replacement as a message in English or German. validate takes the configuration by value,
 * repairs it field by field and returns it, while the messages are appended to the caller's list;
 * clamp and is_blank do the numeric and the text tests. A bad value is replaced and does not stop
 * the validation. The profile list is settled before the active name is looked up in it, because
 * that step needs at least one entry.
 */
#include "kalvera_core/config/validate.hpp"

#include <fmt/format.h>

#include "config/utf8.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_core::config {

namespace {

using kalvera_i18n::is_english;

using kalvera_i18n::text::is_white_space;

}  // namespace

// True for empty text and for text of nothing but white space. Bytes that are not well-formed
// UTF-8 count as content, so such text is not blank. Returning at once there is also needed for
// the loop to end, because next leaves pos where it was on such bytes.
bool is_blank(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = utf8::next(text, pos);
        if (!cp || !is_white_space(*cp)) return false;
    }
    return true;
}

// Both bounds are inclusive, and minimum must not exceed maximum. With bounds 10 and 30, a value
// of 5 becomes 10 and 45 becomes 30, each with one message; 30 itself passes unchanged and adds
// none.
std::uint32_t clamp(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum, std::string_view key,
                    std::vector<std::string>& corrections) {
    if (value >= minimum && value <= maximum) return value;
    const std::uint32_t used = value < minimum ? minimum : maximum;
    if (is_english()) {
        corrections.push_back(
            fmt::format("{} = {} is outside {}–{}; {} is used instead.", key, value, minimum, maximum, used));
    } else {
        corrections.push_back(
            fmt::format("{} = {} liegt außerhalb von {}–{}; es gilt {}.", key, value, minimum, maximum, used));
    }
    return used;
}

AppConfig validate(AppConfig config, std::vector<std::string>& corrections) {
    // Any other number, lower or higher, gets a message and is overwritten; no field is converted
    // from another layout.
    if (config.config_version != kConfigVersion) {
        corrections.push_back(
            is_english() ? fmt::format("config_version = {} is unknown; the file is read as version {}.",
                                       config.config_version, kConfigVersion)
                         : fmt::format("config_version = {} ist unbekannt; die Datei wird als Fassung {} gelesen.",
                                       config.config_version, kConfigVersion));
        config.config_version = kConfigVersion;
    }

    auto& c = config;
    c.ui.telemetry_fps = clamp(c.ui.telemetry_fps, 10, 30, "ui.telemetry_fps", corrections);
    c.monitoring.event_debounce_ms =
        clamp(c.monitoring.event_debounce_ms, 100, 1000, "monitoring.event_debounce_ms", corrections);
    c.monitoring.ioctl_timeout_ms =
        clamp(c.monitoring.ioctl_timeout_ms, 500, 10000, "monitoring.ioctl_timeout_ms", corrections);
    c.traffic.proxy_poll_interval_s =
        clamp(c.traffic.proxy_poll_interval_s, 1, 5, "traffic.proxy_poll_interval_s", corrections);
    c.capture.ring_buffer_mb = clamp(c.capture.ring_buffer_mb, 16, 512, "capture.ring_buffer_mb", corrections);
    c.capture.max_file_mb = clamp(c.capture.max_file_mb, 64, 16384, "capture.max_file_mb", corrections);
    c.power.poll_interval_s = clamp(c.power.poll_interval_s, 5, 60, "power.poll_interval_s", corrections);
    c.database.integrity_check_interval_days =
        clamp(c.database.integrity_check_interval_days, 1, 365, "database.integrity_check_interval_days", corrections);
    c.database.max_db_size_mb = clamp(c.database.max_db_size_mb, 50, 100000, "database.max_db_size_mb", corrections);
    c.logging.max_log_files = clamp(c.logging.max_log_files, 1, 90, "logging.max_log_files", corrections);

    // A reference into the configuration, so the message has to be built before the assignment
    // below changes the text it refers to.
    const std::string& delimiter = c.exporter.csv_delimiter;
    if (delimiter != ";" && delimiter != "," && delimiter != "auto") {
        corrections.push_back(
            is_english()
                ? fmt::format("export.csv_delimiter = \"{}\" is neither \"auto\" nor \";\" or \",\"; \"auto\" is used.",
                              delimiter)
                : fmt::format("export.csv_delimiter = „{}“ ist weder „auto“ noch „;“ oder "
                              "„,“; es gilt „auto“.",
                              delimiter));
        c.exporter.csv_delimiter = "auto";
    }

    if (is_blank(c.logging.level)) {
        corrections.push_back(is_english() ? "logging.level was empty; \"info\" is used."
                                           : "logging.level war leer; es gilt „info“.");
        c.logging.level = "info";
    }

    if (is_blank(c.traffic.etw_session_name)) {
        corrections.push_back(is_english() ? "traffic.etw_session_name was empty; \"Kalvera-Traffic\" is used."
                                           : "traffic.etw_session_name war leer; es gilt „Kalvera-Traffic“.");
        // Taken from a default TrafficConfig, while the message above spells the name out as a
        // literal; the two have to be kept in step.
        c.traffic.etw_session_name = TrafficConfig{}.etw_session_name;
    }

    if (c.profiles.list.empty()) {
        corrections.push_back(is_english() ? "profiles.list was empty; the bundled profiles are used."
                                           : "profiles.list war leer; die mitgelieferten Profile gelten.");
        // The whole section is replaced, so the active name returns to its default together with
        // the list. The front() call below relies on that default list having an entry.
        c.profiles = ProfilesConfig{};
    }

    bool active_listed = false;
    // The names must match exactly; a difference in upper and lower case counts as not listed.
    for (const Profile& profile : c.profiles.list) active_listed = active_listed || profile.name == c.profiles.active;
    if (!active_listed) {
        const std::string& first = c.profiles.list.front().name;
        corrections.push_back(
            is_english()
                ? fmt::format("profiles.active = \"{}\" does not exist; \"{}\" is used.", c.profiles.active, first)
                : fmt::format("profiles.active = „{}“ gibt es nicht; es gilt „{}“.", c.profiles.active, first));
        c.profiles.active = first;
    }

    if (c.telemetry.enabled) {
        corrections.push_back(
            is_english() ? "telemetry.enabled = true has no effect: Kalvera has no sending path. The field is reset."
                         : "telemetry.enabled = true hat keine Wirkung: Kalvera hat keinen Sendepfad. Das Feld wird "
                           "zurückgesetzt.");
        // Whatever was read, the returned configuration has this switch off.
        c.telemetry.enabled = false;
    }

    return config;
}

}  // namespace kalvera_core::config
