#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kalvera_platform::json {

// One value of an enumeration with its two text forms: the JSON word
// (camelCase, or snake_case where a type says so) and the enumerator name
// (UpperCamelCase) that exports and diagnostic texts print.
template <class E>
struct EnumWord {
    E value;
    std::string_view json;
    std::string_view name;
};

// Specialise for each enumeration, in declaration order:
//
//   template <> struct EnumTable<HubKind> {
//       static constexpr std::string_view type_name = "HubKind";
//       static constexpr EnumWord<HubKind> words[] = {
//           {HubKind::RootHub, "rootHub", "RootHub"}, ...};
//   };
template <class E>
struct EnumTable;

template <class E>
concept WordEnum = requires {
    EnumTable<E>::type_name;
    EnumTable<E>::words;
};

template <WordEnum E>
[[nodiscard]] constexpr std::span<const EnumWord<E>> enum_words() noexcept {
    return std::span<const EnumWord<E>>(EnumTable<E>::words);
}

template <WordEnum E>
[[nodiscard]] constexpr std::string_view json_word(E value) noexcept {
    for (const auto& w : enum_words<E>())
        if (w.value == value) return w.json;
    return {};
}

template <WordEnum E>
[[nodiscard]] constexpr std::string_view enumerator_name(E value) noexcept {
    for (const auto& w : enum_words<E>())
        if (w.value == value) return w.name;
    return {};
}

// Exact, case-sensitive lookup of a JSON word.
template <WordEnum E>
[[nodiscard]] constexpr std::optional<E> from_json_word(std::string_view word) noexcept {
    for (const auto& w : enum_words<E>())
        if (w.json == word) return w.value;
    return std::nullopt;
}

}  // namespace kalvera_platform::json
