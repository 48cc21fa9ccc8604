// The Linux test file on a real file system: a tmpfs mounted in a scratch
// folder where the machine allows it, otherwise a plain folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "kalvera_benchmark/benchmark_io.hpp"
#include "support.hpp"

#include <fmt/format.h>

namespace {
namespace test_file_test_cases {

using namespace kalvera_benchmark::benchmark_io;
using bench_test::LanguageGuard;
using kalvera_benchmark::io::AlignedBuffer;
using kalvera_benchmark::io::Cancellation;
using kalvera_benchmark::io::fill_generated;
using kalvera_i18n::UiLanguage;

// Exercises the benchmark's test file on a real folder: created, filled, made nameless, read,
// written and finally dropped. VolumeFolder supplies a "vol" folder inside a scratch directory, on
// which a test may mount a tmpfs. Creation is also given a MountCheck saying which mount the
// folder is expected to be, so here() must be called after mounting; an earlier value would
// describe the plain folder underneath. Failing creations must leave the folder as it was and
// report a FileError of the right kind. Tests that need a real mount skip that part where mounting
// is not permitted.
class VolumeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        volume = (dir.path() / "vol").string();
        fs::create_directories(volume);
    }
    void TearDown() override {
        // Runs before the scratch directory member is destroyed, so its cleanup does not meet a
        // mount point in use. MNT_DETACH lets the unmount succeed even if a failed test still
        // holds a file open.
        if (mounted) ::umount2(volume.c_str(), MNT_DETACH);
    }

    // Mounts a tmpfs of `size` on the volume folder; false where the machine
    // does not allow it.
    bool mount_tmpfs(const char* options = "size=16m,mode=0700", unsigned long flags = 0) {
        // On failure `mounted` stays false, so TearDown does not try to unmount a folder that was
        // never mounted.
        if (::mount("tmpfs", volume.c_str(), "tmpfs", flags, options) != 0) return false;
        mounted = true;
        return true;
    }
    void unmount() {
        // The flag is cleared just on success; otherwise TearDown tries again.
        if (mounted && ::umount2(volume.c_str(), MNT_DETACH) == 0) mounted = false;
    }
    dev_t device() const {
        struct stat st {};
        EXPECT_EQ(::stat(volume.c_str(), &st), 0);
        return st.st_dev;
    }
    // The volume folder's own mount, as the platform checks it.
    MountCheck here() const {
        struct statx sx {};
        // The mount id tells two mounts apart even where they share a device number, so it is
        // passed along with the device.
        EXPECT_EQ(::statx(AT_FDCWD, volume.c_str(), 0, STATX_MNT_ID, &sx), 0);
        return MountCheck{sx.stx_mnt_id, device()};
    }
    fs::path file_path() const { return fs::path(volume) / "Kalvera-Benchmark.tmp"; }
    bool empty_folder() const { return fs::is_empty(volume); }

    bench_test::TempDir dir;
    std::string volume;
    bool mounted = false;
};

// The bytes a prefill or write with this seed should have produced, for comparison with what is
// read back.
std::vector<std::byte> generated(std::size_t n, std::uint64_t seed) {
    std::vector<std::byte> out(n);
    fill_generated(out, seed);
    return out;
}

