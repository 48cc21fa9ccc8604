#include "kalvera_storage/storage.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_storage/db.hpp"
#include "kalvera_storage/migrations.hpp"

namespace kalvera_storage {

namespace logging = kalvera_platform::logging;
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

StorageError archive_and_report(const std::string& path, StorageError cause) {
    fs::path archive(path);
    archive.replace_extension(fmt::format("corrupt-{}.db", unix_seconds()));
    const std::string archived = archive.string();

    std::error_code ec;
    fs::rename(path, archived, ec);
    if (ec) {
        logging::error("beschädigte Datenbank nicht verschiebbar", {{"rename_error", ec.message()}});
        return cause;
    }
    for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-shm")}) {
        const std::string from = sidecar_path(path, suffix);
        fs::rename(from, sidecar_path(archived, suffix), ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            logging::error("Begleitdatei der beschädigten Datenbank nicht verschiebbar",
                           {{"rename_error", ec.message()}, {"file", from}});
        }
    }
    logging::error("Datenbank beschädigt und beiseitegelegt", {{"original", path}, {"archived", archived}});
    return StorageError::corrupt(archived);
}

std::expected<Storage, StorageError> Storage::open(std::string path, StorageOptions options) {
    auto conn = db::open_writer(path);
    if (!conn) {
        if (conn.error().kind() == StorageError::Kind::Corrupt)
            return std::unexpected(archive_and_report(path, std::move(conn.error())));
        return std::unexpected(std::move(conn.error()));
    }

    const std::int64_t before = version_or_zero(*conn);
    if (auto migrated = migrations::migrate(*conn); !migrated) {
        const StorageError& error = migrated.error();
        conn->close();
        if (error.cause() && error.cause()->is_corrupt()) {
            logging::error("Datenbank beim Migrieren als beschädigt erkannt",
                           {{"error", error.text(kalvera_i18n::UiLanguage::German)}});
            return std::unexpected(archive_and_report(path, StorageError::corrupt("")));
        }
        return std::unexpected(error);
    }
    const std::int64_t after = version_or_zero(*conn);
    if (after == before) {
        logging::info("migrations: up-to-date", {{"version", after}});
    } else {
        logging::info("Schema migriert", {{"from", before}, {"to", after}});
    }

    auto pool = read_pool::ReadPool::open(path);
    if (!pool) return std::unexpected(std::move(pool.error()));  // `conn` closes

    auto spawned = writer::spawn(std::move(*conn), options.resolved_findings_days);
    if (!spawned) return std::unexpected(std::move(spawned.error()));
    return Storage(std::move(path), std::move(spawned->first), std::move(*pool), options, std::move(spawned->second));
}

std::expected<void, StorageError> Storage::close() && {
    const writer::WriteResult shut = writer_.shutdown();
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
