/*
 * Replaces a file so that its name refers to either the old or the complete new content. The bytes
 * go to a temporary file in the same folder, which is synced and renamed over the target, and then
 * the folder is synced; this order is what makes the replacement survive a crash. The steps work
 * relative to one open folder descriptor, so they stay in the same folder even if its path changes
 * meanwhile. Errors carry the failed step, the path, the system error and the result of the
 * cleanup.
 */
#include "kalvera_platform/files/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kalvera_platform::files {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called before any other call that could overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Owns a descriptor and closes it at the end of the scope. Copying is disabled because two owners
// would close the same number twice, the second time perhaps after it was reused. A negative value
// stands for a failed open and is not closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The folder holding `path`; "." for a bare name.
fs::path folder_of(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

// Without a name in the options, "a.json" is written through "a.json.tmp". The result is used
// relative to the target's folder, since a rename cannot cross file systems.
std::string temporary_name(const std::string& name, const ReplaceOptions& options) {
    return options.temporary_name.empty() ? name + ".tmp" : options.temporary_name;
}

// Removes the temporary file after a failure; its absence is no fault.
std::error_code discard(int dir_fd, const std::string& name) {
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    return last_error();
}

// The cleanup error starts out empty; callers that also remove the temporary file fill it in
// afterwards.
AtomicWriteError failed(AtomicWriteError::Step step, fs::path path, std::error_code error) {
    return AtomicWriteError{step, std::move(path), error, {}};
}

std::expected<void, AtomicWriteError> write_temporary_at(int dir_fd, const fs::path& folder,
                                                         const std::string& temporary, std::string_view bytes,
                                                         const ReplaceOptions& options) {
    // Used for error reports only; the file operations go through dir_fd and the bare name.
    const fs::path shown = folder / temporary;
    // A leftover of an earlier run, or anything planted under the name, goes
    // first: a link there must not lead the write into a file that is not ours.
    if (::unlinkat(dir_fd, temporary.c_str(), 0) != 0 && errno != ENOENT) {
        return std::unexpected(failed(AtomicWriteError::Step::Create, shown, last_error()));
    }
    // O_EXCL makes the open fail if the name has reappeared since the removal above, and
    // O_NOFOLLOW refuses a symbolic link. The mode given here is still reduced by the process
    // umask.
    const Fd file(
        ::openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
    if (!file.valid()) {
        // The error is captured before discard() runs, because the unlink there can change errno.
        auto error = failed(AtomicWriteError::Step::Create, shown, last_error());
        error.cleanup = discard(dir_fd, temporary);
        return std::unexpected(error);
    }
    // Starts as success. Each step runs only if the ones before it succeeded, so the first error
    // is the one reported.
    std::expected<void, std::error_code> written;
    // Sets the mode regardless of the umask: 0666 under a umask of 022 would otherwise end up as
    // 0644.
    if (options.exact_mode && ::fchmod(file.get(), options.mode) != 0) written = std::unexpected(last_error());
    if (written) written = write_all(file.get(), bytes);
    // The data must be on the medium before the caller renames the file; otherwise a crash could
    // leave the target's name on incomplete content.
    if (written) written = sync(file.get());
    if (!written) {
        auto error = failed(AtomicWriteError::Step::Write, shown, written.error());
        error.cleanup = discard(dir_fd, temporary);
        return std::unexpected(error);
    }
    return {};
}

// A category of its own, since a write that returns 0 sets no errno to report.
class ShortWriteCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "short write"; }
    [[nodiscard]] std::string message(int) const override { return "failed to write whole buffer"; }
};

}  // namespace

std::error_code short_write_error() noexcept {
    // An error_code keeps only a pointer to its category, and categories compare by address, so
    // there has to be a single instance that outlives the errors.
    static const ShortWriteCategory category;
    return {1, category};
}

// A write may take fewer bytes than offered, so the loop goes on with the remainder: of 10 bytes
// with 4 taken, the next call offers 6. Empty input succeeds without a write.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // Nothing written for a non-empty buffer: retrying would spin.
        if (n == 0) return std::unexpected(short_write_error());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Repeats only when a signal interrupted the call; any other error is returned at once.
std::expected<void, std::error_code> sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(last_error());
    return sync(dir.get());
}

// Stops after the synced temporary file; renaming it into place is left to the caller.
std::expected<void, AtomicWriteError> write_temporary(const fs::path& temporary, std::string_view bytes,
                                                      const ReplaceOptions& options) {
    const fs::path folder = folder_of(temporary);
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(failed(AtomicWriteError::Step::Create, temporary, last_error()));
    // Passes the plain parent path, so a bare name shows up in errors as it was given and not with
    // "./" in front.
    return write_temporary_at(dir.get(), temporary.parent_path(), temporary.filename().string(), bytes, options);
}

// The descriptor stays the caller's and is not closed here. Up to the rename a failure leaves the
// target untouched.
std::expected<void, AtomicWriteError> replace_file_atomically_at(int dir_fd, const fs::path& folder,
                                                                 const std::string& name, std::string_view bytes,
                                                                 const ReplaceOptions& options) {
    const std::string temporary = temporary_name(name, options);
    if (auto written = write_temporary_at(dir_fd, folder, temporary, bytes, options); !written) return written;
    // Replaces an existing target in one step, so the name is never absent in between.
    if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
        auto error = failed(AtomicWriteError::Step::Rename, folder / name, last_error());
        error.cleanup = discard(dir_fd, temporary);
        return std::unexpected(error);
    }
    // The rename itself reaches the medium only with the folder.
    if (auto synced = sync(dir_fd); !synced) {
        // By now the target already has the new content; the error means only that the rename may
        // not survive a crash. There is no temporary file left to remove.
        return std::unexpected(failed(AtomicWriteError::Step::SyncFolder, folder_of(folder / name), synced.error()));
    }
    return {};
}

std::expected<void, AtomicWriteError> replace_file_atomically(const fs::path& target, std::string_view bytes,
                                                              const ReplaceOptions& options) {
    const std::string name = target.filename().string();
    const Fd dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return std::unexpected(
            failed(AtomicWriteError::Step::Create, target.parent_path() / temporary_name(name, options), last_error()));
    }
    return replace_file_atomically_at(dir.get(), target.parent_path(), name, bytes, options);
}

}  // namespace kalvera_platform::files
