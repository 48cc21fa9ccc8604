#pragma once

// Ill-formed UTF-8 and its one repair: every text the program takes from
// outside (registry names, JSON values, CSV cells, masked values) is repaired
// by the same rule, so each of those users is checked against this table.

#include <span>
#include <string_view>

namespace kalvera_testing {

struct IllFormedUtf8Case {
    const char* what;
    std::string_view in;
    std::string_view repaired;
};

inline std::span<const IllFormedUtf8Case> ill_formed_utf8_cases() {
    static constexpr IllFormedUtf8Case kCases[] = {
        {"well-formed text stays", "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x94\x8C", "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x94\x8C"},
        {"lead without continuation", "\xC3(", "\xEF\xBF\xBD("},
        {"cut three-byte sequence before a letter",
         "\xE2\x82"
         "c",
         "\xEF\xBF\xBD"
         "c"},
        {"cut at the end", "x\xE2\x82", "x\xEF\xBF\xBD"},
        {"cut four-byte sequence", "\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"overlong NUL: two parts", std::string_view("\xC0\x80", 2), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong three bytes: three parts", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate: three parts", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF: four parts", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"stray bytes then a character", "\xFF\x80\xC3\xA9", "\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9"},
        {"cut sequence between stray bytes", "\xFE\xE2\x82\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    return kCases;
}

}  // namespace kalvera_testing
