/*
 * Tests the small storage reads: single settings, the last-alive time, row counts, the quick check
 * and the file sizes, plus how a damaged page is reported. The fixture pairs a writer with a
 * ReadPool on one temporary file; values are stored through the writer and read back through the
 * pool, except the size functions, which take the writer's connection directly. The damage test
 * has no fixture, since it must close its writer before overwriting bytes in the file.
 */
#include "kalvera_storage/repo.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kalvera_storage/settings_keys.hpp"
#include "support.hpp"

namespace {
namespace repo_test_cases {

using namespace storage_test;
using kalvera_storage::StorageError;
using kalvera_storage::read_pool::ReadPool;
namespace repo = kalvera_storage::repo;
namespace tables = kalvera_storage::tables;

// The member order matters: the directory exists before the writer creates the file in it, and the
// file exists before the pool opens it.
class RepoTest : public ::testing::Test {
protected:
    RepoTest() : writer(open_at(dir.file("kalvera.db"))), pool(ReadPool::open(dir.file("kalvera.db")).value()) {}

    // Inserts or overwrites, so a test can store the same key repeatedly. A failed ASSERT leaves
    // only this helper, not the calling test, which goes on with the old value.
    void set(std::string_view key, std::string_view value) {
        auto stmt = writer.prepare(
            "INSERT INTO settings_kv (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = ?2");
        ASSERT_TRUE(stmt->execute(key, value).has_value());
    }

