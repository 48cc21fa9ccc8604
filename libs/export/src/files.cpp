/*
 * Formats timestamps for reports and replaces export files through a temporary file beside the
 * target. Both write functions pass a temporary name to the platform helper and leave its outcome
 * to settle_write(), which decides between success, success with a warning, and an error for the
 * user. The naming functions and is_part_file_of() share one suffix and tag length, so leftover
 * temporaries can be matched to their target.
 */
#include "kalvera_export/files.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/files/atomic_write.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/time.hpp"

namespace kalvera_export {

namespace fs = std::filesystem;
namespace logging = kalvera_platform::logging;

constexpr logging::Logger kLog{"kalvera_export"};
using kalvera_platform::time::civil_from_ms;

namespace {

ExportError io_error(const fs::path& path, std::string error) {
    return ExportError::io(path.string(), std::move(error));
}

}  // namespace

std::string timestamp_iso(std::int64_t ms, std::int32_t offset_minutes) {
    const auto t = civil_from_ms(ms, offset_minutes);
    // The sign is taken off before dividing: -30 minutes has the hour quotient 0, which would lose
    // it, and now gives "-00:30". Widening first keeps the negation within range even for the
    // smallest 32-bit value.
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

namespace {

constexpr std::string_view kPartSuffix = ".kalvera-part";
constexpr std::size_t kPartTagLength = 6;

bool part_tag(std::string_view tag) {
    // Explicit ASCII ranges make the test independent of the locale and of whether char is signed.
    return tag.size() == kPartTagLength && std::all_of(tag.begin(), tag.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

}  // namespace

std::string part_file_name(std::string_view target_name) {
    std::string name(target_name);
    name += kPartSuffix;
    return name;
}

// The tagged form: "a.csv" with the tag "x7Kq2B" gives "a.csv.x7Kq2B.kalvera-part".
// is_part_file_of() recognises it only if the tag has six ASCII letters or digits.
std::string part_file_name(std::string_view target_name, std::string_view tag) {
    std::string name(target_name);
    name.push_back('.');
    name += tag;
    name += kPartSuffix;
    return name;
}

bool is_part_file_of(std::string_view entry, std::string_view target_name) {
    // Every string starts with the empty one, so an empty target name would otherwise match the
    // part files of other targets.
    if (target_name.empty() || !entry.starts_with(target_name)) return false;
    // What follows the target's name: ".kalvera-part" or ".XXXXXX.kalvera-part".
    std::string_view rest = entry.substr(target_name.size());
    // The suffix is sought only behind the target's name, so a target that itself ends in the
    // suffix is not taken for its own part file.
    if (!rest.ends_with(kPartSuffix)) return false;
    rest.remove_suffix(kPartSuffix.size());
    if (rest.empty()) return true;
    // For the target "a.csv", the entry "a.csv2.kalvera-part" leaves "2" here and is refused,
    // because the dot and the six-character tag are required together.
    return rest.size() == 1 + kPartTagLength && rest.front() == '.' && part_tag(rest.substr(1));
}

fs::path temp_path(const fs::path& target) { return target.parent_path() / part_file_name(target.filename().string()); }

// Builds a path through the process's own descriptor, so it still leads to the opened folder after
// that folder is renamed. It holds only in this process and while the descriptor stays open, and
// the name has to be relative, since joining an absolute path would discard the prefix.
fs::path path_through(const OpenFolder& folder, std::string_view name) {
    return fs::path(fmt::format("/proc/self/fd/{}", folder.fd)) / fs::path(std::string(name));
}

std::expected<void, ExportError> write_atomic_at(const OpenFolder& folder, const std::string& name,
                                                 std::string_view bytes) {
    // The write goes through the descriptor; the joined path serves only for messages.
    return settle_write(folder.shown / name, kalvera_platform::files::replace_file_atomically_at(
                                                 folder.fd, folder.shown, name, bytes,
                                                 {.mode = 0666, .temporary_name = part_file_name(name)}));
}

std::expected<void, ExportError> write_atomic(const fs::path& target, std::string_view bytes) {
    const fs::path temporary = temp_path(target);
    return settle_write(target, kalvera_platform::files::replace_file_atomically(
                                    target, bytes, {.mode = 0666, .temporary_name = temporary.filename().string()}));
}

std::expected<void, ExportError> settle_write(
    const fs::path& target, const std::expected<void, kalvera_platform::files::AtomicWriteError>& outcome) {
    if (outcome) return {};
    const auto& failure = outcome.error();
    if (failure.replaced()) {
        // The new file is whole and in place; only its name may not yet be on the medium.
        kLog.warn("Ordner des Exports nicht auf den Datenträger geschrieben",
                  {{"error", failure.error.message()}, {"path", failure.path.string()}, {"target", target.string()}});
        // The target already has its new content, so the caller gets a success and the problem
        // stays in the log.
        return {};
    }
    // Only a removal that failed for another reason than the file being absent is reported.
    if (failure.cleanup) {
        // A leftover temporary is only logged; the write error that led here is still returned
        // below.
        kLog.warn("Zwischendatei des Exports nicht entfernbar",
                  {{"error", failure.cleanup.message()}, {"path", temp_path(target).string()}});
    }
    // A short write gets a sentence of its own in the user's language; other failures carry the
    // message of their error code.
    if (failure.error == kalvera_platform::files::short_write_error()) {
        return std::unexpected(
            io_error(failure.path,
                     std::string(kalvera_i18n::pick(
                         "Der Datenträger nahm keine weiteren Bytes an; die Datei ist nicht vollständig geschrieben",
                         "the medium accepted no more bytes; the file is not completely written"))));
    }
    return std::unexpected(io_error(failure.path, failure.error.message()));
}

}  // namespace kalvera_export
