/*
 * Keeps an in-memory list of the paths exported since the program started and reveals a file on
 * request if it is on that list. All access goes through one mutex-guarded static list, and paths
 * are matched by same_path, so a differently spelled path still finds its entry. Revealing looks
 * up the stored path first and hands that to the opener.
 */
#include "kalvera/export/session_list.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "kalvera/export/target_check.hpp"
#include "kalvera_i18n/language.hpp"
#include "opener/open_files.hpp"

namespace kalvera::export_run {

namespace fs = std::filesystem;

namespace {

struct Remembered {
    std::mutex mutex;
    std::vector<fs::path> paths;
};

Remembered& remembered() {
    static Remembered list;
    return list;
}

// The path an export of this session was written to, when `path` names it.
std::optional<fs::path> remembered_as(const fs::path& path) {
    auto& list = remembered();
    std::lock_guard lock(list.mutex);
    const auto found =
        std::find_if(list.paths.begin(), list.paths.end(), [&](const fs::path& p) { return same_path(p, path); });
    if (found == list.paths.end()) return std::nullopt;
    // The path is copied out before the lock is released, so the caller holds no reference into
    // the shared vector.
    return *found;
}

}  // namespace

void remember_export(const fs::path& path) {
    auto& list = remembered();
    std::lock_guard lock(list.mutex);
    std::erase_if(list.paths, [&](const fs::path& p) { return same_path(p, path); });
    // The newest path stays at the end: with A, B stored, exporting A again gives B, A. Trimming
    // from the front therefore drops the oldest export.
    list.paths.push_back(path);
    while (list.paths.size() > kRememberedExports) list.paths.erase(list.paths.begin());
}

bool exported_this_session(const fs::path& path) { return remembered_as(path).has_value(); }

void forget_exports() {
    auto& list = remembered();
    std::lock_guard lock(list.mutex);
    list.paths.clear();
}

std::expected<void, std::string> reveal_export(const fs::path& path) {
    // The file is shown as it was written, however the page spells its path.
    const auto written = remembered_as(path);
    if (!written) {
        return std::unexpected(std::string(
            kalvera_i18n::pick("Angezeigt werden nur Dateien, die Kalvera in dieser Sitzung exportiert hat.",
                               "Only files that Kalvera exported in this session can be shown.")));
    }
    return opener::reveal(*written);
}

}  // namespace kalvera::export_run
