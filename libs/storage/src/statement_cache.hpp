#pragma once

// The per-connection cache of prepared statements: the most recently returned
// statements, keyed by their SQL text, finalised when they fall out of the
// cache or the connection closes.

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

namespace kalvera_storage::db {

class StatementCache {
public:
    static constexpr std::size_t capacity = 32;

    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { clear(); }

    // Takes a cached statement for the text out of the cache, or nullptr.
    sqlite3_stmt* take(std::string_view sql) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == sql) {
                sqlite3_stmt* stmt = it->second;
                entries_.erase(it);
                return stmt;
            }
        }
        return nullptr;
    }

    // Puts a statement back (reset, bindings cleared) as the most recent one.
    void put(sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        const char* sql = sqlite3_sql(stmt);
        entries_.emplace_front(sql ? sql : "", stmt);
        while (entries_.size() > capacity) {
            sqlite3_finalize(entries_.back().second);
            entries_.pop_back();
        }
    }

    void clear() {
        for (auto& entry : entries_) sqlite3_finalize(entry.second);
        entries_.clear();
    }

    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    std::list<std::pair<std::string, sqlite3_stmt*>> entries_;
};

}  // namespace kalvera_storage::db
