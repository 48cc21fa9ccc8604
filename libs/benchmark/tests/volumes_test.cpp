// The volume list over a recorded system: a sysfs tree built in a scratch
// folder (an NVMe system disk under LVM, USB disks behind a port and a hub,
// a USB disk that holds the active swap) and its mountinfo and swaps texts.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "kalvera_benchmark/benchmark_io.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/live_backend.hpp"
#include "kalvera_macos/registry/sysfs_recording.hpp"
#include "kalvera_platform/clock.hpp"
#include "support.hpp"

namespace {
namespace volumes_test_cases {

using namespace kalvera_benchmark::benchmark_io;
using bench_test::LanguageGuard;
using kalvera_i18n::UiLanguage;

// Checks how mounts, disks and USB devices are joined into the volume list, using a small sysfs
// tree of files and links instead of the machine's own. SetUp() builds the tree, view() points the
// code at it and answers free space, and list() adds mountinfo and swaps texts and returns the
// volumes. From a mount the code finds the block folder, from there the physical disks, and from
// each disk the USB device above it. A disk carrying the root, /home, /var or active swap makes
// its volumes system drives. The last two tests use the live system and a recorded laptop.
void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A link at `link` pointing at `target`, written relative as sysfs does.
void link_to(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    // The path is relative to the folder holding the link, not to the link itself: from
    // sys/dev/block a disk is reached as ../../devices/...
    fs::create_directory_symlink(fs::relative(target, link.parent_path()), link);
}

class RecordedSystem : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        const fs::path devices = root / "sys/devices";
        const fs::path nvme = devices / "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
        const fs::path xhci = devices / "pci0000:00/0000:00:14.0";
        const fs::path stick_dev = xhci / "usb2/2-1";
        const fs::path hub_dev = xhci / "usb2/2-3";
        const fs::path behind_hub = hub_dev / "2-3.4";
        const fs::path swap_dev = xhci / "usb3/3-2";

        // Bus and port path end up in the instance id: the bus as two digits, then one digit per
        // port, filled with zeros to eight. Bus 2 port 1 gives 02100000, and port 3.4 behind the
        // hub gives 02340000.
        usb_device(stick_dev, "2", "1", "0781", "5583");
        usb_device(hub_dev, "2", "3", "05e3", "0626");
        usb_device(behind_hub, "2", "3.4", "152d", "0578");
        usb_device(swap_dev, "3", "2", "0bc2", "2344");

        // The last two strings are the removable flag and the disk sequence number, which becomes
        // the volume's disk number. Partition 1 holds the EFI mount and partition 2 carries the
        // logical volumes below.
        disk("nvme0n1", nvme, "259:0", "0", "1", {{"nvme0n1p1", "259:1"}, {"nvme0n1p2", "259:2"}});
        disk("sdb", stick_dev / "2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb", "8:16", "1", "7", {{"sdb1", "8:17"}});
        // The swap disk has two partitions so that swap on sdc2 must also mark the volume on sdc1.
        disk("sdc", swap_dev / "3-2:1.0/host5/target5:0:0/5:0:0:0/block/sdc", "8:32", "0", "8",
             {{"sdc1", "8:33"}, {"sdc2", "8:34"}});
        // The sequence number does not fit into 32 bits, and the removable flag is 0 although the
        // disk hangs on USB; both are checked later.
        disk("sdd", behind_hub / "2-3.4:1.0/host6/target6:0:0/6:0:0:0/block/sdd", "8:48", "0", "99999999999",
             {{"sdd1", "8:49"}});
        // A second medium on the same USB device as sdb, differing just in the last number of
        // 4:0:0:1. It separates "same disk" from "same USB device".
        disk("sde", xhci / "usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:1/block/sde", "8:64", "1", "9",
             {{"sde1", "8:65"}});

        // Both logical volumes rest on the same NVMe partition, so they share a physical disk. The
        // disk is created first, so the folder that the slave link points to already exists.
        dm("dm-0", "vg-root", "253:0", nvme / "nvme0n1p2");
        dm("dm-1", "vg-data", "253:1", nvme / "nvme0n1p2");
    }

