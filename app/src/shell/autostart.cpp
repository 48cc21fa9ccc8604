#include "kalvera/shell/autostart.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kalvera/config/folders.hpp"

namespace kalvera::shell::autostart {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryName = "org.kalvera.kalvera.desktop";

AutostartError fail(AutostartError::Kind kind, int os_code, fs::path path) {
    return AutostartError{kind, os_code, std::move(path)};
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string AutostartError::text(kalvera_i18n::UiLanguage lang) const {
    using kalvera_i18n::pick;
    const std::string os = os_code != 0 ? std::system_category().message(os_code) : std::string();
    switch (kind) {
        case Kind::NoFolder:
            return std::string(pick(lang, "Kein Konfigurationsordner für den Start bei der Anmeldung.",
                                    "No configuration folder for starting at login."));
        case Kind::BadPath:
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

std::expected<std::string, AutostartError> exec_line(const fs::path& executable) {
    const std::string raw = executable.string();
    if (!executable.is_absolute()) return std::unexpected(fail(AutostartError::Kind::BadPath, 0, executable));
    // Inside double quotes the Exec rules want ", `, $ and \ escaped with a
    // backslash; a field code sign is written %%.
    std::string quoted = "\"";
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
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
    fs::create_directories(entry.parent_path(), error);
    if (error) return std::unexpected(fail(AutostartError::Kind::Write, error.value(), entry));

    fs::path temp = entry;
    temp += fmt::format(".{}.tmp", ::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(fail(AutostartError::Kind::Write, errno, entry));
    const bool written = write_all(fd, *text) && ::fsync(fd) == 0;
    const int write_errno = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), entry.c_str()) != 0) {
        const int code = written ? errno : write_errno;
        ::unlink(temp.c_str());
        return std::unexpected(fail(AutostartError::Kind::Write, code, entry));
    }
    // The rename is durable once the folder is synced.
    if (const int dir = ::open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::expected<void, AutostartError> disable(const fs::path& entry) {
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fail(AutostartError::Kind::Remove, errno, entry));
    }
    return {};
}

bool is_enabled(const fs::path& entry) {
    std::error_code error;
    if (!fs::is_regular_file(entry, error)) return false;
    // Hidden=true in the entry means the user turned it off in the session settings.
    FILE* file = std::fopen(entry.c_str(), "r");
    if (file == nullptr) return false;
    char line[512];
    bool hidden = false;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const std::string_view l(line);
        if (l.starts_with("Hidden=true")) hidden = true;
    }
    std::fclose(file);
    return !hidden;
}

std::optional<fs::path> current_executable() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace kalvera::shell::autostart
