/*
 * Switches starting at login on and off by writing or deleting a desktop entry in the user's
 * autostart folder, and reads that entry back to tell whether it is in force. Turning it on builds
 * the whole text first, so an executable path that cannot be written as a command is refused
 * before the disk is touched. Failures come back as values with a kind, a system error code and a
 * path, and become a sentence only when the text is asked for.
 */
#include "kalvera/shell/autostart.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kalvera/config/folders.hpp"
#include "kalvera_platform/files/atomic_write.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera::shell::autostart {

namespace fs = std::filesystem;

namespace {

// Entries already on disk are found by this name; after a change of it, the path from entry_path
// would miss them.
constexpr std::string_view kEntryName = "org.kalvera.kalvera.desktop";

AutostartError fail(AutostartError::Kind kind, int os_code, fs::path path) {
    return AutostartError{kind, os_code, std::move(path)};
}

}  // namespace

std::string AutostartError::text(kalvera_i18n::UiLanguage lang) const {
    using kalvera_i18n::pick;
    // A code of 0 means that no system call failed, as with a bad path; only the write and remove
    // sentences use this text.
    const std::string os = os_code != 0 ? kalvera_platform::os::errno_text(os_code) : std::string();
    switch (kind) {
        case Kind::NoFolder:
            return std::string(pick(lang, "Kein Konfigurationsordner für den Start bei der Anmeldung.",
                                    "No configuration folder for starting at login."));
        case Kind::BadPath:
            // The pattern is picked at run time, so the compiler does not check it: both languages
            // need the same placeholders.
            return fmt::format(
                fmt::runtime(pick(lang, "Der Programmpfad {} lässt sich nicht als Startbefehl schreiben.",
                                  "The program path {} cannot be written as a start command.")),
                path.string());
        case Kind::Write:
            return fmt::format(fmt::runtime(pick(lang, "Der Starteintrag {} ließ sich nicht schreiben: {}",
                                                 "The start entry {} could not be written: {}")),
                               path.string(), os);
        case Kind::Remove:
            return fmt::format(fmt::runtime(pick(lang, "Der Starteintrag {} ließ sich nicht entfernen: {}",
                                                 "The start entry {} could not be removed: {}")),
                               path.string(), os);
    }
    return {};
}

std::string AutostartError::message() const { return text(kalvera_i18n::language()); }

std::optional<fs::path> entry_path() {
    auto base = kalvera::config::user_config_home(kalvera::config::FolderSources::from_system());
    if (!base) return std::nullopt;
    return *base / "autostart" / kEntryName;
}

// Example: /opt/a$b is first quoted as "/opt/a\$b" and then stored as "/opt/a\\$b". A single
// backslash in the path ends up as four, and 50% as 50%%.
std::expected<std::string, AutostartError> exec_line(const fs::path& executable) {
    const std::string raw = executable.string();
    if (!executable.is_absolute()) return std::unexpected(fail(AutostartError::Kind::BadPath, 0, executable));
    // Inside double quotes the Exec rules want ", `, $ and \ escaped with a
    // backslash; a field code sign is written %%.
    std::string quoted = "\"";
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        // A line break would end the Exec line inside the entry. The cast matters where char is
        // signed: the bytes of UTF-8 letters would be negative and be refused as control
        // characters.
        if (u < 0x20 || u == 0x7f) return std::unexpected(fail(AutostartError::Kind::BadPath, 0, executable));
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += "\" --minimized";
    // The Exec value is a string value of the file: its backslashes are escaped once more.
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::expected<std::string, AutostartError> entry_text(const fs::path& executable) {
    auto exec = exec_line(executable);
    if (!exec) return std::unexpected(exec.error());
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Kalvera\n"
        "Comment=USB bus viewer\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        *exec);
}

std::expected<void, AutostartError> enable(const fs::path& entry, const fs::path& executable) {
    auto text = entry_text(executable);
    if (!text) return std::unexpected(text.error());
    std::error_code error;
    // A folder that already exists is no error here.
    fs::create_directories(entry.parent_path(), error);
    if (error) return std::unexpected(fail(AutostartError::Kind::Write, error.value(), entry));

    // Written under a temporary name and renamed over the entry; a failed sync
    // of the folder after the rename leaves a complete entry, which counts.
    auto written = kalvera_platform::files::replace_file_atomically(
        entry, *text,
        {.mode = 0644, .temporary_name = fmt::format("{}.{}.tmp", entry.filename().string(), ::getpid())});
    if (!written && !written.error().replaced()) {
        return std::unexpected(fail(AutostartError::Kind::Write, written.error().error.value(), entry));
    }
    return {};
}

std::expected<void, AutostartError> disable(const fs::path& entry) {
    // An entry that is already gone counts as removed, so a repeated call succeeds.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fail(AutostartError::Kind::Remove, errno, entry));
    }
    return {};
}

bool is_enabled(const fs::path& entry) {
    std::error_code error;
    // With the error argument a missing or unreachable path gives false instead of an exception.
    if (!fs::is_regular_file(entry, error)) return false;
    // Hidden=true in the entry means the user turned it off in the session settings.
    FILE* file = std::fopen(entry.c_str(), "r");
    if (file == nullptr) return false;
    char line[512];
    bool hidden = false;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const std::string_view l(line);
        // fgets keeps the line break, so the test is on the start of the line and not on equality.
        if (l.starts_with("Hidden=true")) hidden = true;
    }
    std::fclose(file);
    return !hidden;
}

std::optional<fs::path> current_executable() {
    std::error_code error;
    // The kernel keeps this link on the running binary, so the result depends neither on argv nor
    // on the working directory.
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace kalvera::shell::autostart