    void usb_device(const fs::path& device_dir, const std::string& bus, const std::string& devpath,
                    const std::string& vid, const std::string& pid) {
        // These four files are what the instance id is made from; the busnum file also
        // distinguishes a device folder from the interface folder between it and the disk.
        put(device_dir / "busnum", bus);
        put(device_dir / "devpath", devpath);
        put(device_dir / "idVendor", vid);
        put(device_dir / "idProduct", pid);
        // an interface folder has no busnum of its own
        put(device_dir / (device_dir.filename().string() + ":1.0") / "bInterfaceNumber", "00");
    }

    void disk(const std::string& name, const fs::path& disk_dir, const std::string& numbers,
              const std::string& removable, const std::string& diskseq,
              const std::vector<std::pair<std::string, std::string>>& parts) {
        put(disk_dir / "dev", numbers);
        put(disk_dir / "removable", removable);
        put(disk_dir / "diskseq", diskseq);
        // Gives the ways in from outside: by device number and by name. Both must lead to the one
        // real folder, since its position below sys/devices is what reveals the USB device.
        link_to(root / "sys/dev/block" / numbers, disk_dir);
        link_to(root / "sys/class/block" / name, disk_dir);
        link_to(root / "sys/block" / name, disk_dir);
        for (const auto& [part, part_numbers] : parts) {
            // Partitions are folders inside their disk's folder, marked by a "partition" file, so
            // the disk is one step up. Unlike whole disks they get no link in sys/block.
            put(disk_dir / part / "partition", "1");
            put(disk_dir / part / "dev", part_numbers);
            link_to(root / "sys/dev/block" / part_numbers, disk_dir / part);
            link_to(root / "sys/class/block" / part, disk_dir / part);
        }
    }

    void dm(const std::string& name, const std::string& dm_name, const std::string& numbers, const fs::path& slave) {
        const fs::path dm_dir = root / "sys/devices/virtual/block" / name;
        put(dm_dir / "dev", numbers);
        put(dm_dir / "removable", "0");
        // Mount sources say /dev/mapper/vg-root while the folder is called dm-0; this file
        // connects the two names.
        put(dm_dir / "dm/name", dm_name);
        // A mapped device has no physical parent folder. The slaves links are the way down to the
        // partitions it is built on.
        link_to(dm_dir / "slaves" / slave.filename(), slave);
        link_to(root / "sys/dev/block" / numbers, dm_dir);
        link_to(root / "sys/class/block" / name, dm_dir);
        link_to(root / "sys/block" / name, dm_dir);
    }

    SystemView view() const {
        SystemView v;
        v.root = root;
        // Just the stick has known space, 3 MiB free of 8 MiB. The other volumes get no answer and
        // must still be listed.
        v.space = [](const std::string& point) -> std::optional<Space> {
            if (point == "/media/kim/STICK") return Space{3 << 20, 8 << 20, false};
            return std::nullopt;
        };
        return v;
    }

    std::vector<kalvera_benchmark::safety::VolumeFacts> list(const std::string& mountinfo,
                                                             const std::string& swaps = "") const {
        return volumes_from(view(), parse_mountinfo(mountinfo), parse_swaps(swaps));
    }

    bench_test::TempDir dir;
    fs::path root;
};

// Ten mounts that give seven volumes: proc and the tmpfs have no block device, and the two mounts
// on CARD count once. The later CARD entry covers the earlier one, so the volume is ext4 and
// writable, not btrfs and read-only. A space in a mount point is written as \040 and has to be
// decoded.
const std::string mounts_text =
    "22 1 0:21 / /proc rw - proc proc rw\n"
    "28 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
    "29 28 259:1 / /boot/efi rw shared:2 - vfat /dev/nvme0n1p1 rw\n"
    "30 28 253:1 / /data rw - xfs /dev/mapper/vg-data rw\n"
    "31 28 8:17 / /media/kim/STICK rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
    "32 28 8:33 / /media/kim/SWAPDISK rw - ext4 /dev/sdc1 rw\n"
    "33 28 8:49 / /media/kim/My\\040Disk rw - exfat /dev/sdd1 rw\n"
    "34 28 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "35 28 0:51 / /media/kim/CARD ro - btrfs /dev/sde1 rw\n"
    "36 28 8:65 / /media/kim/CARD rw - ext4 /dev/sde1 rw\n";

