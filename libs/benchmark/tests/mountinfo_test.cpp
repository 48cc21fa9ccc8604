// Reading /proc/self/mountinfo and /proc/swaps as text.

#include <gtest/gtest.h>

#include "kalvera_benchmark/benchmark_io.hpp"

namespace {
namespace mountinfo_test_cases {

using namespace kalvera_benchmark::benchmark_io;

// The lines carry zero, one or three optional fields before the single dash, so the fields after
// it can't be found by a fixed position.
TEST(Mountinfo, FieldsEscapesAndOptionalFields) {
    const std::string text =
        "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
        "95 28 8:17 / /media/kim/My\\040Stick rw,nosuid,nodev shared:52 master:3 propagate_from:2 - vfat /dev/sdb1 "
        "rw,fmask=0022\n"
        "96 28 0:45 /@home /home rw - btrfs /dev/nvme0n1p2 rw,ssd\n"
        "97 28 8:33 / /mnt/back\\134slash\\011tab ro - ext4 /dev/sdc1\n"
        "98 28 0:46 / /run/user/1000 rw - tmpfs tmpfs rw,size=1k\n";
    const auto mounts = parse_mountinfo(text);
    ASSERT_EQ(mounts.size(), 5U);
    EXPECT_EQ(mounts[0], (MountEntry{28, 1, 254, 0, "/", "/", "rw,relatime", "ext4", "/dev/vda", "rw,discard"}));
    // The kernel writes a space in a path as \040, because fields are separated by spaces.
    // Decoding has to come after splitting.
    EXPECT_EQ(mounts[1].mount_point, "/media/kim/My Stick");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_EQ(mounts[1].fs_type, "vfat");
    EXPECT_EQ(mounts[1].major, 8U);
    EXPECT_EQ(mounts[1].minor, 17U);
    EXPECT_EQ(mounts[2].root, "/@home");
    EXPECT_EQ(mounts[2].mount_options, "rw");
    EXPECT_EQ(mounts[3].mount_point, "/mnt/back\\slash\ttab");
    EXPECT_EQ(mounts[3].super_options, "");  // missing at the end of the line
    EXPECT_TRUE(mounts[3].read_only());
    EXPECT_FALSE(mounts[0].read_only());
    EXPECT_FALSE(mounts[4].read_only());
    // Either list can make a mount read-only: here the mount options say rw, but the file system
    // itself is ro.
    EXPECT_TRUE((MountEntry{.mount_options = "rw", .super_options = "ro,errors=remount-ro"}).read_only());
}

// A bad line is dropped on its own and does not end the parsing, so the valid last line is still
// found.
TEST(Mountinfo, MalformedLinesAreSkipped) {
    const std::string text =
        "\n"
        "garbage\n"
        "1 2 3 / /a rw - ext4 /dev/x rw\n"           // no minor number
        "x 2 8:1 / /a rw - ext4 /dev/x rw\n"         // id not a number
        "1 2 8:1 / /a rw shared:1 ext4 /dev/x rw\n"  // no separator
        "1 2 8:1 / /a rw -\n"                        // nothing after the separator
        "1 2 8:1 / /a rw - ext4\n"                   // no source
        "1 2 8:-1 / /a rw - ext4 /dev/x rw\n"
        "5 1 8:1 / /ok rw - ext4 /dev/sda1 rw";  // no newline at the end
    const auto mounts = parse_mountinfo(text);
    ASSERT_EQ(mounts.size(), 1U);
    EXPECT_EQ(mounts[0].mount_point, "/ok");
}

// An escape is a backslash and exactly three octal digits with a value up to 255: \040 is 32,
// while \400 would be 256. Anything else stays in the text unchanged.
TEST(Mountinfo, OctalEscapes) {
    EXPECT_EQ(unescape_octal("a\\040b"), "a b");
    EXPECT_EQ(unescape_octal("\\012\\134"), "\n\\");
    EXPECT_EQ(unescape_octal("\\04"), "\\04");      // too short
    EXPECT_EQ(unescape_octal("\\049x"), "\\049x");  // not octal
    EXPECT_EQ(unescape_octal("\\400"), "\\400");    // beyond a byte
    EXPECT_EQ(unescape_octal("tail\\"), "tail\\");
    // Each escape gives one byte; the two together, C3 and A4, form a single UTF-8 character.
    EXPECT_EQ(unescape_octal("\\303\\244"), "\u00e4");
}

// mount_at wants the exact path, while mount_holding looks for the deepest mount above it. Among
// mounts at the same path, the later line wins in both.
TEST(Mountinfo, MountAtAndMountHoldingCompareBytes) {
    const auto mounts = parse_mountinfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / /media/a rw - ext4 /dev/sda2 rw\n"
        "3 1 8:3 / /media/ab rw - ext4 /dev/sda3 rw\n"
        "4 2 8:4 / /media/a rw - ext4 /dev/sda4 rw\n");
    ASSERT_NE(mount_at(mounts, "/media/a"), nullptr);
    EXPECT_EQ(mount_at(mounts, "/media/a")->minor, 4U);  // the later mount hides the first
    EXPECT_EQ(mount_at(mounts, "/media/A"), nullptr);
    EXPECT_EQ(mount_at(mounts, "/media/a/"), nullptr);
    EXPECT_EQ(mount_holding(mounts, "/media/ab/swapfile")->minor, 3U);
    EXPECT_EQ(mount_holding(mounts, "/media/a/x")->minor, 4U);
    // A match must end at a path separator: /media/ab is a text prefix of /media/abc but doesn't
    // contain it, so the root mount is the answer.
    EXPECT_EQ(mount_holding(mounts, "/media/abc")->minor, 1U);
    EXPECT_EQ(mount_holding(mounts, "/swapfile")->minor, 1U);
    EXPECT_EQ(mount_holding({}, "/x"), nullptr);
}

// Columns may be separated by runs of spaces or tabs, names use the same octal escapes as
// mountinfo, and the flag is true for type file. The heading and a line without a type are left
// out.
TEST(Swaps, DevicesAndFiles) {
    const auto swaps = parse_swaps(
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
        "/dev/sdc2                               partition\t8388604\t\t0\t\t-2\n"
        "/swap\\040file                           file\t\t1048572\t\t0\t\t-3\n"
        "/dev/zram0 partition 100 0 100\n"
        "junk\n");
    EXPECT_EQ(swaps, (std::vector<SwapArea>{{"/dev/sdc2", false}, {"/swap file", true}, {"/dev/zram0", false}}));
    EXPECT_TRUE(parse_swaps("Filename Type Size Used Priority\n").empty());
    EXPECT_TRUE(parse_swaps("").empty());
}

// The bus number fills the top byte, and the ports follow as nibbles from the highest one down:
// bus 2 with ports 1.4.2 gives 02, then 1, 4, 2, then zeros. Bus 20 appears as hex 14.
TEST(LocationId, BusAndPortsInNibbles) {
    EXPECT_EQ(location_id(2, "1"), 0x02100000U);
    EXPECT_EQ(location_id(2, "1.4.2"), 0x02142000U);
    EXPECT_EQ(location_id(20, "3"), 0x14300000U);
    EXPECT_EQ(location_id(1, "0"), 0x01000000U);
    EXPECT_EQ(location_id(1, "1.2.3.4.5.6"), 0x01123456U);
    // Beyond what USB allows, the id is the one the live bus source gives.
    EXPECT_EQ(location_id(1, "1.2.3.4.5.6.7"), 0x01123456U);
    // A port that is not a number makes the whole id unknown, while numbers that are too large are
    // capped: bus 256 becomes FF.
    EXPECT_EQ(location_id(1, "1.x"), std::nullopt);
    EXPECT_EQ(location_id(1, "17"), 0x01F00000U);  // a nibble holds at most 15
    EXPECT_EQ(location_id(256, "1"), 0xFF100000U);
}

}  // namespace mountinfo_test_cases
}  // namespace
