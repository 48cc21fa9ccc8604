/*
 * Exercises opening, closing and damaging a storage database, mostly on real files in scratch
 * folders. A test typically prepares a file on disk, calls Storage::open, and then judges the
 * returned error, the captured log records and what lies in the folder afterwards. States that
 * ordinary use would not leave behind are made with a plain SQLite connection, with a connection
 * stopped at a chosen schema version, or by writing bytes straight into the file. Such preparation
 * sits in its own block, so that its connection is closed before Storage::open runs. The last test
 * kills a real writer process and checks what survived.
 */
#include "kalvera_storage/storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "kalvera_storage/repo.hpp"
#include "support.hpp"

namespace {
namespace storage_test_cases {

using namespace storage_test;
using kalvera_storage::Storage;
using kalvera_storage::StorageError;
using kalvera_storage::StorageOptions;
namespace writer = kalvera_storage::writer;
namespace repo = kalvera_storage::repo;
using writer::WriteOp;

// Replaces whatever the file held. Binary mode keeps the bytes exact, so tests can compare sizes
// and contents afterwards.
void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A file that does not exist reads as an empty string, because the stream simply yields nothing.
// The newer-file test relies on this to treat a missing "-wal" like an empty one.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs SQL on a plain SQLite connection, without any of our settings.
void raw_exec(sqlite3* conn, const char* sql) {
    // SQLite allocates the message, so its text is copied before sqlite3_free; freeing null is
    // harmless. The assertion at the end returns from this helper only, and the calling test goes
    // on after a failure.
    char* message = nullptr;
    const int rc = sqlite3_exec(conn, sql, nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

std::int64_t unix_now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Matches the mark anywhere in the name, so the "-wal" and "-shm" files of an archive are listed
// too. Directory order is unspecified, hence the sort before tests compare whole lists.
std::vector<std::string> archives_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find("corrupt-") != std::string::npos) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(StoragePaths, SidecarsAppendToTheWholeName) {
    // The suffix goes after the extension instead of replacing it, because SQLite itself names its
    // side files that way.
    EXPECT_EQ(kalvera_storage::sidecar_path("/data/kalvera.db", "-wal"), "/data/kalvera.db-wal");
    EXPECT_EQ(kalvera_storage::sidecar_path("kalvera", "-shm"), "kalvera-shm");
}

TEST(StorageOpen, AFirstStartMigratesAndTheNextFindsItUpToDate) {
    TempDir dir;
    // Neither "new" nor "folder" exists yet, so opening has to create both before it can create
    // the file.
    const std::string path = (dir.path() / "new" / "folder" / "kalvera.db").string();
    {
        LogCapture logs;
        auto storage = Storage::open(path, StorageOptions{});
        ASSERT_TRUE(storage.has_value()) << storage.error().message();
        EXPECT_EQ(logs.matching("Schema migriert from=0 to=6").size(), 1u);
        EXPECT_EQ(storage->path(), path);
        EXPECT_EQ(storage->options().retention, kalvera_storage::retention::RetentionConfig::defaults());
        EXPECT_EQ(repo::count(storage->read_pool(), kalvera_storage::tables::Table::ConnectionEvents), 0);
        ASSERT_TRUE(std::move(*storage).close().has_value());
    }
    // The first capture ended with its block, so this one can only hold records of the second
    // start, which must find version 6 and run no step.
    LogCapture logs;
    auto again = Storage::open(path, StorageOptions{});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(logs.matching("migrations: up-to-date version=6").size(), 1u);
    ASSERT_TRUE(std::move(*again).close().has_value());
}

// The history names devices by their serial numbers: what opening creates
// (the missing folders, the file, its write-ahead log and shared memory) is
// the user's alone, whatever the umask lets through; a folder or file that
// exists keeps the mode it has.
TEST(StorageOpen, WhatItCreatesIsTheUsersAloneAndWhatExistsKeepsItsMode) {
    // With 022 the umask would let group and others read new files. The modes 0700 and 0600
    // expected below can therefore only come from the opening code, not from the environment.
    const mode_t umask_before = ::umask(022);
    TempDir dir;
    // st_mode also carries the file type; the mask 07777 leaves just the permission bits for
    // comparison.
    const auto mode_of = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    struct Case {
        const char* what;
        bool exists;  // the folder (0755) and the file (0644) are there before
        mode_t folder;
        mode_t file;
    };
    const std::vector<Case> cases{
        {"created", false, 0700, 0600},
        {"there before", true, 0755, 0644},
    };
    for (const auto& c : cases) {
        const fs::path top = dir.path() / c.what;
        const fs::path folder = top / "org.kalvera.kalvera";
        const std::string path = (folder / "kalvera.db").string();
        if (c.exists) {
            fs::create_directories(folder);
            ::chmod(top.c_str(), 0755);
            ::chmod(folder.c_str(), 0755);
            // SQLite takes a zero-length file for an empty database, so this one is opened and
            // migrated normally although it was there before.
            write_file(path, "");
            ::chmod(path.c_str(), 0644);
        }
        auto storage = Storage::open(path, StorageOptions{});
        ASSERT_TRUE(storage.has_value()) << c.what << ": " << storage.error().message();
        // A flushed write makes sure the "-wal" and "-shm" files exist when their modes are read.
        // The check has to come before close(), which may remove them.
        ASSERT_TRUE(storage->writer().send_blocking(WriteOp::SetSetting{"ui.theme", "dark"}).has_value());
        ASSERT_TRUE(storage->writer().flush().has_value());
        EXPECT_EQ(mode_of(top), c.folder) << c.what;
        EXPECT_EQ(mode_of(folder), c.folder) << c.what;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(mode_of(path + suffix), c.file) << c.what << " " << path << suffix;
        }
        ASSERT_TRUE(std::move(*storage).close().has_value());
    }
    ::umask(umask_before);
}

TEST(StorageOpen, CloseCheckpointsTheWalAndClosesEveryWriter) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    auto storage = Storage::open(path, StorageOptions{});
    ASSERT_TRUE(storage.has_value());
    // This copy of the writer handle outlives the storage. After the close it stands for a part of
    // the program that still holds a handle and must get an error, not a hang.
    const writer::StorageWriter kept = storage->writer();
    const auto pool = storage->read_pool();
    ASSERT_TRUE(kept.send_blocking(WriteOp::SetSetting{"ui.close_to_tray", "true"}).has_value());
    ASSERT_TRUE(kept.flush().has_value());
    // Shows that the log really held commits before the close; without this, the empty log
    // afterwards would prove nothing.
    EXPECT_GT(fs::file_size(path + "-wal"), 0u);

