#pragma once

// The file side of deleting everything the application has collected: the
// daily log files but today's, and the count of the corrupt databases that
// were moved aside (they are left where they are).

#include <cstdint>
#include <filesystem>

#include "kalvera_platform/json/write.hpp"

namespace kalvera::data_wipe {

struct LogCleanup {
    std::uint64_t deleted = 0;  // log files removed
    std::uint64_t kept = 0;     // today's file(s) and files that could not be removed

    friend bool operator==(const LogCleanup&, const LogCleanup&) = default;
};

// The summary of a wipe as the page receives it.
struct WipeSummary {
    bool database_wiped = false;
    std::uint64_t log_files_deleted = 0;
    std::uint64_t log_files_kept = 0;
    std::uint64_t archives_left = 0;
};

template <class Sink>
void write_json(Sink& sink, const WipeSummary& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "databaseWiped", value.database_wiped);
    json::field(sink, "logFilesDeleted", value.log_files_deleted);
    json::field(sink, "logFilesKept", value.log_files_kept);
    json::field(sink, "archivesLeft", value.archives_left);
    sink.end_object();
}

// Removes the daily log files ("kalvera-…log") in `folder` except those of
// the UTC day of `now_ms`. Only regular files and symbolic links count; a link
// is removed as a link and never followed, so whatever it points to stays.
// Directories and other entries are left alone and not counted. An unreadable
// folder is logged and counts nothing.
[[nodiscard]] LogCleanup delete_old_logs(const std::filesystem::path& folder, std::int64_t now_ms);

// The entries of `folder` whose name holds ".corrupt-" (moved-aside corrupt
// databases and their side files); 0 when the folder cannot be listed.
[[nodiscard]] std::uint64_t count_archives(const std::filesystem::path& folder);

}  // namespace kalvera::data_wipe
