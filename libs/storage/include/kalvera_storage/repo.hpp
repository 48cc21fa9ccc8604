#pragma once

// Settings rows and housekeeping queries. All but the two size measurements
// run on a pooled read-only connection on the caller's thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/tables.hpp"

namespace kalvera_storage::repo {

// The value text of `key`, or none when the key has no row.
[[nodiscard]] std::expected<std::optional<std::string>, StorageError> setting(const read_pool::ReadPool& pool,
                                                                              std::string key);

// The heartbeat of the previous run ("session.lastAliveMs"), or none when it is
// missing or unreadable (an unreadable one is logged as a warning).
[[nodiscard]] std::expected<std::optional<std::int64_t>, StorageError> last_alive_ms(const read_pool::ReadPool& pool);

// The number of device rows, the two pseudo devices left out.
[[nodiscard]] std::expected<std::int64_t, StorageError> device_count(const read_pool::ReadPool& pool);

// The number of rows of one table.
[[nodiscard]] std::expected<std::int64_t, StorageError> count(const read_pool::ReadPool& pool, tables::Table table);

// The problem lines of SQLite's quick check (at most 100); empty when intact.
[[nodiscard]] std::expected<std::vector<std::string>, StorageError> quick_check(const read_pool::ReadPool& pool);

// The size of the main database file in bytes: page count × page size.
[[nodiscard]] std::expected<std::int64_t, StorageError> database_size_bytes(db::Connection& conn);

// The bytes the data occupies: (page count − free pages) × page size. Free pages
// are space the file can give back at any time, so limits are judged on this.
[[nodiscard]] std::expected<std::int64_t, StorageError> live_size_bytes(db::Connection& conn);

}  // namespace kalvera_storage::repo
