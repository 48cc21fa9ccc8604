/*
 * Appends log bytes to one file per UTC day and deletes the oldest files beyond a set number.
 * DailyLog owns the shared state; make_writer locks it, fixes the day and hands the lock to a
 * DailyWriter. The writer opens the day's file when needed, so changing days and pruning happen
 * during a write and not on a timer. Because the day is fixed per writer, a record written through
 * one writer is not split across midnight.
 */
#include "kalvera_platform/logging/daily_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_platform::logging {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// The entries of the folder that count as this log's files.
std::vector<std::filesystem::path> log_files(const Rotating& r) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(r.directory, ec);
    if (ec) return found;
    // The prefix kalvera- also matches names starting with kalvera-helper-. Without this exclusion
    // those files would count towards this log's limit and could be deleted by prune.
    const bool skip_helper = r.prefix == "kalvera-";
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().native();
        if (!kalvera_i18n::text::is_valid_utf8(name)) continue;
        std::error_code type_ec;
        if (!std::filesystem::is_regular_file(path, type_ec)) continue;  // follows links
        if (!name.starts_with(r.prefix) || !name.ends_with(".log")) continue;
        if (skip_helper && name.starts_with("kalvera-helper-")) continue;
        found.push_back(path);
    }
    return found;
}

}  // namespace

// The zero padding makes names sort by date, which prune relies on: 5 March 2024 gives 2024-03-05
// after the prefix.
std::string log_file_name(std::string_view prefix, const time::CivilTime& date) {
    return fmt::format("{}{:04}-{:02}-{:02}{}", prefix, date.year, date.month, date.day, ".log");
}

// Whole days since 1970: 90'000'000 ms gives day 1. Times before 1970 count as day 0.
std::uint64_t utc_day(std::int64_t ms) { return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms / kMsPerDay); }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far must be closed first, or it would leak once fd_ is
        // overwritten.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

// Sorts by path, so the oldest dates come first, and removes the surplus from the front: with five
// files and keep at 3, the first two go.
void Rotating::prune() const {
    std::vector<std::filesystem::path> files = log_files(*this);
    if (files.size() <= keep) return;
    std::stable_sort(files.begin(), files.end());
    const std::size_t surplus = files.size() - keep;
    for (std::size_t i = 0; i < surplus; ++i) {
        std::error_code ec;
        std::filesystem::remove(files[i], ec);  // a file that cannot go is skipped
    }
}

std::expected<std::size_t, std::error_code> DailyWriter::write(std::span<const char> bytes) {
    Rotating& r = *rotating_;
    // Besides a change of day, a missing file leads here, which is how a failed open is retried by
    // the next record.
    if (!r.file || !r.current_day || *r.current_day != day_) {
        // day_ <= max(i64) / ms-per-day, so the product fits.
        const auto date = time::civil_from_ms(static_cast<std::int64_t>(day_) * kMsPerDay, 0);
        const std::filesystem::path path = r.directory / log_file_name(r.prefix, date);
        // O_APPEND continues the file that an earlier run may have left for the same day.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        r.file.reset();  // the previous day's file is closed after the open attempt
        if (fd >= 0) r.file.emplace(fd);
        r.current_day = day_;
        // Pruning comes after the open, so that the new file is counted too.
        r.prune();
        // Reporting all bytes as written ends the loop in write_all.
        if (!r.file) return bytes.size();  // this record is lost; the next one tries again
    }
    const ::ssize_t n = ::write(r.file->fd(), bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return static_cast<std::size_t>(n);
}

// Repeats write until nothing is left, since the system may take just part: if 60 of 100 bytes go
// out, the next round sends the other 40. Interrupted calls are retried.
std::expected<void, std::error_code> DailyWriter::write_all(std::span<const char> bytes) {
    while (!bytes.empty()) {
        auto written = write(bytes);
        if (!written) {
            if (written.error() == std::errc::interrupted) continue;
            return std::unexpected(written.error());
        }
        // Without this exit, a write that makes no progress would loop forever.
        if (*written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes = bytes.subspan(std::min(*written, bytes.size()));
    }
    return {};
}

std::shared_ptr<DailyLog> DailyLog::create(const std::filesystem::path& directory, std::uint32_t keep,
                                           std::string prefix, const Clock& clock) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return nullptr;
    // create_directories succeeds on an existing file of that name only when it is a folder.
    if (!std::filesystem::is_directory(directory, ec)) return nullptr;
    Rotating rotating;
    rotating.directory = directory;
    rotating.prefix = std::move(prefix);
    // At least one file is kept, so pruning cannot empty the folder of this log's files.
    rotating.keep = std::max<std::uint32_t>(keep, 1);
    rotating.prune();
    return std::shared_ptr<DailyLog>(new DailyLog(std::move(rotating), clock));
}

DailyWriter DailyLog::make_writer() {
    // Writers take turns on this lock. It is taken before the clock is read, so a thread that had
    // to wait uses the day on which its turn came.
    std::unique_lock lock(mutex_);
    const std::int64_t now = std::max<std::int64_t>(clock_->now_ms(), 0);
    return DailyWriter(std::move(lock), rotating_, utc_day(now));
}

}  // namespace kalvera_platform::logging