TEST_F(RecordedSystem, SystemDisksCoverLvmEfiAndSwap) {
    LanguageGuard en(UiLanguage::English);
    // The first line of the swaps text is a heading and must not be taken for a swap area.
    const auto volumes = list(mounts_text, "Filename Type Size Used Priority\n/dev/sdc2 partition 8388604 0 -2\n");
    std::vector<std::string> points;
    points.reserve(volumes.size());
    for (const auto& v : volumes) points.push_back(v.volume);
    // Volumes keep the order of the mount table, which the fixed indexes in these tests rely on.
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/boot/efi", "/data", "/media/kim/STICK", "/media/kim/SWAPDISK",
                                                "/media/kim/My Disk", "/media/kim/CARD"}));

    const auto& root_volume = volumes[0];
    // The root has no last path component to serve as a label, so it gets a translated text; the
    // others are labelled after their folder.
    EXPECT_EQ(root_volume.label, "Startup volume");
    EXPECT_TRUE(root_volume.is_system_drive);
    EXPECT_EQ(root_volume.usb_instance_id, std::nullopt);
    // Taken from the diskseq file of nvme0n1, reached through dm-0 and its slave partition.
    EXPECT_EQ(root_volume.disk_number, 1U);
    // a second logical volume on the system's disk
    EXPECT_TRUE(volumes[2].is_system_drive);
    EXPECT_EQ(volumes[2].label, "data");
    EXPECT_FALSE(volumes[2].removable);

    const auto& stick = volumes[3];
    EXPECT_FALSE(stick.is_system_drive);
    EXPECT_EQ(stick.usb_instance_id, "IOUSB:02100000:0781:5583");
    EXPECT_EQ(stick.label, "STICK");
    EXPECT_EQ(stick.free_bytes, 3U << 20);
    EXPECT_EQ(stick.total_bytes, 8U << 20);
    EXPECT_TRUE(stick.removable);
    EXPECT_EQ(stick.disk_number, 7U);

    // the USB disk holding the active swap is part of the system
    EXPECT_TRUE(volumes[4].is_system_drive);
    EXPECT_EQ(volumes[4].usb_instance_id, "IOUSB:03200000:0bc2:2344");

    const auto& behind_hub = volumes[5];
    EXPECT_EQ(behind_hub.label, "My Disk");
    EXPECT_FALSE(behind_hub.is_system_drive);
    EXPECT_EQ(behind_hub.usb_instance_id, "IOUSB:02340000:152d:0578");
    EXPECT_EQ(behind_hub.disk_number, std::nullopt);  // beyond 32 bits
    // The disk's own removable flag is 0; being attached through USB is enough.
    EXPECT_TRUE(behind_hub.removable);

    // the visible (last) mount of a mount point counts
    EXPECT_FALSE(volumes[6].read_only);
}

TEST_F(RecordedSystem, WithoutSwapTheSwapDiskIsFreeAndASwapFileMarksItsDisk) {
    auto volumes = list(mounts_text);
    EXPECT_FALSE(volumes[4].is_system_drive);
    // A swap file is assigned to the volume whose mount point contains its path, after \040 has
    // been decoded to a space. Here that is the stick, which becomes a system drive.
    volumes = list(mounts_text, "Filename Type Size Used Priority\n/media/kim/STICK/swap\\040file file 100 0 -2\n");
    EXPECT_TRUE(volumes[3].is_system_drive);
    // the card reader's second medium holds the swap: only that disk is the
    // system's, not the reader's first medium on the same USB device
    const auto card = list(mounts_text, "Filename Type Size Used Priority\n/media/kim/CARD/swap file 1 0 -2\n");
    EXPECT_TRUE(card[6].is_system_drive);
    EXPECT_FALSE(card[3].is_system_drive);
    // Equal ids confirm that both media sit on one device, so the different verdicts above come
    // from comparing disks.
    EXPECT_EQ(card[6].usb_instance_id, card[3].usb_instance_id);
}

