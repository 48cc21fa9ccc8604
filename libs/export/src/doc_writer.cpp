/*
 * Builds indented JSON text in one string. Each opening bracket, key and value first passes
 * through before_value(), which sets the comma, line break and indentation from a stack holding
 * one flag per open container. Inside an object a key() call has to precede its value, because it
 * marks that the next value stays on the same line. tree_value() drives these calls recursively
 * for a whole nlohmann value, and floating-point values get their spelling from append_double().
 */
#include "doc_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "kalvera_platform/json/text_sink.hpp"

namespace kalvera_export::json {

// Splits the scientific form into bare digits and an exponent, then lays them out again. 1500
// arrives as "1.5e+03", which leaves the digits "15" and the exponent 3.
void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0.0) {
        // Negative zero compares equal to zero, so only signbit can keep its sign.
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form: "-d.ddde±xx".
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (ec != std::errc{}) {
        out += "null";
        return;
    }
    std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    {
        std::string_view exp_text = text.substr(e + 1);
        // from_chars accepts a minus sign but no plus. Reading the padded "-07" as a number also
        // drops its leading zero, so the output ends in "e-7".
        if (exp_text.front() == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    if (exponent >= -5 && exponent <= 15) {
        // The exponent is small here and `digits` holds at most 17 digits:
        // the counts below are computed as sizes, never as negative ints.
        if (exponent < 0) {
            out += "0.";
            // For 0.00012 the digits are "12" and the exponent is -4, so three zeros follow the
            // point.
            out.append(static_cast<std::size_t>(-exponent) - 1, '0');  // zeros between the point and the digits
            out += digits;
            return;
        }
        // 1500 needs four places before the point but has two digits, so it gains two zeros and
        // ".0". 12.75 has the digits "1275" and the exponent 1, so it is split after the second
        // digit.
        const auto before_point = static_cast<std::size_t>(exponent) + 1;
        if (before_point >= digits.size()) {
            out += digits;
            out.append(before_point - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, before_point);
            out += '.';
            out.append(digits, before_point);
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(std::abs(exponent));
}

void DocWriter::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void DocWriter::before_value() {
    if (after_key_) {
        // The key already wrote the comma and the indentation for this entry; the flag is used up
        // so that the next entry gets its own.
        after_key_ = false;
        return;
    }
    // A value at the top level has no neighbours and starts without a line break.
    if (non_empty_.empty()) return;
    if (non_empty_.back()) out_ += ',';
    non_empty_.back() = 1;
    newline_indent(non_empty_.size());
}

void DocWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    non_empty_.push_back(0);
}

void DocWriter::close(char bracket) {
    const bool had_elements = !non_empty_.empty() && non_empty_.back();
    // Popped before the indentation is written, so the closing bracket lines up with the entry
    // that opened it. An empty container skips the line break and stays "[]" or "{}".
    if (!non_empty_.empty()) non_empty_.pop_back();
    if (had_elements) newline_indent(non_empty_.size());
    out_ += bracket;
}

void DocWriter::key(std::string_view name) {
    before_value();
    kalvera_platform::json::append_escaped(out_, name);
    out_ += ": ";
    after_key_ = true;
}

void DocWriter::null_value() {
    before_value();
    out_ += "null";
}

void DocWriter::bool_value(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void DocWriter::string_value(std::string_view value) {
    before_value();
    kalvera_platform::json::append_escaped(out_, value);
}

void DocWriter::int_value(std::int64_t value) {
    before_value();
    // The longest 64-bit value takes 20 characters including a sign, so the conversion always fits
    // and its error code can be ignored.
    std::array<char, 24> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    out_.append(buf.data(), end);
}

void DocWriter::uint_value(std::uint64_t value) {
    before_value();
    std::array<char, 24> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    out_.append(buf.data(), end);
}

void DocWriter::f64_value(double value) {
    before_value();
    append_double(out_, value);
}

void DocWriter::pretty_value(std::string_view text) {
    before_value();
    // JSON text holds line feeds only between entries (strings escape theirs),
    // so every line after the first moves right by this place's indentation.
    const std::size_t indent = non_empty_.size() * 2;
    std::size_t start = 0;
    while (true) {
        const auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out_.append(text.substr(start));
            break;
        }
        out_.append(text.substr(start, nl + 1 - start));
        out_.append(indent, ' ');
        start = nl + 1;
    }
}

void DocWriter::tree_value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null:
        case T::discarded:
            null_value();
            return;
        case T::boolean:
            bool_value(value.get<bool>());
            return;
        case T::number_integer:
            int_value(value.get<std::int64_t>());
            return;
        case T::number_unsigned:
            uint_value(value.get<std::uint64_t>());
            return;
        case T::number_float:
            f64_value(value.get<double>());
            return;
        case T::string:
            string_value(value.get_ref<const std::string&>());
            return;
        case T::array:
            begin_array();
            for (const auto& element : value) tree_value(element);
            end_array();
            return;
        case T::object:
            begin_object();
            for (const auto& [k, v] : value.items()) {
                key(k);
                tree_value(v);
            }
            end_object();
            return;
        case T::binary:
            // JSON has no type for raw bytes, so they become an array of numbers from 0 to 255.
            begin_array();
            for (const auto byte : value.get_binary()) uint_value(byte);
            end_array();
            return;
    }
}

}  // namespace kalvera_export::json
