/*
 * Writes JSON straight into a string, compact or indented, as the caller reports values one after
 * another. Every value and key goes through before_value, which decides whether a comma and a line
 * break are due. That decision rests on two pieces of state: one flag per open container telling
 * whether it has an element yet, and a mark that a key has just been written. A caller must
 * therefore report a key before each value inside an object and close containers in the reverse
 * order of opening.
 */
#include "kalvera_platform/json/text_sink.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_platform::json {

namespace {

// Writes the shortest digits that read back as the same F, then adjusts them so that the result
// still looks like a floating-point number: 1 becomes 1.0. The type matters: 0.1f gives 0.1,
// whereas the same value widened to double would give 0.10000000149011612.
template <class F>
void append_float(std::string& out, F value) {
    // JSON has no notation for infinity or NaN, so they become null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec != std::errc{}) {
        out += "null";
        return;
    }
    std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const auto e = text.find('e');
    if (e == std::string_view::npos) {
        out += text;
        if (text.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    // "1e+20" -> "1e20", "1.5e-07" -> "1.5e-7"
    out += text.substr(0, e + 1);
    // Drops the plus sign and leading zeros of the exponent but keeps its last digit. For
    // 100000.0, to_chars picks the shorter 1e+05, which leaves here as 1e5.
    std::size_t pos = e + 1;
    if (text[pos] == '+') {
        ++pos;
    } else if (text[pos] == '-') {
        out += '-';
        ++pos;
    }
    while (pos + 1 < text.size() && text[pos] == '0') ++pos;
    out += text.substr(pos);
}

}  // namespace

// Appends the value as a quoted JSON string. Valid UTF-8 is copied unchanged, and ill-formed bytes
// become U+FFFD, so the added text is valid UTF-8 whatever comes in.
void append_escaped(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < value.size()) {
        // Copy runs of plain ASCII in one step.
        std::size_t run = i;
        while (run < value.size()) {
            const auto c = static_cast<unsigned char>(value[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(value.data() + i, run - i);
        i = run;
        if (i >= value.size()) break;
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            // Both branches must move i forward by at least one byte, or the loop would not end.
            const auto unit = kalvera_i18n::text::decode_at(value, i);
            if (unit.valid) {
                out.append(value.data() + i, unit.length);
                i += unit.length;
            } else {
                kalvera_i18n::text::append_utf8(out, 0xFFFD);
                i += kalvera_i18n::text::ill_formed_length(value, i);
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        ++i;
    }
    out += '"';
}

void append_f32(std::string& out, float value) { append_float(out, value); }
void append_f64(std::string& out, double value) { append_float(out, value); }

TextSink::TextSink(Style style) : style_(style) {}

void TextSink::newline_indent() {
    out_ += '\n';
    out_.append(non_empty_.size() * 2, ' ');
}

// Runs before anything that takes a place in a container. A value right after its key gets no
// separator, because key has already made this call for the pair. At the top level nothing is
// added.
void TextSink::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (non_empty_.empty()) return;
    if (non_empty_.back()) out_ += ',';
    non_empty_.back() = true;
    if (style_ == Style::Pretty) newline_indent();
}

void TextSink::open(char bracket) {
    // The separator belongs to the parent, so it must be written before the new container's flag
    // is pushed.
    before_value();
    out_ += bracket;
    non_empty_.push_back(false);
}

void TextSink::close(char bracket) {
    const bool had_elements = !non_empty_.empty() && non_empty_.back();
    // Popped before the line break, so the closing bracket is indented like the line that opened
    // it. An empty container skips the break and stays {} or [].
    if (!non_empty_.empty()) non_empty_.pop_back();
    if (style_ == Style::Pretty && had_elements) newline_indent();
    out_ += bracket;
}

void TextSink::begin_object() { open('{'); }
void TextSink::end_object() { close('}'); }
void TextSink::begin_array() { open('['); }
void TextSink::end_array() { close(']'); }

void TextSink::key(std::string_view name) {
    before_value();
    append_escaped(out_, name);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
}

void TextSink::null_value() {
    before_value();
    out_ += "null";
}

void TextSink::bool_value(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void TextSink::string_value(std::string_view value) {
    before_value();
    append_escaped(out_, value);
}

void TextSink::int_value(std::int64_t value) {
    before_value();
    // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run
    // out of room.
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    out_.append(buf.data(), end);
}

void TextSink::uint_value(std::uint64_t value) {
    before_value();
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    out_.append(buf.data(), end);
}

void TextSink::f32_value(float value) {
    before_value();
    append_f32(out_, value);
}

void TextSink::f64_value(double value) {
    before_value();
    append_f64(out_, value);
}

}  // namespace kalvera_platform::json
