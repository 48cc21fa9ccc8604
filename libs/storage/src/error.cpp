/*
 * Builds the two error values of the storage layer and turns them into text for the user. A
 * SqliteError holds a code and message close to SQLite; from_sqlite sorts it into a StorageError
 * that is busy, corrupt or a general SQLite failure. The factories fill just the fields that
 * single_text later reads for that kind. Wording is chosen when the text is asked for, so one
 * stored error can be shown in German or English.
 */
#include "kalvera_storage/error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace kalvera_storage::error {

// SQLITE_BUSY is a lock held by another connection, SQLITE_LOCKED a conflict within the same
// connection or a shared cache. The kind is checked first because the other kinds carry no SQLite
// code.
bool SqliteError::is_busy() const noexcept {
    return kind == Kind::Sqlite && (primary() == SQLITE_BUSY || primary() == SQLITE_LOCKED);
}

// SQLITE_NOTADB counts as damage too: SQLite reports it when the file does not have the form of a
// database.
bool SqliteError::is_corrupt() const noexcept {
    return kind == Kind::Sqlite && (primary() == SQLITE_CORRUPT || primary() == SQLITE_NOTADB);
}

bool SqliteError::is_constraint() const noexcept { return kind == Kind::Sqlite && primary() == SQLITE_CONSTRAINT; }

// Falls back to SQLite's general text for the code, so an error built without a message still says
// something.
std::string SqliteError::text() const {
    if (!message.empty()) return message;
    if (kind == Kind::Sqlite) return sqlite3_errstr(code);
    return "unknown error";
}

// Keeps the extended code. An empty message is replaced by the general text at once, so code 5
// alone becomes "database is locked".
SqliteError SqliteError::from_code(int extended_code, std::string message) {
    if (message.empty()) message = sqlite3_errstr(extended_code);
    return SqliteError{Kind::Sqlite, extended_code, std::move(message)};
}

SqliteError SqliteError::invalid_type(int column, std::string_view wanted, std::string_view found) {
    // The found type comes before the wanted one in the sentence, the reverse of the parameter
    // order.
    return SqliteError{Kind::InvalidType, 0, fmt::format("column {} holds {}, not {}", column, found, wanted)};
}

SqliteError SqliteError::no_rows() { return SqliteError{Kind::NoRows, 0, "query returned no rows"}; }

// For a detail that exists in one wording only, such as SQLite's own message; it then appears in
// both languages.
StorageError StorageError::open(std::string path, std::string detail) {
    StorageError e;
    e.kind_ = Kind::Open;
    e.path_ = std::move(path);
    e.detail_ = std::move(detail);
    return e;
}

StorageError StorageError::open(std::string path, std::string detail_de, std::string detail_en) {
    StorageError e = open(std::move(path), std::move(detail_de));
    e.detail_en_ = std::move(detail_en);
    return e;
}

// The cause is kept beside the detail, but single_text does not print it; what the user must know
// belongs in the detail texts.
StorageError StorageError::migration(std::string detail_de, std::string detail_en, std::optional<SqliteError> cause) {
    StorageError e;
    e.kind_ = Kind::Migration;
    e.detail_ = std::move(detail_de);
    e.detail_en_ = std::move(detail_en);
    e.cause_ = std::move(cause);
    return e;
}

StorageError StorageError::busy(std::string step) {
    StorageError e;
    e.kind_ = Kind::Busy;
    e.step_ = std::move(step);
    return e;
}

// A default-built StorageError stands for the closed state, so nothing needs filling in.
StorageError StorageError::closed() { return StorageError{}; }

// The path names the copy of the damaged database, not the database itself, and is empty when
// there is none.
StorageError StorageError::corrupt(std::string path) {
    StorageError e;
    e.kind_ = Kind::Corrupt;
    e.path_ = std::move(path);
    return e;
}

StorageError StorageError::sqlite(SqliteError cause, std::string step) {
    StorageError e;
    e.kind_ = Kind::Sqlite;
    e.step_ = std::move(step);
    e.cause_ = std::move(cause);
    return e;
}

