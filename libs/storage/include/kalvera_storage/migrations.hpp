#pragma once

// The schema of kalvera.db, reached through six migration steps. The version of
// a file is its PRAGMA user_version: the number of steps applied.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"

namespace kalvera_storage::migrations {

inline constexpr int latest_version = 6;

// One step: a block of SQL statements that brings version `version` - 1 to
// `version`. No down-migration, no hook.
struct Step {
    int version;
    std::string_view name_de;
    std::string_view name_en;
    std::string_view sql;
};

// The six steps in order.
[[nodiscard]] std::span<const Step> migrations();

struct Outcome {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

// Brings the schema to the latest version: nothing when it is there, a refusal
// that leaves the file untouched when the file is newer, otherwise every
// missing step and the new version in one transaction (all or nothing).
// Failures are StorageError::Migration; the SQLite failure behind one, if any,
// is its cause().
[[nodiscard]] std::expected<Outcome, StorageError> migrate(db::Connection& conn);

// The same up to `target` (0 to the latest version); builds files at earlier
// versions, for instance to test the later steps on them.
[[nodiscard]] std::expected<Outcome, StorageError> migrate_to(db::Connection& conn, int target);

// Refuses a schema version this program cannot bring to `target` (one from a
// newer program, or a negative one): StorageError::Migration.
[[nodiscard]] std::expected<void, StorageError> check_version(std::int64_t version, int target = latest_version);

// Reads PRAGMA user_version (step "user_version").
[[nodiscard]] std::expected<std::int64_t, StorageError> user_version(db::Connection& conn);

}  // namespace kalvera_storage::migrations
