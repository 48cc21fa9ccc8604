#pragma once

// One running Kalvera per set of folders, in every mode. The first process
// holds an exclusive lock on "kalvera.lock" in the configuration folder, and
// one on the file of that name beside the history database, for as long as
// it runs; these files are never replaced or written. The lock beside the
// database keeps a second writer off the history also when the configuration
// folder takes no file (read-only) or differs between the two. How the holder
// runs (in its window, headless, or serving the page on a port) is noted in
// its sibling "kalvera.instance", written whole under another name and
// renamed into place, so that a reader sees one whole note, never a part. A
// second start reads that note and touches nothing else of the first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace kalvera::startup {

// The exit code of a start that ends because Kalvera already runs on the same
// folders (in another mode than a window to bring forward).
inline constexpr int kExitAlreadyRunning = 3;

enum class RunMode : std::uint8_t { Window, Headless, Serve };

// What the note says about the process that holds the lock.
struct RunningInstance {
    std::optional<RunMode> mode;  // none when no note of the holder could be read
    std::optional<long> pid;
    std::optional<std::uint16_t> port;  // Serve, once the page is served
};

// Something other than a plain file stands where the lock belongs (a link,
// dangling or not, a folder, a pipe): no lock can be held there, and removing
// it might destroy what the user keeps there.
struct UnusableLock {
    std::filesystem::path path;
};

// No lock file can be made in a folder where one is required (beside an
// existing history database): a second program could write the same history.
struct NoLock {
    std::filesystem::path path;
    std::error_code error;
};

using LockRefusal = std::variant<RunningInstance, UnusableLock, NoLock>;

// A folder to hold a lock in; `required` when the start must end if no lock
// file can be made there at all.
struct LockPlace {
    std::filesystem::path folder;
    bool required = false;
};

// The note's text for a mode, and the reading of such a text (a text that
// cannot be read gives an instance without facts).
[[nodiscard]] std::string instance_text(RunMode mode, long pid, std::optional<std::uint16_t> port);
[[nodiscard]] RunningInstance read_instance_text(const std::string& text);

// The one sentence a second start prints before it ends, in the UI language.
[[nodiscard]] std::string already_running_text(const RunningInstance& running);
// The sentence of a start that ends because the lock's place is unusable.
[[nodiscard]] std::string unusable_lock_text(const UnusableLock& unusable);
// The sentence of a start that ends because no lock can be made beside the database.
[[nodiscard]] std::string no_lock_text(const NoLock& missing);

class InstanceLock {
public:
    // Takes the lock in `folder` and notes `mode`. A missing folder is made
    // with mode 0700; an existing one keeps its mode. Fails with what the
    // holder noted when another process holds the lock (waiting a moment for
    // the note of a holder that has only just taken it), and with
    // UnusableLock when anything but a plain file stands at the lock's path
    // (never followed, never removed). Answers a lock that holds nothing when
    // the file cannot be made at all: then the program runs unguarded, as it
    // would without a configuration folder.
    [[nodiscard]] static std::expected<InstanceLock, LockRefusal> acquire(const std::filesystem::path& folder,
                                                                          RunMode mode);
    // The same in each place, in order, noting `mode` in each; the first
    // refusal ends it (the locks taken so far are released) and a required
    // place without a lock file is refused with NoLock. Holds nothing only
    // when no place took a file.
    [[nodiscard]] static std::expected<InstanceLock, LockRefusal> acquire(const std::vector<LockPlace>& places,
                                                                          RunMode mode);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Releases the lock (the files stay: removing them would race with a start).
    ~InstanceLock();

    [[nodiscard]] bool held() const noexcept { return !held_.empty(); }
    // Notes how this process runs, for a second start to tell.
    void note(RunMode mode, std::optional<std::uint16_t> port = std::nullopt) const;

private:
    struct Held {
        int fd;
        std::filesystem::path folder;
    };
    InstanceLock() = default;
    std::vector<Held> held_;
};

}  // namespace kalvera::startup