    ASSERT_TRUE(std::move(*storage).close().has_value());
    // SQLite deletes the log when the last connection closes, while a truncating checkpoint leaves
    // it at zero bytes. Either outcome means no commit is left outside the database file.
    EXPECT_TRUE(!fs::exists(path + "-wal") || fs::file_size(path + "-wal") == 0u);
    EXPECT_EQ(kept.send(WriteOp::SetSetting{"a", "b"}).error().kind(), StorageError::Kind::Closed);
    EXPECT_EQ(kept.flush().error().kind(), StorageError::Kind::Closed);
    EXPECT_EQ(kept.shutdown().error().kind(), StorageError::Kind::Closed);
    EXPECT_FALSE(kept.try_send(WriteOp::SetSetting{"a", "b"}));
    // The data is in the database file itself.
    db::Connection conn = open_at(path);
    EXPECT_EQ(text_of(conn, "SELECT value FROM settings_kv WHERE key = 'ui.close_to_tray'"), "true");
}

TEST(StorageOpen, ACorruptFileIsMovedAsideAndTheNextStartIsFresh) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    // Two pages' worth of text without the SQLite header, so it cannot pass as a database.
    write_file(path, std::string(8192, 'x'));

    LogCapture logs;
    auto storage = Storage::open(path, StorageOptions{});
    ASSERT_FALSE(storage.has_value());
    const StorageError& error = storage.error();
    ASSERT_EQ(error.kind(), StorageError::Kind::Corrupt);
    const fs::path archived(error.path());
    EXPECT_EQ(archived.parent_path(), dir.path());
    const std::string name = archived.filename().string();
    ASSERT_EQ(name.rfind("kalvera.corrupt-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 3), ".db");
    // "kalvera.corrupt-" has 16 characters and ".db" has 3, so the digits lie between them. For
    // "kalvera.corrupt-1700000000.db", 29 characters long, this takes 29 - 16 - 3 = 10 characters
    // from position 16.
    const std::string seconds = name.substr(16, name.size() - 16 - 3);
    ASSERT_FALSE(seconds.empty());
    EXPECT_TRUE(std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; }));
    const auto now_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The archive was named a moment before now_s was read, so the two may differ by a second or
    // more on a slow machine.
    EXPECT_NEAR(static_cast<double>(std::stoll(seconds)), static_cast<double>(now_s), 5.0);
    EXPECT_EQ(fs::file_size(archived), 8192u);
    // Exactly one entry: there were no side files to move, and their absence must not be logged as
    // a problem either.
    EXPECT_EQ(archives_in(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(logs.matching("Datenbank beschädigt und beiseitegelegt").size(), 1u);
    EXPECT_EQ(logs.entries_with("Datenbank beschädigt und beiseitegelegt").at(0).target, "kalvera_storage");
    EXPECT_TRUE(logs.matching("Begleitdatei").empty());
    EXPECT_FALSE(fs::exists(path));

    // Moving the damaged file away freed the path, so the same call now creates a new database.
    auto fresh = Storage::open(path, StorageOptions{});
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
    ASSERT_TRUE(std::move(*fresh).close().has_value());
}

TEST(StorageOpen, TheCompanionsOfAnArchivedFileMoveWithIt) {
    TempDir dir;
    const std::string path = dir.file("kalvera");  // no extension: ".corrupt-<s>.db" is appended
    write_file(path, "db");
    write_file(path + "-wal", "wal");
    write_file(path + "-shm", "shm");
    // Called directly, without opening anything, so the three files can hold short plain texts
    // that are easy to tell apart after the move.
    const StorageError error = kalvera_storage::archive_and_report(path, StorageError::corrupt(""));
    ASSERT_EQ(error.kind(), StorageError::Kind::Corrupt);
    const std::string name = fs::path(error.path()).filename().string();
    EXPECT_EQ(name.rfind("kalvera.corrupt-", 0), 0u) << name;
    // This is sorted order: the plain name is a prefix of the other two and comes first, then
    // "-shm" before "-wal".
    EXPECT_EQ(archives_in(dir.path()), (std::vector<std::string>{name, name + "-shm", name + "-wal"}));
    std::ifstream wal(error.path() + "-wal");
    std::string content;
    wal >> content;
    EXPECT_EQ(content, "wal");
}

TEST(StorageOpen, ACorruptFileThatCannotBeMovedIsReportedWithoutAPath) {
    TempDir dir;
    // The name is as long as a file name may be once its archive part is
    // added, so the archive name is refused by the file system.
    const std::string path = dir.file(std::string(240, 'k') + ".db");
    write_file(path, std::string(8192, 'x'));
    LogCapture logs;
    auto storage = Storage::open(path, StorageOptions{});
    ASSERT_FALSE(storage.has_value());
    // A failed move does not change the kind of error. The empty path is what tells the caller
    // that the damaged file is still in its old place.
    EXPECT_EQ(storage.error().kind(), StorageError::Kind::Corrupt);
    EXPECT_EQ(storage.error().path(), "");
    EXPECT_EQ(logs.matching("beschädigte Datenbank nicht verschiebbar").size(), 1u);
    EXPECT_TRUE(fs::exists(path));
}

TEST(StorageOpen, AnArchiveNeverReplacesAnEarlierOne) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    // Earlier archives, with their companions, under every name of the next seconds.
    const std::int64_t now_s = unix_now_s();
    auto earlier = [&](std::int64_t s) { return dir.file("kalvera.corrupt-" + std::to_string(s) + ".db"); };
    // Seven seconds are occupied, from one before now to five after, so that the clock may tick
    // during the two rounds and the plain name is still taken.
    for (auto s = now_s - 1; s <= now_s + 5; ++s) {
        write_file(earlier(s), "earlier " + std::to_string(s));
        write_file(earlier(s) + "-wal", "earlier wal " + std::to_string(s));
    }
    // Collects the paths of both rounds. Two different entries show that the second round also
    // avoided the archive made by the first.
    std::set<std::string> archived;
    for (int round = 0; round < 2; ++round) {
        write_file(path, "damaged " + std::to_string(round));
        write_file(path + "-wal", "wal " + std::to_string(round));
        const StorageError error = kalvera_storage::archive_and_report(path, StorageError::corrupt(""));
        ASSERT_EQ(error.kind(), StorageError::Kind::Corrupt);
        ASSERT_FALSE(error.path().empty());
        const std::string name = fs::path(error.path()).filename().string();
        EXPECT_EQ(name.rfind("kalvera.corrupt-", 0), 0u) << name;
        EXPECT_TRUE(name.ends_with(".db")) << name;
        EXPECT_EQ(read_bytes(error.path()), "damaged " + std::to_string(round));
        // The log must land beside its own database under the matching name; paired with another
        // file it would be useless for recovery.
        EXPECT_EQ(read_bytes(error.path() + "-wal"), "wal " + std::to_string(round));
        archived.insert(error.path());
    }
    EXPECT_EQ(archived.size(), 2u);
    for (auto s = now_s - 1; s <= now_s + 5; ++s) {
        EXPECT_EQ(read_bytes(earlier(s)), "earlier " + std::to_string(s));
        EXPECT_EQ(read_bytes(earlier(s) + "-wal"), "earlier wal " + std::to_string(s));
    }
    // Seven earlier archives and two new ones, each with its "-wal", give 14 + 4 = 18 files.
    EXPECT_EQ(archives_in(dir.path()).size(), 7u * 2 + 2 * 2);
}

TEST(StorageOpen, ACorruptFileIsArchivedWithItsWriteAheadLogAsItWas) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    {
        // A file whose last commit is still only in its "-wal".
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        // The truncating checkpoint puts the table and the value 1 into the main file and empties
        // the log, so that the later UPDATE is the only thing the log holds.
        raw_exec(raw,
                 "PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1); "
                 "PRAGMA wal_checkpoint(TRUNCATE);");
        // Normally the last connection to close checkpoints the log and deletes both side files.
        // Switching that off leaves the UPDATE in "-wal" as after a crash.
        sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        raw_exec(raw, "UPDATE t SET x = 2");
        sqlite3_close(raw);
    }
    ASSERT_GT(fs::file_size(path + "-wal"), 0u);
    ASSERT_TRUE(fs::exists(path + "-shm"));
    {
        // Opened for reading and writing, because output alone would truncate the file. Just the
        // first 16 bytes change, and the rest of the database stays as it was.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write("not a database!!", 16);  // the header's magic text
    }
    // Taken after the damage and before the open, so any write by the opening code, even a helpful
    // checkpoint, shows up as a difference.
    const std::string main_bytes = read_bytes(path);
    const std::string wal_bytes = read_bytes(path + "-wal");

