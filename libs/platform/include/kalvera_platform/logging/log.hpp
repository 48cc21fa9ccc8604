#pragma once

#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace kalvera_platform::logging {

enum class Level { trace, debug, info, warn, error };

// One named field of a log record. The value is any fmt-formattable value; it
// is formatted when the field is built.
struct Field {
    std::string_view key;
    std::string value;

    template <class V>
    Field(std::string_view k, const V& v) : key(k), value(format_value(v)) {}

private:
    template <class V>
    static std::string format_value(const V& v) {
        if constexpr (std::is_convertible_v<const V&, std::string_view>) {
            return std::string(std::string_view(v));
        } else {
            return fmt::format("{}", v);
        }
    }
};

using Fields = std::initializer_list<Field>;

// The record text: the message, then " key=value" per field. A value that is
// empty or holds blanks, quotes, '=' or control characters is written in
// double quotes with \" \\ \n \r \t escaped.
[[nodiscard]] std::string format_record(std::string_view message, Fields fields);

// The target of records that belong to no particular module: the name of the
// process-wide logger.
inline constexpr std::string_view kDefaultTarget = "kalvera";

// Writes the records of one module. The target is the module path, shown as
// the logger name on each line and matched by the per-target levels of the
// filter (e.g. "kalvera_core::monitor"). Each module declares its logger once
// and writes every record through it:
//   constexpr logging::Logger kLog{"kalvera::state"};
//   kLog.info("Kalvera startet", {{"version", kVersion}});
//   kLog.warn("Scan fehlgeschlagen", {{"error", err.message()}, {"attempt", 2}});
// Records go through the process-wide logger set up by init(); the level is
// checked before the record text is put together.
class Logger {
public:
    constexpr explicit Logger(std::string_view target) noexcept : target_(target) {}

    [[nodiscard]] constexpr std::string_view target() const noexcept { return target_; }

    // True when a record of this level passes the current filter.
    [[nodiscard]] bool enabled(Level level) const;

    void write(Level level, std::string_view message, Fields fields = {}) const;

    void trace(std::string_view message, Fields fields = {}) const { write(Level::trace, message, fields); }
    void debug(std::string_view message, Fields fields = {}) const { write(Level::debug, message, fields); }
    void info(std::string_view message, Fields fields = {}) const { write(Level::info, message, fields); }
    void warn(std::string_view message, Fields fields = {}) const { write(Level::warn, message, fields); }
    void error(std::string_view message, Fields fields = {}) const { write(Level::error, message, fields); }

private:
    std::string_view target_;
};

}  // namespace kalvera_platform::logging
