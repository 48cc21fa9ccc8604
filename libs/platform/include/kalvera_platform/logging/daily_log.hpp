#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kalvera_platform/clock.hpp"
#include "kalvera_platform/time.hpp"

namespace kalvera_platform::logging {

// The log file name of a date: prefix, year (at least four digits), "-",
// month and day (two digits each), ".log" — "kalvera-2026-03-05.log".
[[nodiscard]] std::string log_file_name(std::string_view prefix, const time::CivilTime& date);

// The UTC day number (days since 1970-01-01) of a time in ms; 0 before 1970.
[[nodiscard]] std::uint64_t utc_day(std::int64_t ms);

// An open file descriptor that closes itself.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();
    [[nodiscard]] int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The state of the log folder and the open file.
struct Rotating {
    std::optional<std::uint64_t> current_day;  // UTC day of the open file; none before the first record
    std::optional<FileHandle> file;            // none before the first record and after a failed open
    std::filesystem::path directory;
    std::string prefix;
    std::uint32_t keep = 1;  // at least 1

    // Deletes the oldest log files beyond `keep`. Only regular files (or links
    // to them) whose UTF-8 name starts with the prefix and ends with ".log"
    // count; with the prefix "kalvera-" the capture helper's
    // "kalvera-helper-…" files are left alone. Failures are skipped silently.
    void prune() const;
};

// The writer for one log record. It holds the log's lock until it is
// destroyed, so records never interleave and the day change happens once.
class DailyWriter {
public:
    DailyWriter(DailyWriter&&) noexcept = default;
    DailyWriter& operator=(DailyWriter&&) noexcept = default;

    // Writes with one operating-system write and returns its count (it may be
    // short). Opens the day's file first when needed; when that open fails the
    // record is dropped and all bytes are reported as written, so the next
    // record tries again.
    std::expected<std::size_t, std::error_code> write(std::span<const char> bytes);

    // Calls write() until everything is written (retrying interrupted writes).
    std::expected<void, std::error_code> write_all(std::span<const char> bytes);

    [[nodiscard]] std::uint64_t day() const { return day_; }

private:
    friend class DailyLog;
    DailyWriter(std::unique_lock<std::mutex> lock, Rotating& rotating, std::uint64_t day)
        : lock_(std::move(lock)), rotating_(&rotating), day_(day) {}

    std::unique_lock<std::mutex> lock_;
    Rotating* rotating_;
    std::uint64_t day_;
};

// The daily log file: each record goes to the file of the current UTC day in
// the log folder, a new file is started when the day changes, and only the
// newest `keep` files remain.
class DailyLog {
public:
    // Creates the folder (and its parents), prunes it once and opens no file
    // yet. A keep count of 0 counts as 1. Returns null when the folder cannot
    // be created; the caller then logs without a file.
    [[nodiscard]] static std::shared_ptr<DailyLog> create(const std::filesystem::path& directory, std::uint32_t keep,
                                                          std::string prefix, const Clock& clock = system_clock());

    // The writer for one record, for the day of the clock's current time.
    [[nodiscard]] DailyWriter make_writer();

    DailyLog(const DailyLog&) = delete;
    DailyLog& operator=(const DailyLog&) = delete;

private:
    DailyLog(Rotating rotating, const Clock& clock) : rotating_(std::move(rotating)), clock_(&clock) {}

    std::mutex mutex_;
    Rotating rotating_;
    const Clock* clock_;
};

}  // namespace kalvera_platform::logging
