/*
 * Clears old log files out of a folder and counts archived files there by name. Both walk one
 * folder level with error codes instead of exceptions, and an unreadable folder yields zero
 * counts. Entries whose names are not valid UTF-8 are passed over.
 */
#include "kalvera/data_wipe/data_wipe.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/time.hpp"

namespace kalvera::data_wipe {

namespace {

namespace fs = std::filesystem;
namespace logging = kalvera_platform::logging;

constexpr logging::Logger kLog{"kalvera::data_wipe"};

// The entry's name as text; none when it is not valid UTF-8.
std::optional<std::string> utf8_name(const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    if (!kalvera_i18n::text::is_valid_utf8(name)) return std::nullopt;
    return name;
}

// "YYYY-MM-DD.log" of the UTC day of `now_ms`.
std::string today_suffix(std::int64_t now_ms) {
    // The offset 0 keeps the day in UTC; now_ms 0 gives "1970-01-01.log".
    const auto civil = kalvera_platform::time::civil_from_ms(now_ms, 0);
    return fmt::format("{:04}-{:02}-{:02}.log", civil.year, civil.month, civil.day);
}

}  // namespace

LogCleanup delete_old_logs(const fs::path& folder, std::int64_t now_ms) {
    LogCleanup cleanup;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        kLog.warn("Protokollordner nicht lesbar — keine Protokolldatei gelöscht",
                  {{"directory", folder.string()}, {"error", error.message()}});
        return cleanup;
    }
    const std::string today = today_suffix(now_ms);
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const auto name = utf8_name(*it);
        // Both ends of the name must match, so other files in the folder are neither deleted nor
        // counted.
        if (!name || !name->starts_with("kalvera-") || !name->ends_with(".log")) continue;
        // The entry's own type: a symbolic link is never followed.
        std::error_code type_error;
        // A link with a matching name is removed itself, its target stays. Directories and other
        // types are skipped.
        const auto type = it->symlink_status(type_error).type();
        if (type_error || (type != fs::file_type::regular && type != fs::file_type::symlink)) continue;
        // The file of the current UTC day stays, as it may still be written to.
        if (name->ends_with(today)) {
            ++cleanup.kept;
            continue;
        }
        std::error_code remove_error;
        if (fs::remove(it->path(), remove_error) && !remove_error) {
            ++cleanup.deleted;
        } else {
            // remove answers false without an error when the entry is already gone, so a fitting
            // error is filled in for the log line.
            if (!remove_error) remove_error = std::make_error_code(std::errc::no_such_file_or_directory);
            kLog.warn("Protokolldatei nicht löschbar",
                      {{"file", it->path().string()}, {"error", remove_error.message()}});
            // `kept` covers both today's files and those that could not be deleted.
            ++cleanup.kept;
        }
    }
    return cleanup;
}

std::uint64_t count_archives(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return 0;
    std::uint64_t count = 0;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const auto name = utf8_name(*it);
        // The marker may stand anywhere in the name, and the entry's type is not checked, so a
        // directory with such a name counts too.
        if (name && name->find(".corrupt-") != std::string::npos) ++count;
    }
    return count;
}

}  // namespace kalvera::data_wipe
