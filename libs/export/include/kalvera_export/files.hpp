#pragma once

// What every report shares: the time stamps written inside reports and the
// write that puts a finished file in place without ever leaving a half-written
// file under the target's name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kalvera_export/error.hpp"
#include "kalvera_platform/files/atomic_write.hpp"

namespace kalvera_export {

// "2024-03-05T09:07:30+01:00": the local time under the offset, to the second,
// then the offset (+00:00 for zero, never Z).
[[nodiscard]] std::string timestamp_iso(std::int64_t ms, std::int32_t offset_minutes);

// The local time for reading, in the current UI language: "05.03.2024 09:07:30"
// in German, "2024-03-05 09:07:30" in English; no offset shown.
[[nodiscard]] std::string timestamp_text(std::int64_t ms, std::int32_t offset_minutes);

// ---- part-files ----
//
// A report is written beside its target under a name of its own and renamed
// over the target when whole. Two forms exist: "<name>.kalvera-part" (the
// write of CSV, JSON and HTML) and "<name>.<six letters or digits>.kalvera-part"
// (the PDF print, whose file is made with a fresh name each time). These
// three functions are the only place that knows them.

// "<name>.kalvera-part".
[[nodiscard]] std::string part_file_name(std::string_view target_name);

// "<name>.<tag>.kalvera-part"; `tag` is six ASCII letters or digits.
[[nodiscard]] std::string part_file_name(std::string_view target_name, std::string_view tag);

// Whether `entry` (a name in the target's folder) is one of the two forms of
// a part-file of the target named `target_name`. The target itself never is,
// whatever its name ends with; an empty target name has no part-files.
[[nodiscard]] bool is_part_file_of(std::string_view entry, std::string_view target_name);

// The target's sibling named part_file_name(target's file name).
[[nodiscard]] std::filesystem::path temp_path(const std::filesystem::path& target);

// A folder held open by the caller. Everything a write does in it (the
// part-file, the rename over the target, the folder's flush) goes relative to
// the descriptor, so the report lands in this very folder even when its path
// is renamed or replaced by a link meanwhile. `shown` names it in messages.
struct OpenFolder {
    int fd = -1;
    std::filesystem::path shown;
};

// The path under which a program that only takes paths reaches `name` in the
// held folder through its descriptor (/proc/self/fd/N/name), never through
// the folder's own path.
[[nodiscard]] std::filesystem::path path_through(const OpenFolder& folder, std::string_view name);

// write_atomic into the held folder: the target is `name` there.
[[nodiscard]] std::expected<void, ExportError> write_atomic_at(const OpenFolder& folder, const std::string& name,
                                                               std::string_view bytes);

// Writes `bytes` to the sibling temporary file (created afresh, never through a
// link), flushes it to the medium, moves it over `target` in one step and
// flushes the folder. On failure the target is untouched and the temporary file
// removed; the error names the temporary path (create, write, flush) or the
// target (rename). Once the rename is done the file is whole and in place: a
// folder flush that fails after it is logged as a warning, not a failure.
[[nodiscard]] std::expected<void, ExportError> write_atomic(const std::filesystem::path& target,
                                                            std::string_view bytes);

// The answer write_atomic gives for the platform's outcome of the write to `target`.
[[nodiscard]] std::expected<void, ExportError> settle_write(
    const std::filesystem::path& target, const std::expected<void, kalvera_platform::files::AtomicWriteError>& outcome);

}  // namespace kalvera_export
