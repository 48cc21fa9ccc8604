#include "kalvera_core/config/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "config/utf8.hpp"
#include "kalvera_core/config/document.hpp"
#include "kalvera_core/config/validate.hpp"
#include "kalvera_platform/files/atomic_write.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera_core::config {

namespace fs = std::filesystem;
namespace files = kalvera_platform::files;
namespace logging = kalvera_platform::logging;

constexpr logging::Logger kLog{logging::kDefaultTarget};
using kalvera_i18n::is_english;
using kalvera_i18n::UiLanguage;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

void log_left_behind(const std::error_code& error) {
    kLog.debug("Nachbardatei der Konfiguration ließ sich nicht entfernen", {{"error", error.message()}});
}

// Why a file could not be read as text.
struct ReadFailure {
    std::error_code error;  // empty when the bytes were read but are not UTF-8
    [[nodiscard]] bool not_found() const { return error == std::errc::no_such_file_or_directory; }
    [[nodiscard]] std::string text() const {
        if (error) return error.message();
        return is_english() ? "not valid UTF-8" : "kein gültiges UTF-8";
    }
};

// Far more than any configuration; a larger file is not one of ours.
constexpr std::size_t kLargestFile = 16u << 20;

std::expected<std::string, ReadFailure> read_text(const fs::path& path) {
    // Non-blocking, so that a named pipe in the file's place cannot stall us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(ReadFailure{last_error()});
    struct stat st {};
    std::error_code refused;
    if (::fstat(fd, &st) != 0) {
        refused = last_error();
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        refused = std::make_error_code(std::errc::invalid_argument);  // a pipe, a device, a socket
    } else if (static_cast<std::uint64_t>(st.st_size) > kLargestFile) {
        refused = std::make_error_code(std::errc::file_too_large);
    }
    if (refused) {
        ::close(fd);
        return std::unexpected(ReadFailure{refused});
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::error_code error = last_error();
            ::close(fd);
            return std::unexpected(ReadFailure{error});
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kLargestFile) {
            ::close(fd);
            return std::unexpected(ReadFailure{std::make_error_code(std::errc::file_too_large)});
        }
    }
    ::close(fd);
    if (!utf8::is_valid(text)) return std::unexpected(ReadFailure{});
    return text;
}

// The name holds a regular file of this user itself (not a link to one): only
// from such a file is a line quoted in a sentence. A link could lead to any
// file the user can read, and its first line would end up in the log.
bool own_regular_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Why a document does not parse, quoting nothing of it: the position only.
std::string unquoted_reason(const FormatError& error) {
    const auto& place = error.place();
    if (!place) return is_english() ? "not a configuration file" : "keine Konfigurationsdatei";
    return fmt::format("TOML parse error at line {}, column {}", place->line, place->column);
}

// An existing config.toml that cannot be read as text, or not parsed as a
// configuration, would be lost by the rename of a save: it is moved to the
// backup name first. Nothing happens when there is no such file, or when the
// name is a folder (the rename then fails).
std::expected<void, std::error_code> set_aside_unusable(const fs::path& target, const fs::path& backup) {
    const auto existing = read_text(target);
    if (existing) {
        if (read_document(*existing)) return {};
    } else {
        const ReadFailure& failure = existing.error();
        if (failure.not_found() || failure.error == std::errc::is_a_directory) return {};
    }
    std::error_code error;
    fs::rename(target, backup, error);
    if (error) return std::unexpected(error);
    kLog.warn("Unlesbare Konfiguration vor dem Speichern beiseitegelegt",
              {{"path", target.string()}, {"backup", backup.string()}});
    return {};
}

}  // namespace

std::string ConfigError::text(UiLanguage language) const {
    if (const auto* io = std::get_if<Io>(&detail_))
        return fmt::format("{}: {}", io->path.string(), io->error.message());
    if (const auto* kept = std::get_if<Kept>(&detail_)) {
        return language == UiLanguage::English
                   ? fmt::format(
                         "{} could not be read as a configuration and could not be moved to {} ({}); the "
                         "settings were not saved, so that the file is kept.",
                         kept->path.string(), kept->backup.string(), kept->error.message())
                   : fmt::format(
                         "{} ließ sich nicht als Konfiguration lesen und nicht nach {} verschieben ({}); die "
                         "Einstellungen wurden nicht gespeichert, damit die Datei erhalten bleibt.",
                         kept->path.string(), kept->backup.string(), kept->error.message());
    }
    const auto& serialize = std::get<Serialize>(detail_);
    const std::string message = serialize.error.message();
    return language == UiLanguage::English ? fmt::format("Configuration cannot be serialized: {}", message)
                                           : fmt::format("Konfiguration nicht serialisierbar: {}", message);
}

