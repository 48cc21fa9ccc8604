#pragma once

// The text writer of JSON reports: one entry per line, two blanks per level of
// nesting, ": " after a key, "{}" and "[]" for empty containers, no line feed
// after the last "}". Numbers of value trees are 64-bit floats in their
// shortest round-trip digits, plain from 1e-5 up to below 1e16 (with ".0" for
// whole numbers), otherwise as "1e+16" or "2.5e-7".

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kalvera_export::json {

// Appends a finite double in the report form; non-finite values give "null".
void append_double(std::string& out, double value);

class DocWriter {
public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name);

    void null_value();
    void bool_value(bool value);
    void string_value(std::string_view value);
    void int_value(std::int64_t value);
    void uint_value(std::uint64_t value);
    void f32_value(float value) { f64_value(static_cast<double>(value)); }
    void f64_value(double value);

    // One value already written as pretty text starting at nesting level 0
    // (two blanks per level, one entry per line): re-indented to this place.
    void pretty_value(std::string_view text);
    // A value tree, keys in the tree's (byte) order.
    void tree_value(const nlohmann::json& value);

    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    [[nodiscard]] std::string take() noexcept { return std::move(out_); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_indent(std::size_t depth);

    std::string out_;
    std::string non_empty_;  // one flag per open container
    bool after_key_ = false;
};

}  // namespace kalvera_export::json
