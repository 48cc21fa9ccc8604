#include "kalvera_storage/db.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kalvera_storage/rollup.hpp"
#include "repo/row_reading.hpp"
#include "support.hpp"

namespace {
namespace db_test_cases {

using namespace storage_test;
using kalvera_storage::StorageError;

TEST(OpenWriter, CreatesFoldersAndConfiguresTheFile) {
    TempDir dir;
    const std::string path = (dir.path() / "a" / "b" / "kalvera.db").string();
    auto conn = db::open_writer(path);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    EXPECT_TRUE(fs::exists(path));
    // journal_mode and auto_vacuum are stored in the file, but synchronous, foreign_keys and
    // busy_timeout belong to the connection, so they must be read from the one that open_writer
    // returned.
    EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(*conn, "PRAGMA auto_vacuum"), 2);  // incremental
    EXPECT_EQ(scalar(*conn, "PRAGMA synchronous"), 1);  // normal
    EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(*conn, "PRAGMA busy_timeout"), 5000);
}

TEST(OpenWriter, InMemoryLeavesVacuumAndJournalAlone) {
    LogCapture log;
    auto conn = db::open_writer(":memory:");
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(scalar(*conn, "PRAGMA auto_vacuum"), 0);
    EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "memory");
    EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);
    // A memory database cannot use WAL, and under this name that must not lead to a warning.
    EXPECT_TRUE(log.matching("WAL").empty());
}

TEST(OpenWriter, WarnsAndGoesOnWhenWalIsRefused) {
    // A memory database under another name than ":memory:" gets the journal
    // pragmas and keeps its journal in memory.
    LogCapture log;
    auto conn = db::open_writer("file:walless?mode=memory");
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    // Comparing with a one-element list also fixes the count: one warning per open.
    EXPECT_EQ(log.matching("WAL nicht aktiv"),
              std::vector<std::string>{"warning WAL nicht aktiv — Dateisystem unterstützt es nicht mode=memory"});
    EXPECT_EQ(log.entries_with("WAL nicht aktiv").at(0).target, "kalvera_storage::db");
    EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);
}

TEST(OpenWriter, RefusesAPathBelowAFile) {
    TempDir dir;
    // The temporary stream closes at the end of the statement, so "plain" is a regular file on
    // disk before the open tries to use it as a folder.
    std::ofstream(dir.file("plain")) << "x";
    const std::string path = dir.file("plain") + "/kalvera.db";
    auto conn = db::open_writer(path);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().kind(), StorageError::Kind::Open);
    EXPECT_EQ(conn.error().path(), path);
    EXPECT_TRUE(conn.error().detail().starts_with("Invalid path: ")) << conn.error().detail();
}

TEST(OpenWriter, AFileThatIsNoDatabaseIsCorrupt) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    // SQLite opens files lazily: the missing header is noticed when the first statement reads the
    // file, which is why this is Corrupt and not Open.
    std::ofstream(path) << std::string(4096, 'k');
    auto conn = db::open_writer(path);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().kind(), StorageError::Kind::Corrupt);
    // A Corrupt error's path names the place of a copy, and opening reports none.
    EXPECT_EQ(conn.error().path(), "");
}

TEST(OpenReader, NeedsAnExistingFileAndCannotWrite) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    auto missing = db::open_reader(path);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), StorageError::Kind::Open);
    // A reader must not create the file it failed to find.
    EXPECT_FALSE(fs::exists(path));

    auto writer = open_at(path);
    auto reader = db::open_reader(path);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    EXPECT_EQ(scalar(*reader, "PRAGMA query_only"), 1);
    EXPECT_EQ(scalar(*reader, "PRAGMA busy_timeout"), 5000);
    auto write = kalvera_storage::rollup::write_watermark(*reader, "rollup.watermark.1m", 5);
    ASSERT_FALSE(write.has_value());
    // The refused write counts as a plain SQLite failure, not as Busy, so a caller can tell it
    // from a lock that may go away.
    EXPECT_EQ(write.error().kind(), StorageError::Kind::Sqlite);
    EXPECT_EQ(write.error().step(), "rollup watermark");
}

TEST(Connection, ALockHeldTooLongIsBusyNamingTheStep) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    auto holder = open_at(path);
    auto other = db::open_writer(path);
    ASSERT_TRUE(other.has_value());
    // open_writer sets 5000 ms; with 20 ms the test need not sit out the full wait.
    ASSERT_TRUE(other->set_busy_timeout(20).has_value());
    // IMMEDIATE takes the write lock at once, with no write needed.
    exec(holder, "BEGIN IMMEDIATE");
    auto write = kalvera_storage::rollup::write_watermark(*other, "rollup.watermark.1m", 5);
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().kind(), StorageError::Kind::Busy);
    EXPECT_EQ(write.error().step(), "rollup watermark");
    exec(holder, "ROLLBACK");
}

