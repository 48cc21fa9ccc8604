#include "export/under_way.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/display_path.hpp"
#include "kalvera/export/target_check.hpp"
#include "kalvera_export/files.hpp"
#include "kalvera_platform/files/atomic_write.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera::export_run {

namespace fs = std::filesystem;

namespace {

constexpr kalvera_platform::logging::Logger kUnderWayLog{"kalvera::export"};

// ---- one write at a time per target ----

// Exports to one target (a scheduled and a manual run of the same kind in the
// same minute share a file name) take turns, from the write to the measuring
// of the file: each answer describes the file it put in place.
class TargetLocks {
public:
    class Held {
    public:
        Held(TargetLocks& owner, std::string key, std::shared_ptr<std::mutex> mutex)
            : owner_(owner), key_(std::move(key)), mutex_(std::move(mutex)), lock_(*mutex_) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            lock_.unlock();
            owner_.release(key_, mutex_);
        }

    private:
        TargetLocks& owner_;
        std::string key_;
        std::shared_ptr<std::mutex> mutex_;
        std::unique_lock<std::mutex> lock_;
    };

    std::unique_ptr<Held> hold(const std::string& key) {
        std::shared_ptr<std::mutex> mutex;
        {
            std::lock_guard lock(mutex_);
            auto& slot = locks_[key];
            if (!slot) slot = std::make_shared<std::mutex>();
            mutex = slot;
        }
        return std::make_unique<Held>(*this, key, std::move(mutex));
    }

private:
    void release(const std::string& key, std::shared_ptr<std::mutex>& mutex) {
        std::lock_guard lock(mutex_);
        const auto found = locks_.find(key);
        mutex.reset();
        // Only the map holds it now: nobody waits for this target.
        if (found != locks_.end() && found->second.use_count() == 1) locks_.erase(found);
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks_;
};

TargetLocks& target_locks() {
    static TargetLocks locks;
    return locks;
}

// ---- exports under way, for the clean-up after a killed run ----

constexpr const char* kUnderWayFile = "exports-under-way";

// The targets being written now; kept on disk (NUL-separated) in the
// application's folder, so that the next start can remove what a killed run left.
class UnderWay {
public:
    void add(const fs::path& folder, const fs::path& target) {
        std::lock_guard lock(mutex_);
        targets_.push_back(target.native());
        store(folder);
    }
    void remove(const fs::path& folder, const fs::path& target) {
        std::lock_guard lock(mutex_);
        const auto found = std::find(targets_.begin(), targets_.end(), target.native());
        if (found != targets_.end()) targets_.erase(found);
        store(folder);
    }

private:
    void store(const fs::path& folder) {
        std::string text;
        for (const auto& t : targets_) {
            text += t;
            text.push_back('\0');
        }
        if (folder.empty()) return;
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        [[maybe_unused]] auto written = kalvera_platform::files::replace_file_atomically(
            folder / kUnderWayFile, text, {.mode = 0600, .exact_mode = true, .temporary_name = {}});
    }

    std::mutex mutex_;
    std::vector<std::string> targets_;
};

UnderWay& under_way() {
    static UnderWay list;
    return list;
}

// Removes the part-files of the target named `name` (kalvera_export's one
// matcher decides) from the folder held by `folder_fd`: regular files of this
// user only, each by its name in that folder, never through a link. Answers
// the names removed.
std::vector<std::string> remove_part_files_at(int folder_fd, const std::string& name) {
    std::vector<std::string> removed;
    const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return removed;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return removed;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        if (kalvera_export::is_part_file_of(entry->d_name, name)) candidates.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const auto& candidate : candidates) {
        struct stat part {};
        if (::fstatat(folder_fd, candidate.c_str(), &part, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(part.st_mode) ||
            part.st_uid != ::geteuid()) {
            continue;
        }
        if (::unlinkat(folder_fd, candidate.c_str(), 0) == 0) removed.push_back(candidate);
    }
    return removed;
}

// remove_part_files_at for the folder of `target`, opened by its path.
std::vector<fs::path> remove_part_files_of(const fs::path& target) {
    std::vector<fs::path> removed;
    if (!target.has_filename()) return removed;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return removed;
    for (auto& name : remove_part_files_at(fd, target.filename().string())) removed.push_back(folder / name);
    ::close(fd);
    return removed;
}

}  // namespace

// ---- a write under way ----

struct WriteUnderWay::Turn {
    std::unique_ptr<TargetLocks::Held> held;
};

WriteUnderWay::WriteUnderWay(fs::path list_folder, fs::path target)
    : turn_(std::make_unique<Turn>(Turn{target_locks().hold(target_key(target).string())})),
      list_folder_(std::move(list_folder)),
      target_(std::move(target)) {
    under_way().add(list_folder_, target_);
}

WriteUnderWay::~WriteUnderWay() { under_way().remove(list_folder_, target_); }

// ---- after the run ----

runtime::AbandonAction leave_no_part_files(const fs::path& target) {
    return runtime::AbandonAction([target] { (void)remove_part_files_of(target); });
}

void remove_stale_parts(const fs::path& folder) {
    const fs::path list = folder / kUnderWayFile;
    const int fd = ::open(list.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        std::array<char, 4096> chunk{};
        ssize_t n = 0;
        while ((n = ::read(fd, chunk.data(), chunk.size())) > 0 && text.size() < (std::size_t{1} << 20)) {
            text.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) break;
        const fs::path target(text.substr(start, end - start));
        start = end + 1;
        if (!target.is_absolute() || !target.has_filename()) continue;
        for (const auto& removed : remove_part_files_of(target)) {
            kUnderWayLog.info("Zwischendatei eines abgebrochenen Exports entfernt", {{"path", display(removed)}});
        }
    }
    ::unlink(list.c_str());
}

}  // namespace kalvera::export_run
