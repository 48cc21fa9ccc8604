/*
 * Answers small questions about the database: single settings, row counts, an integrity check and
 * its size. The functions that take a ReadPool run their query on a connection the pool lends
 * them, while the two size functions work on a connection the caller already holds. SQLite errors
 * are turned into StorageErrors that name the step.
 */
#include "kalvera_storage/repo.hpp"

#include <string_view>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "log.hpp"
#include "text.hpp"

namespace kalvera_storage::repo {

using read_pool::ReadPool;

namespace {

constexpr std::string_view setting_sql = "SELECT value FROM settings_kv WHERE key = ?1";

// Keeps three outcomes apart: an error, an empty optional when the key has no row, and the stored
// text, which may itself be empty.
std::expected<std::optional<std::string>, StorageError> read_setting(db::Connection& conn, std::string_view key) {
    auto stmt = conn.prepare_cached(setting_sql);
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), "prepare setting"));
    if (auto bound = stmt->bind(1, key); !bound)
        return std::unexpected(StorageError::from_sqlite(bound.error(), "setting"));
    auto row = stmt->step();
    if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), "setting"));
    if (!*row) return std::optional<std::string>{};
    auto value = stmt->get_text(0);
    if (!value) return std::unexpected(StorageError::from_sqlite(value.error(), "setting"));
    return std::optional<std::string>(std::move(*value));
}

}  // namespace

std::expected<std::optional<std::string>, StorageError> setting(const ReadPool& pool, std::string key) {
    return pool.with("setting", [key = std::move(key)](db::Connection& conn) { return read_setting(conn, key); });
}

// A missing value and an unreadable one both come back as empty; the unreadable one is also logged
// as a warning. Only a failed read is an error, so a damaged setting does not stop the caller.
std::expected<std::optional<std::int64_t>, StorageError> last_alive_ms(const ReadPool& pool) {
    auto value = setting(pool, std::string(settings_keys::last_alive));
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<std::int64_t>{};
    auto parsed = text::parse_i64(text::trim(**value));
    if (!parsed) {
        kLog.warn("Lebenszeichen in settings_kv nicht lesbar", {{"error", text::int_error_text(parsed.error())}});
        return std::optional<std::int64_t>{};
    }
    return std::optional<std::int64_t>(*parsed);
}

// Leaves out the two pseudo devices, which have rows in devices only so that samples can refer to
// them.
std::expected<std::int64_t, StorageError> device_count(const ReadPool& pool) {
    return pool.with("device count", [](db::Connection& conn) {
        return db::query_i64(conn,
                             "SELECT COUNT(*) FROM devices WHERE device_id NOT IN ('etw-uncorrelated', 'system-power')",
                             "device count");
    });
}

std::expected<std::int64_t, StorageError> count(const ReadPool& pool, tables::Table table) {
    // SQL cannot bind a table name as a parameter, so it is put into the text; it comes from the
    // Table enum and not from free input.
    std::string sql = "SELECT COUNT(*) FROM ";
    sql += tables::table_name(table);
    return pool.with("count", [&sql](db::Connection& conn) { return db::query_i64(conn, sql, "count"); });
}

// An empty list means that SQLite reported no problem, since the single row "ok" is filtered out
// below.
std::expected<std::vector<std::string>, StorageError> quick_check(const ReadPool& pool) {
    return pool.with("quick_check", [](db::Connection& conn) -> std::expected<std::vector<std::string>, StorageError> {
        // The argument stops the check after 100 problems, which bounds the list for a badly
        // damaged file.
        auto stmt = conn.prepare("PRAGMA quick_check(100)");
        if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), "prepare quick_check"));
        std::vector<std::string> lines;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), "quick_check"));
            if (!*row) break;
            auto line = stmt->get_text(0);
            if (!line) return std::unexpected(StorageError::from_sqlite(line.error(), "quick_check"));
            if (*line != "ok") lines.push_back(std::move(*line));
        }
        return lines;
    });
}

std::expected<std::int64_t, StorageError> database_size_bytes(db::Connection& conn) {
    auto pages = db::query_i64(conn, "PRAGMA page_count", "page_count");
    if (!pages) return std::unexpected(std::move(pages.error()));
    auto page_size = db::query_i64(conn, "PRAGMA page_size", "page_size");
    if (!page_size) return std::unexpected(std::move(page_size.error()));
    // Free pages are included, so this does not shrink when rows are deleted; the product
    // saturates rather than overflows.
    return kalvera_platform::sat_mul(*pages, *page_size);
}

std::expected<std::int64_t, StorageError> live_size_bytes(db::Connection& conn) {
    auto pages = db::query_i64(conn, "PRAGMA page_count", "page_count");
    if (!pages) return std::unexpected(std::move(pages.error()));
    auto free_pages = db::query_i64(conn, "PRAGMA freelist_count", "freelist_count");
    if (!free_pages) return std::unexpected(std::move(free_pages.error()));
    auto page_size = db::query_i64(conn, "PRAGMA page_size", "page_size");
    if (!page_size) return std::unexpected(std::move(page_size.error()));
    // With 1000 pages, 200 of them free, and 4096 bytes each, the result is 800 * 4096 = 3276800.
    // The two counts come from separate reads, so the difference is kept from going below zero.
    const std::int64_t used = *pages > *free_pages ? *pages - *free_pages : 0;
    return kalvera_platform::sat_mul(used, *page_size);
}

}  // namespace kalvera_storage::repo
