/*
 * Carries a path to the desktop: it must exist, is made absolute and then goes to the launcher, or
 * as a file URI to the file manager. Both ways out come from a Desktop whose empty members are
 * filled just before use, so a caller can replace one and keep the other real. The default Desktop
 * sits in one slot shared by the process and is copied out under a mutex, which is released before
 * anything is launched.
 */
#include "opener/open_files.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera::opener {

namespace {

namespace fs = std::filesystem;
using kalvera_i18n::pick;

// How long the file manager is given to answer over the bus.
constexpr int kShowItemsTimeoutMs = 3000;

// The value is an argument and not part of the format, so a file name with braces is shown
// unchanged.
std::string sentence(std::string_view de, std::string_view en, std::string_view value) {
    return fmt::format(fmt::runtime(pick(de, en)), value);
}

// A path as the user reads it: its bytes, with anything that is not UTF-8 replaced.
std::string shown(const fs::path& path) { return kalvera_i18n::text::replace_invalid_utf8(path.native()); }

std::string missing(const fs::path& path) { return sentence("{} gibt es nicht", "{} does not exist", shown(path)); }

std::string not_opened(std::string_view cause) {
    return sentence("Datei nicht zu öffnen: {}", "The file could not be opened: {}", cause);
}

std::string folder_not_opened(std::string_view cause) {
    return sentence("Ordner nicht zu öffnen: {}", "The folder could not be opened: {}", cause);
}

// True when something is at `path` (a dangling link counts as nothing).
bool present(const fs::path& path) {
    // This overload does not throw for a failed lookup; a path that cannot be examined, for
    // example in a folder without access, counts as not present.
    std::error_code error;
    return fs::exists(path, error) && !error;
}

// The path made absolute against the working folder (a file URI needs it).
std::expected<fs::path, std::string> absolute_of(const fs::path& path) {
    if (path.is_absolute()) return path;
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return std::unexpected(error.message());
    return absolute;
}

std::mutex& desktop_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Use it only with desktop_mutex held. As a local static it exists from the first call on,
// whatever the order in which other files are initialised.
Desktop& desktop_slot() {
    static Desktop desktop;
    return desktop;
}

// The desktop with every empty member filled by the real one.
Desktop complete(Desktop desktop) {
    // Filled at the time of use and not in set_desktop, so the slot keeps its empty members.
    if (!desktop.show_items) desktop.show_items = show_in_file_manager;
    if (!desktop.launch) desktop.launch = launch_opener;
    return desktop;
}

}  // namespace

std::expected<void, std::string> launch_opener(const std::vector<std::string>& argv) {
    return kalvera_platform::os::run_detached(argv, kOpenerWait);
}

std::expected<void, std::string> show_in_file_manager(const std::vector<std::string>& uris) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) {
        GVariantBuilder items;
        // The argument "(ass)" is a list of strings followed by one string. g_variant_new uses up
        // the builder, and the call takes over the floating value it returns, so neither is
        // released here.
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
        // Drops only this function's reference. The reply and the error do not depend on it and
        // are read afterwards.
        g_object_unref(bus);
        if (reply != nullptr) {
            g_variant_unref(reply);
            return {};
        }
    }
    // The text has to be copied before g_clear_error frees it. The fixed words serve when no error
    // was set.
    std::string reason = error != nullptr ? error->message : "no file manager";
    g_clear_error(&error);
    return std::unexpected(std::move(reason));
}

void set_desktop(Desktop desktop) {
    std::lock_guard lock(desktop_mutex());
    desktop_slot() = std::move(desktop);
}

Desktop current_desktop() {
    std::lock_guard lock(desktop_mutex());
    return desktop_slot();
}

std::expected<void, std::string> open_with_shell(const fs::path& path, const Desktop& desktop) {
    // Tested first so that the user reads that the file is missing, and not whatever the opener
    // says about it.
    if (!present(path)) return std::unexpected(missing(path));
    const auto absolute = absolute_of(path);
    if (!absolute) return std::unexpected(not_opened(absolute.error()));
    const Desktop real = complete(desktop);
    if (auto started = real.launch(kalvera_platform::os::desktop_open_command(absolute->string())); !started) {
        return std::unexpected(not_opened(started.error()));
    }
    return {};
}

std::expected<void, std::string> reveal(const fs::path& path, const Desktop& desktop) {
    if (!present(path)) return std::unexpected(missing(path));
    const auto absolute = absolute_of(path);
    if (!absolute) return std::unexpected(folder_not_opened(absolute.error()));
    const Desktop real = complete(desktop);
    // Needs an absolute path and escapes special characters, a space as %20. On failure it returns
    // null, and the folder is opened instead.
    gchar* uri = g_filename_to_uri(absolute->c_str(), nullptr, nullptr);
    if (uri != nullptr) {
        const std::vector<std::string> items{uri};
        g_free(uri);
        // The file manager's reason is dropped here; if the folder cannot be opened either, the
        // user reads the opener's reason.
        if (real.show_items(items)) return {};
    }
    // No file manager on the bus: the file's folder with the desktop's opener.
    if (auto started = real.launch(kalvera_platform::os::desktop_open_command(absolute->parent_path().string()));
        !started) {
        return std::unexpected(folder_not_opened(started.error()));
    }
    return {};
}

std::expected<void, std::string> open_config_folder(const fs::path& folder, const Desktop& desktop) {
    // A folder that does not exist also takes the second way, and open_with_shell then names it as
    // missing.
    const fs::path file = folder / "config.toml";
    if (present(file)) return reveal(file, desktop);
    return open_with_shell(folder, desktop);
}

std::expected<fs::path, std::string> resource_folder() {
    std::error_code error;
    // The kernel's link to the running executable, so the result depends neither on the working
    // folder nor on how the program was called.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.message());
    return program.parent_path();
}

// Takes the folder as a result that may have failed, so that this failure gets its sentence here
// and callers need not test it first.
std::expected<std::string, std::string> open_third_party_licenses(const std::expected<fs::path, std::string>& resources,
                                                                  const Desktop& desktop) {
    if (!resources) {
        return std::unexpected(sentence("Lizenzverzeichnis nicht gefunden: {}",
                                        "The license directory was not found: {}", resources.error()));
    }
    const fs::path file = *resources / "LICENSE-THIRD-PARTY.txt";
    if (auto opened = open_with_shell(file, desktop); !opened) return std::unexpected(opened.error());
    return file.string();
}

}  // namespace kalvera::opener