TEST_F(RecordedSystem, HomeAndVarOnAUsbDiskMakeItTheSystemDrive) {
    // /home lives on the stick: every volume of that stick is refused
    const auto volumes = list(mounts_text + "40 28 8:17 /home /home rw - vfat /dev/sdb1 rw\n");
    // The seven volumes plus /home, which is a separate mount of the same partition.
    ASSERT_EQ(volumes.size(), 8U);
    EXPECT_TRUE(volumes[3].is_system_drive);
    // Being a system drive does not hide the USB id; both facts are reported, and the rules decide
    // by the first.
    EXPECT_EQ(volumes[3].usb_instance_id, "IOUSB:02100000:0781:5583");
    // The number 0:60 belongs to no block device, so the disk holding /var has to be found through
    // its source, /dev/sdd1. Just that disk is marked; the stick stays free.
    const auto with_var = list(mounts_text + "40 28 0:60 / /var rw - btrfs /dev/sdd1 rw\n");
    EXPECT_TRUE(with_var[5].is_system_drive);
    EXPECT_FALSE(with_var[3].is_system_drive);
}

TEST_F(RecordedSystem, SourcesAreFoundByNameWhenTheNumbersAreAnonymous) {
    // btrfs reports anonymous device numbers; the source names the partition
    const auto volumes = list(
        "28 1 0:30 /@ / rw - btrfs /dev/nvme0n1p2 rw\n"
        "29 28 0:31 / /media/kim/STICK rw - btrfs /dev/sdb1 rw\n"
        "30 28 0:32 / /mnt/root-sibling rw - btrfs /dev/mapper/vg-data rw\n");
    ASSERT_EQ(volumes.size(), 3U);
    EXPECT_EQ(volumes[1].usb_instance_id, "IOUSB:02100000:0781:5583");
    EXPECT_FALSE(volumes[1].is_system_drive);
    // vg-data is resolved through its dm name to the NVMe partition that also carries the root, so
    // this sibling is refused as well.
    EXPECT_TRUE(volumes[2].is_system_drive);
    EXPECT_EQ(volumes[1].free_bytes, 3U << 20);
}

TEST_F(RecordedSystem, TheInstanceIdComesThroughTheSeam) {
    auto v = view();
    std::vector<fs::path> asked;
    // Replaces the id lookup and records the device folders it is asked about. The expected ids
    // contain the folder names, which proves that the USB device was passed and not its interface
    // or disk.
    v.instance_id = [&](const fs::path& usb) -> std::optional<std::string> {
        asked.push_back(usb);
        return "live:" + usb.filename().string();
    };
    const auto volumes = volumes_from(v, parse_mountinfo(mounts_text), {});
    EXPECT_EQ(volumes[3].usb_instance_id, "live:2-1");
    EXPECT_EQ(volumes[5].usb_instance_id, "live:2-3.4");
    // One question per volume on USB: STICK, SWAPDISK, My Disk and CARD. STICK and CARD share a
    // device, which is therefore asked about twice; the NVMe volumes cause no question.
    EXPECT_EQ(asked.size(), 4U);
    // a device the seam cannot name is not a USB volume, and the rules refuse it
    v.instance_id = [](const fs::path&) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(volumes_from(v, parse_mountinfo(mounts_text), {})[3].usb_instance_id, std::nullopt);
}

