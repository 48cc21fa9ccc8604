#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvera_platform::logging {

// The level filter of the outputs: records at this level and more severe pass.
enum class LevelFilter { off, error, warn, info, debug, trace };

// Reads a filter text: one of "off", "error", "warn", "info", "debug",
// "trace" (any case, blanks around it ignored). None for anything else.
[[nodiscard]] std::optional<LevelFilter> parse_filter(std::string_view text);

// The filter in force: `env_value` (the value of KALVERA_LOG, null when unset)
// when it parses, else `configured` (logging.level) when it parses, else info.
[[nodiscard]] LevelFilter choose_filter(const char* env_value, std::string_view configured);

// A filter in the usual form: a level ("debug"), or a comma list of
// `target=level` directives with at most one bare level as the default
// ("warn,kalvera_core::monitor=debug"). A record passes when its level is at
// least as severe as the level of the longest directive whose target is its
// own or a parent module of it ("kalvera_core" covers "kalvera_core::monitor");
// records no directive covers use the default, which is "off" when the text
// names none.
struct LogFilter {
    LevelFilter default_level = LevelFilter::info;
    std::vector<std::pair<std::string, LevelFilter>> targets;

    [[nodiscard]] LevelFilter level_for(std::string_view target) const;
    // The most verbose level any record can pass with.
    [[nodiscard]] LevelFilter most_verbose() const;

    friend bool operator==(const LogFilter&, const LogFilter&) = default;
};

// Reads a filter text; none when any directive is not understood (an empty
// part, an unknown level, a target with blanks or without a level, a second
// default level).
[[nodiscard]] std::optional<LogFilter> parse_log_filter(std::string_view text);

// The filter in force: `env_value` (KALVERA_LOG, null when unset) when it
// parses, else `configured` (logging.level) when it parses, else "info".
[[nodiscard]] LogFilter choose_log_filter(const char* env_value, std::string_view configured);

// True when console output is to be plain: NO_COLOR set to a non-empty value.
[[nodiscard]] bool plain_console(const char* no_color_value);

struct LoggingOptions {
    std::string level_text = "info";              // logging.level
    std::uint32_t max_log_files = 7;              // logging.max_log_files (0 counts as 1)
    std::optional<std::filesystem::path> folder;  // where the daily log files go; none: console only
};

struct LoggingStatus {
    LevelFilter filter = LevelFilter::info;  // the default level of `log_filter`
    LogFilter log_filter;
    bool file_output = false;  // the daily log file is written
};

// Installs the process-wide logger "kalvera": standard output (coloured unless
// NO_COLOR is non-empty) and, when the folder can be created, the daily log
// file "kalvera-YYYY-MM-DD.log" there. Both use the filter chosen from
// KALVERA_LOG and `level_text` (choose_log_filter). May be called again to replace the set-up.
LoggingStatus init(const LoggingOptions& options);

}  // namespace kalvera_platform::logging
