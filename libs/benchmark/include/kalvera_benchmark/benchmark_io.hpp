#pragma once

// The benchmark's volumes and test file on Linux.
//
// Volumes come from /proc/self/mountinfo, their space from statvfs, and their
// USB device from sysfs: the block device's directory under /sys/devices lies
// below the USB device that carries the disk. A volume on the same physical
// disk as /, /boot, /boot/efi, /usr, /var, /home or an active swap area
// counts as the system drive (device-mapper volumes are followed to the disks
// beneath them).
//
// The test file bypasses the page cache with O_DIRECT and 4096-byte aligned
// I/O; where the file system refuses O_DIRECT it falls back to cached I/O,
// drops what it read from the cache, and says so. It is created exclusively
// without following links and is checked to lie on the mount that was listed,
// so a volume that went away and left its empty folder behind is never filled.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_benchmark/io.hpp"
#include "kalvera_benchmark/platform.hpp"
#include "kalvera_benchmark/safety.hpp"

namespace kalvera_benchmark::benchmark_io {

namespace fs = std::filesystem;
using io::FileError;
using safety::VolumeFacts;

// One line of /proc/<pid>/mountinfo. Paths are decoded (\040 and the other
// octal escapes become their bytes).
struct MountEntry {
    std::uint64_t mount_id = 0;
    std::uint64_t parent_id = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root{};         // the folder of the file system that is mounted
    std::string mount_point{};  // where it is mounted
    std::string mount_options{};
    std::string fs_type{};
    std::string source{};  // e.g. /dev/sdb1, or a word such as "tmpfs"
    std::string super_options{};

    // "ro" among the mount's or the file system's options.
    [[nodiscard]] bool read_only() const;
    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// Decodes the octal escapes (a backslash and three octal digits) the kernel
// writes for blanks, tabs, newlines and backslashes; anything else stays.
[[nodiscard]] std::string unescape_octal(std::string_view text);

// Every well-formed line in order; malformed lines are skipped. Any number of
// optional fields may stand before the " - " separator. Pure; never fails.
[[nodiscard]] std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The visible mount at exactly this point (byte for byte): the last listed.
[[nodiscard]] const MountEntry* mount_at(const std::vector<MountEntry>& mounts, std::string_view mount_point);

// The mount that holds `path`: the longest mount point that is `path` or one
// of its parent folders (whole components), the last listed among equals.
[[nodiscard]] const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path);

// The device paths of the active swap areas of /proc/swaps, and whether each
// is a file ("file") rather than a block device.
struct SwapArea {
    std::string path;
    bool is_file = false;
    friend bool operator==(const SwapArea&, const SwapArea&) = default;
};
[[nodiscard]] std::vector<SwapArea> parse_swaps(std::string_view text);

// Turns the sysfs folder of a USB device (the one with busnum, devpath,
// idVendor and idProduct) into the device's instance id. It must build the
// same ids as the live bus source does for the same device.
using InstanceIdFn = std::function<std::optional<std::string>(const fs::path& usb_device_dir)>;

// The instance id from the device's bus number, port path and vendor and
// product ids, in the form of the bus model's device ids (the location id
// holds the bus in its top byte and one port per following nibble).
[[nodiscard]] std::optional<std::string> usb_instance_id_from_sysfs(const fs::path& usb_device_dir);

// The location id of a bus number and a port path such as "1.4.2".
[[nodiscard]] std::optional<std::uint32_t> location_id(std::uint32_t bus, std::string_view devpath);

struct Space {
    std::uint64_t free_bytes = 0;  // what an unprivileged user may use
    std::uint64_t total_bytes = 0;
    bool read_only = false;
};

// statvfs of the folder; none when it fails.
[[nodiscard]] std::optional<Space> statvfs_space(const std::string& mount_point);

// Where the system's facts are read: `root` prefixes /sys (tests point it at
// a recorded tree), `space` measures a mount point, `instance_id` names a USB
// device.
struct SystemView {
    fs::path root = "/";
    std::function<std::optional<Space>(const std::string&)> space = statvfs_space;
    InstanceIdFn instance_id = usb_instance_id_from_sysfs;
};

// The sysfs folder of a mount's block device (resolved, below root/sys/devices),
// from its device numbers or else from its source's name.
[[nodiscard]] std::optional<fs::path> block_dir_of(const SystemView& view, const MountEntry& mount);

// The whole physical disks under a block device: a partition's disk, and for
// a device-mapper or md device the disks beneath it. Resolved sysfs folders.
[[nodiscard]] std::set<fs::path> physical_disks_of(const fs::path& block_dir);

// The disks that hold the system: those of /, /boot, /boot/efi, /usr, /var,
// /home and of the active swap areas.
[[nodiscard]] std::set<fs::path> system_disks(const SystemView& view, const std::vector<MountEntry>& mounts,
                                              const std::vector<SwapArea>& swaps);

// The USB device folder above a disk's folder (at most 32 steps up), if any.
[[nodiscard]] std::optional<fs::path> usb_device_above(const fs::path& disk_dir);

// The benchmark's volume list: the mounts of block devices (source below
// "/dev/"), each mount point once (the visible mount), in mountinfo order.
[[nodiscard]] std::vector<VolumeFacts> volumes_from(const SystemView& view, const std::vector<MountEntry>& mounts,
                                                    const std::vector<SwapArea>& swaps);

// ENXIO and ENODEV: the device is gone; ENOENT and EIO too when the volume's
// folder can no longer be examined; EROFS: read-only; anything else a text
// "<operation>: <description> (os error N) (errno N)".
[[nodiscard]] FileError classify(int error_number, std::string_view operation, const std::string& volume_path);

// Removes a regular file "Kalvera-Benchmark.tmp" in the volume's folder; never
// follows a link and never fails (anything else is left and logged).
void remove_stale_test_file(const std::string& volume);

// Which mount the volume's folder must be: its mount id (mountinfo's first
// field), and its device numbers for kernels that cannot tell a folder's mount
// id. Nothing given: not checked.
struct MountCheck {
    std::optional<std::uint64_t> mount_id;
    std::optional<dev_t> device;
};

struct TestFileOptions {
    // Try O_DIRECT first; off only to exercise the fallback.
    bool direct = true;
};

// The open test file. Named while it is filled, nameless while it is measured.
class UnbufferedTestFile final : public io::TestFile {
public:
    // Opens the volume's folder and checks that it is the mount named by
    // `mount` (device removed otherwise), creates "Kalvera-Benchmark.tmp" in
    // it (exclusively, no links followed, mode 0600), fills it with the
    // prefill and removes its name. Any failure closes and deletes the file.
    [[nodiscard]] static std::expected<std::unique_ptr<UnbufferedTestFile>, FileError> create(
        const std::string& volume, std::uint64_t size, const io::Cancellation& cancel, MountCheck mount,
        TestFileOptions options = {});

