#include "kalvera_storage/db.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/saturating.hpp"
#include "log.hpp"
#include "statement_cache.hpp"

namespace kalvera_storage::db {

namespace {

// Gives the found type as a noun phrase that fits the message of SqliteError::invalid_type, for
// example "column 2 holds NULL, not an integer".
std::string_view type_word(ColumnType type) {
    switch (type) {
        case ColumnType::Integer:
            return "an integer";
        case ColumnType::Real:
            return "a real number";
        case ColumnType::Text:
            return "a text";
        case ColumnType::Blob:
            return "a blob";
        case ColumnType::Null:
            return "NULL";
    }
    return "a value";
}

// The running state of saturating_sum.
struct SaturatingSum {
    // SQLite hands out this state as zeroed memory and no constructor runs, so each default here
    // must stay equal to all-zero bytes.
    std::int64_t integer = 0;
    double real = 0;
    // Stays false while only NULLs have been seen, which makes the final result NULL instead of 0.
    bool any = false;
    bool is_real = false;
};

// Adds one row to the group. The integer and the real sum are kept side by side, so a real value
// that turns up late can switch the result without a second pass: 1, 2 and 2.5 give 5.5, while 1
// and 2 alone give the integer 3.
void saturating_sum_step(sqlite3_context* context, int, sqlite3_value** argv) {
    // The first call for a group allocates the state and later calls return the same block; null
    // means that memory ran out.
    auto* sum = static_cast<SaturatingSum*>(sqlite3_aggregate_context(context, sizeof(SaturatingSum)));
    if (!sum) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // Text that looks like a number counts as that number here; other text and blobs keep their
    // type and take the default branch, which makes the whole result real.
    switch (sqlite3_value_numeric_type(argv[0])) {
        case SQLITE_NULL:
            return;
        case SQLITE_INTEGER: {
            const std::int64_t value = sqlite3_value_int64(argv[0]);
            // The clamp applies at each step, so the order of rows matters once a limit is
            // reached: the largest integer, then 1, then -1 ends one below the largest integer.
            sum->integer = kalvera_platform::sat_add(sum->integer, value);
            sum->real += static_cast<double>(value);
            break;
        }
        default:
            sum->real += sqlite3_value_double(argv[0]);
            sum->is_real = true;
            break;
    }
    sum->any = true;
}

void saturating_sum_final(sqlite3_context* context) {
    // Size 0 asks for the existing state without allocating one, so a group without rows yields
    // null here and the result is NULL.
    const auto* sum = static_cast<SaturatingSum*>(sqlite3_aggregate_context(context, 0));
    if (!sum || !sum->any) {
        sqlite3_result_null(context);
    } else if (sum->is_real) {
        sqlite3_result_double(context, sum->real);
    } else {
        sqlite3_result_int64(context, sum->integer);
    }
}

// Folds only A to Z, independent of the locale; bytes outside ASCII must match exactly. The length
// check comes first because the loop indexes both views by the size of the first.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// ---- Statement ----------------------------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)) {}

// Gives up its own statement before taking the other one, which would otherwise leak. The
// self-check is needed because release() would clear the very fields about to be copied.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_ = std::exchange(other.cache_, nullptr);
    }
    return *this;
}

Statement::~Statement() { release(); }

// Hands a cached statement back for reuse and finalizes any other. Clearing the pointers makes a
// second call, or the destructor of a moved-from object, do nothing.
void Statement::release() noexcept {
    if (!stmt_) return;
    if (cache_) {
        cache_->put(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cache_ = nullptr;
    db_ = nullptr;
}

// Both sides are cut to the low byte because SQLite puts the primary code there: the extended code
// 2067 (unique constraint) and the plain code 19 (constraint) match, since 2067 & 0xff is 19.
SqliteError Statement::error_of(int code) const {
    const int extended = db_ ? sqlite3_extended_errcode(db_) : code;
    // The connection's last error belongs to this failure only when its primary
    // code matches; otherwise describe the code alone.
    if (db_ && (extended & 0xff) == (code & 0xff)) return SqliteError::from_code(extended, sqlite3_errmsg(db_));
    return SqliteError::from_code(code, {});
}

// Parameter indexes start at 1, unlike the column indexes of the getters, which start at 0. SQLite
// refuses a bind on a statement that has been stepped and not yet reset.
std::expected<void, SqliteError> Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
    return {};
}

std::expected<void, SqliteError> Statement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
    return {};
}

std::expected<void, SqliteError> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the view's owner
    // may go away before step(). The length is passed explicitly because a view need not end in a
    // zero byte.
    const int rc = sqlite3_bind_text64(stmt_, index, value.data(), static_cast<sqlite3_uint64>(value.size()),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
    return {};
}

