#pragma once

// Writing records as JSON. Every record has exactly one routine
//
//   template <class Sink> void write_json(Sink& sink, const Record& value);
//
// declared next to the record and defined in its .cpp, where it is instantiated
// for the two sinks with KALVERA_JSON_INSTANTIATE(Record). The routine writes
// the keys in declaration order with `field`, and `put` writes any member value:
// numbers, texts, optionals (null when empty), vectors, enumerations with an
// EnumTable (their JSON word), boxes, and records (their own write_json, found
// by argument-dependent lookup).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kalvera_platform/box.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/text_sink.hpp"

namespace kalvera_platform::json {

class TreeSink;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_box : std::false_type {};
template <class T>
struct is_box<Box<T>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class Sink, class T>
void put(Sink& sink, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        sink.bool_value(value);
    } else if constexpr (std::is_same_v<T, float>) {
        sink.f32_value(value);
    } else if constexpr (std::is_same_v<T, double>) {
        sink.f64_value(value);
    } else if constexpr (std::is_enum_v<T> && WordEnum<T>) {
        sink.string_value(json_word(value));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        sink.int_value(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        sink.uint_value(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        sink.string_value(std::string_view(value));
    } else if constexpr (is_optional<T>::value) {
        if (value) {
            put(sink, *value);
        } else {
            sink.null_value();
        }
    } else if constexpr (is_box<T>::value) {
        if (value) {
            put(sink, *value);
        } else {
            sink.null_value();
        }
    } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
        sink.begin_array();
        for (const auto& element : value) put(sink, element);
        sink.end_array();
    } else if constexpr (is_pair<T>::value) {
        sink.begin_array();
        put(sink, value.first);
        put(sink, value.second);
        sink.end_array();
    } else {
        write_json(sink, value);
    }
}

// One key and its value.
template <class Sink, class T>
void field(Sink& sink, std::string_view name, const T& value) {
    sink.key(name);
    put(sink, value);
}

// Convenience entry points.
template <class T>
[[nodiscard]] std::string to_compact(const T& value) {
    TextSink sink(TextSink::Style::Compact);
    put(sink, value);
    return sink.take();
}

template <class T>
[[nodiscard]] std::string to_pretty(const T& value) {
    TextSink sink(TextSink::Style::Pretty);
    put(sink, value);
    return sink.take();
}

}  // namespace kalvera_platform::json

// Instantiates a record's write_json for the text and the tree sink. Use it in
// the .cpp that defines the routine, inside the record's namespace.
#define KALVERA_JSON_INSTANTIATE(Record)                                                                              \
    template void write_json<::kalvera_platform::json::TextSink>(::kalvera_platform::json::TextSink&, const Record&); \
    template void write_json<::kalvera_platform::json::TreeSink>(::kalvera_platform::json::TreeSink&, const Record&)
