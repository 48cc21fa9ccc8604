#pragma once

// The one reader of configuration records, shared by config.toml and the JSON
// form. It works on a "view" of a parsed value, so that both formats apply the
// same rules and produce the same messages:
//   - a record is a table (keys matched exactly, unknown keys skipped, absent
//     keys left at their defaults) or an array of its values in key order;
//   - a u32 is an integer from 0 to 4294967295, a bool a boolean, a text a
//     string, a word one of its words (or a one-key map naming it);
//   - the first value that fails ends the reading; the fault says what kind
//     of failure it is and under which key path it happened.
//
// A view V provides:
//   Kind kind() const;
//   bool boolean() const;                                  // Kind::Boolean
//   std::optional<std::uint32_t> as_u32() const;           // Kind::Integer
//   std::string integer_text() const;                      // Kind::Integer
//   const std::string& text() const;                       // Kind::String
//   std::size_t size() const;  V at(std::size_t) const;    // Kind::Array / Table size
//   bool entries(F f) const;  // Kind::Table: f(std::string_view key, const V&) -> bool, in document order
//   bool is_unit() const;     // the value of a unit variant written as a map
//   ReadError invalid_type(std::string_view expected) const;
//   const void* id() const;   // identifies the value, for locating a fault

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/fields.hpp"
#include "kalvera_core/config/format_error.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/read.hpp"

namespace kalvera_core::config::reader {

namespace json = kalvera_platform::json;

enum class Kind : std::uint8_t { Null, Boolean, Integer, Float, String, Array, Table, Other };

struct Fault {
    FormatError::Kind kind = FormatError::Kind::WrongType;
    json::ReadError error;
    const void* where = nullptr;
    std::string key;  // the dotted key path below the value being read
};

using MaybeFault = std::optional<Fault>;

template <class V>
MaybeFault fault_at(const V& v, FormatError::Kind kind, json::ReadError error) {
    return Fault{kind, std::move(error), v.id(), {}};
}

template <class V>
MaybeFault wrong_type(const V& v, std::string_view expected) {
    return fault_at(v, FormatError::Kind::WrongType, v.invalid_type(expected));
}

// Puts the key (or "[index]") of the value a fault came up from in front of
// its key path.
inline void enclose(Fault& fault, std::string_view outer) {
    if (!fault.key.empty() && fault.key.front() != '[') fault.key.insert(0, ".");
    fault.key.insert(0, outer);
}

template <json::WordEnum E>
std::vector<std::string_view> words_of() {
    std::vector<std::string_view> words;
    for (const auto& w : json::enum_words<E>()) words.push_back(w.json);
    return words;
}

template <json::WordEnum E, class V>
MaybeFault read_word(E& out, const V& v) {
    if (v.kind() == Kind::String) {
        if (auto e = json::from_json_word<E>(v.text())) {
            out = *e;
            return std::nullopt;
        }
        return fault_at(v, FormatError::Kind::UnknownWord, json::unknown_variant(v.text(), words_of<E>()));
    }
    if (v.kind() == Kind::Table) {
        if (v.size() != 1) {
            return fault_at(v, FormatError::Kind::WrongShape, json::invalid_value("map", "map with a single key"));
        }
        MaybeFault fault;
        v.entries([&](std::string_view key, const V& value) {
            if (auto e = json::from_json_word<E>(key)) {
                if (!value.is_unit()) {
                    fault = wrong_type(value, "unit variant");
                } else {
                    out = *e;
                }
            } else {
                fault = fault_at(v, FormatError::Kind::UnknownWord, json::unknown_variant(key, words_of<E>()));
            }
            return false;
        });
        return fault;
    }
    return wrong_type(v, "string or map");
}

template <class R, class V>
MaybeFault read_record(R& out, const V& v);

template <class M, class V>
MaybeFault read_member(M& out, const V& v) {
    if constexpr (std::is_same_v<M, bool>) {
        if (v.kind() != Kind::Boolean) return wrong_type(v, "a boolean");
        out = v.boolean();
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, std::uint32_t>) {
        if (v.kind() != Kind::Integer) return wrong_type(v, "u32");
        const auto value = v.as_u32();
        if (!value) {
            return fault_at(v, FormatError::Kind::OutOfRange,
                            json::invalid_value("integer `" + v.integer_text() + "`", "u32"));
        }
        out = *value;
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, std::string>) {
        if (v.kind() != Kind::String) return wrong_type(v, "a string");
        out = v.text();
        return std::nullopt;
    } else if constexpr (std::is_enum_v<M>) {
        return read_word(out, v);
    } else if constexpr (std::is_same_v<M, std::vector<Profile>>) {
        if (v.kind() != Kind::Array) return wrong_type(v, "a sequence");
        std::vector<Profile> list;
        list.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            Profile profile;
            if (auto fault = read_record(profile, v.at(i))) {
                enclose(*fault, "[" + std::to_string(i) + "]");
                return fault;
            }
            list.push_back(std::move(profile));
        }
        out = std::move(list);
        return std::nullopt;
    } else {
        static_assert(fields::IsRecord<M>, "no reader for this member type");
        return read_record(out, v);
    }
}

// Reads into `out`, which holds the defaults beforehand; keys that do not occur
// keep them. On a fault `out` is partly filled and must be thrown away.
template <class R, class V>
MaybeFault read_record(R& out, const V& v) {
    MaybeFault fault;
    if (v.kind() == Kind::Table) {
        v.entries([&](std::string_view key, const V& value) {
            const std::size_t index = fields::index_of<R>(key);
            if (index == fields::field_count<R>) return true;  // not ours: skipped
            fields::visit_at<R>(index, [&](const auto& field) { fault = read_member(out.*field.member, value); });
            if (fault) enclose(*fault, key);
            return !fault;
        });
        return fault;
    }
    if (v.kind() == Kind::Array) {
        const std::size_t count = fields::field_count<R>;
        for (std::size_t i = 0; i < v.size() && i < count && !fault; ++i) {
            fields::visit_at<R>(i, [&](const auto& field) {
                fault = read_member(out.*field.member, v.at(i));
                if (fault) enclose(*fault, field.name);
            });
        }
        if (!fault && v.size() > count) {
            fault =
                fault_at(v, FormatError::Kind::WrongShape, json::invalid_length(v.size(), "fewer elements in array"));
        }
        return fault;
    }
    return wrong_type(v, "struct " + std::string(fields::Record<R>::name));
}

}  // namespace kalvera_core::config::reader
