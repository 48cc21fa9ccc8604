#pragma once

// Reading JSON back: strict parsing (duplicate keys refused) and the reader's
// messages in the usual serde wording, shared by every strict reader.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalvera_platform/json/enum_words.hpp"

namespace kalvera_platform::json {

struct ReadError {
    std::string message;
    friend bool operator==(const ReadError&, const ReadError&) = default;
};

// The value met, as the messages name it: "null", "boolean `true`",
// "integer `3`", "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_unexpected(const nlohmann::json& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no variants" for none.
[[nodiscard]] std::string expected_words(std::span<const std::string_view> words);

[[nodiscard]] ReadError invalid_type(const nlohmann::json& value, std::string_view expected);
[[nodiscard]] ReadError invalid_value(std::string_view unexpected, std::string_view expected);
[[nodiscard]] ReadError invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] ReadError unknown_variant(std::string_view word, std::span<const std::string_view> expected);
[[nodiscard]] ReadError duplicate_field(std::string_view name);
[[nodiscard]] ReadError missing_field(std::string_view name);

// Parses JSON text into a tree; a key that appears twice in one object fails
// with "duplicate field `key`", a syntax error with the parser's own reason.
[[nodiscard]] std::expected<nlohmann::json, ReadError> parse_strict(std::string_view text);

// Reads one enumeration word: a JSON string holding one of the words exactly
// (case-sensitive). Anything else is refused; `expected` names what the reader
// wanted in the invalid-type message (empty means "enum <TypeName>").
template <WordEnum E>
[[nodiscard]] std::expected<E, ReadError> read_word(const nlohmann::json& value, std::string_view expected = {}) {
    if (!value.is_string()) {
        const std::string fallback = std::string("enum ") + std::string(EnumTable<E>::type_name);
        return std::unexpected(invalid_type(value, expected.empty() ? std::string_view(fallback) : expected));
    }
    const auto& text = value.get_ref<const std::string&>();
    if (auto e = from_json_word<E>(text)) return *e;
    std::vector<std::string_view> words;
    for (const auto& w : enum_words<E>()) words.push_back(w.json);
    return std::unexpected(unknown_variant(text, words));
}

// Like read_word, but also takes the unit-variant object form: an object with
// exactly one key (the word) whose value is null.
template <WordEnum E>
[[nodiscard]] std::expected<E, ReadError> read_word_or_unit_map(const nlohmann::json& value,
                                                                std::string_view expected = {}) {
    if (!value.is_object()) return read_word<E>(value, expected);
    if (value.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    const auto it = value.begin();
    auto word = read_word<E>(nlohmann::json(it.key()), expected);
    if (word && !it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit variant"));
    return word;
}

}  // namespace kalvera_platform::json