    TempDir dir;
    db::Connection writer;
    ReadPool pool;
};

// A missing key is an empty optional, which keeps it apart from a key stored with an empty text.
TEST_F(RepoTest, SettingsReadBackAsStoredOrNone) {
    EXPECT_EQ(repo::setting(pool, "ui.close_to_tray").value(), std::nullopt);
    set("ui.close_to_tray", "true");
    set("notify.rules", "[{\"id\":1}]");
    EXPECT_EQ(repo::setting(pool, "ui.close_to_tray").value(), "true");
    EXPECT_EQ(repo::setting(pool, "notify.rules").value(), "[{\"id\":1}]");
    // The key is bound, never spliced.
    EXPECT_EQ(repo::setting(pool, "x' OR '1'='1").value(), std::nullopt);
}

// An absent key gives no value and no warning. An unreadable text also gives no value but logs one
// warning with the reason, so callers see the same result and the log tells the two apart.
TEST_F(RepoTest, TheHeartbeatParsesStrictlyAndWarnsOnceWhenUnreadable) {
    EXPECT_EQ(repo::last_alive_ms(pool).value(), std::nullopt);
    // A null warning means the text must parse silently.
    struct Case {
        const char* stored;
        std::optional<std::int64_t> value;
        const char* warning;
    };
    // Surrounding whitespace is trimmed, including the non-ASCII U+00A0 and U+2003, but whitespace
    // inside the number is an error. A sign is allowed and needs at least one digit after it. The
    // largest 64-bit value still parses, and one more is reported as too large instead of wrapping
    // around.
    const Case cases[] = {
        {"1700000000000", 1700000000000, nullptr},
        {" \n1700000000000\t", 1700000000000, nullptr},
        {"\u00a01700\u2003", 1700, nullptr},
        {"+42", 42, nullptr},
        {"-42", -42, nullptr},
        {"9223372036854775807", 9223372036854775807, nullptr},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"   ", std::nullopt, "cannot parse integer from empty string"},
        {"-", std::nullopt, "invalid digit found in string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"12a4", std::nullopt, "invalid digit found in string"},
        {"1 2", std::nullopt, "invalid digit found in string"},
        {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
        {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
    };
    for (const auto& c : cases) {
        // A new capture per case keeps the warnings of earlier cases out of this count.
        LogCapture log;
        set("session.lastAliveMs", c.stored);
        EXPECT_EQ(repo::last_alive_ms(pool).value(), c.value) << c.stored;
        const auto warnings = log.matching("Lebenszeichen");
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1u) << c.stored;
            EXPECT_EQ(warnings[0],
                      std::string("warning Lebenszeichen in settings_kv nicht lesbar error=\"") + c.warning + "\"");
            EXPECT_EQ(log.entries_with("Lebenszeichen")[0].target, "kalvera_storage::repo");
        } else {
            EXPECT_TRUE(warnings.empty()) << c.stored;
        }
    }
}

// device_count skips the two pseudo devices while the plain table count includes them, hence 0
// against 2 for the same rows. Code that shows a number of devices needs the former.
TEST_F(RepoTest, CountsLeaveThePseudoDevicesOut) {
    EXPECT_EQ(repo::count(pool, tables::Table::ConnectionEvents).value(), 0);
    EXPECT_EQ(repo::device_count(pool).value(), 0);
    add_device(writer, "system-power", "portBound");
    add_device(writer, "etw-uncorrelated", "portBound");
    EXPECT_EQ(repo::device_count(pool).value(), 0);
    EXPECT_EQ(repo::count(pool, tables::Table::Devices).value(), 2);
    add_device(writer, "0123456789abcdef");
    EXPECT_EQ(repo::device_count(pool).value(), 1);
    exec(writer, "INSERT INTO connection_events (ts_ms, kind) VALUES (1, 'ejectVetoed'), (2, 'portChange')");
    EXPECT_EQ(repo::count(pool, tables::Table::ConnectionEvents).value(), 2);
    // Runs the count over the whole table list, so an entry without a matching table in the
    // database fails here.
    for (tables::Table table : tables::all_tables) EXPECT_TRUE(repo::count(pool, table).has_value());
}

// An intact file gives an empty list, so callers test for emptiness and need not compare with
// SQLite's own "ok" row.
TEST_F(RepoTest, QuickCheckOfAnIntactFileIsEmpty) {
    EXPECT_EQ(repo::quick_check(pool).value(), std::vector<std::string>{});
}

// Deleting rows moves their pages to the free list and leaves the file as long as it was. That is
// why there are two sizes: one for the whole file and one for the pages still in use.
TEST_F(RepoTest, SizesAreWholePagesAndTheLiveSizeLeavesFreePagesOut) {
    const std::int64_t page = scalar(writer, "PRAGMA page_size");
    exec(writer, "CREATE TABLE filler (x BLOB)");
    exec(writer,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
         "INSERT INTO filler SELECT zeroblob(3000) FROM n");
    const std::int64_t full = repo::database_size_bytes(writer).value();
    EXPECT_EQ(full % page, 0);
    EXPECT_EQ(full, scalar(writer, "PRAGMA page_count") * page);
    // Nothing has been deleted yet, so the two sizes have to agree.
    EXPECT_EQ(repo::live_size_bytes(writer).value(), full);

    exec(writer, "DELETE FROM filler");
    const std::int64_t free_pages = scalar(writer, "PRAGMA freelist_count");
    // Guards the last comparison: with few or no free pages both sizes would be nearly equal and
    // the check would prove little. With 4096-byte pages, two 3000-byte rows cannot share a page,
    // so about 200 pages become free.
    ASSERT_GT(free_pages, 150);
    EXPECT_EQ(repo::database_size_bytes(writer).value(), full);
    EXPECT_EQ(repo::live_size_bytes(writer).value(), full - free_pages * page);
}

TEST(RepoDamage, ADamagedPageIsCorruptWithoutAPathAndTheFileStays) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    {
        auto writer = open_at(path);
        exec(writer,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
             "INSERT INTO event_log (ts_ms, kind, message) SELECT i, 'k', printf('%.*c', 1500, 'm') FROM n");
    }
    // Works out the page count from a page size of 4096, which is assumed here and not read from
    // the file. The writer's scope has ended by now, so no connection is open while the bytes
    // change.
    const auto pages = static_cast<std::streamoff>(fs::file_size(path) / 4096);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites one whole page, the eighth from the end. The 300 rows of 1500 characters fill
        // the tail of the file, so the damage lands in their data, while the first pages stay
        // intact and the pool can still open the file.
        file.seekp(4096 * (pages - 8));
        const std::string garbage(4096, '\xff');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    auto pool = ReadPool::open(path).value();
    auto read = pool.with("message lengths", [](db::Connection& conn) {
        // Summing the lengths makes SQLite visit all rows, so the damaged page is reached. A query
        // that stops early could miss it.
        return db::query_i64(conn, "SELECT SUM(length(message)) FROM event_log", "message lengths");
    });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), StorageError::Kind::Corrupt);
    // The error comes from a query on an open connection and carries no path, so the message stays
    // the general one in the current language.
    EXPECT_EQ(read.error().path(), "");
    EXPECT_EQ(read.error().message(), kalvera_i18n::is_english() ? "Database corrupted" : "Datenbank beschädigt");

    // Both outcomes are accepted: the check may list the problems it found, or fail as corrupt
    // itself. An empty list is the one result that must not occur.
    auto check = repo::quick_check(pool);
    if (check) {
        EXPECT_FALSE(check->empty());
    } else {
        EXPECT_EQ(check.error().kind(), StorageError::Kind::Corrupt);
    }
    // Detecting damage while reading must not remove or rename the database file.
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace repo_test_cases
}  // namespace
