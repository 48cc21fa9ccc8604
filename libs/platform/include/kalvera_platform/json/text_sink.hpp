#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalvera_platform::json {

// Streams JSON text into one growing buffer, keys in the order they are written.
// Compact text has no white space; pretty text indents by two blanks and puts
// ": " after a key, like the usual pretty printers.
class TextSink {
public:
    enum class Style : std::uint8_t { Compact, Pretty };

    explicit TextSink(Style style = Style::Compact);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null_value();
    void bool_value(bool value);
    void string_value(std::string_view value);
    void int_value(std::int64_t value);
    void uint_value(std::uint64_t value);
    void f32_value(float value);
    void f64_value(double value);

    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    [[nodiscard]] const std::string& text() const noexcept { return out_; }
    [[nodiscard]] std::string take() noexcept { return std::move(out_); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_indent();

    std::string out_;
    std::vector<bool> non_empty_;  // one per open container: has it an element yet?
    Style style_;
    bool after_key_ = false;
};

// Appends `value` as a JSON string literal (quotes included). Control characters,
// quote and backslash are escaped; each ill-formed UTF-8 part becomes one U+FFFD
// (kalvera_i18n::text::replace_invalid_utf8's rule) so the output is always
// valid JSON.
void append_escaped(std::string& out, std::string_view value);

// Shortest text that reads back as the same float; non-finite values give "null".
// Whole numbers keep a ".0" and exponents are written without "+" ("1e20").
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);

}  // namespace kalvera_platform::json
