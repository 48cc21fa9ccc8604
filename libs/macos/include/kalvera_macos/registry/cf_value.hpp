#pragma once

// Property values of registry entries, shaped like the CoreFoundation types the
// registry hands out: booleans, numbers (integer or floating), strings, data,
// arrays, sets, dictionaries, dates and values of other types.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kalvera_macos::registry {

class CfValue;

// A CFNumber: a signed integer, an unsigned integer above the signed range, or
// a floating-point value.
struct CfNumber {
    std::variant<std::int64_t, std::uint64_t, double> value;
    friend bool operator==(const CfNumber&, const CfNumber&) = default;
};

// A CFData.
struct CfData {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const CfData&, const CfData&) = default;
};

// A CFArray, in element order.
struct CfArray {
    std::vector<CfValue> items;
    friend bool operator==(const CfArray&, const CfArray&) = default;
};

// A CFSet; `items` is the order in which the set gives out its members.
struct CfSet {
    std::vector<CfValue> items;
    friend bool operator==(const CfSet&, const CfSet&) = default;
};

// A CFDictionary; `entries` is the order in which the dictionary gives out its
// pairs. Keys are usually strings but may be any value.
struct CfDictionary {
    std::vector<std::pair<CfValue, CfValue>> entries;
    // Defined below CfValue: comparing pairs needs the complete type, which
    // clang checks where the comparison is declared.
    friend bool operator==(const CfDictionary&, const CfDictionary&);
};

// A CFDate, kept as the text it was given in.
struct CfDate {
    std::string text;
    friend bool operator==(const CfDate&, const CfDate&) = default;
};

// A value of a type the layer does not convert (the description says what it was).
struct CfOther {
    std::string description;
    friend bool operator==(const CfOther&, const CfOther&) = default;
};

class CfValue {
public:
    using Storage = std::variant<CfOther, bool, CfNumber, std::string, CfData, CfArray, CfSet, CfDictionary, CfDate>;

    CfValue() = default;
    CfValue(Storage value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] static CfValue boolean(bool b) { return CfValue(Storage(b)); }
    [[nodiscard]] static CfValue integer(std::int64_t i) { return CfValue(Storage(CfNumber{i})); }
    [[nodiscard]] static CfValue unsigned_integer(std::uint64_t u);
    [[nodiscard]] static CfValue real(double r) { return CfValue(Storage(CfNumber{r})); }
    [[nodiscard]] static CfValue string(std::string s) { return CfValue(Storage(std::move(s))); }
    [[nodiscard]] static CfValue data(std::vector<std::uint8_t> bytes) {
        return CfValue(Storage(CfData{std::move(bytes)}));
    }

    [[nodiscard]] const Storage& storage() const noexcept { return value_; }

    template <class T>
    [[nodiscard]] const T* get_if() const noexcept {
        return std::get_if<T>(&value_);
    }

    friend bool operator==(const CfValue&, const CfValue&) = default;

private:
    Storage value_;
};

inline bool operator==(const CfDictionary& a, const CfDictionary& b) { return a.entries == b.entries; }

inline CfValue CfValue::unsigned_integer(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return integer(static_cast<std::int64_t>(u));
    return CfValue(Storage(CfNumber{u}));
}

}  // namespace kalvera_macos::registry