TEST_F(VolumeFolder, TheFileIsFilledThenNamelessAndGoesWhenDropped) {
    // The test runs either way; the property records which file system it ran on, since that can
    // decide whether the cache is bypassed.
    const bool on_tmpfs = mount_tmpfs();
    RecordProperty("file_system", on_tmpfs ? "tmpfs" : "plain folder");
    // 10000 bytes are two whole 4096-byte blocks (8192) plus a tail of 1808, so both the aligned
    // part and the remainder are covered.
    auto file = UnbufferedTestFile::create(volume, 10000, Cancellation{}, here());
    ASSERT_TRUE(file) << file.error().describe();
    RecordProperty("bypasses_cache", (*file)->bypasses_cache() ? "yes" : "no");
    // The name is already gone while the file is open. The data lives as long as the handle, so
    // even a crash during the measurement leaves no file behind.
    EXPECT_FALSE((*file)->named());
    EXPECT_FALSE(fs::exists(file_path()));
    EXPECT_EQ((*file)->len(), 10000U);

    // the prefill wrote one chunk seeded with 0; the tail past the last whole
    // block was written through the cache
    const auto expected = generated(10000, 0);
    AlignedBuffer buffer(8192);
    ASSERT_EQ((*file)->read_at(0, buffer.span()), 8192U);
    EXPECT_EQ(0, std::memcmp(buffer.span().data(), expected.data(), 8192));
    AlignedBuffer tail(4096);
    // A full block is requested at 8192, but the file ends at 10000, so the read returns the 1808
    // bytes that are left and is no error.
    ASSERT_EQ((*file)->read_at(8192, tail.span()), 1808U);
    EXPECT_EQ(0, std::memcmp(tail.span().data(), expected.data() + 8192, 1808));

    AlignedBuffer data(4096);
    fill_generated(data.span(), 77);
    // Overwrites the second whole block with a different seed, so the read after the flush cannot
    // be satisfied by the prefilled bytes.
    ASSERT_EQ((*file)->write_at(4096, std::as_const(data).span()), 4096U);
    ASSERT_TRUE((*file)->flush());
    ASSERT_EQ((*file)->read_at(4096, buffer.span().first(4096)), 4096U);
    EXPECT_EQ(0, std::memcmp(buffer.span().data(), data.span().data(), 4096));

    // the engine measures it like any test file
    auto m = kalvera_benchmark::io::measure_point(
        **file, volume, kalvera_benchmark::safety::Pattern::Random, kalvera_benchmark::safety::Direction::Read,
        kalvera_benchmark::safety::BlockSize::Small, [] { return std::uint64_t{0}; }, Cancellation{});
    ASSERT_TRUE(m);
    // Just whole blocks are measured: 10000 / 4096 gives 2 blocks, or 8192 bytes, and the
    // 1808-byte tail is left out. The clock stands still at 0, so the point must end by running
    // out of blocks, not by time.
    EXPECT_EQ(m->blocks, 2U);
    EXPECT_EQ(m->bytes, 8192U);
    file->reset();
    EXPECT_TRUE(empty_folder());
}

TEST_F(VolumeFolder, TheCachedFallbackWorksAndSaysSo) {
    mount_tmpfs();
    // With direct switched off the file must still work but admit that it goes through the cache,
    // since cached figures say little about the device.
    auto file = UnbufferedTestFile::create(volume, 1 << 20, Cancellation{}, here(), TestFileOptions{.direct = false});
    ASSERT_TRUE(file) << file.error().describe();
    EXPECT_FALSE((*file)->bypasses_cache());
    AlignedBuffer buffer(1 << 20);
    ASSERT_EQ((*file)->read_at(0, buffer.span()), std::size_t{1} << 20);
    EXPECT_EQ(0, std::memcmp(buffer.span().data(), generated(1 << 20, 0).data(), 1 << 20));
}

TEST_F(VolumeFolder, AnotherFileSystemBehindTheFolderIsNeverFilled) {
    // Each check sets one value that cannot match and leaves the other empty, so a wrong mount id
    // and a wrong device number are each enough for a refusal. The answer is "device removed", and
    // nothing is written.
    for (const MountCheck& other :
         {MountCheck{here().mount_id.value() + 100000, std::nullopt}, MountCheck{std::nullopt, makedev(4095, 4095)}}) {
        auto file = UnbufferedTestFile::create(volume, 1 << 20, Cancellation{}, other);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), FileError::device_removed());
        EXPECT_TRUE(empty_folder());
    }

    // the platform checks the folder against the mount table: a folder that
    // is no mount point (any more) is refused
    const LinuxBenchmarkPlatform platform;
    auto created = platform.create_test_file(volume, 1 << 20, Cancellation{});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), FileError::device_removed());
    EXPECT_TRUE(empty_folder());
    // Skipping ends the test here, after the refusals above have already been checked.
    if (!mount_tmpfs()) GTEST_SKIP() << "no mount permission: the mounted half of this test did not run";
    created = platform.create_test_file(volume, 1 << 20, Cancellation{});
    ASSERT_TRUE(created) << created.error().describe();
    EXPECT_NE(created->file, nullptr);
    // Dropped before the unmount, so that no open file keeps the detached tmpfs alive.
    created->file.reset();
    unmount();  // the volume goes; its empty mount point stays behind
    // The folder still exists and could be written to, but now belongs to the disk underneath.
    // Without the mount check the test file would fill that disk instead of the removed volume.
    created = platform.create_test_file(volume, 1 << 20, Cancellation{});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), FileError::device_removed());
    EXPECT_TRUE(empty_folder());
}