    auto storage = Storage::open(path, StorageOptions{});
    ASSERT_FALSE(storage.has_value());
    ASSERT_EQ(storage.error().kind(), StorageError::Kind::Corrupt);
    const std::string archived = storage.error().path();
    ASSERT_FALSE(archived.empty());
    EXPECT_TRUE(read_bytes(archived) == main_bytes);  // not printed: binary
    EXPECT_TRUE(read_bytes(archived + "-wal") == wal_bytes);
    // For "-shm" only its presence is checked: it is an index of the log that SQLite can build
    // again.
    EXPECT_TRUE(fs::exists(archived + "-shm"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_FALSE(fs::exists(path + "-shm"));
}

TEST(StorageOpen, ANewerFileStaysByteIdenticalWhateverItsJournal) {
    for (const bool wal : {false, true}) {
        TempDir dir;
        const std::string path = dir.file("kalvera.db");
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
            raw_exec(raw, wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE");
            // With WAL, the last commits stay in the "-wal" file.
            if (wal) sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            // In the WAL case this commit, version 7 included, is only in the log. Opening must
            // read the log to learn the version and still may not fold it into the main file.
            raw_exec(raw, "CREATE TABLE t (x); INSERT INTO t VALUES (1); PRAGMA user_version = 7;");
            sqlite3_close(raw);
        }
        const std::string before = read_bytes(path);
        const std::string wal_before = read_bytes(path + "-wal");
        // Confirms the preparation: there is log content in the WAL case and none in the other.
        ASSERT_EQ(wal_before.empty(), !wal);
        auto storage = Storage::open(path, StorageOptions{});
        ASSERT_FALSE(storage.has_value());
        EXPECT_EQ(storage.error().kind(), StorageError::Kind::Migration);
        EXPECT_EQ(storage.error().text(kalvera_i18n::UiLanguage::English),
                  "Migration failed: the database has schema version 7, this program knows versions 0 to 6 only");
        EXPECT_TRUE(read_bytes(path) == before) << "wal " << wal;  // not printed: binary
        EXPECT_TRUE(read_bytes(path + "-wal") == wal_before) << "wal " << wal;
        // A refused file must neither gain a log it did not have nor lose the one it had.
        EXPECT_EQ(fs::exists(path + "-wal"), wal);
    }
}

TEST(StorageOpen, AFileThatCannotBeWrittenIsRefused) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    {
        // A normal start and close leave a valid file at the latest version, so the refusal below
        // can only be about write access.
        auto storage = Storage::open(path, StorageOptions{});
        ASSERT_TRUE(storage.has_value());
        ASSERT_TRUE(std::move(*storage).close().has_value());
    }
    const std::string before = read_bytes(path);
    // Declared after the folder and so destroyed before it: the file becomes writable again before
    // the scratch folder is cleaned up. An immutable file could not be deleted even by root.
    Unwritable locked(path);
    if (!locked.active()) GTEST_SKIP() << "this file system can make no file unwritable";

    auto storage = Storage::open(path, StorageOptions{});
    ASSERT_FALSE(storage.has_value());
    EXPECT_EQ(storage.error().kind(), StorageError::Kind::Open);
    EXPECT_EQ(storage.error().path(), path);
    EXPECT_EQ(
        storage.error().text(kalvera_i18n::UiLanguage::English),
        "Database '" + path + "' cannot be opened: the file cannot be written (read-only, or owned by another user)");
    EXPECT_EQ(storage.error().text(kalvera_i18n::UiLanguage::German),
              "Datenbank '" + path +
                  "' nicht zu öffnen: die Datei ist nicht beschreibbar (schreibgeschützt oder im Besitz eines anderen "
                  "Benutzers)");
    // The lower-level call has to refuse as well, since SQLite on its own falls back to a
    // read-only connection for such a file.
    auto conn = db::open_writer(path);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().kind(), StorageError::Kind::Open);
    EXPECT_TRUE(read_bytes(path) == before);  // not printed: binary
}