std::string ConfigError::message() const { return text(kalvera_i18n::language()); }

LoadOutcome load(const fs::path& folder) {
    const fs::path path = folder / kConfigFileName;
    LoadOutcome outcome;

    auto text = read_text(path);
    if (!text) {
        if (text.error().not_found()) return outcome;
        outcome.warnings.push_back(is_english() ? fmt::format("{} could not be read ({}); the defaults are used.",
                                                              path.string(), text.error().text())
                                                : fmt::format("{} ließ sich nicht lesen ({}); die Vorgaben gelten.",
                                                              path.string(), text.error().text()));
        return outcome;
    }

    auto parsed = read_document(*text);
    if (!parsed) {
        const bool own = own_regular_file(path);
        const fs::path backup = folder / kBackupFileName;
        std::error_code error;
        fs::rename(path, backup, error);
        std::string note;
        if (!error) {
            note = is_english()
                       ? fmt::format("The file is now available as {}; the defaults are used.", backup.string())
                       : fmt::format("Die Datei liegt jetzt als {} bereit; die Vorgaben gelten.", backup.string());
        } else {
            note = is_english() ? "The defaults are used; the file is left unchanged."
                                : "Die Vorgaben gelten; die Datei bleibt unverändert.";
        }
        const std::string reason = own ? parsed.error().message() : unquoted_reason(parsed.error());
        outcome.warnings.push_back(is_english()
                                       ? fmt::format("{} is not readable ({}). {}", path.string(), reason, note)
                                       : fmt::format("{} ist nicht lesbar ({}). {}", path.string(), reason, note));
        outcome.recovered = true;
        return outcome;
    }

    outcome.config = validate(std::move(*parsed), outcome.warnings);
    return outcome;
}

std::optional<AppConfig> peek(const fs::path& folder) {
    const auto text = read_text(folder / kConfigFileName);
    if (!text) return std::nullopt;
    auto parsed = read_document(*text);
    if (!parsed) return std::nullopt;
    std::vector<std::string> corrections;
    return validate(std::move(*parsed), corrections);
}

std::expected<void, ConfigError> save(const fs::path& folder, const AppConfig& config) {
    const fs::path target = folder / kConfigFileName;
    const fs::path temporary = folder / kTemporaryFileName;

    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(ConfigError::Io{folder, error});

    auto document = write_document(config);
    if (!document) return std::unexpected(ConfigError::Serialize{std::move(document.error())});

    // A fresh file under the temporary name, never written through a link
    // left there; it replaces config.toml only once it is on the medium.
    if (auto written = files::write_temporary(temporary, *document); !written) {
        if (written.error().cleanup) log_left_behind(written.error().cleanup);
        return std::unexpected(ConfigError::Io{temporary, written.error().error});
    }

    const fs::path backup = folder / kBackupFileName;
    if (auto aside = set_aside_unusable(target, backup); !aside) {
        discard_temporary(temporary);
        return std::unexpected(ConfigError::Kept{target, backup, aside.error()});
    }

    fs::rename(temporary, target, error);
    if (error) {
        discard_temporary(temporary);
        return std::unexpected(ConfigError::Io{target, error});
    }
    // Makes the rename itself durable.
    if (auto synced = files::sync_folder(folder); !synced) {
        kLog.debug("Ordner der Konfiguration ließ sich nicht auf den Datenträger schreiben",
                   {{"error", synced.error().message()}});
    }
    return {};
}

void discard_temporary(const fs::path& temporary) {
    if (::unlink(temporary.c_str()) == 0 || errno == ENOENT) return;
    log_left_behind(last_error());
}

}  // namespace kalvera_core::config
