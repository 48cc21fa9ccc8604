#pragma once

// One running Kalvera per set of folders, in every mode. The first process
// holds an exclusive lock on "kalvera.lock" in the configuration folder for
// as long as it runs; that file is never replaced or written. How the holder
// runs (in its window, headless, or serving the page on a port) is noted in
// its sibling "kalvera.instance", written whole under another name and
// renamed into place, so that a reader sees one whole note, never a part. A
// second start reads that note and touches nothing else of the first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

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

using LockRefusal = std::variant<RunningInstance, UnusableLock>;

// The note's text for a mode, and the reading of such a text (a text that
// cannot be read gives an instance without facts).
[[nodiscard]] std::string instance_text(RunMode mode, long pid, std::optional<std::uint16_t> port);
[[nodiscard]] RunningInstance read_instance_text(const std::string& text);

// The one sentence a second start prints before it ends, in the UI language.
[[nodiscard]] std::string already_running_text(const RunningInstance& running);
// The sentence of a start that ends because the lock's place is unusable.
[[nodiscard]] std::string unusable_lock_text(const UnusableLock& unusable);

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

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Releases the lock (the files stay: removing them would race with a start).
    ~InstanceLock();

    [[nodiscard]] bool held() const noexcept { return fd_ >= 0; }
    // Notes how this process runs, for a second start to tell.
    void note(RunMode mode, std::optional<std::uint16_t> port = std::nullopt) const;

private:
    InstanceLock(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
    int fd_ = -1;
    std::filesystem::path folder_;
};

}  // namespace kalvera::startup
