/*
 * Checks how storage errors are worded and how SQLite failures are sorted into kinds. Tables pair
 * an error with its German and English text, or an SQLite result with the kind it must map to and
 * the fields that survive the mapping. The strings are compared in full, so a changed wording
 * fails here.
 */
#include "kalvera_storage/error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {
namespace error_test_cases {

using kalvera_i18n::UiLanguage;
using kalvera_storage::SqliteError;
using kalvera_storage::StorageError;

TEST(StorageError, TextsInBothLanguages) {
    const SqliteError constraint =
        SqliteError::from_code(SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed");
    struct Case {
        StorageError error;
        const char* de;
        const char* en;
    };
    // Corrupt appears twice: with a path the text names the copy, with an empty path that half is
    // left out. migration() takes its detail once per language, while the others use the same
    // detail in both.
    const Case cases[] = {
        {StorageError::open("/data/kalvera.db", "unable to open database file"),
         "Datenbank '/data/kalvera.db' nicht zu öffnen: unable to open database file",
         "Database '/data/kalvera.db' cannot be opened: unable to open database file"},
        {StorageError::migration("Schritt 5: kaputt", "step 5: broken"), "Migration fehlgeschlagen: Schritt 5: kaputt",
         "Migration failed: step 5: broken"},
        {StorageError::busy("setting"), "Datenbank ist dauerhaft belegt bei 'setting'",
         "Database is permanently busy during 'setting'"},
        {StorageError::closed(), "Die Speicherschicht wurde bereits geschlossen",
         "The storage layer has already been closed"},
        {StorageError::corrupt("/data/kalvera.corrupt-17.db"),
         "Datenbank beschädigt; Kopie liegt unter '/data/kalvera.corrupt-17.db'",
         "Database corrupted; a copy is stored at '/data/kalvera.corrupt-17.db'"},
        {StorageError::corrupt(""), "Datenbank beschädigt", "Database corrupted"},
        {StorageError::sqlite(constraint, "assign group"),
         "SQLite-Fehler bei 'assign group': FOREIGN KEY constraint failed",
         "SQLite error during 'assign group': FOREIGN KEY constraint failed"},
        {StorageError::writer_thread("Resource temporarily unavailable"),
         "Writer-Thread nicht startbar: Resource temporarily unavailable",
         "Writer thread cannot be started: Resource temporarily unavailable"},
        {StorageError::write("database is locked"), "Schreiben fehlgeschlagen: database is locked",
         "Write failed: database is locked"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(UiLanguage::German), c.de);
        EXPECT_EQ(c.error.text(UiLanguage::English), c.en);
    }
}

TEST(StorageError, MessageFollowsTheCurrentLanguage) {
    // The language setting outlives this test, so it is put back at the end. The checks between
    // are EXPECT, not ASSERT, since an early return would skip that step.
    const auto before = kalvera_i18n::language();
    // The error is built before the language is chosen, so the text must be made when message() is
    // called and not stored here.
    const StorageError error = StorageError::closed();
    kalvera_i18n::set_language(UiLanguage::English);
    EXPECT_EQ(error.message(), "The storage layer has already been closed");
    kalvera_i18n::set_language(UiLanguage::German);
    EXPECT_EQ(error.message(), "Die Speicherschicht wurde bereits geschlossen");
    kalvera_i18n::set_language(before);
}

TEST(StorageError, OneClassificationOfSqliteFailures) {
    using Kind = StorageError::Kind;
    struct Case {
        SqliteError cause;
        Kind kind;
    };
    // Extended codes must fall in with their primary code, which is the low byte:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY. Results that do not come from
    // an SQLite code, such as a wrong type or no rows, end up as Sqlite.
    const Case cases[] = {
        {SqliteError::from_code(SQLITE_BUSY, "database is locked"), Kind::Busy},
        {SqliteError::from_code(SQLITE_BUSY_SNAPSHOT, ""), Kind::Busy},
        {SqliteError::from_code(SQLITE_LOCKED, "database table is locked"), Kind::Busy},
        {SqliteError::from_code(SQLITE_CORRUPT, "database disk image is malformed"), Kind::Corrupt},
        {SqliteError::from_code(SQLITE_CORRUPT_INDEX, ""), Kind::Corrupt},
        {SqliteError::from_code(SQLITE_NOTADB, "file is not a database"), Kind::Corrupt},
        {SqliteError::from_code(SQLITE_CONSTRAINT_CHECK, "CHECK constraint failed"), Kind::Sqlite},
        {SqliteError::from_code(SQLITE_READONLY, "attempt to write a readonly database"), Kind::Sqlite},
        {SqliteError::invalid_type(0, "a text", "NULL"), Kind::Sqlite},
        {SqliteError::no_rows(), Kind::Sqlite},
    };
    for (const auto& c : cases) {
        const StorageError error = StorageError::from_sqlite(c.cause, "count");
        EXPECT_EQ(error.kind(), c.kind) << c.cause.message;
        // The kind decides what is kept. Busy holds the step but drops the cause, Corrupt has
        // neither a cause nor a path at this point, and the rest keep both step and cause.
        switch (c.kind) {
            case Kind::Busy:
                EXPECT_EQ(error.step(), "count");
                EXPECT_FALSE(error.cause().has_value());
                break;
            case Kind::Corrupt:
                EXPECT_EQ(error.path(), "");
                EXPECT_FALSE(error.cause().has_value());
                break;
            default:
                EXPECT_EQ(error.step(), "count");
                EXPECT_EQ(error.cause(), c.cause);
                // The text is built from the cause's own text, so this also covers the causes
                // without an SQLite code.
                EXPECT_EQ(error.text(UiLanguage::English), "SQLite error during 'count': " + c.cause.text());
        }
    }
}

}  // namespace error_test_cases
}  // namespace
