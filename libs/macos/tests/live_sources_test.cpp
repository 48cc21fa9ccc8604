// The smaller live sources: the mount table, and what the usbfs device access
// refuses or reports without a device node.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "kalvera_macos/usb_access/usbfs_device_access.hpp"
#include "kalvera_macos/volumes.hpp"

namespace kalvera_macos {
namespace {
namespace live_sources_test_cases {

namespace fs = std::filesystem;

// Eight lines go in and six come out, because the parser drops a line it cannot read instead of
// failing the whole table.
TEST(MountTable, LinesOfTheKernelsMountTable) {
    const std::string text =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
        "25 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
        "98 22 8:17 / /media/anna/USB\\040STICK rw,nosuid,nodev,relatime shared:52 master:3 - vfat /dev/sdb1 "
        "rw,fmask=0022\n"
        "99 22 8:33 / /mnt/ro ro,relatime - ext4 /dev/sdc1 rw\n"
        "100 22 8:49 / /mnt/superro rw,relatime - iso9660 /dev/sr0 ro\n"
        "101 22 0:50 / /mnt/mapper rw - ext4 /dev/mapper/vg-home rw\n"
        "broken line\n"
        "102 22 0:51 / /mnt/nodash rw shared:1 ext4 /dev/sdd1 rw\n";
    // "broken line" lacks the fields, and the last line has no lone "-" between its optional
    // fields and the file system type, so neither yields an entry.
    const auto entries = volumes::parse_mountinfo(text);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].mount_point, "/");
    EXPECT_EQ(entries[0].source, "/dev/nvme0n1p2");
    EXPECT_EQ(entries[0].bsd_name(), "nvme0n1p2");
    EXPECT_EQ(entries[0].device, "259:2");
    EXPECT_FALSE(entries[0].read_only);
    // The source here is the bare word "proc", not a path under /dev, so there is no device name
    // to give.
    EXPECT_EQ(entries[1].bsd_name(), "");
    // Optional fields before the separator, an escaped blank in the mount point.
    EXPECT_EQ(entries[2].mount_point, "/media/anna/USB STICK");
    EXPECT_EQ(entries[2].fs_type, "vfat");
    EXPECT_EQ(entries[2].bsd_name(), "sdb1");
    // Read-only by the mount or by its file system.
    EXPECT_TRUE(entries[3].read_only);
    // Entry 4 is mounted rw, but the options after the separator say ro; either one is enough.
    // Entry 3 is the reverse case.
    EXPECT_TRUE(entries[4].read_only);
    // A device-mapper node is not a kernel block device name of its own.
    EXPECT_EQ(entries[5].bsd_name(), "");
}

TEST(MountTable, VolumesWithTheirSpace) {
    // The process id in the name keeps test runs in parallel processes out of each other's
    // directory.
    const fs::path root = fs::temp_directory_path() / fmt::format("kalvera-mounts-{}", ::getpid());
    fs::create_directories(root / "proc/self");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the list reads the file.
    std::ofstream(root / "proc/self/mountinfo")
        << "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n98 22 8:17 / /media/x rw - vfat /dev/sdb1 rw\n";
    // The space lookup is passed in, so the made-up mount points need not exist. It answers for
    // /media/x only.
    volumes::SystemMountList list(root, [](const fs::path& mount_point) -> std::optional<volumes::Space> {
        if (mount_point == "/media/x") return volumes::Space{1000, 400, 300};
        return std::nullopt;
    });
    const auto found = list.volumes();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    // A volume whose space cannot be found stays in the list with the field empty.
    EXPECT_FALSE((*found)[0].space);
    EXPECT_EQ((*found)[1].space, (volumes::Space{1000, 400, 300}));
    fs::remove_all(root);

    // The machine's own root file system answers statvfs.
    const auto space = volumes::statvfs_space("/");
    ASSERT_TRUE(space);
    EXPECT_GT(space->total_bytes, 0u);
    // Available can be below free, since a file system may hold blocks back for privileged users.
    EXPECT_LE(space->available_bytes, space->free_bytes);
}

TEST(UsbfsAccess, ErrorNumbersBecomeReturnCodes) {
    struct Case {
        int error;
        usb_access::ReturnCode code;
    };
    const Case cases[] = {
        {ETIMEDOUT, registry::kUsbTransactionTimeout},
        {EPIPE, registry::kUsbPipeStalled},
        {ENODEV, registry::kReturnNoDevice},
        {ESHUTDOWN, registry::kReturnNoDevice},
        {EACCES, usb_access::kReturnNotPermitted},
        {EPERM, usb_access::kReturnNotPermitted},
        {EIO, registry::kReturnError},
    };
    // The errno is streamed into the message because the loop would otherwise not show which case
    // failed.
    for (const auto& c : cases) EXPECT_EQ(usb_access::return_code_of_errno(c.error), c.code) << c.error;
}

TEST(UsbfsAccess, EntriesOfOtherRegistriesCannotBeOpened) {
    auto access = usb_access::make_usbfs_device_access();
    // A null entry must come back as an error value, not be dereferenced.
    auto opened = access->open(nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, registry::kReturnUnsupported);
}

}  // namespace live_sources_test_cases
}  // namespace
}  // namespace kalvera_macos
