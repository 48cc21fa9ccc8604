#pragma once

// Writing a whole file so that a reader sees either the old contents or the
// new ones, never a part: the bytes go to a fresh file under a temporary name
// (created exclusively and never through a link), reach the medium, and the
// temporary file is renamed over the target; then the folder is synced so
// that the rename is durable too.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kalvera_platform::files {

struct AtomicWriteError {
    // The step that failed.
    enum class Step {
        Create,      // making the temporary file (or opening its folder)
        Write,       // writing or syncing the temporary file
        Rename,      // renaming it over the target
        SyncFolder,  // the target is replaced; only the folder did not reach the medium
    };
    Step step = Step::Create;
    // What the step worked on: the temporary file, the target or the folder.
    std::filesystem::path path;
    std::error_code error;
    // Set when the temporary file was left behind because removing it failed.
    std::error_code cleanup;

    // The target holds the new bytes although the call failed.
    [[nodiscard]] bool replaced() const noexcept { return step == Step::SyncFolder; }
    friend bool operator==(const AtomicWriteError&, const AtomicWriteError&) = default;
};

struct ReplaceOptions {
    // The new file's permission bits, as for open(2): the umask applies unless `exact_mode`.
    mode_t mode = 0666;
    bool exact_mode = false;
    // The temporary file's name in the target's folder; empty: the target's name with ".tmp" appended.
    std::string temporary_name;
};

// The error of a write that accepted no bytes of a non-empty buffer (retrying
// would spin); its message is "failed to write whole buffer".
[[nodiscard]] std::error_code short_write_error() noexcept;

// Writes all of `bytes` to `fd`, retrying short writes and interruptions.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// fsync, retried when interrupted.
std::expected<void, std::error_code> sync(int fd);

// Syncs a folder so that renames and new names in it are durable.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

// The first half, for callers with a step of their own before the rename:
// whatever has the name `temporary` goes first, the new file is created
// exclusively without following a link, written and synced
// (`options.temporary_name` is not used). On failure it is removed.
std::expected<void, AtomicWriteError> write_temporary(const std::filesystem::path& temporary, std::string_view bytes,
                                                      const ReplaceOptions& options = {});

// The whole sequence in the folder `dir_fd`: write_temporary, rename over
// `name`, sync the folder. `folder` only names the folder in errors.
std::expected<void, AtomicWriteError> replace_file_atomically_at(int dir_fd, const std::filesystem::path& folder,
                                                                 const std::string& name, std::string_view bytes,
                                                                 const ReplaceOptions& options = {});

// The same for a path; its folder must exist.
std::expected<void, AtomicWriteError> replace_file_atomically(const std::filesystem::path& target,
                                                              std::string_view bytes,
                                                              const ReplaceOptions& options = {});

}  // namespace kalvera_platform::files
