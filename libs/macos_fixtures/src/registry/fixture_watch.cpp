/*
 * Keeps a FixtureRegistry in step with a file by reloading it whenever the file's text really
 * changes. The constructor takes the first stamp and text, then starts one thread that owns all
 * further state except the reload counter, which it shares with the object. Each round waits on
 * inotify or sleeps, compares stamps, reads the file, compares its text with the last one handled
 * and only then calls the registry. Failed reads are retried with growing pauses, and the
 * destructor stops and joins the thread.
 */
#include "kalvera_macos/registry/fixture_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera_macos::registry {

namespace fs = std::filesystem;

namespace {

constexpr kalvera_platform::logging::Logger kLog{"kalvera_macos::registry::fixture_watch"};

// What identifies one version of the file without reading it.
struct Stamp {
    fs::file_time_type time{};
    std::uintmax_t size = 0;
    bool present = false;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// A failure of either query yields the default stamp, so two looks at a missing file compare
// equal, while a file that vanishes or appears counts as a change.
Stamp stamp_of(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return {};
    const auto time = fs::last_write_time(file, error);
    if (error) return {};
    return Stamp{time, size, true};
}

std::expected<std::string, std::string> read_fixture_text(const fs::path& file) {
    // The stream reports only that it failed, so the message comes from errno; clearing it first
    // keeps an older, unrelated error out of the text.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    return text.str();
}

// An inotify watch on the file's folder, for the file's name; none when the
// system refuses one (the size-and-time comparison still finds changes).
class FolderNotices {
public:
    FolderNotices(const fs::path& folder, std::string name) : name_(std::move(name)) {
        // Non-blocking mode lets the read loop in wait() end once the queue is empty instead of
        // hanging there.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return;
        // The folder is watched, not the file, because a watch on the file would stay with the old
        // inode when a new version is renamed over it; IN_MOVED_TO reports that rename.
        if (::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderNotices() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderNotices(const FolderNotices&) = delete;
    FolderNotices& operator=(const FolderNotices&) = delete;

    [[nodiscard]] bool active() const noexcept { return fd_ >= 0; }

    // Waits at most `timeout` for notices; true when one named the file.
    bool wait(std::chrono::milliseconds timeout) {
        // Sleeping the full time keeps the caller's loop at the same pace without inotify, rather
        // than letting it spin.
        if (fd_ < 0) {
            std::this_thread::sleep_for(timeout);
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        bool named = false;
        alignas(inotify_event) std::array<char, 4096> buffer{};
        // Drains the whole queue, including notices for other files in the folder; anything left
        // would make the next poll return at once.
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                // The kernel pads the name with NUL bytes and counts them in len, so the view must
                // end at the first NUL, while the step to the next event uses the full len.
                if (event->len > 0 && std::string_view(event->name) == name_) named = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return named;
    }

private:
    int fd_ = -1;
    std::string name_;
};

}  // namespace

struct FixtureFileWatch::Shared {
    std::shared_ptr<FixtureRegistry> registry;
    fs::path file;
    std::atomic<std::uint64_t> reloads{0};
};

FixtureFileWatch::FixtureFileWatch(std::shared_ptr<FixtureRegistry> registry, const fs::path& file,
                                   std::chrono::milliseconds settle, Reader read)
    : shared_(std::make_shared<Shared>()) {
    shared_->registry = std::move(registry);
    // Made absolute once, so a later change of the working directory cannot move the watch to
    // another file.
    shared_->file = fs::absolute(file);
    if (!read) read = &read_fixture_text;
    // Read the first version's stamp and text here, so that a change made
    // right after the watch starts is never taken for the first version.
    Stamp seen = stamp_of(shared_->file);
    // A failed first read counts as empty text, so the first non-empty text read later is loaded
    // as a change. The stamp is taken before the text: a write between the two leaves an old stamp
    // and is noticed in the first round.
    std::string loaded = read(shared_->file).value_or(std::string());
    thread_ = std::jthread([shared = shared_, settle, seen, loaded = std::move(loaded),
                            read = std::move(read)](const std::stop_token& stop) mutable {
        kalvera_platform::os::name_current_thread("kalvera-fixture-watch");
        FolderNotices notices(shared->file.parent_path(), shared->file.filename().string());
        if (!notices.active()) {
            kLog.debug("keine Dateibenachrichtigung — Fixture wird abgefragt", {{"file", shared->file.string()}});
        }
        // A change seen but not read yet, and how long to wait before the next try.
        bool unread = false;
        std::chrono::milliseconds retry = kFirstRetry;
        while (!stop.stop_requested()) {
            bool noticed = false;
            if (unread) {
                // The back-off, in steps no longer than `settle` so that a stop is seen.
                const auto until = std::chrono::steady_clock::now() + retry;
                // The remaining time is recomputed from the steady clock because a notice ends a
                // wait early; a busy folder therefore cannot shorten the back-off.
                for (auto left = retry; left.count() > 0 && !stop.stop_requested();
                     left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                                  std::chrono::steady_clock::now())) {
                    (void)notices.wait(std::min(left, settle));
                }
                if (stop.stop_requested()) break;
            } else {
                noticed = notices.wait(settle);
            }
            const Stamp now = stamp_of(shared->file);
            // A notice forces a read even when the stamp is equal, which catches a rewrite of the
            // same size within one timestamp step. A pending failed read also goes on, although
            // nothing changed since.
            if (!unread && !noticed && now == seen) continue;
            // Stored before the read, so a write that lands during it shows up as a new stamp in
            // the next round.
            seen = now;
            if (!now.present) continue;  // between a removal and the rename that follows
            auto text = read(shared->file);
            if (!text) {
                // Said once per stretch of failures; each retry waits longer.
                if (!unread) {
                    kLog.warn("geänderte Fixture nicht lesbar — wird erneut gelesen",
                              {{"file", shared->file.string()}, {"error", text.error()}});
                }
                // The first failure waits kFirstRetry, the second twice that, the third four
                // times, up to kLongestRetry.
                retry = unread ? std::min(retry * 2, kLongestRetry) : kFirstRetry;
                unread = true;
                continue;
            }
            if (unread) kLog.info("geänderte Fixture wieder lesbar", {{"file", shared->file.string()}});
            unread = false;
            // A mere touch, or several notices for one save, ends here without a reload.
            if (*text == loaded) continue;
            auto outcome = shared->registry->reload(*text);
            if (!outcome) {
                kLog.warn("geänderte Fixture nicht ladbar — der Bus bleibt",
                          {{"file", shared->file.string()}, {"error", outcome.error().message_text()}});
                // The refused text is remembered too, so it is neither tried nor logged again
                // until the text changes; going back to the previous good text then counts as a
                // change and reloads it.
                loaded = std::move(*text);
                continue;
            }
            loaded = std::move(*text);
            shared->reloads.fetch_add(1);
            kLog.info("Fixture neu geladen", {{"file", shared->file.string()},
                                              {"arrived", std::to_string(outcome->arrived)},
                                              {"removed", std::to_string(outcome->removed)}});
        }
    });
}

FixtureFileWatch::~FixtureFileWatch() {
    // The loop checks for a stop between waits, so the join may last as long as a wait, read or
    // reload already under way.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t FixtureFileWatch::reloads() const noexcept { return shared_->reloads.load(); }

}  // namespace kalvera_macos::registry
