/*
 * Parses JSON text into a tree while refusing repeated keys, and words the messages for values
 * that do not fit what a reader expected. parse_strict drives a SAX builder: the parser reports
 * tokens, the builder attaches each value to the innermost open container, and a callback that
 * returns false ends the parse. The first error stays in the builder and is returned in place of
 * the tree. The message functions hold no state, and the builder shares duplicate_field with
 * outside callers.
 */
#include "kalvera_platform/json/read.hpp"

#include <fmt/format.h>

#include <vector>

#include "kalvera_platform/json/text_sink.hpp"

namespace kalvera_platform::json {

// Names the type and, for scalars, the value too. Arrays and objects give just a type word, so a
// message does not grow with their content.
std::string describe_unexpected(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        // nlohmann's parser stores 5 as unsigned and -5 as signed. Both are reported as an
        // integer, but each is read through its own type, so that values above the signed 64-bit
        // maximum keep their digits.
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: {
            std::string text;
            // append_f64 keeps the number recognisable as floating point: 2.0 is shown as `2.0`,
            // not as an integer.
            append_f64(text, value.get<double>());
            return fmt::format("floating point `{}`", text);
        }
        case nlohmann::json::value_t::string: {
            std::string quoted;
            // Escaping keeps the message readable: a line feed in the text shows up as \n and does
            // not break the line.
            append_escaped(quoted, value.get_ref<const std::string&>());
            return "string " + quoted;
        }
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        // Binary and discarded values end up here; parsing JSON text produces neither.
        default:
            return "unknown";
    }
}

// Words the choice by its size: `a` for one, `a` or `b` for two, and from three on a list such as
// one of `a`, `b`, `c`.
std::string expected_words(std::span<const std::string_view> words) {
    switch (words.size()) {
        case 0:
            return "there are no variants";
        case 1:
            return fmt::format("`{}`", words[0]);
        case 2:
            return fmt::format("`{}` or `{}`", words[0], words[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (i) out += ", ";
                out += fmt::format("`{}`", words[i]);
            }
            return out;
        }
    }
}

ReadError invalid_type(const nlohmann::json& value, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected)};
}

// Unlike invalid_type, this takes the unexpected part already worded, so the caller decides how
// the value is described.
ReadError invalid_value(std::string_view unexpected, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", unexpected, expected)};
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", length, expected)};
}

ReadError unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
    return {fmt::format("unknown variant `{}`, expected {}", word, expected_words(expected))};
}

ReadError duplicate_field(std::string_view name) { return {fmt::format("duplicate field `{}`", name)}; }

ReadError missing_field(std::string_view name) { return {fmt::format("missing field `{}`", name)}; }

namespace {

// Builds the tree like nlohmann's own DOM parser, but a key the open object
// already holds stops the parse.
class StrictBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t& v) override { return put(nlohmann::json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        // The container is placed before it is pushed, because place takes the top of the stack as
        // the parent. The stored pointers stay valid since a parent gains no element while one of
        // its children is open.
        nlohmann::json* obj = place(nlohmann::json::object());
        stack_.push_back(obj);
        return true;
    }
    // Every key's value is placed before the next key comes, so the open
    // object itself tells whether a key repeats.
    bool key(string_t& k) override {
        auto& object = stack_.back()->get_ref<nlohmann::json::object_t&>();
        // One search does two jobs: it finds an equal key, or else the position the new key
        // belongs in front of. With a and c present, b finds c, and place passes that position on
        // as the insertion hint.
        const auto at = object.lower_bound(k);
        if (at != object.end() && at->first == k) {
            error_ = duplicate_field(k);
            return false;
        }
        slot_ = at;
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        nlohmann::json* arr = place(nlohmann::json::array());
        stack_.push_back(arr);
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // An error that is already set wins, so the first cause is the one reported.
        if (!error_) error_ = ReadError{ex.what()};
        return false;
    }

    nlohmann::json root;
    std::optional<ReadError> error_;

private:
    template <class V>
    bool put(V&& v) {
        place(nlohmann::json(std::forward<V>(v)));
        return true;
    }
    // Moves the value to its final spot and returns that address, which the start callbacks push
    // as the new open container. With no container open, the value becomes the root.
    nlohmann::json* place(nlohmann::json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        nlohmann::json& top = *stack_.back();
        if (top.is_object()) {
            auto& object = top.get_ref<nlohmann::json::object_t&>();
            // key_ and slot_ are used up here, before the keys of a nested object can overwrite
            // them.
            return &object.emplace_hint(slot_, std::move(key_), std::move(v))->second;
        }
        top.push_back(std::move(v));
        return &top.back();
    }

    std::vector<nlohmann::json*> stack_;
    // The key of the value that comes next, and where it goes in its object.
    std::string key_;
    nlohmann::json::object_t::iterator slot_;
};

}  // namespace

std::expected<nlohmann::json, ReadError> parse_strict(std::string_view text) {
    StrictBuilder builder;
    // The final argument makes the parser demand the end of the text after the value, so `{} x`
    // fails.
    const bool ok =
        nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    if (!ok || builder.error_) {
        return std::unexpected(builder.error_.value_or(ReadError{"invalid JSON"}));
    }
    return std::move(builder.root);
}

}  // namespace kalvera_platform::json