TEST(Connection, CachedStatementsAreReusedAndReset) {
    auto conn = open_memory();
    {
        auto first = conn.prepare_cached("SELECT ?1 + 1");
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE(first->bind(1, 41).has_value());
        ASSERT_TRUE(first->step().value());
        EXPECT_EQ(first->int64_at(0), 42);
    }
    // The statement went back to the cache when the block ended.
    EXPECT_EQ(conn.cached_statements(), 1u);
    {
        auto again = conn.prepare_cached("SELECT ?1 + 1");
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(conn.cached_statements(), 0u);  // lent out
        ASSERT_TRUE(again->step().value());
        // NULL + 1 is NULL, while a leftover binding of 41 would give 42 again.
        EXPECT_TRUE(again->is_null(0));  // the binding was cleared
        // The same text in use twice at once gets a second statement.
        auto second = conn.prepare_cached("SELECT ?1 + 1");
        ASSERT_TRUE(second.has_value());
        EXPECT_NE(second->raw(), again->raw());
    }
    // Both statements come back, so the cache can hold two entries with the same text.
    EXPECT_EQ(conn.cached_statements(), 2u);
}

TEST(Connection, TypedReadsRefuseOtherTypes) {
    auto conn = open_memory();
    // SQLite's own accessors would convert, giving 0 for 'x' and 1 for 1.5 as integers. The typed
    // getters must answer with an error instead, and NULL passes only through the optional getter.
    auto stmt = conn.prepare("SELECT NULL, 'x', 7, 1.5");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->step().value());
    EXPECT_FALSE(stmt->get_text(0).has_value());
    EXPECT_EQ(stmt->get_opt_text(0).value(), std::nullopt);
    EXPECT_EQ(stmt->get_text(1).value(), "x");
    EXPECT_FALSE(stmt->get_i64(1).has_value());
    EXPECT_EQ(stmt->get_i64(2).value(), 7);
    EXPECT_FALSE(stmt->get_text(2).has_value());
    const auto error = stmt->get_i64(3).error();
    EXPECT_EQ(error.kind, kalvera_storage::SqliteError::Kind::InvalidType);
}

TEST(IncrementalVacuum, ReturnsAtMostTheGivenPages) {
    TempDir dir;
    auto conn = open_at(dir.file("kalvera.db"));
    exec(conn, "CREATE TABLE filler (x BLOB)");
    // With 4096-byte pages no two blobs of 3000 bytes fit on one page, so 100 rows fill at least
    // 100 pages. In incremental mode the DELETE moves them to the freelist and the file does not
    // shrink yet.
    exec(conn,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
         "INSERT INTO filler SELECT zeroblob(3000) FROM n");
    exec(conn, "DELETE FROM filler");
    const std::int64_t free_pages = scalar(conn, "PRAGMA freelist_count");
    ASSERT_GE(free_pages, 100);

    EXPECT_EQ(db::incremental_vacuum(conn, 0).value(), 0u);
    EXPECT_EQ(scalar(conn, "PRAGMA freelist_count"), free_pages);

    EXPECT_EQ(db::incremental_vacuum(conn, 10).value(), 10u);
    EXPECT_EQ(scalar(conn, "PRAGMA freelist_count"), free_pages - 10);

    // The result is the number of pages really removed, not the limit: with 100 free at the start,
    // 90 are left here.
    EXPECT_EQ(db::incremental_vacuum(conn, 16384).value(), static_cast<std::uint32_t>(free_pages - 10));
    EXPECT_EQ(scalar(conn, "PRAGMA freelist_count"), 0);
}

TEST(CheckpointTruncate, EmptiesTheWalFile) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    auto conn = open_at(path);
    exec(conn, "INSERT INTO settings_kv (key, value) VALUES ('a', 'b')");
    // The connection has to stay open for this, as closing the last one normally removes the WAL
    // file.
    ASSERT_GT(fs::file_size(path + "-wal"), 0u);
    ASSERT_TRUE(db::checkpoint_truncate(conn).has_value());
    EXPECT_EQ(fs::file_size(path + "-wal"), 0u);
}

}  // namespace db_test_cases
}  // namespace

TEST(ColumnReader, ReadsColumnsInOrderAndAnswersTheFirstWrongType) {
    auto conn = kalvera_storage::db::Connection::open(":memory:", kalvera_storage::db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(conn.has_value());
    auto stmt = conn->prepare("SELECT 7, 'seven', NULL, NULL, 1");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_EQ(stmt->step(), true);

    struct Row {
        std::int64_t number = 0;
        std::string word;
        std::optional<std::string> missing_text;
        std::optional<std::int64_t> missing_number;
        bool flag = false;
    };
    {
        kalvera_storage::repo::detail::ColumnReader c(*stmt);
        // Braces evaluate their items from left to right, so the calls meet columns 0 to 4 in
        // order. With a parenthesised call the order would be open and the columns could be mixed
        // up.
        Row row{c.i64(), c.text(), c.opt_text(), c.opt_i64(), c.flag()};
        auto read = c.finish(std::move(row));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->number, 7);
        EXPECT_EQ(read->word, "seven");
        EXPECT_EQ(read->missing_text, std::nullopt);
        EXPECT_EQ(read->missing_number, std::nullopt);
        EXPECT_TRUE(read->flag);
    }
    {
        // Column 1 holds a text where a number is asked, column 2 NULL where a
        // text is asked: the first of the two failures is the answer.
        kalvera_storage::repo::detail::ColumnReader c(*stmt);
        Row row;
        row.number = c.i64();
        row.number = c.i64();
        row.word = c.text();
        auto read = c.finish(std::move(row));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, kalvera_storage::SqliteError::Kind::InvalidType);
        // The message has to name column 1, the earlier failure; the later one at column 2 must
        // not replace it.
        EXPECT_NE(read.error().message.find('1'), std::string::npos) << read.error().message;
    }
}
