/*
 * Converts between the text of a TOML configuration document and an AppConfig. Reading checks the
 * nesting depth, parses with toml++ and hands the tree, wrapped in TomlView, to the shared record
 * reader; a fault comes back with the node it concerns, which place_of turns into a line, a column
 * and marks. Writing walks the field lists of the records recursively and appends to one string,
 * plain keys before sub-tables. Both directions return either the whole result or one FormatError.
 */
#include "kalvera_core/config/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "config/fields.hpp"
#include "config/nesting.hpp"
#include "config/record_reader.hpp"
#include "config/utf8.hpp"
#include "kalvera_platform/json/read.hpp"

namespace kalvera_core::config {

namespace json = kalvera_platform::json;

namespace {

// ---------------------------------------------------------------- reading

// A parsed TOML value as the shared record reader sees it. Table entries are
// visited in the order of the document, not in toml++'s key order, so that the
// first fault reported is the first one in the file.
class TomlView {
public:
    // Keeps a bare pointer: the parsed tree must outlive the view and whatever is taken from it.
    explicit TomlView(const toml::node& node) : node_(&node) {}

    reader::Kind kind() const {
        switch (node_->type()) {
            case toml::node_type::boolean:
                return reader::Kind::Boolean;
            case toml::node_type::integer:
                return reader::Kind::Integer;
            case toml::node_type::floating_point:
                return reader::Kind::Float;
            case toml::node_type::string:
                return reader::Kind::String;
            case toml::node_type::array:
                return reader::Kind::Array;
            case toml::node_type::table:
                return reader::Kind::Table;
            default:
                return reader::Kind::Other;
        }
    }

    // as_boolean() is null for a node of another type, so call this only once kind() has said
    // Boolean; integer_text() and text() depend on their kinds in the same way.
    bool boolean() const { return node_->as_boolean()->get(); }

    std::optional<std::uint32_t> as_u32() const {
        const std::int64_t v = node_->as_integer()->get();
        // TOML integers are signed 64-bit; -1 and 4294967296 both give none rather than wrapping
        // around.
        if (v < 0 || v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }

    std::string integer_text() const { return std::to_string(node_->as_integer()->get()); }

    const std::string& text() const { return node_->as_string()->get(); }

    std::size_t size() const {
        if (const auto* array = node_->as_array()) return array->size();
        if (const auto* table = node_->as_table()) return table->size();
        return 0;
    }

    // The node must be an array and the index below size(), because get() gives null past the end
    // and the result is dereferenced.
    TomlView at(std::size_t index) const { return TomlView(*node_->as_array()->get(index)); }

    // Calls f with each key and its value until f returns false, and then returns false itself.
    // The node must be a table. The keys are views into that table, so f must copy what it wants
    // to keep longer.
    template <class F>
    bool entries(F&& f) const {
        struct Entry {
            toml::source_position at;
            std::string_view key;
            const toml::node* value;
        };
        std::vector<Entry> list;
        for (const auto& [key, value] : *node_->as_table()) list.push_back({key.source().begin, key.str(), &value});
        // Line first, then column: a key at 2:1 comes before one at 3:1, and two keys of an inline
        // table follow their columns.
        std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
            return std::pair(a.at.line, a.at.column) < std::pair(b.at.line, b.at.column);
        });
        for (const Entry& entry : list) {
            if (!f(entry.key, TomlView(*entry.value))) return false;
        }
        return true;
    }

    // TOML has no null: a unit variant's value is written as {} or [].
    bool is_unit() const {
        if (const auto* table = node_->as_table()) return table->empty();
        if (const auto* array = node_->as_array()) return array->empty();
        return false;
    }

    // Builds a JSON value of the same type, so that a type fault in TOML is worded by the same
    // function as one in JSON.
    json::ReadError invalid_type(std::string_view expected) const {
        switch (node_->type()) {
            case toml::node_type::boolean:
                return json::invalid_type(nlohmann::json(node_->as_boolean()->get()), expected);
            case toml::node_type::integer:
                return json::invalid_type(nlohmann::json(node_->as_integer()->get()), expected);
            case toml::node_type::floating_point: {
                const double v = node_->as_floating_point()->get();
                // JSON has no NaN or infinity, so these messages are put together here instead of
                // passing through a JSON value.
                if (std::isnan(v)) return {fmt::format("invalid type: floating point `NaN`, expected {}", expected)};
                if (std::isinf(v)) {
                    return {fmt::format("invalid type: floating point `{}`, expected {}", v > 0 ? "inf" : "-inf",
                                        expected)};
                }
                return json::invalid_type(nlohmann::json(v), expected);
            }
            case toml::node_type::string:
                return json::invalid_type(nlohmann::json(node_->as_string()->get()), expected);
            case toml::node_type::array:
                return json::invalid_type(nlohmann::json::array(), expected);
            default:  // tables, and dates and times, which a reader meets as maps
                return json::invalid_type(nlohmann::json::object(), expected);
        }
    }

