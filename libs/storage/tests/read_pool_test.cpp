/*
 * Checks how ReadPool lends out read connections: four are kept ready, a borrower beyond them gets
 * a temporary one, and copies of the pool share the same set. Callers never fetch or return a
 * connection themselves; they pass a callback to with(), which lends a connection for the length
 * of that call and hands on the callback's result or error. In every test a writer creates the
 * file before a pool can be opened on it.
 */
#include "kalvera_storage/read_pool.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "support.hpp"

namespace {
namespace read_pool_test_cases {

using namespace storage_test;
using kalvera_storage::StorageError;
using kalvera_storage::read_pool::ReadPool;

// The same path is tried twice, before and after the writer creates the file. The first attempt
// must fail, because the pool does not create a missing database, and the second must work with
// all four readers already idle.
TEST(ReadPool, OpensFourReadersOnAnExistingFile) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    auto missing = ReadPool::open(path);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), StorageError::Kind::Open);

    auto writer = open_at(path);
    auto pool = ReadPool::open(path);
    ASSERT_TRUE(pool.has_value()) << pool.error().message();
    EXPECT_EQ(pool->idle_count(), 4u);
    EXPECT_EQ(pool->path(), path);
}

// Nesting the calls keeps earlier connections borrowed without needing threads.
TEST(ReadPool, AFifthBorrowerGetsAFreshReaderThatIsClosedAfterwards) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    auto writer = open_at(path);
    auto pool = ReadPool::open(path).value();

    std::set<sqlite3*> seen;
    std::vector<std::size_t> idle_while_borrowed;
    // Five queries at once: each borrows while the ones before still hold theirs.
    std::function<std::expected<int, StorageError>(int)> borrow = [&](int depth) {
        return pool.with("nested", [&](db::Connection& conn) -> std::expected<int, StorageError> {
            seen.insert(conn.raw());
            idle_while_borrowed.push_back(pool.idle_count());
            // Checked at every depth, so the temporary fifth connection has to be read-only like
            // the four pooled ones.
            EXPECT_EQ(scalar(conn, "PRAGMA query_only"), 1);
            if (depth == 5) return depth;
            return borrow(depth + 1);
        });
    };
    ASSERT_EQ(borrow(1).value(), 5);
    // Five different handles show that no connection was lent twice while still in use.
    EXPECT_EQ(seen.size(), 5u);
    // The count is taken after borrowing: depths 1 to 4 leave 3, 2, 1 and 0 idle, and depth 5
    // finds none and leaves the count at 0.
    EXPECT_EQ(idle_while_borrowed, (std::vector<std::size_t>{3, 2, 1, 0, 0}));
    // Five connections were in use, but the pool is back at four, so the extra one was not kept.
    EXPECT_EQ(pool.idle_count(), 4u);
}

TEST(ReadPool, ReusesTheLastReturnedReaderAndSharesItWithClones) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    auto writer = open_at(path);
    // The optional lets the test destroy the original pool while its copy lives on.
    std::optional<ReadPool> pool = ReadPool::open(path).value();
    const ReadPool clone = *pool;

    sqlite3* first = nullptr;
    ASSERT_TRUE(pool->with("a",
                           [&](db::Connection& conn) -> std::expected<void, StorageError> {
                               first = conn.raw();
                               return {};
                           })
                    .has_value());
    pool.reset();  // the clone alone holds the pool now
    sqlite3* again = nullptr;
    ASSERT_TRUE(clone
                    .with("b",
                          [&](db::Connection& conn) -> std::expected<void, StorageError> {
                              again = conn.raw();
                              return {};
                          })
                    .has_value());
    // The same handle after the original is gone shows two things: the copy shares the
    // connections, and the one returned last is lent first.
    EXPECT_EQ(first, again);
}

// The pool is opened before the insert, so the read proves that idle connections do not hold on to
// an old view of the data.
TEST(ReadPool, ReadersSeeCommittedWritesAndPassErrorsThrough) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    auto writer = open_at(path);
    auto pool = ReadPool::open(path).value();
    exec(writer, "INSERT INTO settings_kv (key, value) VALUES ('k', 'v')");

    auto value = pool.with("read", [](db::Connection& conn) -> std::expected<std::string, StorageError> {
        return text_of(conn, "SELECT value FROM settings_kv WHERE key = 'k'").value_or("");
    });
    EXPECT_EQ(value.value(), "v");

    auto failed = pool.with("missing table", [](db::Connection& conn) -> std::expected<int, StorageError> {
        auto stmt = conn.prepare("SELECT * FROM nowhere");
        // The callback names the failed step itself, and with() must pass that text on unchanged.
        if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), "prepare missing table"));
        return 1;
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), StorageError::Kind::Sqlite);
    EXPECT_EQ(failed.error().step(), "prepare missing table");
    // A failing callback must still return its connection, or repeated errors would drain the
    // pool.
    EXPECT_EQ(pool.idle_count(), 4u);
}

}  // namespace read_pool_test_cases
}  // namespace
