#include "kalvera_storage/storage.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_storage/db.hpp"
#include "kalvera_storage/migrations.hpp"
#include "log.hpp"

namespace kalvera_storage {

namespace fs = std::filesystem;

namespace {

std::int64_t version_or_zero(db::Connection& conn) {
    auto version = migrations::user_version(conn);
    return version ? *version : 0;
}

std::int64_t unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
}

}  // namespace

std::string sidecar_path(std::string_view path, std::string_view suffix) {
    std::string out(path);
    out += suffix;
    return out;
}

namespace {

// Renames unless the new name is taken: an earlier archive is never replaced.
std::error_code rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return {error, std::system_category()};
    // A file system without the flag: look first, then move.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return std::make_error_code(std::errc::file_exists);
    fs::rename(from, to, ec);
    return ec;
}

bool taken(const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(name, ec));
}

// <name>.corrupt-<seconds>.db, then <name>.corrupt-<seconds>-1.db, -2, … for
// further archives of the same second.
std::string archive_name(const std::string& path, std::int64_t seconds, unsigned counter) {
    fs::path archive(path);
    archive.replace_extension(counter == 0 ? fmt::format("corrupt-{}.db", seconds)
                                           : fmt::format("corrupt-{}-{}.db", seconds, counter));
    return archive.string();
}

constexpr unsigned kMostArchivesPerSecond = 10000;

}  // namespace

StorageError archive_and_report(const std::string& path, StorageError cause) {
    const std::int64_t seconds = unix_seconds();
    std::string archived;
    std::error_code ec = std::make_error_code(std::errc::file_exists);
    for (unsigned counter = 0; counter < kMostArchivesPerSecond && ec == std::errc::file_exists; ++counter) {
        archived = archive_name(path, seconds, counter);
        if (taken(archived) || taken(sidecar_path(archived, "-wal")) || taken(sidecar_path(archived, "-shm"))) continue;
        ec = rename_no_replace(path, archived);
    }
    if (ec) {
        kLog.error("beschädigte Datenbank nicht verschiebbar", {{"rename_error", ec.message()}});
        return cause;
    }
    for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-shm")}) {
        const std::string from = sidecar_path(path, suffix);
        ec = rename_no_replace(from, sidecar_path(archived, suffix));
        if (ec && ec != std::errc::no_such_file_or_directory) {
            kLog.error("Begleitdatei der beschädigten Datenbank nicht verschiebbar",
                       {{"rename_error", ec.message()}, {"file", from}});
        }
    }
    kLog.error("Datenbank beschädigt und beiseitegelegt", {{"original", path}, {"archived", archived}});
    return StorageError::corrupt(archived);
}

std::expected<Storage, StorageError> Storage::open(std::string path, StorageOptions options) {
    auto conn = db::open_unconfigured(path);
    if (!conn) return std::unexpected(std::move(conn.error()));

    // Damage was found: the connection leaves the file and its write-ahead log
    // as they are, so that what is moved aside is what was found.
    auto set_aside = [&](StorageError cause) {
        conn->keep_journal_on_close();
        conn->close();
        return std::unexpected(archive_and_report(path, std::move(cause)));
    };

    // The version decides first: a file of a newer program is refused before
    // any pragma could change a byte of it.
    if (auto waiting = conn->set_busy_timeout(db::busy_timeout_ms); !waiting)
        return std::unexpected(StorageError::from_sqlite(waiting.error(), "busy_timeout"));
    auto version = migrations::user_version(*conn);
    if (!version && version.error().kind() == StorageError::Kind::Corrupt) return set_aside(std::move(version.error()));
    const std::int64_t before = version ? *version : 0;
    if (auto known = migrations::check_version(before); !known) {
        // Not even its write-ahead log is folded into it on closing.
        conn->keep_journal_on_close();
        conn->close();
        return std::unexpected(std::move(known.error()));
    }

    if (auto configured = db::configure(*conn, path); !configured) {
        if (configured.error().kind() == StorageError::Kind::Corrupt) return set_aside(std::move(configured.error()));
        return std::unexpected(std::move(configured.error()));
    }

    if (auto migrated = migrations::migrate(*conn); !migrated) {
        const StorageError& error = migrated.error();
        if (error.cause() && error.cause()->is_corrupt()) {
            kLog.error("Datenbank beim Migrieren als beschädigt erkannt",
                       {{"error", error.text(kalvera_i18n::UiLanguage::German)}});
            return set_aside(StorageError::corrupt(""));
        }
        return std::unexpected(error);  // `conn` closes
    }
    const std::int64_t after = version_or_zero(*conn);
    if (after == before) {
        kLog.info("migrations: up-to-date", {{"version", after}});
    } else {
        kLog.info("Schema migriert", {{"from", before}, {"to", after}});
    }

    auto pool = read_pool::ReadPool::open(path);
    if (!pool) return std::unexpected(std::move(pool.error()));  // `conn` closes

    auto spawned = writer::spawn(std::move(*conn), options.resolved_findings_days);
    if (!spawned) return std::unexpected(std::move(spawned.error()));
    spawned->first.set_damage_marker(damage_marker_path(path));
    return Storage(std::move(path), std::move(spawned->first), std::move(*pool), options, std::move(spawned->second));
}

std::expected<void, StorageError> Storage::close() && {
    writer::WriteResult shut = writer_.shutdown();
    writer_ = writer::StorageWriter();
    pool_.reset();
    if (!thread_.joinable()) return shut;

    // The writer has ended or is ending: a shutdown answer comes after its
    // last batch, and "closed" means its queue is shut, which it does only on
    // its way out. Joining therefore cannot hang, and the connection comes
    // back to be checkpointed even when the last batch failed.
    auto conn = thread_.join();
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto checkpoint = db::checkpoint_truncate(*conn);
    conn->close();
    if (!shut) return shut;
    if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
    return {};
}

}  // namespace kalvera_storage
