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

// The target's sibling with ".kalvera-part" appended to its file name.
[[nodiscard]] std::filesystem::path temp_path(const std::filesystem::path& target);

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