std::expected<void, SqliteError> Statement::bind(int index, Null) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
    return {};
}

// True means a row is ready for the getters, false that the statement has finished.
std::expected<bool, SqliteError> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is captured before the reset, because later calls on the connection can replace
    // its last message. The reset then keeps a failed statement from staying half-run.
    SqliteError error = error_of(rc);
    sqlite3_reset(stmt_);
    return std::unexpected(std::move(error));
}

// Makes the statement ready to run again from the start; the bound values stay in place until they
// are bound anew.
void Statement::reset() {
    if (stmt_) sqlite3_reset(stmt_);
}

// Steps through and discards any rows, as a write with a RETURNING clause yields them. The result
// is the connection's count for its latest INSERT, UPDATE or DELETE, so it has meaning only for
// such statements. On failure step() has already reset the statement.
std::expected<std::int64_t, SqliteError> Statement::run_to_end() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
    }
    sqlite3_reset(stmt_);
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

// SQLite reports the largest parameter index, not how many parameters occur: a statement whose
// only parameter is ?5 gives 5.
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// Ask for the type before reading the value: a read that converts the column leaves its reported
// type undefined.
ColumnType Statement::column_type(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Real;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

// Reads without a type check, so SQLite converts: NULL gives 0 and the text '12' gives 12. get_i64
// is the strict form.
std::int64_t Statement::int64_at(int column) const { return sqlite3_column_int64(stmt_, column); }

// The view points into SQLite's own buffer and ends with the next step, reset or release of the
// statement. NULL and an empty text both come back empty; get_opt_text tells them apart.
std::string_view Statement::text_at(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!text) return {};
    // The byte length is asked after the text pointer, so it describes the UTF-8 form that the
    // pointer refers to.
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

// Refuses each type but an integer instead of letting SQLite convert, so a stored text '12' is an
// error and not 12.
std::expected<std::int64_t, SqliteError> Statement::get_i64(int column) const {
    const ColumnType type = column_type(column);
    if (type != ColumnType::Integer)
        return std::unexpected(SqliteError::invalid_type(column, "an integer", type_word(type)));
    return int64_at(column);
}

// NULL is a success with an empty optional; a value of another wrong type still fails through
// get_i64.
std::expected<std::optional<std::int64_t>, SqliteError> Statement::get_opt_i64(int column) const {
    if (is_null(column)) return std::optional<std::int64_t>{};
    auto value = get_i64(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::int64_t>(*value);
}

// Copies the text, so the result outlives the row, unlike the view from text_at.
std::expected<std::string, SqliteError> Statement::get_text(int column) const {
    const ColumnType type = column_type(column);
    if (type != ColumnType::Text) return std::unexpected(SqliteError::invalid_type(column, "a text", type_word(type)));
    return std::string(text_at(column));
}

std::expected<std::optional<std::string>, SqliteError> Statement::get_opt_text(int column) const {
    if (is_null(column)) return std::optional<std::string>{};
    auto value = get_text(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
}

// ---- Connection ---------------------------------------------------------------------------------------------------

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

// The cache lives on the heap and only its pointer moves, so statements that hold its address stay
// valid when the connection moves.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() { close(); }

// The cache is emptied before the handle is closed, because sqlite3_close_v2 puts off the real
// close while statements still exist. A second call finds a null handle and does nothing.
void Connection::close() noexcept {
    if (cache_) cache_->clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::expected<Connection, SqliteError> Connection::open(const std::string& path, OpenMode mode) {
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's lock per connection, so two threads must not use one
    // Connection at the same time. "file:" addresses are enabled by flag in the writing mode
    // alone.
    const int flags = mode == OpenMode::ReadWriteCreate
                          ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
                          : SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The message belongs to it and
        // must be read before the close; with no handle at all, the return code is the sole
        // source.
        SqliteError error = db ? SqliteError::from_code(sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                               : SqliteError::from_code(rc, {});
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    sqlite3_extended_result_codes(db, 1);
    // A function belongs to one connection and is not stored in the file, so it is registered at
    // each open. The argument count of 1 is what lets the step function read argv[0] unchecked.
    const int registered =
        sqlite3_create_function_v2(db, "saturating_sum", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, nullptr, saturating_sum_step, saturating_sum_final, nullptr);
    if (registered != SQLITE_OK) {
        SqliteError error = SqliteError::from_code(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    return Connection(db);
}

// Follows the same rule as Statement::error_of: the connection's message is used only when the
// primary codes agree.
SqliteError Connection::error_of(int code) const {
    if (db_ && (sqlite3_extended_errcode(db_) & 0xff) == (code & 0xff))
        return SqliteError::from_code(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
    return SqliteError::from_code(code, {});
}

// Runs several statements in one go and drops their rows. It stops at the first failure, and what
// ran before stays in effect unless the caller has opened a transaction.
std::expected<void, SqliteError> Connection::execute_batch(std::string_view sql) {
    // sqlite3_exec needs a zero-terminated text, which a view does not promise.
    std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
    return {};
}

// Compiles only the first statement in the text; whatever follows it is ignored. The null cache
// makes the result finalize itself when released.
std::expected<Statement, SqliteError> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(rc));
    }
    // Empty text or a lone comment compiles without error to no statement, so it needs a check of
    // its own.
    if (!stmt) return std::unexpected(SqliteError::from_code(SQLITE_MISUSE, "empty statement"));
    return Statement(db_, stmt, nullptr);
}

// Looks in the cache first and compiles only on a miss. Either way the Statement keeps a plain
// pointer to the cache and returns itself there on release.
std::expected<Statement, SqliteError> Connection::prepare_cached(std::string_view sql) {
    if (sqlite3_stmt* stmt = cache_->take(sql)) return Statement(db_, stmt, cache_.get());
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(rc));
    }
    if (!stmt) return std::unexpected(SqliteError::from_code(SQLITE_MISUSE, "empty statement"));
    return Statement(db_, stmt, cache_.get());
}

std::expected<void, SqliteError> Connection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
    return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// SQLite switches autocommit off for the length of an explicit transaction, so 0 means that one is
// open.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

bool Connection::is_read_only() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

// Normally the last connection to close folds the WAL into the database and deletes it; this
// leaves both files as they are.
void Connection::keep_journal_on_close() {
    if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

std::size_t Connection::cached_statements() const { return cache_ ? cache_->size() : 0; }

// ---- Opening and configuring --------------------------------------------------------------------------------------

namespace {

// Makes the missing folders up to `folder`, each for the user alone (0700):
// the history names devices by their serial numbers. A folder that exists
// keeps the mode it has.
std::error_code make_private_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    // This check follows links, so a link to a folder is accepted as it stands.
    if (std::filesystem::is_directory(folder, ec)) return {};
    std::vector<std::filesystem::path> missing;
    // Climbs from the target and collects what is missing, deepest first: for /a/b/c with only /a
    // present the list is /a/b/c, /a/b. The creating loop then walks it backwards, so each parent
    // exists before its child.
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        if (std::filesystem::exists(std::filesystem::symlink_status(at, ec))) break;
        missing.push_back(at);
        // The root is its own parent; without this stop the climb would not end there.
        if (at == at.parent_path()) break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        // A folder that someone else made in the meantime is accepted; the check below settles
        // whether it really is a folder.
        if (::mkdir(at->c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
    }
    if (!std::filesystem::is_directory(folder, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    return {};
}

// Creates the database file for the user alone (0600) when it is missing, so
// that SQLite, which gives its -wal and -shm files the database's mode, keeps
// them private too. A file that exists is left as it is; a name SQLite reads
// as no file (":memory:", a "file:" address) is none of ours.
void create_private_file(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
    // O_EXCL creates the file or fails, so an existing one is never touched. A failure goes
    // unreported here because the SQLite open that follows reports a path it cannot use.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

// The file must exist with its private mode before SQLite opens the path, as SQLite would
// otherwise create it with its own default permissions.
std::expected<Connection, StorageError> open_unconfigured(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        if (const auto ec = make_private_folders(parent))
            return std::unexpected(StorageError::open(path, "Invalid path: " + ec.message()));
    }
    create_private_file(path);
    auto conn = Connection::open(path, OpenMode::ReadWriteCreate);
    if (!conn) return std::unexpected(StorageError::open(path, conn.error().text()));
    // SQLite falls back to reading a file it may not write; every write would
    // then fail while the program believed it kept a history.
    if (conn->is_read_only()) {
        conn->close();
        return std::unexpected(
            StorageError::open(path,
                               "die Datei ist nicht beschreibbar (schreibgeschützt oder im Besitz eines anderen "
                               "Benutzers)",
                               "the file cannot be written (read-only, or owned by another user)"));
    }
    return std::move(*conn);
}

std::expected<Connection, StorageError> open_writer(const std::string& path) {
    auto conn = open_unconfigured(path);
    if (!conn) return conn;
    if (auto configured = configure(*conn, path); !configured) {
        // Closing would otherwise write the WAL into the damaged file and delete it, changing what
        // a recovery could still work from.
        if (configured.error().kind() == StorageError::Kind::Corrupt) conn->keep_journal_on_close();
        conn->close();
        return std::unexpected(configured.error());
    }
    return std::move(*conn);
}

std::expected<void, StorageError> configure(Connection& conn, std::string_view path) {
    auto run = [&](std::string_view sql, std::string_view step) -> std::expected<void, StorageError> {
        if (auto done = conn.execute_batch(sql); !done)
            return std::unexpected(StorageError::from_sqlite(done.error(), step));
        return {};
    };
    // An in-memory database has no file to shrink and cannot use WAL, so it gets only the settings
    // below.
    if (path != ":memory:") {
        // Setting the mode rewrites the file header even when nothing changes,
        // so a file that has it already (and may have to stay untouched, such
        // as one from a newer program) is only read.
        constexpr std::string_view vacuum_step = "pragma auto_vacuum";
        auto vacuum_mode = query_i64(conn, "PRAGMA auto_vacuum", vacuum_step);
        if (!vacuum_mode) return std::unexpected(vacuum_mode.error());
        constexpr std::int64_t incremental = 2;
        if (*vacuum_mode != incremental) {
            // Turning auto-vacuum on takes effect at once only in a database without tables; one
            // that already has them needs a full VACUUM first.
            if (auto done = run("PRAGMA auto_vacuum = INCREMENTAL", vacuum_step); !done) return done;
        }

        constexpr std::string_view journal_step = "pragma journal_mode";
        auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
        if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), journal_step));
        auto row = stmt->step();
        if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), journal_step));
        if (!*row) return std::unexpected(StorageError::from_sqlite(SqliteError::no_rows(), journal_step));
        auto mode = stmt->get_text(0);
        if (!mode) return std::unexpected(StorageError::from_sqlite(mode.error(), journal_step));
        // A different mode is only logged, and the connection goes on with it.
        if (!equals_ignoring_ascii_case(*mode, "wal")) {
            kLog.warn("WAL nicht aktiv — Dateisystem unterstützt es nicht", {{"mode", *mode}});
        }
    }
    if (auto done = run("PRAGMA synchronous = NORMAL", "pragma synchronous"); !done) return done;
    if (auto done = run("PRAGMA foreign_keys = ON", "pragma foreign_keys"); !done) return done;
    if (auto done = conn.set_busy_timeout(busy_timeout_ms); !done)
        return std::unexpected(StorageError::from_sqlite(done.error(), "busy_timeout"));
    return {};
}

// Never creates the file, so a missing database is an error. The journal and auto-vacuum modes are
// stored in the database, which is why configure is not needed here.
std::expected<Connection, StorageError> open_reader(const std::string& path) {
    auto conn = Connection::open(path, OpenMode::ReadOnly);
    if (!conn) return std::unexpected(StorageError::open(path, conn.error().text()));
    if (auto done = conn->set_busy_timeout(busy_timeout_ms); !done)
        return std::unexpected(StorageError::from_sqlite(done.error(), "busy_timeout"));
    if (auto done = conn->execute_batch("PRAGMA query_only = ON"); !done)
        return std::unexpected(StorageError::from_sqlite(done.error(), "pragma query_only"));
    return std::move(*conn);
}

// ---- Space --------------------------------------------------------------------------------------------------------

std::expected<std::uint32_t, StorageError> incremental_vacuum(Connection& conn, std::uint32_t pages) {
    constexpr std::string_view step = "incremental_vacuum";
    const std::string sql = fmt::format("PRAGMA incremental_vacuum({})", pages);
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
    std::uint32_t returned = 0;
    // Each row stands for one page given back: with 100 asked and 30 free, the 31st step yields no
    // row and the result is 30. With 0 asked nothing is stepped, which matters because SQLite
    // reads a limit of 0 as no limit.
    while (returned < pages) {
        auto row = stmt->step();
        if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), step));
        if (!*row) break;
        ++returned;
    }
    // When the limit ends the loop the statement is still mid-run; the reset ends it and its
    // implicit transaction.
    stmt->reset();
    return returned;
}

std::expected<void, StorageError> checkpoint_truncate(Connection& conn) {
    if (auto done = conn.execute_batch("PRAGMA wal_checkpoint='TRUNCATE'"); !done)
        return std::unexpected(StorageError::from_sqlite(done.error(), "wal_checkpoint"));
    return {};
}

// Reads the first column of the first row and ignores further rows. No row, a NULL and a
// non-integer are each an error, so a query that may find nothing needs an aggregate such as
// count(*).
std::expected<std::int64_t, StorageError> query_i64(Connection& conn, std::string_view sql, std::string_view step) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
    auto row = stmt->step();
    if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), step));
    if (!*row) return std::unexpected(StorageError::from_sqlite(SqliteError::no_rows(), step));
    auto value = stmt->get_i64(0);
    if (!value) return std::unexpected(StorageError::from_sqlite(value.error(), step));
    return *value;
}

}  // namespace kalvera_storage::db