TEST_F(VolumeFolder, StaleFilesGoLinksAndFoldersStayAndAreRefused) {
    bench_test::LogCapture logs;
    std::ofstream(file_path()) << "left by a crash";
    remove_stale_test_file(volume);
    EXPECT_FALSE(fs::exists(file_path()));
    EXPECT_EQ(logs.matching("alte Testdatei entfernt").size(), 1U);
    remove_stale_test_file(volume);  // nothing there: silent
    // The shorter search text matches every message about a test file seen so far, so a count of 1
    // proves that the second call logged nothing.
    EXPECT_EQ(logs.matching("Testdatei").size(), 1U);

    const fs::path outside = dir.path() / "precious";
    std::ofstream(outside) << "keep";
    // A link under the test file's name, pointing at a file outside the volume. Following it would
    // delete or overwrite that file, so cleanup leaves the link and logs that it stayed.
    fs::create_symlink(outside, file_path());
    remove_stale_test_file(volume);
    EXPECT_TRUE(fs::is_symlink(file_path()));
    EXPECT_EQ(logs.matching("alte Testdatei blieb").size(), 1U);
    auto file = UnbufferedTestFile::create(volume, 4096, Cancellation{}, here());
    ASSERT_FALSE(file);
    // Creation insists on a new name and fails with EEXIST (17) when anything is there, a link
    // included. The four bytes of "keep" checked below prove that the target was not touched.
    EXPECT_EQ(file.error(), FileError::other(fmt::format("open: {} (os error 17) (errno 17)", std::strerror(EEXIST))));
    EXPECT_TRUE(fs::is_symlink(file_path()));
    EXPECT_EQ(fs::file_size(outside), 4U);

    fs::remove(file_path());
    fs::create_directory(file_path());
    remove_stale_test_file(volume);
    EXPECT_TRUE(fs::is_directory(file_path()));
    EXPECT_FALSE(UnbufferedTestFile::create(volume, 4096, Cancellation{}, here()));
}

TEST_F(VolumeFolder, ACancelledPrefillLeavesNothing) {
    LanguageGuard en(UiLanguage::English);
    Cancellation cancel;
    // Cancelled before creation starts, so the prefill stops at its first look at the flag; the
    // name it had already taken, if any, must be gone again. The error text follows the UI
    // language, hence the guard.
    cancel.cancel();
    auto file = UnbufferedTestFile::create(volume, 2 << 20, cancel, here());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), FileError::other("cancelled"));
    EXPECT_TRUE(empty_folder());
}

TEST_F(VolumeFolder, AFullOrReadOnlyVolumeFailsWithItsKind) {
    // Without the 1 MiB limit of the tmpfs the 4 MiB prefill would simply succeed, so there is no
    // plain-folder variant of this test.
    if (!mount_tmpfs("size=1m,mode=0700")) GTEST_SKIP() << "no mount permission";
    auto full = UnbufferedTestFile::create(volume, 4 << 20, Cancellation{}, here());
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(),
              FileError::other(fmt::format("pwrite: {} (os error 28) (errno 28)", std::strerror(ENOSPC))));
    // The prefill fails partway through, after some data has been written, and that partial file
    // must not remain.
    EXPECT_TRUE(empty_folder());
    unmount();
    // The read-only mount takes the place of the first one, which has to be gone so that `mounted`
    // describes a single mount.
    ASSERT_TRUE(mount_tmpfs("size=1m", MS_RDONLY));
    auto read_only = UnbufferedTestFile::create(volume, 4096, Cancellation{}, here());
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.error(), FileError::read_only());
}

// Some error numbers speak for themselves: ENXIO and ENODEV mean the device is gone, EROFS that it
// is read-only. EIO and ENOENT are ambiguous, so the volume path decides: gone means removed,
// still present means an ordinary error with its text.
TEST(Classify, ErrorNumbersBecomeKinds) {
    bench_test::TempDir dir;
    const std::string present = dir.str();
    const std::string gone = present + "/gone";
    EXPECT_EQ(classify(ENXIO, "pread", present), FileError::device_removed());
    EXPECT_EQ(classify(ENODEV, "pread", present), FileError::device_removed());
    EXPECT_EQ(classify(EROFS, "open", present), FileError::read_only());
    EXPECT_EQ(classify(EIO, "pwrite", gone), FileError::device_removed());
    EXPECT_EQ(classify(ENOENT, "open", gone), FileError::device_removed());
    EXPECT_EQ(classify(EIO, "fsync", present),
              FileError::other(fmt::format("fsync: {} (os error 5) (errno 5)", std::strerror(EIO))));
    // An empty path does not exist either, but it names no volume that could have vanished, so the
    // plain error is kept.
    EXPECT_EQ(classify(ENOENT, "open", ""),
              FileError::other(fmt::format("open: {} (os error 2) (errno 2)", std::strerror(ENOENT))));
    EXPECT_EQ(classify(ENOSPC, "pwrite", present),
              FileError::other(fmt::format("pwrite: {} (os error 28) (errno 28)", std::strerror(ENOSPC))));
}

}  // namespace test_file_test_cases
}  // namespace
