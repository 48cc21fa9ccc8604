#pragma once

// One running Kalvera per set of folders, in every mode. The first process
// holds an exclusive lock on "kalvera.lock" in the configuration folder for
// as long as it runs and notes there how it runs (in its window, headless, or
// serving the page on a port). A second start reads that note and touches
// nothing else of the first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kalvera::startup {

enum class RunMode : std::uint8_t { Window, Headless, Serve };

// What the lock file says about the process that holds it.
struct RunningInstance {
    RunMode mode = RunMode::Headless;
    std::optional<long> pid;
    std::optional<std::uint16_t> port;  // Serve, once the page is served
};

// The lock file's text for a mode, and the reading of such a text (a text
// that cannot be read counts as a headless instance without facts).
[[nodiscard]] std::string instance_text(RunMode mode, long pid, std::optional<std::uint16_t> port);
[[nodiscard]] RunningInstance read_instance_text(const std::string& text);

// The one sentence a second start prints before it ends, in the UI language.
[[nodiscard]] std::string already_running_text(const RunningInstance& running);

class InstanceLock {
public:
    // Takes the lock in `folder` (made with mode 0700 when missing). Fails
    // with what the holder noted when another process holds it. Answers a
    // lock that holds nothing when the file cannot be made at all: then the
    // program runs unguarded, as it would without a configuration folder.
    [[nodiscard]] static std::expected<InstanceLock, RunningInstance> acquire(const std::filesystem::path& folder);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Releases the lock (the file stays: removing it would race with a start).
    ~InstanceLock();

    [[nodiscard]] bool held() const noexcept { return fd_ >= 0; }
    // Notes how this process runs, for a second start to tell.
    void note(RunMode mode, std::optional<std::uint16_t> port = std::nullopt) const;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kalvera::startup