    // The node's address, which read_document casts back to a toml::node to find the place of a
    // fault; the pointer type must stay the same on both sides.
    const void* id() const { return node_; }

private:
    const toml::node* node_;
};

// The number of code points of `text`; invalid bytes count one each.
std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Stepping over a byte that does not decode keeps the loop moving.
        if (!utf8::next(text, pos)) ++pos;
        ++count;
    }
    return count;
}

// The line with this number, counted from 1, without its line break; empty when the text has fewer
// lines.
std::string_view line_of(std::string_view text, std::size_t number) {
    std::size_t start = 0;
    for (std::size_t n = 1; n < number; ++n) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    // On the last line find() gives npos, and substr cuts the huge length down to the rest of the
    // text.
    std::string_view line = text.substr(start, text.find('\n', start) - start);
    // Removes the carriage return of a CRLF line ending, which would otherwise count as a
    // character of the line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Where a fault lies in the document: its position and line, and how far the
// marks under it reach. None when the fault has no position.
std::optional<FormatError::Place> place_of(std::string_view text, const toml::source_region* region) {
    // A position of toml++ converts to false when its line or column is 0, so past this point both
    // start at 1.
    if (region == nullptr || !region->begin) return std::nullopt;
    const std::size_t line_number = region->begin.line;
    const std::size_t column = region->begin.column;
    const std::string_view line = line_of(text, line_number);
    const std::size_t line_chars = count_chars(line);

    std::size_t marks = 1;
    if (region->end.line == region->begin.line && region->end.column > region->begin.column) {
        // The end column is exclusive: a value from column 8 to column 11 gets 3 marks.
        marks = region->end.column - region->begin.column;
    } else if (region->end.line > region->begin.line && line_chars + 1 > column) {
        // With 12 characters in the line and a start at column 5 this gives 8 marks, columns 5 to
        // 12.
        marks = line_chars + 1 - column;  // a value that goes on over the next lines: to the end of this one
    }
    marks = std::max<std::size_t>(marks, 1);
    // The line is copied, so the error does not depend on the text after the read.
    return FormatError::Place{line_number, column, std::string(line), marks};
}

// toml++ words a repeated key or table in several ways; the reader reports all
// of them alike, as "duplicate key".
bool names_a_repeat(std::string_view description) {
    // Rests on the wording of toml++'s messages: if the library changes it, a repeated key is
    // reported as a plain syntax fault with toml++'s own text.
    return description.find("cannot redefine existing") != std::string_view::npos ||
           description.find("into existing inline table") != std::string_view::npos;
}

// ---------------------------------------------------------------- writing

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

// Escapes for a string between double quotes. Every quote is escaped, so the text cannot close the
// string early, in the multi-line form either.
void append_escaped_basic(std::string& out, std::string_view text, bool multi_line) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                // A multi-line string may hold the break itself, which keeps the text readable; a
                // one-line string may not.
                out += multi_line ? "\n" : "\\n";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (is_control(c)) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                } else {
                    out += ch;
                }
        }
    }
}

// A text in the first TOML string form that holds it without escapes; a basic
// string with escapes only when none does.
void append_string(std::string& out, std::string_view text) {
    // A carriage return counts as a control character here, so a text with one is written with
    // escapes.
    bool dq = false, bs = false, sq = false, nl = false, control = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        dq = dq || ch == '"';
        bs = bs || ch == '\\';
        sq = sq || ch == '\'';
        nl = nl || ch == '\n';
        control = control || is_control(c);
    }
    const bool triple_dq = text.find("\"\"\"") != std::string_view::npos;
    const bool triple_sq = text.find("'''") != std::string_view::npos;

    // The order of the branches sets the preference: plain words take double quotes, a\b takes
    // single quotes because nothing is escaped there, and a text with both kinds of quote but no
    // backslash takes the triple double quotes.
    if (!dq && !bs && !control && !nl) {
        out += '"';
        out += text;
        out += '"';
    } else if (!sq && !control && !nl) {
        out += '\'';
        out += text;
        out += '\'';
    } else if (!control && !bs && !triple_dq) {
        // TOML drops a line break directly after the opening quotes. Adding one here means a text
        // that itself begins with a break keeps it when read back.
        out += "\"\"\"\n";
        out += text;
        out += "\"\"\"";
    } else if (!control && !triple_sq) {
        out += "'''\n";
        out += text;
        out += "'''";
    } else if (nl) {
        out += "\"\"\"\n";
        append_escaped_basic(out, text, true);
        out += "\"\"\"";
    } else {
        out += '"';
        append_escaped_basic(out, text, false);
        out += '"';
    }
}

