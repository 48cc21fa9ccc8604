#pragma once

// A strict reader of the CSV files the reports write, for tests: the byte-order
// mark first, records ended by a single line feed, fields quoted only as a
// whole, every quote inside a quoted field doubled, every record as wide as the
// header. Anything else is an error naming the byte offset.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace export_test {

using CsvTable = std::vector<std::vector<std::string>>;

inline std::expected<CsvTable, std::string> read_csv_strict(std::string_view bytes, char delimiter) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (bytes.substr(0, 3) != kBom) return std::unexpected("no byte-order mark");
    std::size_t i = 3;
    CsvTable table;
    std::vector<std::string> record;
    std::string field;
    const auto fail = [&](std::string_view what) {
        return std::unexpected(std::string(what) + " at byte " + std::to_string(i));
    };
    while (i < bytes.size()) {
        // One field.
        field.clear();
        if (bytes[i] == '"') {
            ++i;
            while (true) {
                if (i >= bytes.size()) return fail("unterminated quoted field");
                if (bytes[i] == '"') {
                    if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += bytes[i++];
            }
            if (i < bytes.size() && bytes[i] != delimiter && bytes[i] != '\n') return fail("text after closing quote");
        } else {
            while (i < bytes.size() && bytes[i] != delimiter && bytes[i] != '\n') {
                if (bytes[i] == '"') return fail("quote inside an unquoted field");
                if (bytes[i] == '\r') return fail("carriage return outside quotes");
                field += bytes[i++];
            }
        }
        record.push_back(field);
        if (i >= bytes.size()) return fail("record without line feed");
        if (bytes[i] == delimiter) {
            ++i;
            continue;
        }
        ++i;  // line feed
        if (!table.empty() && record.size() != table.front().size()) return fail("record width differs from header");
        table.push_back(std::move(record));
        record.clear();
    }
    if (!record.empty()) return fail("record without line feed");
    if (table.empty()) return fail("no header");
    return table;
}

}  // namespace export_test
