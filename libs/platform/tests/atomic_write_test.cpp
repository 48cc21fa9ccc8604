/*
 * Tests atomic file replacement on a real file system: the result on success, the reported step
 * and the surviving old file on failure, symbolic links under the temporary name, and file modes.
 * Each test gets a fresh folder from the fixture and removes it afterwards. Two tests change
 * process-wide state, the file size limit and the umask, and put it back before they check
 * results.
 */
#include "kalvera_platform/files/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {
namespace atomic_write_test_cases {

namespace fs = std::filesystem;
using kalvera_platform::files::AtomicWriteError;
using kalvera_platform::files::replace_file_atomically;
using kalvera_platform::files::ReplaceOptions;
using kalvera_platform::files::write_temporary;

// While it lives, a file this process writes cannot grow past `bytes`: the
// write that would fails with EFBIG (the signal it would raise is ignored).
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, since the default action of SIGXFSZ ends the
    // process. The old handler is kept for the destructor.
    explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        rlimit limited = saved_;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one again.
        limited.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Restores the limit first and the handler second, so the signal stays ignored as long as the
    // low limit is in force.
    ~FileSizeLimit() {
        if (active_) ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps after another change.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False if the limit could not be read or set. A test must assert this, or its large write
    // would simply succeed.
    [[nodiscard]] bool active() const { return active_; }

private:
    rlimit saved_{};
    void (*handler_)(int);
    bool active_ = false;
};

class AtomicWrite : public ::testing::Test {
protected:
    AtomicWrite() {
        std::string pattern = (fs::temp_directory_path() / "kalvera-atomic-test-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so pattern holds the real path
        // afterwards.
        if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~AtomicWrite() override {
        std::error_code ec;
        // Gives the owner access again in case a test took it away, as removal would fail
        // otherwise. The error_code overloads keep the destructor from throwing.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    // Checked here because a fatal gtest assertion cannot be used in a constructor.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    // A missing file also reads as "", so comparing with "" does not prove that the file exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The temporary stream closes at the end of the statement, so the text is in the file when put
    // returns.
    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static fs::perms perms_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

    fs::path dir_;
};

TEST_F(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "state.json";
    ASSERT_TRUE(replace_file_atomically(target, "first").has_value());
    EXPECT_EQ(read(target), "first");
    put(target, "old");
    ASSERT_TRUE(replace_file_atomically(target, "second, longer than the first").has_value());
    EXPECT_EQ(read(target), "second, longer than the first");
    // Empty content is valid and must leave an empty file, not an error.
    ASSERT_TRUE(replace_file_atomically(target, "").has_value());
    EXPECT_EQ(read(target), "");
    // Counts every entry in the folder, which catches a leftover under any name and also proves
    // that the empty target exists.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "only the target is left";

    // A temporary name of the caller's choosing.
    ASSERT_TRUE(replace_file_atomically(target, "named", {.temporary_name = ".state.part"}).has_value());
    EXPECT_EQ(read(target), "named");
    EXPECT_FALSE(fs::exists(dir_ / ".state.part"));
}

TEST_F(AtomicWrite, KeepsTheOldFileWhenWritingFails) {
    const fs::path target = dir_ / "config.toml";
    put(target, "old");
    std::expected<void, AtomicWriteError> result;
    {
        // 10000 bytes against a limit of 4096 makes the write fail partway. The inner scope lifts
        // the limit before the checks, so it cannot affect gtest's own output.
        const FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        result = replace_file_atomically(target, std::string(10'000, 'x'));
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().step, AtomicWriteError::Step::Write);
    // The failing path is the temporary one, which also fixes the default name: the target's name
    // with ".tmp" added.
    EXPECT_EQ(result.error().path, dir_ / "config.toml.tmp");
    EXPECT_EQ(result.error().error, std::errc::file_too_large);
    EXPECT_FALSE(result.error().replaced());
    EXPECT_EQ(read(target), "old");
    EXPECT_FALSE(fs::exists(dir_ / "config.toml.tmp")) << "the part is removed";
}

TEST_F(AtomicWrite, FailsAtTheStepThatFailed) {
    // No folder: nothing can be created.
    const auto missing = replace_file_atomically(dir_ / "absent" / "file", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().step, AtomicWriteError::Step::Create);
    EXPECT_EQ(missing.error().error, std::errc::no_such_file_or_directory);

    // A non-empty folder under the target's name: the rename fails and the folder stays.
    const fs::path target = dir_ / "report";
    // A regular file cannot be renamed over a folder, so writing succeeds and only the last step
    // fails. The error then names the target, not the temporary file.
    fs::create_directories(target / "inside");
    const auto renamed = replace_file_atomically(target, "x");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().step, AtomicWriteError::Step::Rename);
    EXPECT_EQ(renamed.error().path, target);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_FALSE(fs::exists(dir_ / "report.tmp"));
}

TEST_F(AtomicWrite, NeverWritesThroughALinkUnderTheTemporaryName) {
    const fs::path victim = dir_ / "victim";
    put(victim, "precious");
    const fs::path target = dir_ / "entry.desktop";
    // Planted under the default temporary name. Opening it without removing it first would put
    // "entry" into victim.
    fs::create_symlink(victim, dir_ / "entry.desktop.tmp");
    ASSERT_TRUE(replace_file_atomically(target, "entry").has_value());
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(read(target), "entry");
    // A rename moves a link itself, so a link left in place would have become the target.
    EXPECT_FALSE(fs::is_symlink(target));

    // The first half alone, as callers with a step before the rename use it.
    const fs::path temporary = dir_ / "config.toml.part";
    fs::create_symlink(victim, temporary);
    ASSERT_TRUE(write_temporary(temporary, "settings").has_value());
    EXPECT_FALSE(fs::is_symlink(temporary));
    EXPECT_EQ(read(temporary), "settings");
    EXPECT_EQ(read(victim), "precious");
}

TEST_F(AtomicWrite, GivesTheNewFileItsMode) {
    const fs::path shared = dir_ / "shared";
    const fs::path own = dir_ / "own";
    const fs::path exact = dir_ / "exact";
    // The umask belongs to the whole process. Results are stored and checked only after it is
    // restored, because a failed ASSERT returns from the test at once.
    const mode_t saved = ::umask(022);
    const auto shared_written = replace_file_atomically(shared, "a");
    ReplaceOptions options;
    options.mode = 0600;
    const auto own_written = replace_file_atomically(own, "b", options);
    ::umask(0277);
    // The mode is still 0600. Under the umask 0277 a plain create would give 0400, so owner_write
    // in the last check shows that the mode was set regardless of the umask.
    options.exact_mode = true;
    const auto exact_written = replace_file_atomically(exact, "c", options);
    ::umask(saved);
    ASSERT_TRUE(shared_written.has_value() && own_written.has_value() && exact_written.has_value());
    using P = fs::perms;
    EXPECT_EQ(perms_of(shared), P::owner_read | P::owner_write | P::group_read | P::others_read) << "0666 less umask";
    EXPECT_EQ(perms_of(own), P::owner_read | P::owner_write);
    EXPECT_EQ(perms_of(exact), P::owner_read | P::owner_write) << "exact: whatever the umask";
}

}  // namespace atomic_write_test_cases
}  // namespace
