#pragma once

// SQLite connections: a thin owning wrapper with a prepared-statement cache, the
// configured read-write connection, read-only connections, and the two space
// primitives (incremental vacuum, truncating WAL checkpoint).
//
// A connection is used by one thread at a time (SQLite's multi-thread mode).
// Statements borrow their connection: they must be gone before it is closed.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kalvera_storage/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kalvera_storage::db {

class StatementCache;

// An SQL NULL for binding.
struct Null {};
inline constexpr Null null{};

enum class ColumnType : std::uint8_t { Integer, Real, Text, Blob, Null };

// One prepared statement. A statement taken from a connection's cache goes back
// there (reset, bindings cleared) when it is destroyed.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binding by position (1-based). Integers of any width are stored as signed
    // 64-bit values (an unsigned value above the signed range wraps, as SQLite
    // integers are signed); bool as 0 or 1; an empty optional as NULL.
    std::expected<void, SqliteError> bind(int index, std::int64_t value);
    std::expected<void, SqliteError> bind(int index, double value);
    std::expected<void, SqliteError> bind(int index, std::string_view value);
    std::expected<void, SqliteError> bind(int index, Null);
    std::expected<void, SqliteError> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
    std::expected<void, SqliteError> bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    std::expected<void, SqliteError> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    template <std::integral T>
    requires(!std::is_same_v<T, bool> &&
             !std::is_same_v<T, std::int64_t>) std::expected<void, SqliteError> bind(int index, T value) {
        return bind(index, static_cast<std::int64_t>(value));
    }
    template <class T>
    std::expected<void, SqliteError> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, null);
        return bind(index, *value);
    }

    // Binds the arguments to ?1, ?2, … in order.
    template <class... Args>
    std::expected<void, SqliteError> bind_all(const Args&... args) {
        std::expected<void, SqliteError> result;
        int index = 0;
        ((result = result ? bind(++index, args) : result), ...);
        return result;
    }

    // Advances; true when a row is ready, false when the statement is done.
    std::expected<bool, SqliteError> step();
    // Resets to run again (bindings stay).
    void reset();

    // Binds the arguments, runs the statement to its end and resets it; the
    // result is the number of rows the statement changed.
    template <class... Args>
    std::expected<std::int64_t, SqliteError> execute(const Args&... args) {
        reset();
        if (auto bound = bind_all(args...); !bound) return std::unexpected(bound.error());
        return run_to_end();
    }

    // The largest placeholder index of the statement (?1, ?2, …).
    [[nodiscard]] int parameter_count() const;

    // Column access on the current row (0-based).
    [[nodiscard]] ColumnType column_type(int column) const;
    [[nodiscard]] bool is_null(int column) const { return column_type(column) == ColumnType::Null; }
    // Raw reads with SQLite's own conversions.
    [[nodiscard]] std::int64_t int64_at(int column) const;
    [[nodiscard]] std::string_view text_at(int column) const;
    // Typed reads: the column must hold exactly that type (an integer, a text),
    // or NULL for the optional forms; anything else is an InvalidType failure.
    [[nodiscard]] std::expected<std::int64_t, SqliteError> get_i64(int column) const;
    [[nodiscard]] std::expected<std::optional<std::int64_t>, SqliteError> get_opt_i64(int column) const;
    [[nodiscard]] std::expected<std::string, SqliteError> get_text(int column) const;
    [[nodiscard]] std::expected<std::optional<std::string>, SqliteError> get_opt_text(int column) const;

    [[nodiscard]] bool valid() const noexcept { return stmt_ != nullptr; }
    [[nodiscard]] sqlite3_stmt* raw() const noexcept { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache) : db_(db), stmt_(stmt), cache_(cache) {}
    std::expected<std::int64_t, SqliteError> run_to_end();
    [[nodiscard]] SqliteError error_of(int code) const;
    void release() noexcept;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    StatementCache* cache_ = nullptr;
};

enum class OpenMode : std::uint8_t {
    ReadWriteCreate,  // read-write, created when missing, URI file names allowed
    ReadOnly,         // read-only; the file must exist
};

class Connection {
public:
    // Opens a connection in SQLite's multi-thread mode (no connection mutex).
    // Every connection has the aggregate saturating_sum(x): the sum of the
    // integers, held at the bounds of the signed 64-bit range instead of
    // failing on overflow; NULL without values, a real sum when any value is
    // real.
    [[nodiscard]] static std::expected<Connection, SqliteError> open(const std::string& path, OpenMode mode);

    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs every statement of the text, in order, without parameters.
    std::expected<void, SqliteError> execute_batch(std::string_view sql);
    // A fresh statement, finalised when dropped.
    [[nodiscard]] std::expected<Statement, SqliteError> prepare(std::string_view sql);
    // A statement from the connection's cache (prepared on first use).
    [[nodiscard]] std::expected<Statement, SqliteError> prepare_cached(std::string_view sql);

    std::expected<void, SqliteError> set_busy_timeout(int milliseconds);
    // Rows changed by the last finished INSERT, UPDATE or DELETE.
    [[nodiscard]] std::int64_t changes() const;
    // True while a transaction is open (not in autocommit mode).
    [[nodiscard]] bool in_transaction() const;
    // True when SQLite could open the file for reading only (its permissions,
    // its owner, a read-only mount): every write would fail.
    [[nodiscard]] bool is_read_only() const;
    // Leaves the write-ahead log and its index as they are when the
    // connection closes, instead of copying the log into the database file and
    // deleting both: for a damaged file that is to be kept as it was found.
    void keep_journal_on_close();
    [[nodiscard]] std::size_t cached_statements() const;

    // Closes the connection now (also done by the destructor).
    void close() noexcept;
    [[nodiscard]] bool is_open() const noexcept { return db_ != nullptr; }
    [[nodiscard]] sqlite3* raw() const noexcept { return db_; }

private:
    Connection(sqlite3* db);
    [[nodiscard]] SqliteError error_of(int code) const;

    sqlite3* db_ = nullptr;
    std::unique_ptr<StatementCache> cache_;
};

// The busy time-out of every connection.
inline constexpr int busy_timeout_ms = 5000;

// Opens and configures the read-write connection (creating missing parent
// folders and the file).
[[nodiscard]] std::expected<Connection, StorageError> open_writer(const std::string& path);
// Opens the read-write connection without any pragma, so nothing in the file
// changes yet: creates missing parent folders and the file, and refuses a file
// that can only be read (StorageError::Open).
[[nodiscard]] std::expected<Connection, StorageError> open_unconfigured(const std::string& path);
// Applies the read-write connection's pragmas; ":memory:" skips auto-vacuum and
// the journal mode.
[[nodiscard]] std::expected<void, StorageError> configure(Connection& conn, std::string_view path);
// Opens one read-only connection; the file must exist.
[[nodiscard]] std::expected<Connection, StorageError> open_reader(const std::string& path);

// Returns at most `pages` free pages to the file system; the result is how many
// it returned. 0 pages does nothing.
[[nodiscard]] std::expected<std::uint32_t, StorageError> incremental_vacuum(Connection& conn, std::uint32_t pages);
// Copies the WAL into the database and truncates the "-wal" file.
[[nodiscard]] std::expected<void, StorageError> checkpoint_truncate(Connection& conn);

// Runs a statement that yields one integer in its first column (a pragma or a
// COUNT). Preparing and running failures are classified with `step`.
[[nodiscard]] std::expected<std::int64_t, StorageError> query_i64(Connection& conn, std::string_view sql,
                                                                  std::string_view step);

}  // namespace kalvera_storage::db
