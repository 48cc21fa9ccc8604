#pragma once

// The per-user configuration folder (it also holds the daily log files), found
// through the XDG base directories for the application identifier.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kalvera::config {

// Reverse-domain application identifier; names the per-user folders.
inline constexpr std::string_view kApplicationId = "org.kalvera.kalvera";

// Where the folder lookup takes its facts from; the default reads the process
// environment and the password database.
struct FolderSources {
    std::function<std::optional<std::string>(const char*)> env;  // an environment variable, if set
    std::function<std::optional<std::string>()> account_home;    // the home folder of the user's account
    std::filesystem::path temp_directory;                        // the system's temporary directory

    [[nodiscard]] static FolderSources from_system();
};

// The user's configuration base ($XDG_CONFIG_HOME when absolute, else
// $HOME/.config, the home folder coming from the password database when HOME
// is unset); nullopt when no home folder is known.
[[nodiscard]] std::optional<std::filesystem::path> user_config_home(const FolderSources& sources);

// The configuration folder: the user's configuration base joined with the
// application identifier. Without one, the warning "kein Konfigurationsordner
// — Einstellungen bleiben flüchtig" is logged and a private folder in the
// temporary directory is used: "Kalvera" there when it is a real directory
// (no symbolic link) owned by this user, made with mode 0700 when missing;
// otherwise a fresh folder made with mkdtemp, kept for the rest of the
// process. The per-user folder itself is not created here.
[[nodiscard]] std::filesystem::path config_directory(const FolderSources& sources);
[[nodiscard]] std::filesystem::path config_directory();

// The user's data base ($XDG_DATA_HOME when absolute, else $HOME/.local/share,
// the home folder coming from the password database when HOME is unset);
// nullopt when no home folder is known.
[[nodiscard]] std::optional<std::filesystem::path> user_data_home(const FolderSources& sources);

// The per-user data folder (kalvera.db lives there): the user's data base
// joined with the application identifier; nullopt when there is none. The
// folder itself is not created here.
[[nodiscard]] std::optional<std::filesystem::path> data_directory(const FolderSources& sources);
// The history database's file in the data folder.
inline constexpr std::string_view kDatabaseFileName = "kalvera.db";

}  // namespace kalvera::config
