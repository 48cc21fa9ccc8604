/*
 * Works out where exports go by default and which places are closed to them. The default is the
 * user's documents folder, or the temporary directory if that folder is not there. The rules built
 * here feed check_target and hold_target_folder, and their single exemption comes from the same
 * function that names the manual's PDF, so the two agree.
 */
#include "kalvera/export/targets.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "bridge/runtime_file.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_storage/repo.hpp"

namespace kalvera::export_run {

namespace fs = std::filesystem;

namespace {

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs text: "$HOME/…" or an
// absolute path in double quotes; none when the line is missing or unusable.
std::optional<fs::path> documents_entry(const std::string& text, const fs::path& home) {
    std::istringstream lines(text);
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(lines, line)) {
        std::string_view rest(line);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        // Commented-out lines fail this test as well. If several lines are usable, the last one
        // wins.
        if (!rest.starts_with("XDG_DOCUMENTS_DIR=")) continue;
        rest.remove_prefix(std::string_view("XDG_DOCUMENTS_DIR=").size());
        if (rest.size() < 2 || rest.front() != '"') continue;
        const auto close = rest.find('"', 1);
        if (close == std::string_view::npos) continue;
        std::string_view value = rest.substr(1, close - 1);
        if (value.starts_with("$HOME")) {
            value.remove_prefix(5);
            // "$HOMEWORK/x" leaves "WORK/x" and is skipped, since it is a different variable.
            if (!value.empty() && value.front() != '/') continue;
            while (value.starts_with('/')) value.remove_prefix(1);
            // The leading slashes had to go, because joining an absolute path would discard home.
            // With home "/home/a", "$HOME/Docs" gives "/home/a/Docs" and "$HOME" alone gives home
            // itself.
            found = value.empty() ? home : home / fs::path(value);
        } else if (value.starts_with('/')) {
            found = fs::path(value);
        }
    }
    return found;
}

}  // namespace

std::optional<fs::path> documents_folder(const config::FolderSources& sources) {
    std::optional<std::string> home = sources.env ? sources.env("HOME") : std::nullopt;
    // The account's home is asked for only when HOME is unset or empty.
    if ((!home || home->empty()) && sources.account_home) home = sources.account_home();
    if (!home || home->empty()) return std::nullopt;
    const fs::path home_folder(*home);
    if (const auto base = config::user_config_home(sources)) {
        std::ifstream in(*base / "user-dirs.dirs");
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            if (auto entry = documents_entry(text.str(), home_folder)) return entry;
        }
    }
    // Reached when the file is missing or has no usable entry. The folder may not exist;
    // default_target tests that.
    return home_folder / "Documents";
}

fs::path default_target(const kalvera_export::ExportRequest& request, std::int64_t now_ms,
                        const config::FolderSources& sources) {
    const auto documents = documents_folder(sources);
    std::error_code ec;
    // With the error code, an unreadable path counts as unusable instead of throwing.
    const bool usable = documents && fs::is_directory(*documents, ec);
    return (usable ? *documents : sources.temp_directory) / request.file_name(now_ms);
}

fs::path manual_pdf_path(const config::FolderSources& sources) {
    const auto data = config::data_directory(sources);
    return (data ? *data : sources.temp_directory) / "Kalvera Handbuch.pdf";
}

TargetRules target_rules(const state::AppState& state, const config::FolderSources& sources) {
    TargetRules rules;
    rules.private_folders.push_back(state.config()->folder());
    if (const auto data = config::data_directory(sources)) rules.private_folders.push_back(*data);
    if (const auto& storage = state.storage()) rules.private_folders.push_back(fs::path(storage->path).parent_path());
    // The loopback bridge's runtime file (port and token) lies here.
    rules.private_folders.push_back(bridge::runtime_directory(sources));
    // With a data directory present, this file lies inside a folder listed as private above, so
    // without the exemption the manual could not be written.
    rules.allowed = manual_pdf_path(sources);
    return rules;
}

}  // namespace kalvera::export_run