    ~UnbufferedTestFile() override;
    UnbufferedTestFile(const UnbufferedTestFile&) = delete;
    UnbufferedTestFile& operator=(const UnbufferedTestFile&) = delete;

    [[nodiscard]] std::expected<std::size_t, FileError> write_at(std::uint64_t offset,
                                                                 std::span<const std::byte> data) override;
    [[nodiscard]] std::expected<std::size_t, FileError> read_at(std::uint64_t offset,
                                                                std::span<std::byte> buffer) override;
    [[nodiscard]] std::expected<void, FileError> flush() override;
    [[nodiscard]] std::uint64_t len() const override { return size_; }

    // True while every transfer bypasses the page cache.
    [[nodiscard]] bool bypasses_cache() const noexcept { return direct_; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // True while the file still has its name in the volume.
    [[nodiscard]] bool named() const noexcept { return delete_on_drop_; }

private:
    UnbufferedTestFile(std::string volume, std::string path, int fd, std::uint64_t size, bool direct)
        : volume_(std::move(volume)), path_(std::move(path)), fd_(fd), size_(size), direct_(direct) {}
    bool set_direct(bool on) noexcept;

    std::string volume_;
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool direct_ = false;
    bool delete_on_drop_ = true;
};

// The platform of a running Linux system.
class LinuxBenchmarkPlatform final : public platform::BenchmarkPlatform {
public:
    explicit LinuxBenchmarkPlatform(SystemView view = {}) : view_(std::move(view)) {}

    [[nodiscard]] std::expected<std::vector<VolumeFacts>, kalvera_platform::error::PlatformError> volumes()
        const override;
    void remove_stale_test_file(const std::string& volume) const override;
    // Refuses (device removed) a volume that is no longer a mount point.
    [[nodiscard]] std::expected<platform::OpenTestFile, FileError> create_test_file(
        const std::string& volume, std::uint64_t bytes, const io::Cancellation& cancel) const override;

private:
    SystemView view_;
};

}  // namespace kalvera_benchmark::benchmark_io
