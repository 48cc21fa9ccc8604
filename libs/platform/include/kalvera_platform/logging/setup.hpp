#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kalvera_platform::logging {

// The level filter of the outputs: records at this level and more severe pass.
enum class LevelFilter { off, error, warn, info, debug, trace };

// Reads a filter text: one of "off", "error", "warn", "info", "debug",
// "trace" (any case, blanks around it ignored). None for anything else.
[[nodiscard]] std::optional<LevelFilter> parse_filter(std::string_view text);

// The filter in force: `env_value` (the value of KALVERA_LOG, null when unset)
// when it parses, else `configured` (logging.level) when it parses, else info.
[[nodiscard]] LevelFilter choose_filter(const char* env_value, std::string_view configured);

// True when console output is to be plain: NO_COLOR set to a non-empty value.
[[nodiscard]] bool plain_console(const char* no_color_value);

struct LoggingOptions {
    std::string level_text = "info";              // logging.level
    std::uint32_t max_log_files = 7;              // logging.max_log_files (0 counts as 1)
    std::optional<std::filesystem::path> folder;  // where the daily log files go; none: console only
};

struct LoggingStatus {
    LevelFilter filter = LevelFilter::info;
    bool file_output = false;  // the daily log file is written
};

// Installs the process-wide logger "kalvera": standard output (coloured unless
// NO_COLOR is non-empty) and, when the folder can be created, the daily log
// file "kalvera-YYYY-MM-DD.log" there. Both use the filter chosen from
// KALVERA_LOG and `level_text`. May be called again to replace the set-up.
LoggingStatus init(const LoggingOptions& options);

}  // namespace kalvera_platform::logging