StorageError StorageError::writer_thread(std::string os_error) {
    StorageError e;
    e.kind_ = Kind::WriterThread;
    e.detail_ = std::move(os_error);
    return e;
}

StorageError StorageError::write(std::string detail) {
    StorageError e;
    e.kind_ = Kind::Write;
    e.detail_ = std::move(detail);
    return e;
}

StorageError StorageError::write(std::string detail_de, std::string detail_en) {
    StorageError e = write(std::move(detail_de));
    e.detail_en_ = std::move(detail_en);
    return e;
}

// Busy keeps the step but drops the cause. Corrupt drops both and has no path yet, so its text is
// just "Database corrupted" until a caller builds one with the path of a copy.
StorageError StorageError::from_sqlite(const SqliteError& cause, std::string_view step) {
    if (cause.is_busy()) return busy(std::string(step));
    if (cause.is_corrupt()) return corrupt({});
    return sqlite(cause, std::string(step));
}

// Returns a copy that speaks for a group of failures. A count of 0 is raised to 1, and text() adds
// its note only from 2 upwards.
StorageError StorageError::first_of(std::uint64_t count) const {
    StorageError e = *this;
    e.failed_requests_ = count < 1 ? 1 : count;
    return e;
}

std::string StorageError::text(kalvera_i18n::UiLanguage lang) const {
    std::string out = single_text(lang);
    if (failed_requests_ > 1) {
        out += lang == kalvera_i18n::UiLanguage::English
                   ? fmt::format(" ({} write requests failed; this is the first failure)", failed_requests_)
                   : fmt::format(" ({} Schreibanfragen fehlgeschlagen; dies ist der erste Fehler)", failed_requests_);
    }
    return out;
}

std::string StorageError::single_text(kalvera_i18n::UiLanguage lang) const {
    const bool en = lang == kalvera_i18n::UiLanguage::English;
    // English falls back to the main detail when no English one was given. The German branches
    // read detail_ directly, so the main detail must be the German text whenever there are two.
    const std::string& detail = en && !detail_en_.empty() ? detail_en_ : detail_;
    switch (kind_) {
        case Kind::Open:
            return en ? fmt::format("Database '{}' cannot be opened: {}", path_, detail)
                      : fmt::format("Datenbank '{}' nicht zu öffnen: {}", path_, detail_);
        case Kind::Migration:
            return en ? fmt::format("Migration failed: {}", detail)
                      : fmt::format("Migration fehlgeschlagen: {}", detail_);
        case Kind::Busy:
            return en ? fmt::format("Database is permanently busy during '{}'", step_)
                      : fmt::format("Datenbank ist dauerhaft belegt bei '{}'", step_);
        case Kind::Closed:
            return en ? "The storage layer has already been closed" : "Die Speicherschicht wurde bereits geschlossen";
        case Kind::Corrupt:
            // Without a copy there is nothing to point at.
            if (path_.empty()) return en ? "Database corrupted" : "Datenbank beschädigt";
            return en ? fmt::format("Database corrupted; a copy is stored at '{}'", path_)
                      : fmt::format("Datenbank beschädigt; Kopie liegt unter '{}'", path_);
        case Kind::Sqlite: {
            // The cause is optional, so the text ends after the colon when it is absent.
            const std::string cause = cause_ ? cause_->text() : std::string();
            return en ? fmt::format("SQLite error during '{}': {}", step_, cause)
                      : fmt::format("SQLite-Fehler bei '{}': {}", step_, cause);
        }
        case Kind::WriterThread:
            return en ? fmt::format("Writer thread cannot be started: {}", detail_)
                      : fmt::format("Writer-Thread nicht startbar: {}", detail_);
        case Kind::Write:
            return en ? fmt::format("Write failed: {}", detail) : fmt::format("Schreiben fehlgeschlagen: {}", detail_);
    }
    return {};
}

// Uses the interface language at the moment of the call, not the one in force when the error
// arose.
std::string StorageError::message() const { return text(kalvera_i18n::language()); }

}  // namespace kalvera_storage::error