// Appends one plain value. The sole failure is a string that is not valid UTF-8, which a TOML
// document cannot hold; path names the key in that error. A field type without a branch here stops
// the build at the static_assert.
template <class M>
std::optional<FormatError> append_value(std::string& out, const M& value, std::string_view path) {
    if constexpr (std::is_same_v<M, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<M, std::uint32_t>) {
        out += std::to_string(value);
    } else if constexpr (std::is_same_v<M, std::string>) {
        if (!utf8::is_valid(value)) return FormatError::not_utf8(std::string(path));
        append_string(out, value);
    } else {
        static_assert(std::is_enum_v<M>);
        append_string(out, json::json_word(value));
    }
    return std::nullopt;
}

// The root table has an empty path, so its keys stand alone: "" and "a" give "a", while "a" and
// "b" give "a.b".
std::string join_path(std::string_view table, std::string_view key) {
    return table.empty() ? std::string(key) : fmt::format("{}.{}", table, key);
}

// The keys of one table, then its sub-tables and arrays of tables in order.
template <class R>
std::optional<FormatError> append_table(std::string& out, const R& record, std::string_view path) {
    std::optional<FormatError> fault;
    // All plain keys of this table must come out before any header, because in TOML a key belongs
    // to the header last written above it.
    fields::for_each_while<R>([&](const auto& field) {
        using M = typename std::remove_cvref_t<decltype(field)>::Member;
        const M& value = record.*field.member;
        if constexpr (std::is_same_v<M, std::vector<Profile>>) {
            // Without elements the second pass writes no [[...]] header, so the empty list is
            // recorded here as an ordinary key.
            if (value.empty()) out += fmt::format("{} = []\n", field.name);
        } else if constexpr (!fields::IsRecord<M>) {
            out += fmt::format("{} = ", field.name);
            fault = append_value(out, value, join_path(path, field.name));
            out += '\n';
        }
        return !fault;
    });
    if (fault) return fault;
    // Second pass: what the first one left out, each under a header with its full dotted path.
    fields::for_each_while<R>([&](const auto& field) {
        using M = typename std::remove_cvref_t<decltype(field)>::Member;
        const M& value = record.*field.member;
        const std::string sub_path = join_path(path, field.name);
        if constexpr (std::is_same_v<M, std::vector<Profile>>) {
            for (const Profile& profile : value) {
                out += fmt::format("\n[[{}]]\n", sub_path);
                // Sub-tables of a profile repeat the list's path, as in [a.b] after [[a]]; TOML
                // attaches them to the latest element, so each profile has to be finished before
                // the next header. Returning at once keeps a later profile from overwriting the
                // fault.
                if ((fault = append_table(out, profile, sub_path))) return false;
            }
        } else if constexpr (fields::IsRecord<M>) {
            out += fmt::format("\n[{}]\n", sub_path);
            fault = append_table(out, value, sub_path);
        }
        return !fault;
    });
    return fault;
}

}  // namespace

std::expected<AppConfig, FormatError> read_document(std::string_view text) {
    using Kind = FormatError::Kind;
    // The parser recurses once per level: a text nested deeper than any
    // configuration could exhaust the stack before it says anything.
    if (!nesting::within(text)) {
        return std::unexpected(FormatError::in_document(
            Kind::Syntax, {}, fmt::format("nested deeper than {} levels", nesting::kDeepest), std::nullopt));
    }
    // Declared outside the try block because the views and a fault's node pointer refer into this
    // tree until the error has been built.
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        const bool repeat = names_a_repeat(error.description());
        return std::unexpected(FormatError::in_document(repeat ? Kind::DuplicateKey : Kind::Syntax, {},
                                                        repeat ? "duplicate key" : std::string(error.description()),
                                                        place_of(text, &error.source())));
    } catch (const std::exception& error) {
        return std::unexpected(FormatError::in_document(Kind::Syntax, {}, error.what(), std::nullopt));
    }
    AppConfig config;
    if (auto fault = reader::read_record(config, TomlView(root))) {
        const auto* node = static_cast<const toml::node*>(fault->where);
        return std::unexpected(FormatError::in_document(fault->kind, std::move(fault->key),
                                                        std::move(fault->error.message),
                                                        place_of(text, node ? &node->source() : nullptr)));
    }
    return config;
}

std::expected<std::string, FormatError> write_document(const AppConfig& config) {
    std::string out;
    out.reserve(2048);
    if (auto fault = append_table(out, config, "")) return std::unexpected(std::move(*fault));
    return out;
}

}  // namespace kalvera_core::config
