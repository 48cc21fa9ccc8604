#pragma once

// Reads the text of the public USB ID list (usb.ids). Used by the build-time
// generator of the compiled table and by its tests; not linked into the program.
//
// The file holds the vendor list ("vvvv  name" at the start of a line, its
// products as "\tpppp  name", their interfaces with two tabs) followed by other
// sections whose top lines start with a word ("C 09  Hub", "HID 22  Report",
// "L 0409  English", ...). Only vendor lines and the product lines directly
// below a vendor count; everything under another section's line is skipped.
// Names keep their text; a byte that is not well-formed UTF-8 is read as
// Latin-1, as older editions of the list were written.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_core::naming::usb_ids {

struct ParsedProduct {
    std::uint16_t pid = 0;
    std::string name;
};

struct ParsedVendor {
    std::uint16_t vid = 0;
    std::string name;
    std::vector<ParsedProduct> products;  // sorted by pid, each pid once
};

struct ParsedList {
    std::string edition;                // from the "# Version:" comment, else empty
    std::vector<ParsedVendor> vendors;  // sorted by vid, each vid once
};

namespace parse_detail {

inline std::optional<std::uint16_t> hex4(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    std::uint16_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = text[i];
        std::uint16_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint16_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint16_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint16_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// "xxxx" + blanks + name: the id and the name, or nothing when the line is not
// of that form (the id must be exactly four hex digits followed by a blank).
inline std::optional<std::pair<std::uint16_t, std::string_view>> id_line(std::string_view line) {
    const auto id = hex4(line);
    if (!id || line.size() < 5 || (line[4] != ' ' && line[4] != '\t')) return std::nullopt;
    return std::pair{*id, kalvera_i18n::text::trim_ascii_space(line.substr(5))};
}

}  // namespace parse_detail

// The name as UTF-8: well-formed sequences kept, any other byte read as Latin-1.
inline std::string to_utf8_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto unit = kalvera_i18n::text::decode_at(text, pos);
        if (unit.valid) {
            out.append(text.substr(pos, unit.length));
        } else {
            kalvera_i18n::text::append_utf8(out, static_cast<unsigned char>(text[pos]));
        }
        pos += unit.length;
    }
    return out;
}

// Reads the whole list. Lines may end in "\n" or "\r\n". A vendor or product
// listed twice keeps its first name; the products of a repeated vendor block
// are merged into the first.
inline ParsedList parse_usb_ids(std::string_view text) {
    using namespace parse_detail;
    ParsedList list;
    std::vector<ParsedVendor> vendors;  // in file order
    constexpr std::size_t kNoVendor = static_cast<std::size_t>(-1);
    std::size_t current = kNoVendor;  // the vendor whose products follow
    constexpr std::string_view kVersion = "# Version:";

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (line.empty() || kalvera_i18n::text::trim_ascii_space(line).empty()) continue;
        if (line.front() == '#') {
            if (list.edition.empty() && line.substr(0, kVersion.size()) == kVersion) {
                list.edition = to_utf8_name(kalvera_i18n::text::trim_ascii_space(line.substr(kVersion.size())));
            }
            continue;
        }
        if (line.front() == '\t') {
            // A product line has exactly one tab; deeper lines are interfaces.
            if (current == kNoVendor || line.size() < 2 || line[1] == '\t') continue;
            if (auto product = id_line(line.substr(1))) {
                vendors[current].products.push_back(ParsedProduct{product->first, to_utf8_name(product->second)});
            }
            continue;
        }
        // A top line: a vendor, or the start of another section.
        current = kNoVendor;
        if (auto vendor = id_line(line)) {
            vendors.push_back(ParsedVendor{vendor->first, to_utf8_name(vendor->second), {}});
            current = vendors.size() - 1;
        }
    }

    // Sort by id, first occurrence first, then fold repeats into the first.
    std::stable_sort(vendors.begin(), vendors.end(),
                     [](const ParsedVendor& a, const ParsedVendor& b) { return a.vid < b.vid; });
    for (auto& vendor : vendors) {
        if (!list.vendors.empty() && list.vendors.back().vid == vendor.vid) {
            auto& into = list.vendors.back().products;
            into.insert(into.end(), std::make_move_iterator(vendor.products.begin()),
                        std::make_move_iterator(vendor.products.end()));
        } else {
            list.vendors.push_back(std::move(vendor));
        }
    }
    for (auto& vendor : list.vendors) {
        auto& products = vendor.products;
        std::stable_sort(products.begin(), products.end(),
                         [](const ParsedProduct& a, const ParsedProduct& b) { return a.pid < b.pid; });
        products.erase(std::unique(products.begin(), products.end(),
                                   [](const ParsedProduct& a, const ParsedProduct& b) { return a.pid == b.pid; }),
                       products.end());
    }
    return list;
}

}  // namespace kalvera_core::naming::usb_ids
