/*
 * Opens a database file read-only and hands query results back as strings, so a test can compare
 * them with plain literals. Each query goes through rows(), which prepares, steps and finalizes
 * its own statement; value() picks one cell out of that table, and count() turns the cell into a
 * number.
 */
#pragma once

// Reads a database file with plain SQL, the way a user's tool would.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvera::testing {

class SqlReader {
public:
    explicit SqlReader(const std::filesystem::path& path) {
        // Without SQLITE_OPEN_CREATE a missing file is an error here instead of a new, empty
        // database.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + path.string());
        }
    }
    ~SqlReader() { sqlite3_close(db_); }
    // The destructor closes the handle, so a copy would close it a second time.
    SqlReader(const SqlReader&) = delete;
    SqlReader& operator=(const SqlReader&) = delete;

    // Every row, each column as text ("NULL" for null).
    [[nodiscard]] std::vector<std::vector<std::string>> rows(const std::string& sql) const {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("bad query: ") + sqlite3_errmsg(db_));
        }
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                // SQLite may reuse the text buffer at the next step, so the string takes its own
                // copy.
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // The first column of the first row.
    [[nodiscard]] std::optional<std::string> value(const std::string& sql) const {
        auto all = rows(sql);
        // No row gives nullopt, while a null cell gives the text "NULL".
        if (all.empty() || all.front().empty()) return std::nullopt;
        return all.front().front();
    }

    [[nodiscard]] long long count(const std::string& sql) const { return std::stoll(value(sql).value_or("0")); }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace kalvera::testing
