#include "kalvera/export/target_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "export/display_path.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/json/text_sink.hpp"

namespace kalvera::export_run {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    const std::string& text = path.native();
    if (!text.empty() && text.front() == '/') out.emplace_back("/");
    std::size_t i = 0;
    bool first = true;
    while (i <= text.size()) {
        const std::size_t next = text.find('/', i);
        const std::size_t end = next == std::string::npos ? text.size() : next;
        if (end > i) {
            std::string piece = text.substr(i, end - i);
            // A "." counts only as the very first component of a relative path.
            if (piece != "." || (first && out.empty())) out.push_back(std::move(piece));
            first = false;
        }
        if (next == std::string::npos) break;
        i = next + 1;
    }
    return out;
}

bool inside(const fs::path& path, const fs::path& folder) {
    auto p = components(path.lexically_normal());
    auto f = components(folder.lexically_normal());
    return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

// The path with every existing part resolved (links and "..").
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

// The sentence's form of a target: control characters shown as U+FFFD.
std::string shown_target(const std::string& target) {
    std::string out;
    for (const char c : kalvera_i18n::text::replace_invalid_utf8(target)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\uFFFD";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A C0 or C1 control character, DEL, or a NUL (which would cut the name short).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

fs::path target_key(const fs::path& target) { return resolved(target.parent_path()) / target.filename(); }

std::expected<void, std::string> check_target(const std::string& target, const TargetRules& rules) {
    const fs::path path(target);
    const auto refuse = [&](std::string_view de, std::string_view en) -> std::expected<void, std::string> {
        return std::unexpected(kalvera_i18n::is_english() ? fmt::format(fmt::runtime(en), display(path))
                                                          : fmt::format(fmt::runtime(de), display(path)));
    };
    if (has_control_character(target)) {
        const std::string shown = shown_target(target);
        return std::unexpected(
            kalvera_i18n::is_english()
                ? fmt::format("\"{}\" contains a control character; please choose another name.", shown)
                : fmt::format("„{}“ enthält ein Steuerzeichen; bitte einen anderen Namen wählen.", shown));
    }
    if (!path.is_absolute()) {
        return refuse("„{}“ ist kein vollständiger Pfad – bitte einen Zielordner wählen.",
                      "\"{}\" is not a full path – please choose a target folder.");
    }
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..") {
        return refuse("„{}“ nennt keine Datei.", "\"{}\" names no file.");
    }
    struct stat folder_info {};
    if (::stat(path.parent_path().c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
        return refuse("Den Ordner von „{}“ gibt es nicht.", "The folder of \"{}\" does not exist.");
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return refuse("„{}“ ist keine gewöhnliche Datei und wird nicht überschrieben.",
                      "\"{}\" is not a regular file and is not overwritten.");
    }
    const fs::path real = resolved(path.parent_path()) / path.filename();
    if (rules.allowed && (same_path(real, resolved(rules.allowed->parent_path()) / rules.allowed->filename()))) {
        return {};
    }
    for (const auto& folder : rules.private_folders) {
        if (inside(real, resolved(folder)) || inside(path, folder)) {
            return refuse("„{}“ liegt in einem Ordner von Kalvera selbst; bitte einen anderen Ort wählen.",
                          "\"{}\" lies in one of Kalvera's own folders; please choose another place.");
        }
    }
    return {};
}

}  // namespace kalvera::export_run
