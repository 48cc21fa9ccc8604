#pragma once

// Shared helpers of the storage tests: a scratch folder per test, a freshly
// migrated database file, captured log records, and small SQL shortcuts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/migrations.hpp"
#include "kalvera_testing/log_capture.hpp"
#include "kalvera_testing/scratch_dir.hpp"

namespace storage_test {

namespace fs = std::filesystem;
namespace db = kalvera_storage::db;

using TempDir = kalvera_testing::ScratchDir;

// Makes a file unwritable for this process, root included, until it goes:
// as root through the immutable attribute (which the permission bits cannot
// give), otherwise by taking away the write permission. `active()` is false
// when the file system refuses both.
class Unwritable {
public:
    explicit Unwritable(fs::path path) : path_(std::move(path)) {
        if (::geteuid() == 0) {
            immutable_ = set_immutable(true);
            return;
        }
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return;
        mode_ = st.st_mode & 07777;
        chmodded_ = ::chmod(path_.c_str(), mode_ & ~0222u) == 0;
    }
    ~Unwritable() {
        if (immutable_) set_immutable(false);
        if (chmodded_) ::chmod(path_.c_str(), mode_);
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

    [[nodiscard]] bool active() const noexcept { return immutable_ || chmodded_; }

private:
    bool set_immutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    fs::path path_;
    mode_t mode_ = 0;
    bool immutable_ = false;
    bool chmodded_ = false;
};

using LogCapture = kalvera_testing::LogCapture;

// The configured read-write connection on a file brought to `version`.
inline db::Connection open_at(const std::string& path, int version = kalvera_storage::migrations::latest_version) {
    auto conn = db::open_writer(path);
    if (!conn) throw std::runtime_error("open_writer: " + conn.error().message());
    auto migrated = kalvera_storage::migrations::migrate_to(*conn, version);
    if (!migrated) throw std::runtime_error("migrate: " + migrated.error().message());
    return std::move(*conn);
}

// A configured in-memory database at the latest version.
inline db::Connection open_memory() { return open_at(":memory:"); }

inline void exec(db::Connection& conn, std::string_view sql) {
    auto done = conn.execute_batch(sql);
    if (!done) throw std::runtime_error(std::string(sql.substr(0, 80)) + ": " + done.error().text());
}

inline std::int64_t scalar(db::Connection& conn, std::string_view sql) {
    auto value = db::query_i64(conn, sql, "test");
    if (!value) throw std::runtime_error(std::string(sql.substr(0, 80)) + ": " + value.error().message());
    return *value;
}

inline std::optional<std::string> text_of(db::Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error().text());
    auto row = stmt->step();
    if (!row) throw std::runtime_error(row.error().text());
    if (!*row || stmt->is_null(0)) return std::nullopt;
    return std::string(stmt->text_at(0));
}

// Runs the statement once per binding tuple inside one transaction.
template <class... Args>
void insert_rows(db::Connection& conn, std::string_view sql, const std::vector<std::tuple<Args...>>& rows) {
    exec(conn, "BEGIN");
    auto stmt = conn.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error().text());
    for (const auto& row : rows) {
        auto done = std::apply([&](const auto&... args) { return stmt->execute(args...); }, row);
        if (!done) throw std::runtime_error(done.error().text());
    }
    exec(conn, "COMMIT");
}

// A devices row with the least a row needs.
inline void add_device(db::Connection& conn, std::string_view id, std::string_view confidence = "serial",
                       std::int64_t seen_ms = 0) {
    auto stmt = conn.prepare(
        "INSERT INTO devices (device_id, identity_confidence, vid, pid, first_seen_ms, last_seen_ms, updated_at_ms) "
        "VALUES (?1, ?2, 1, 2, ?3, ?3, ?3)");
    if (!stmt) throw std::runtime_error(stmt.error().text());
    auto done = stmt->execute(id, confidence, seen_ms);
    if (!done) throw std::runtime_error(done.error().text());
}

}  // namespace storage_test