TEST(StorageOpen, DamageFoundWhileMigratingMovesTheFileAside) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    {
        db::Connection conn = open_at(path, 4);  // step 5 copies every connection event
        // 300 rows of about 1500 bytes fit two to a page, so they take up some 150 pages and make
        // up the bulk of the file. In SQLite's printf, a precision on %c repeats the character.
        exec(conn,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
             "INSERT INTO connection_events (ts_ms, kind, payload_json) SELECT i, 'deviceConnected', "
             "printf('%.*c', 1500, 'p') FROM n");
    }
    const auto pages = static_cast<std::streamoff>(fs::file_size(path) / 4096);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites one whole page, the eighth from the end. With 160 pages the offset is 152 *
        // 4096, which is page 153 counted from 1. The header stays intact, so the damage is met
        // only when the migration reads the events.
        file.seekp(4096 * (pages - 8));
        const std::string garbage(4096, '\xff');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    LogCapture logs;
    auto storage = Storage::open(path, StorageOptions{});
    ASSERT_FALSE(storage.has_value());
    EXPECT_EQ(storage.error().kind(), StorageError::Kind::Corrupt);
    EXPECT_NE(storage.error().path().find("kalvera.corrupt-"), std::string::npos);
    EXPECT_EQ(logs.matching("Datenbank beim Migrieren als beschädigt erkannt").size(), 1u);
    EXPECT_FALSE(fs::exists(path));
}