TEST_F(RecordedSystem, PhysicalDisksAndUsbAncestors) {
    const auto dm0 = block_dir_of(view(), MountEntry{.major = 253, .minor = 0, .source = "/dev/mapper/vg-root"});
    ASSERT_TRUE(dm0);
    // Follows the slave link from dm-0 to nvme0n1p2 and steps up from the partition to its disk,
    // since system and USB checks compare whole disks.
    const auto disks = physical_disks_of(*dm0);
    ASSERT_EQ(disks.size(), 1U);
    EXPECT_EQ(disks.begin()->filename(), "nvme0n1");
    EXPECT_EQ(usb_device_above(*disks.begin()), std::nullopt);
    const auto part = block_dir_of(view(), MountEntry{.major = 8, .minor = 17, .source = "/dev/sdb1"});
    ASSERT_TRUE(part);
    const auto usb = usb_device_above(*physical_disks_of(*part).begin());
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->filename(), "2-1");
    EXPECT_EQ(usb_instance_id_from_sysfs(*usb), "IOUSB:02100000:0781:5583");
    // Neither the number nor the source leads to a block folder, so there is no volume. A source
    // that climbs out of /dev with ".." is likewise not resolved.
    EXPECT_EQ(block_dir_of(view(), MountEntry{.major = 0, .minor = 9, .source = "tmpfs"}), std::nullopt);
    EXPECT_EQ(block_dir_of(view(), MountEntry{.major = 0, .minor = 9, .source = "/dev/../etc/passwd"}), std::nullopt);
}

TEST(LiveSystem, TheRootVolumeIsListedAsTheSystemDrive) {
    const LinuxBenchmarkPlatform platform;
    const auto volumes = platform.volumes();
    ASSERT_TRUE(volumes) << volumes.error().message();
    // The root's position in the list depends on the machine, so it is searched by name, and a
    // list without it fails the test instead of passing with nothing checked.
    bool found = false;
    for (const auto& v : *volumes)
        if (v.volume == "/") {
            found = true;
            EXPECT_TRUE(v.is_system_drive);
            EXPECT_GT(v.total_bytes, 0U);
        }
    EXPECT_TRUE(found);
}

// A volume names the device it sits on by the id the live bus source gives that
// device: over a recorded laptop, every device folder's id is one of the
// snapshot's instance ids, and the storage device's is the storage device's.
TEST(LiveIds, VolumesAndTheLiveBusNameDevicesAlike) {
    bench_test::TempDir dir;
    std::ifstream in(fs::path(KALVERA_TEST_DATA_DIR) / "../../macos/tests/recordings/laptop.umockdev");
    const std::string recording((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A recording that cannot be opened reads as empty text, so this stops the test with a clear
    // cause.
    ASSERT_FALSE(recording.empty());
    // Unpacks the recording into the scratch folder; the enumerator and the id function must then
    // read the same tree for their ids to be comparable.
    ASSERT_TRUE(kalvera_macos::registry::write_recording(recording, dir.path()));

    kalvera_platform::ManualClock clock(1'700'000'000'000);
    kalvera_macos::enumerator::MacDeviceEnumerator enumerator(kalvera_macos::live_backend(dir.path()), clock);
    const auto snapshot = enumerator.snapshot();
    ASSERT_TRUE(snapshot.has_value());
    std::map<std::string, std::string> names;  // instance id -> product name
    // Devices without an instance id are left out, as there is nothing to compare them by.
    for (const auto* device : snapshot->devices())
        if (device->instance_id) names[*device->instance_id] = device->product_name.value_or("");

    int compared = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / "sys/bus/usb/devices")) {
        const std::string folder = entry.path().filename().string();
        if (folder.find(':') != std::string::npos || folder.starts_with("usb")) continue;  // interfaces, root hubs
        // The entries in this folder are links. The id is read from the real device folder, the
        // same kind of path that climbing up from a disk yields.
        const auto id = usb_instance_id_from_sysfs(fs::canonical(entry.path()));
        ASSERT_TRUE(id.has_value()) << folder;
        EXPECT_TRUE(names.contains(*id)) << folder << " -> " << *id;
        ++compared;
    }
    // Guards against a loop that skipped everything: without a minimum number of compared devices
    // an empty folder would pass.
    EXPECT_GE(compared, 4);
}

}  // namespace volumes_test_cases
}  // namespace
