#pragma once

// The error of every storage operation and the SQLite failure it may carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera_i18n/language.hpp"

namespace kalvera_storage::error {

// One failure of an SQLite call, or of reading a value out of a result row.
struct SqliteError {
    enum class Kind : std::uint8_t {
        Sqlite,       // the SQLite library reported a result code
        InvalidType,  // a column held a value of another type than asked for
        NoRows,       // a query that must yield a row yielded none
    };

    Kind kind = Kind::Sqlite;
    int code = 0;  // the extended result code; 0 for the other kinds
    std::string message;

    // The primary result code (the low byte of the extended code).
    [[nodiscard]] int primary() const noexcept { return code & 0xff; }
    [[nodiscard]] bool is_busy() const noexcept;
    [[nodiscard]] bool is_corrupt() const noexcept;
    [[nodiscard]] bool is_constraint() const noexcept;
    // The text that fills the error part of a storage error.
    [[nodiscard]] std::string text() const;

    [[nodiscard]] static SqliteError from_code(int extended_code, std::string message);
    [[nodiscard]] static SqliteError invalid_type(int column, std::string_view wanted, std::string_view found);
    [[nodiscard]] static SqliteError no_rows();

    friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

class StorageError {
public:
    enum class Kind : std::uint8_t { Open, Migration, Busy, Closed, Corrupt, Sqlite, WriterThread, Write };

    // The database at `path` could not be opened; `detail` is the SQLite error's
    // text or the reason the path was refused.
    [[nodiscard]] static StorageError open(std::string path, std::string detail);
    // The same with the reason in both languages.
    [[nodiscard]] static StorageError open(std::string path, std::string detail_de, std::string detail_en);
    // A migration failed. The detail describes the failure in both languages;
    // `cause` is the SQLite failure behind it, when there was one.
    [[nodiscard]] static StorageError migration(std::string detail_de, std::string detail_en,
                                                std::optional<SqliteError> cause = std::nullopt);
    [[nodiscard]] static StorageError busy(std::string step);
    [[nodiscard]] static StorageError closed();
    // The database is damaged; `path` is where the damaged file now lies, empty
    // when it was not moved.
    [[nodiscard]] static StorageError corrupt(std::string path);
    [[nodiscard]] static StorageError sqlite(SqliteError cause, std::string step);
    [[nodiscard]] static StorageError writer_thread(std::string os_error);
    [[nodiscard]] static StorageError write(std::string detail);
    // The same with the detail in both languages.
    [[nodiscard]] static StorageError write(std::string detail_de, std::string detail_en);

    // The one classification of SQLite failures of the storage layer: busy or
    // locked → Busy(step); corrupt or not a database → Corrupt(""); anything
    // else → Sqlite(error, step).
    [[nodiscard]] static StorageError from_sqlite(const SqliteError& cause, std::string_view step);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The database path (Open) or the archive path (Corrupt).
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // The step name (Busy, Sqlite).
    [[nodiscard]] const std::string& step() const noexcept { return step_; }
    // The SQLite failure carried (Sqlite; Migration when one caused it).
    [[nodiscard]] const std::optional<SqliteError>& cause() const noexcept { return cause_; }
    // The free text carried (Open, Write, WriterThread; the German one where
    // the text comes in both languages).
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

    // This error as the first of `count` failed write requests; the texts then
    // say how many there were.
    [[nodiscard]] StorageError first_of(std::uint64_t count) const;

    // The display text in the given language.
    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    // The display text in the current UI language.
    [[nodiscard]] std::string message() const;

    friend bool operator==(const StorageError&, const StorageError&) = default;

private:
    [[nodiscard]] std::string single_text(kalvera_i18n::UiLanguage lang) const;

    Kind kind_ = Kind::Closed;
    std::string path_;
    std::string step_;
    std::string detail_;
    std::string detail_en_;
    std::optional<SqliteError> cause_;
    std::uint64_t failed_requests_ = 1;
};

}  // namespace kalvera_storage::error

namespace kalvera_storage {
using error::SqliteError;
using error::StorageError;
}  // namespace kalvera_storage