// A file damaged after it was opened (or after its last check): the first
// write that meets the damage marks the storage damaged for good and leaves
// the mark beside the file for the next start.
TEST(StorageOpen, DamageMetByAWriteIsMarked) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    {
        db::Connection conn = open_at(path);
        exec(conn,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
             "INSERT INTO connection_events (ts_ms, kind, payload_json) SELECT i, 'deviceConnected', "
             "printf('%.*c', 1500, 'p') FROM n");
        // Moves the rows into the main file. Pages still in the log would hide the garbage written
        // below, and the page count taken from the file size would be too small.
        exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    auto storage = Storage::open(path, StorageOptions{});
    ASSERT_TRUE(storage.has_value()) << storage.error().text(kalvera_i18n::UiLanguage::English);
    const writer::StorageWriter writer = storage->writer();
    // One good write first, so that the damage flag and the marker file are known to be absent
    // before the pages are spoiled.
    ASSERT_TRUE(writer.send_blocking(WriteOp::SetSetting{"a", "1"}).has_value());
    ASSERT_TRUE(writer.flush().has_value());
    EXPECT_FALSE(writer.damaged());
    EXPECT_FALSE(fs::exists(kalvera_storage::damage_marker_path(path)));

    // The pages of the event table go bad underneath the open database.
    {
        db::Connection reader = open_at(path);
        const auto root = scalar(reader, "SELECT rootpage FROM sqlite_master WHERE name = 'connection_events'");
        const auto pages = static_cast<std::streamoff>(fs::file_size(path) / 4096);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        const std::string garbage(4096, '\xff');
        // Covers the table's root page and everything behind it to the end of the file. Page
        // numbers start at 1, so a root on page 5 begins at byte 4 * 4096 = 16384.
        for (std::streamoff page = root; page <= pages; ++page) {
            file.seekp(4096 * (page - 1));
            file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        }
    }
    LogCapture logs;
    // The mark is set after the flush has been answered, so another round may start before it is
    // visible. Three attempts bound the loop.
    for (int i = 0; i < 3 && !writer.damaged(); ++i) {
        auto row = std::make_unique<kalvera_storage::rows::ConnectionEventRow>();
        row->ts_ms = 1000 + i;
        row->kind = "deviceConnected";
        row->payload_json = std::string(1500, 'q');
        ASSERT_TRUE(writer.send_blocking(WriteOp::InsertConnectionEvent{std::move(row)}).has_value());
        // Sending only puts the row in the queue; the flush is what reports that its batch failed.
        EXPECT_FALSE(writer.flush().has_value());
    }
    // The writer answers the failed batch first, then marks the damage and logs it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline &&
           !(writer.damaged() && fs::exists(kalvera_storage::damage_marker_path(path)) &&
             !logs.matching("Datenbank im Betrieb als beschädigt erkannt").empty())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(writer.damaged());
    EXPECT_TRUE(fs::exists(kalvera_storage::damage_marker_path(path)));
    // One record, even if more than one batch ran into the damage.
    EXPECT_EQ(logs.matching("Datenbank im Betrieb als beschädigt erkannt").size(), 1u);
    (void)std::move(*storage).close();
}

