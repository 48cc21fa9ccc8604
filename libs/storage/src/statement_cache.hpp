#pragma once

// The per-connection cache of prepared statements: the most recently used
// statements, keyed by their SQL text, finalised when they fall out of the
// cache or the connection closes.
//
// A statement handed out stays listed under its text (without its handle)
// until it comes back, so a statement used again and again costs a lookup and
// no allocation.

#include <cstddef>
#include <cstring>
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
            if (it->stmt && it->sql == sql) {
                entries_.splice(entries_.begin(), entries_, it);  // most recent first
                return std::exchange(it->stmt, nullptr);
            }
        }
        return nullptr;
    }

    // Puts a statement back (reset, bindings cleared) as the most recent one.
    void put(sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        const char* text = sqlite3_sql(stmt);
        const std::string_view sql = text ? std::string_view(text) : std::string_view();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->stmt && it->sql == sql) {
                it->stmt = stmt;
                entries_.splice(entries_.begin(), entries_, it);
                return;
            }
        }
        entries_.push_front({std::string(sql), stmt});
        trim();
    }

    void clear() {
        for (auto& entry : entries_)
            if (entry.stmt) sqlite3_finalize(entry.stmt);
        entries_.clear();
    }

    // Statements lying in the cache (not those handed out).
    [[nodiscard]] std::size_t size() const noexcept {
        std::size_t n = 0;
        for (const auto& entry : entries_)
            if (entry.stmt) ++n;
        return n;
    }

private:
    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt;  // null while handed out
    };

    // Drops the least recently used statements beyond the capacity.
    void trim() {
        while (entries_.size() > capacity) {
            auto last = std::prev(entries_.end());
            if (last->stmt) sqlite3_finalize(last->stmt);
            entries_.erase(last);
        }
    }

    std::list<Entry> entries_;
};

}  // namespace kalvera_storage::db
