#pragma once

// The history database as a whole: opening kalvera.db (configured, migrated,
// with its read pool and its writer thread) and closing it again.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera_storage/error.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/retention.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera_storage {

struct StorageOptions {
    // The start value of the retention; every maintenance request brings its own.
    retention::RetentionConfig retention = retention::RetentionConfig::defaults();
    // Age in days after which resolved and dismissed findings go (0 keeps them).
    std::uint32_t resolved_findings_days = 0;
};

// Beside the database: the mark that a write found it damaged while it was
// open; the integrity check at the next start runs whatever its interval.
[[nodiscard]] inline std::string damage_marker_path(const std::string& database_path) {
    return database_path + "-damaged";
}

class Storage {
public:
    // Creates or opens the database, brings its schema up to date, opens the
    // read pool and starts the writer thread. A file that can only be read is
    // refused (StorageError::Open), and so is one of a newer program before a
    // byte of it changes (StorageError::Migration). A damaged file is moved
    // aside with its "-wal" and "-shm" as they were found (StorageError::Corrupt
    // names where to), so the next start begins afresh.
    [[nodiscard]] static std::expected<Storage, StorageError> open(std::string path, StorageOptions options);

    Storage(Storage&&) noexcept = default;
    Storage& operator=(Storage&&) noexcept = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    // A storage dropped without close() lets its writer thread go: it ends on
    // its own once every StorageWriter is gone.
    ~Storage() = default;

    [[nodiscard]] writer::StorageWriter writer() const { return writer_; }
    [[nodiscard]] const read_pool::ReadPool& read_pool() const { return *pool_; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    [[nodiscard]] const StorageOptions& options() const noexcept { return options_; }

    // Ends the writer (after its last batch), takes its connection back and
    // checkpoints the WAL into the database, emptying the "-wal" file. The
    // result is the first failure: the last batch's, or the checkpoint's.
    [[nodiscard]] std::expected<void, StorageError> close() &&;

private:
    Storage(std::string path, writer::StorageWriter writer, read_pool::ReadPool pool, StorageOptions options,
            writer::WriterThread thread)
        : path_(std::move(path)),
          writer_(std::move(writer)),
          pool_(std::move(pool)),
          options_(options),
          thread_(std::move(thread)) {}

    std::string path_;
    writer::StorageWriter writer_;
    std::optional<read_pool::ReadPool> pool_;
    StorageOptions options_;
    writer::WriterThread thread_;
};

// Moves a damaged database and its "-wal" and "-shm" files aside, as
// <name>.corrupt-<unix seconds>.db (<name>.corrupt-<unix seconds>-1.db, -2, …
// when an earlier archive has that name: none is ever replaced); the result is
// StorageError::Corrupt with that path, or `cause` unchanged when the file
// could not be moved.
[[nodiscard]] StorageError archive_and_report(const std::string& path, StorageError cause);

// The path with "-wal" or "-shm" appended to its file name.
[[nodiscard]] std::string sidecar_path(std::string_view path, std::string_view suffix);

}  // namespace kalvera_storage
