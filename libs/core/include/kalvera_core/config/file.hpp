#pragma once

// config.toml in the configuration folder: loading never fails (whatever state
// the file is in, the caller gets a usable configuration and the sentences that
// say what was wrong); saving is atomic (a sibling ".part" file, flushed to the
// medium, renamed over the old file).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "kalvera_core/config/format_error.hpp"
#include "kalvera_core/config/model.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::config {

inline constexpr std::string_view kConfigFileName = "config.toml";
inline constexpr std::string_view kBackupFileName = "config.toml.bak";
inline constexpr std::string_view kTemporaryFileName = "config.toml.part";

struct LoadOutcome {
    AppConfig config;
    std::vector<std::string> warnings;  // one sentence per problem, in the UI language of the moment
    bool recovered = false;             // the file did not parse and the defaults are in use
};

// The failure of `save`.
class ConfigError {
public:
    // A file operation failed on `path`.
    struct Io {
        std::filesystem::path path;
        std::error_code error;
    };
    // The writer refused the configuration.
    struct Serialize {
        FormatError error;
    };
    // The old file could be neither read as a configuration nor moved to its
    // backup name: saving was refused, so that it is not lost.
    struct Kept {
        std::filesystem::path path;
        std::filesystem::path backup;
        std::error_code error;  // why the move failed
    };

    ConfigError(Io io) : detail_(std::move(io)) {}                       // NOLINT(google-explicit-constructor)
    ConfigError(Serialize serialize) : detail_(std::move(serialize)) {}  // NOLINT(google-explicit-constructor)
    ConfigError(Kept kept) : detail_(std::move(kept)) {}                 // NOLINT(google-explicit-constructor)

    [[nodiscard]] const std::variant<Io, Serialize, Kept>& detail() const noexcept { return detail_; }

    // "path: system error text" for a file error (the same in both languages);
    // the serialisation and the kept-file sentences in German or English.
    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage language) const;
    [[nodiscard]] std::string message() const;

private:
    std::variant<Io, Serialize, Kept> detail_;
};

// Reads "config.toml" in `folder`. Missing: the defaults, silently. Unreadable
// (permission, a folder, not UTF-8, I/O): the defaults and one warning; the
// file stays. Unparsable: the file is moved to "config.toml.bak" (replacing an
// older one), the defaults and one warning naming where it went, `recovered`
// true. Otherwise the file's configuration after `validate`, whose
// corrections are the warnings. Never writes "config.toml".
[[nodiscard]] LoadOutcome load(const std::filesystem::path& folder);

// The configuration of "config.toml" in `folder` as `load` would find it,
// read without changing anything: none when the file is missing, cannot be
// read (a pipe or a device in its place included) or does not parse.
[[nodiscard]] std::optional<AppConfig> peek(const std::filesystem::path& folder);

// Writes the configuration as it is (callers validate first) to
// "config.toml" in `folder`: creates the folder, writes and flushes a fresh
// "config.toml.part" (whatever had that name, a link included, is replaced,
// never written through), renames it over "config.toml" and flushes the
// folder. On failure the old file is untouched and the temporary file is
// removed. An old "config.toml" that could not be read or parsed is first
// moved to "config.toml.bak", so that a save never destroys a file the user
// may still want; when that move fails, nothing is saved (ConfigError::Kept).
[[nodiscard]] std::expected<void, ConfigError> save(const std::filesystem::path& folder, const AppConfig& config);

// Removes the temporary file of a save; a missing file is fine, any other
// failure is only logged.
void discard_temporary(const std::filesystem::path& temporary);

}  // namespace kalvera_core::config