TEST(StorageOpen, ANewerSchemaIsLeftUntouched) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    {
        db::Connection conn = open_at(path);
        // The tables are those of the latest version; only the number claims to be newer. The
        // number alone must be enough to refuse the file.
        exec(conn, "PRAGMA user_version = 7");
    }
    const auto size = fs::file_size(path);
    auto storage = Storage::open(path, StorageOptions{});
    ASSERT_FALSE(storage.has_value());
    EXPECT_EQ(storage.error().kind(), StorageError::Kind::Migration);
    EXPECT_EQ(fs::file_size(path), size);
    auto conn = db::open_reader(path);
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), 7);
}

// A writer process is killed in the middle of its work: whatever a flush
// confirmed is in the file afterwards, and the file is intact.
TEST(StorageCrash, FlushedWritesSurviveAKilledWriter) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    constexpr int flushed_rounds = 20;
    constexpr int rows_per_round = 50;
    constexpr const char* device = "00000000000000aa";

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Forked before this test opens a database, because an SQLite connection must not be carried
    // across a fork. The child leaves only through _exit or the signal, so it never returns into
    // the test runner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        auto storage = Storage::open(path, StorageOptions{});
        if (!storage) ::_exit(2);
        const writer::StorageWriter sender = storage->writer();
        kalvera_storage::rows::DeviceRow row;
        row.device_id = device;
        if (!sender.send(WriteOp::upsert_device(row))) ::_exit(3);
        for (int round = 0;; ++round) {
            std::vector<kalvera_storage::rows::TrafficSampleRow> samples;
            samples.reserve(static_cast<std::size_t>(rows_per_round));
            for (int i = 0; i < rows_per_round; ++i)
                samples.push_back({device, round * 1000 + i, 1, 2, "measured", "bsd_interface_counters"});
            if (!sender.send(WriteOp::TrafficSamples{std::move(samples)})) ::_exit(4);
            if (round < flushed_rounds) {
                if (!sender.flush()) ::_exit(5);
                // Written only after the flush succeeded, so each number the parent reads stands
                // for a confirmed round. Later rounds are sent without a flush to keep the writer
                // busy when it is killed.
                if (::write(pipe_fds[1], &round, sizeof round) != sizeof round) ::_exit(6);
            }
        }
    }
    ::close(pipe_fds[1]);
    int last = -1;
    // The parent has closed its own write end, so if the child stops early the read returns 0 and
    // the loop ends instead of waiting forever.
    while (last < flushed_rounds - 1) {
        int round = 0;
        if (::read(pipe_fds[0], &round, sizeof round) != sizeof round) break;
        last = round;
    }
    ::close(pipe_fds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // deep in unflushed batches
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(last, flushed_rounds - 1) << "the writer process stopped early, status " << status;
    // The child must have died from the signal; an exit code of 2 to 6 would name the step that
    // failed before the kill.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto storage = Storage::open(path, StorageOptions{});
    ASSERT_TRUE(storage.has_value()) << storage.error().message();
    EXPECT_TRUE(repo::quick_check(storage->read_pool()).value().empty());
    // Counts the rounds that have exactly 50 rows. Windows from 20 * 1000 on are left out, because
    // unflushed rounds may or may not have reached the file.
    auto per_round = storage->read_pool().with("test", [&](db::Connection& conn) {
        return db::query_i64(conn,
                             "SELECT COUNT(*) FROM (SELECT window_start_ms / 1000 AS r, COUNT(*) AS n FROM "
                             "traffic_samples WHERE window_start_ms < " +
                                 std::to_string(flushed_rounds * 1000) +
                                 " GROUP BY r HAVING n = " + std::to_string(rows_per_round) + ")",
                             "test");
    });
    EXPECT_EQ(per_round.value(), flushed_rounds);
    ASSERT_TRUE(std::move(*storage).close().has_value());
}

}  // namespace storage_test_cases
}  // namespace
