#include "kalvera_export/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/time.hpp"

namespace kalvera_export {

namespace fs = std::filesystem;
namespace logging = kalvera_platform::logging;
using kalvera_platform::time::civil_from_ms;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

ExportError io_error(const fs::path& path, std::string error) {
    return ExportError::io(path.string(), std::move(error));
}

// Removes the temporary file after a failure; only a removal that fails for
// another reason than the file being absent is worth a warning.
void discard(const fs::path& temporary) {
    if (::unlink(temporary.c_str()) == 0 || errno == ENOENT) return;
    logging::write_to(logging::Level::warn, "kalvera_export", "Zwischendatei des Exports nicht entfernbar",
                      {{"error", last_error().message()}, {"path", temporary.string()}});
}

bool write_all(int fd, std::string_view bytes, std::string& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = last_error().message();
            return false;
        }
        if (n == 0) {
            error = "failed to write whole buffer";
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool flush(int fd, std::string& error) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        error = last_error().message();
        return false;
    }
    return true;
}

}  // namespace

std::string timestamp_iso(std::int64_t ms, std::int32_t offset_minutes) {
    const auto t = civil_from_ms(ms, offset_minutes);
    const std::int64_t magnitude = offset_minutes < 0 ? -static_cast<std::int64_t>(offset_minutes) : offset_minutes;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                       t.second, offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string timestamp_text(std::int64_t ms, std::int32_t offset_minutes) {
    const auto t = civil_from_ms(ms, offset_minutes);
    if (kalvera_i18n::is_english()) {
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
    }
    return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

fs::path temp_path(const fs::path& target) {
    return target.parent_path() / (target.filename().string() + ".kalvera-part");
}

std::expected<void, ExportError> write_atomic(const fs::path& target, std::string_view bytes) {
    const fs::path temporary = temp_path(target);

    // A leftover of an earlier run, or anything planted under the name, is
    // removed; the new file is then created exclusively and never through a link.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return std::unexpected(io_error(temporary, last_error().message()));
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        auto error = last_error().message();
        discard(temporary);
        return std::unexpected(io_error(temporary, error));
    }
    std::string error;
    const bool written = write_all(fd, bytes, error) && flush(fd, error);
    ::close(fd);
    if (!written) {
        discard(temporary);
        return std::unexpected(io_error(temporary, error));
    }

    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = last_error().message();
        discard(temporary);
        return std::unexpected(io_error(target, error));
    }

    // The rename itself reaches the medium only with the folder.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = last_error().message();
        return std::unexpected(io_error(folder, error));
    }
    const bool synced = flush(dir, error);
    ::close(dir);
    if (!synced) return std::unexpected(io_error(folder, error));
    return {};
}

}  // namespace kalvera_export
