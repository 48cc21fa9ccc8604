// Build-time generator: reads the public USB ID list (usb.ids) and writes a C++
// source file with the sorted vendor and product tables and their name pool,
// so that the program neither ships nor parses the text file.
//
//   kalvera_usb_ids_gen <usb.ids> <output.cpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "naming/usb_ids_parse.hpp"

namespace {

using kalvera_core::naming::usb_ids::ParsedList;

// Appends `bytes` as the body of a C++ string literal: printable ASCII as it
// is, everything else (and quote, backslash, question mark) as a three-digit
// octal escape, so that no escape can swallow the character after it.
void append_literal_body(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E && c != '"' && c != '\\' && c != '?') {
            out.push_back(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned>(byte));
            out.append(escape);
        }
    }
}

struct Name {
    std::uint32_t offset;
    std::uint16_t length;
};

Name add_name(std::string& pool, const std::string& name) {
    const std::size_t length = std::min<std::size_t>(name.size(), std::numeric_limits<std::uint16_t>::max());
    const Name entry{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint16_t>(length)};
    pool.append(name, 0, length);
    return entry;
}

std::string emit(const ParsedList& list) {
    std::string pool;
    std::string vendors;
    std::string products;
    std::size_t product_count = 0;
    for (const auto& vendor : list.vendors) {
        const Name name = add_name(pool, vendor.name);
        vendors += "    {" + std::to_string(vendor.vid) + ", " + std::to_string(name.length) + ", " +
                   std::to_string(name.offset) + ", " + std::to_string(product_count) + ", " +
                   std::to_string(vendor.products.size()) + "},\n";
        for (const auto& product : vendor.products) {
            const Name pname = add_name(pool, product.name);
            products += "    {" + std::to_string(product.pid) + ", " + std::to_string(pname.length) + ", " +
                        std::to_string(pname.offset) + "},\n";
            ++product_count;
        }
    }
    if (pool.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("name pool too large");
    }

    std::string out;
    out += "// Generated from usb.ids by kalvera_usb_ids_gen. Do not edit.\n\n";
    out += "#include \"naming/usb_ids_table.hpp\"\n\n";
    out += "namespace kalvera_core::naming::usb_ids {\n\n";
    out += "extern const char kEdition[] = \"";
    append_literal_body(out, list.edition);
    out += "\";\n\n";
    // An array needs one element at least; the counts tell the real size.
    out +=
        "extern const VendorEntry kVendors[] = {\n" + (vendors.empty() ? "    {0, 0, 0, 0, 0},\n" : vendors) + "};\n";
    out += "extern const std::size_t kVendorCount = " + std::to_string(list.vendors.size()) + ";\n\n";
    out += "extern const ProductEntry kProducts[] = {\n" + (products.empty() ? "    {0, 0, 0},\n" : products) + "};\n";
    out += "extern const std::size_t kProductCount = " + std::to_string(product_count) + ";\n\n";
    out += "extern const char kNamePool[] =\n";
    constexpr std::size_t kChunk = 96;
    for (std::size_t pos = 0; pos < pool.size(); pos += kChunk) {
        out += "    \"";
        append_literal_body(out, std::string_view(pool).substr(pos, kChunk));
        out += "\"\n";
    }
    out += "    \"\";\n\n";
    out += "}  // namespace kalvera_core::naming::usb_ids\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kalvera_usb_ids_gen <usb.ids> <output.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "kalvera_usb_ids_gen: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();

    try {
        const ParsedList list = kalvera_core::naming::usb_ids::parse_usb_ids(content);
        if (list.vendors.empty()) {
            std::cerr << "kalvera_usb_ids_gen: no vendors found in " << argv[1] << "\n";
            return 1;
        }
        const std::string source = emit(list);
        // Write beside the target and move over it, so an interrupted build
        // never leaves half a table behind.
        const std::string part = std::string(argv[2]) + ".part";
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out << source;
            if (!out.flush()) {
                std::cerr << "kalvera_usb_ids_gen: cannot write " << part << "\n";
                return 1;
            }
        }
        if (std::rename(part.c_str(), argv[2]) != 0) {
            std::cerr << "kalvera_usb_ids_gen: cannot move " << part << " to " << argv[2] << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "kalvera_usb_ids_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
