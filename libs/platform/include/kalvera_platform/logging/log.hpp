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
//   logging::info("Kalvera startet", {{"version", kVersion}});
//   logging::warn("Scan fehlgeschlagen", {{"error", err.message()}, {"attempt", 2}});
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

// True when a record of this level passes the current filter.
[[nodiscard]] bool enabled(Level level);

// Writes one record through the process-wide logger (set up by init()).
void write(Level level, std::string_view message, Fields fields = {});

// Writes one record with the module path as its target (the logger name shown
// on the line), e.g. "kalvera_core::monitor".
void write_to(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void trace(std::string_view message, Fields fields = {}) { write(Level::trace, message, fields); }
inline void debug(std::string_view message, Fields fields = {}) { write(Level::debug, message, fields); }
inline void info(std::string_view message, Fields fields = {}) { write(Level::info, message, fields); }
inline void warn(std::string_view message, Fields fields = {}) { write(Level::warn, message, fields); }
inline void error(std::string_view message, Fields fields = {}) { write(Level::error, message, fields); }

}  // namespace kalvera_platform::logging
