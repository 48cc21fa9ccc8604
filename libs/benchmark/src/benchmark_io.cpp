/*
 * Lists the mounted volumes of a Linux system with the disks and USB device behind each, and
 * creates, reads, writes and removes the test file on one of them. Mount and swap tables are
 * parsed from text, then each mount is followed through sysfs to its whole disks; resolved sysfs
 * paths identify a disk, so two volumes share one exactly when their path sets meet. The test file
 * is created only after the opened folder is matched against the mount table, and is prefilled
 * before it is handed out. Its reads, writes and flush share direct_, which falls to false once
 * the file system refuses uncached transfers, so the cache answer must be asked after the prefill.
 */
#include "kalvera_benchmark/benchmark_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/model/instance_id.hpp"
#include "kalvera_macos/registry/sysfs_registry.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/os.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_benchmark::benchmark_io {

namespace logging = kalvera_platform::logging;

namespace {

constexpr logging::Logger kLog{"kalvera_macos::benchmark_io"};

// Splits at blanks (the kernel separates mountinfo fields by one blank).
std::vector<std::string_view> fields_of(std::string_view line) {
    // The pieces are views into the line, so they are valid only as long as the text behind it.
    // Runs of blanks count as one separator and never give an empty field.
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size()) break;
        std::size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        out.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// The whole text must be one number that fits T: "12a", an empty text and an out-of-range value
// all give none. In base 16, "0781" gives 1921.
template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// None means the file could not be opened; an empty file gives an empty string. Sysfs values end
// in a newline, which must go before they are compared or parsed: "1\n" becomes "1".
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Compares whole comma-separated words, because a plain search for "ro" would also hit
// "errors=remount-ro". In "rw,errors=remount-ro" the words tested are "rw" and
// "errors=remount-ro", so the answer is false.
bool has_option(std::string_view options, std::string_view word) {
    std::size_t pos = 0;
    while (pos <= options.size()) {
        const std::size_t end = std::min(options.find(',', pos), options.size());
        if (options.substr(pos, end - pos) == word) return true;
        pos = end + 1;
    }
    return false;
}

// The leading slashes must go: joining a path with an absolute one discards the left side, and the
// root would be lost.
fs::path under_root(const fs::path& root, std::string_view absolute) {
    std::string_view rest = absolute;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return root / fs::path(std::string(rest));
}

// Follows every symbolic link, so a disk reached by number, by name or as a slave ends up as the
// same path. The sets of disks and the steps to a parent folder rely on that.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    auto out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

// These are the four files that usb_instance_id_from_sysfs reads. The folders of a device's
// interfaces lie below it and lack them, so the upward search passes those by.
bool is_usb_device_dir(const fs::path& dir) {
    std::error_code ec;
    for (const char* name : {"idVendor", "idProduct", "busnum", "devpath"})
        if (!fs::is_regular_file(dir / name, ec)) return false;
    return true;
}

using kalvera_platform::os::errno_text;

}  // namespace

// ---- mountinfo -----------------------------------------------------------------

bool MountEntry::read_only() const { return has_option(mount_options, "ro") || has_option(super_options, "ro"); }

// The kernel writes blanks, tabs, newlines and backslashes in paths as a backslash and three octal
// digits: \040 is 0*64 + 4*8 + 0 = 32, a blank. A first digit of at most 3 keeps the value within
// one byte (\377 is 255). A backslash without three such digits is copied as it is.
std::string unescape_octal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' && digits[2] >= '0' &&
                digits[2] <= '7') {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                // The loop's own step passes the backslash, these three the digits.
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Lines that don't parse are skipped, so one odd line doesn't cost the rest of the list. The order
// of the file is kept, since mount_at and mount_holding take a later entry as the one on top.
std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const auto f = fields_of(text.substr(pos, end - pos));
        pos = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t separator = 6;
        while (separator < f.size() && f[separator] != "-") ++separator;
        // type and source are required; the super options may be missing
        if (f.size() < 6 || separator + 2 >= f.size()) continue;
        // For "36 35 8:17 / /mnt/usb rw,noatime - ext4 /dev/sdb1 rw" the separator is field 6, the
        // type field 7, the source field 8 and the super options field 9. Each optional field
        // before the dash moves these four up by one.
        MountEntry entry;
        const auto id = number<std::uint64_t>(f[0]);
        const auto parent = number<std::uint64_t>(f[1]);
        const auto colon = f[2].find(':');
        if (!id || !parent || colon == std::string_view::npos) continue;
        const auto major = number<std::uint32_t>(f[2].substr(0, colon));
        const auto minor = number<std::uint32_t>(f[2].substr(colon + 1));
        if (!major || !minor) continue;
        entry.mount_id = *id;
        entry.parent_id = *parent;
        entry.major = *major;
        entry.minor = *minor;
        // Unescaping comes after the splitting; the other way round, a blank inside a mount point
        // would cut the path into two fields.
        entry.root = unescape_octal(f[3]);
        entry.mount_point = unescape_octal(f[4]);
        entry.mount_options = std::string(f[5]);
        entry.fs_type = unescape_octal(f[separator + 1]);
        entry.source = unescape_octal(f[separator + 2]);
        if (separator + 3 < f.size()) entry.super_options = std::string(f[separator + 3]);
        out.push_back(std::move(entry));
    }
    return out;
}

// The last match wins, since a later mount on the same point covers the earlier one. The pointer
// leads into the given vector, and volumes_from compares it by address, so the vector must not
// change meanwhile.
const MountEntry* mount_at(const std::vector<MountEntry>& mounts, std::string_view mount_point) {
    const MountEntry* found = nullptr;
    for (const auto& m : mounts)
        if (m.mount_point == mount_point) found = &m;
    return found;
}

// Finds the mount with the longest mount point that is a whole-folder prefix of the path.
// "/home/swapfile" is held by "/" and by "/home", and "/home" wins; "/homework" isn't held by
// "/home", because the next character is not a slash. At equal length the later mount wins, as in
// mount_at.
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path) {
    const MountEntry* found = nullptr;
    for (const auto& m : mounts) {
        const std::string_view point = m.mount_point;
        const bool holds = point == "/"
                               ? path.starts_with('/')
                               : path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
        if (holds && (!found || point.size() >= found->mount_point.size())) found = &m;
    }
    return found;
}

std::vector<SwapArea> parse_swaps(std::string_view text) {
    std::vector<SwapArea> out;
    std::size_t pos = 0;
    bool header = true;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const auto f = fields_of(text.substr(pos, end - pos));
        pos = end + 1;
        // Only the first line can be the header, and it is dropped only when it looks like one, so
        // a text without a header keeps its first swap area.
        if (header) {
            header = false;
            if (!f.empty() && f[0] == "Filename") continue;
        }
        if (f.size() < 2 || !f[0].starts_with('/')) continue;
        out.push_back(SwapArea{unescape_octal(f[0]), f[1] == "file"});
    }
    return out;
}

// ---- USB instance ids ---------------------------------------------------------

// The location id the live bus source gives the device at this bus and port
// path ("0" for a root hub); none for a path that is not a port path.
std::optional<std::uint32_t> location_id(std::uint32_t bus, std::string_view devpath) {
    // The port path "1.4" gives the ports 1 and 4, and a root hub's "0" gives an empty list. An
    // empty part, as in "1..4", or a port 0 makes the whole path invalid.
    std::vector<std::uint64_t> ports;
    if (devpath != "0" && !devpath.empty()) {
        std::size_t pos = 0;
        while (pos <= devpath.size()) {
            const std::size_t end = std::min(devpath.find('.', pos), devpath.size());
            const auto port = number<std::uint32_t>(devpath.substr(pos, end - pos));
            if (!port || *port == 0) return std::nullopt;
            ports.push_back(*port);
            pos = end + 1;
        }
    }
    return kalvera_macos::registry::sysfs_location_id(bus, ports);
}

// The bus number is decimal, while vendor and product are hexadecimal without a prefix. A missing
// or unreadable value gives no id rather than a partly filled one, which would name a different
// device.
std::optional<std::string> usb_instance_id_from_sysfs(const fs::path& dir) {
    const auto bus_text = read_text(dir / "busnum");
    const auto devpath = read_text(dir / "devpath");
    const auto vid_text = read_text(dir / "idVendor");
    const auto pid_text = read_text(dir / "idProduct");
    if (!bus_text || !devpath || !vid_text || !pid_text) return std::nullopt;
    const auto bus = number<std::uint32_t>(*bus_text);
    const auto vid = number<std::uint16_t>(*vid_text, 16);
    const auto pid = number<std::uint16_t>(*pid_text, 16);
    if (!bus || !vid || !pid) return std::nullopt;
    const auto location = location_id(*bus, *devpath);
    if (!location) return std::nullopt;
    return kalvera_macos::model::device_instance_id(*location, *vid, *pid);
}

// ---- sysfs ----------------------------------------------------------------------

std::optional<Space> statvfs_space(const std::string& mount_point) {
    struct statvfs st {};
    if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
    // statvfs counts its blocks in fragments, so f_frsize is the unit, with f_bsize as the
    // substitute when it is 0.
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    // f_bavail leaves out the blocks reserved for the superuser, so the free space is what an
    // ordinary process can fill: 1000 blocks of 4096 bytes are 4096000 bytes. A product too large
    // for 64 bits stays at the maximum.
    return Space{kalvera_platform::sat_mul<std::uint64_t>(st.f_bavail, unit),
                 kalvera_platform::sat_mul<std::uint64_t>(st.f_blocks, unit), (st.f_flag & ST_RDONLY) != 0};
}

namespace {

// The sysfs folder of a block device named like its /dev entry.
std::optional<fs::path> block_dir_by_name(const SystemView& view, std::string_view dev_path) {
    // "/dev/sdb1" leads to /sys/class/block/sdb1, and "/dev/mapper/x" to the dm folder whose name
    // file says "x". Sources of another form, such as a network share, have no block device here.
    if (!dev_path.starts_with("/dev/")) return std::nullopt;
    std::string_view name = dev_path.substr(5);
    if (name.starts_with("mapper/")) {
        // a device-mapper name: find the dm-N whose dm/name matches
        const std::string wanted(name.substr(7));
        std::error_code ec;
        // With the error code, a missing /sys/block gives an empty loop instead of an exception.
        for (const auto& entry : fs::directory_iterator(under_root(view.root, "/sys/block"), ec)) {
            const auto dm_name = read_text(entry.path() / "dm" / "name");
            if (dm_name && *dm_name == wanted) return resolved(entry.path());
        }
        return std::nullopt;
    }
    // A name with a slash, such as "disk/by-label/x", is no entry of /sys/class/block.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    return resolved(under_root(view.root, "/sys/class/block") / std::string(name));
}

// Goes down from a block device to the whole disks that carry it. For a dm device with the slave
// sdb2, the call for sdb2 steps up to sdb, finds no slaves there and inserts sdb; an array over
// two disks gives both.
void collect_disks(const fs::path& block_dir, std::set<fs::path>& out, int depth) {
    // Ends a chain of slaves that is too deep or circular; such a branch adds no disk.
    if (depth > 8) return;
    std::error_code ec;
    fs::path disk = block_dir;
    // A partition's folder lies inside its disk's folder, so the parent is the disk. That holds
    // only for a resolved path: the parent of a link in /sys/class/block would be the class
    // folder.
    if (fs::exists(block_dir / "partition", ec)) disk = block_dir.parent_path();
    bool below = false;
    for (const auto& slave : fs::directory_iterator(disk / "slaves", ec)) {
        if (auto dir = resolved(slave.path())) {
            collect_disks(*dir, out, depth + 1);
            below = true;
        }
    }
    // A device built on others is not a disk itself, so only the lowest level is collected.
    if (!below) out.insert(disk);
}

bool intersects(const std::set<fs::path>& a, const std::set<fs::path>& b) {
    for (const auto& p : a)
        if (b.contains(p)) return true;
    return false;
}

}  // namespace

std::optional<fs::path> block_dir_of(const SystemView& view, const MountEntry& mount) {
    // Major 0 marks a file system without a block device number of its own, as btrfs has, so only
    // the source can name the device. The name also serves when the number has no entry in sysfs.
    if (mount.major != 0) {
        const auto link = under_root(view.root, "/sys/dev/block") / fmt::format("{}:{}", mount.major, mount.minor);
        if (auto dir = resolved(link)) return dir;
    }
    return block_dir_by_name(view, mount.source);
}

std::set<fs::path> physical_disks_of(const fs::path& block_dir) {
    std::set<fs::path> out;
    collect_disks(block_dir, out, 0);
    return out;
}

// The result holds whole disks, not partitions: with "/" on sda2 and a data volume on sda3, both
// lead to sda, and the data volume counts as being on a system disk.
std::set<fs::path> system_disks(const SystemView& view, const std::vector<MountEntry>& mounts,
                                const std::vector<SwapArea>& swaps) {
    std::set<fs::path> out;
    const auto add = [&](const std::optional<fs::path>& dir) {
        if (!dir) return;
        for (auto& disk : physical_disks_of(*dir)) out.insert(disk);
    };
    // A folder without its own mount is skipped here; its files belong to a mount further up the
    // path.
    for (const std::string_view point : {"/", "/boot", "/boot/efi", "/usr", "/var", "/home"})
        if (const auto* m = mount_at(mounts, point)) add(block_dir_of(view, *m));
    for (const auto& swap : swaps) {
        // A swap file has no device of its own, so the disk beneath the mount that holds it
        // counts.
        if (swap.is_file) {
            if (const auto* m = mount_holding(mounts, swap.path)) add(block_dir_of(view, *m));
        } else {
            add(block_dir_by_name(view, swap.path));
        }
    }
    return out;
}

// Climbs from the disk's folder towards the root and stops at the first USB device, which is the
// drive or its adapter; the hubs it hangs on lie further up. The step limit and the parent test,
// which is true at the root, end the climb for disks that aren't on USB.
std::optional<fs::path> usb_device_above(const fs::path& disk_dir) {
    fs::path dir = disk_dir;
    for (int step = 0; step < 32 && !dir.empty(); ++step) {
        if (is_usb_device_dir(dir)) return dir;
        if (dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

// Keeps the order of the mount table. A fact that can't be found keeps its default and doesn't
// remove the volume from the list.
std::vector<VolumeFacts> volumes_from(const SystemView& view, const std::vector<MountEntry>& mounts,
                                      const std::vector<SwapArea>& swaps) {
    const auto system = system_disks(view, mounts, swaps);
    std::vector<VolumeFacts> out;
    for (const auto& m : mounts) {
        // Leaves out proc, tmpfs, network shares and the like. The root stays whatever its source
        // is, since it may be an overlay.
        if (!m.source.starts_with("/dev/") && m.mount_point != "/") continue;
        if (mount_at(mounts, m.mount_point) != &m) continue;  // hidden by a later mount
        VolumeFacts facts;
        facts.volume = m.mount_point;
        if (m.mount_point == "/") {
            facts.label = std::string(kalvera_i18n::pick("Startvolume", "Startup volume"));
        } else {
            const auto slash = m.mount_point.rfind('/');
            // "/media/usb" is labelled "usb".
            facts.label = slash == std::string::npos ? m.mount_point : m.mount_point.substr(slash + 1);
        }
        std::set<fs::path> disks;
        // Without a block device the set stays empty: such a volume gets no USB id and no disk
        // number, and is a system drive only when it is "/".
        if (const auto dir = block_dir_of(view, m)) disks = physical_disks_of(*dir);
        // The root is named separately because its disks may be impossible to find, as with an
        // overlay.
        facts.is_system_drive = m.mount_point == "/" || intersects(disks, system);
        for (const auto& disk : disks) {
            if (auto usb = usb_device_above(disk)) {
                if (auto id = view.instance_id(*usb)) {
                    facts.usb_instance_id = std::move(id);
                    facts.removable = true;
                }
                break;
            }
        }
        for (const auto& disk : disks) {
            // The kernel's flag only adds to the USB finding above: many USB disks report 0 here
            // and still stay removable.
            if (read_text(disk / "removable") == "1") facts.removable = true;
            // The first disk with a usable sequence number gives it; a value beyond 32 bits counts
            // as none.
            if (!facts.disk_number)
                if (auto seq = read_text(disk / "diskseq")) facts.disk_number = number<std::uint32_t>(*seq);
        }
        facts.read_only = m.read_only();
        if (view.space) {
            if (const auto space = view.space(m.mount_point)) {
                facts.free_bytes = space->free_bytes;
                facts.total_bytes = space->total_bytes;
                // Either source is enough: the mount options may say "rw" while the file system
                // itself reports read-only.
                facts.read_only = facts.read_only || space->read_only;
            }
        }
        out.push_back(std::move(facts));
    }
    return out;
}

// ---- the test file --------------------------------------------------------------

FileError classify(int error_number, std::string_view operation, const std::string& volume_path) {
    // The number is passed in by value, so the stat call below may overwrite errno without
    // changing the outcome.
    switch (error_number) {
        case ENXIO:
        case ENODEV:
            return FileError::device_removed();
        case ENOENT:
        case EIO: {
            struct stat st {};
            // These two codes also occur on a disk that is still there, so the volume itself is
            // asked: only when its path can't be reached either is the device reported as removed.
            // An empty path skips the question and leads to the plain text.
            if (!volume_path.empty() && ::stat(volume_path.c_str(), &st) != 0) return FileError::device_removed();
            break;
        }
        case EROFS:
            return FileError::read_only();
        default:
            break;
    }
    return FileError::other(fmt::format("{}: {} (os error {}) (errno {})", operation, errno_text(error_number),
                                        error_number, error_number));
}

namespace {
std::string test_file_path(const std::string& volume) {
    std::string path = volume;
    if (path.empty() || path.back() != '/') path += '/';
    path += platform::test_file_name;
    return path;
}

// Whether the open folder is the checked mount: by mount id where the kernel
// names it, else by device numbers. A folder that is another mount (say, the
// empty mount point a removed volume left behind) is "device removed".
std::expected<void, FileError> is_on_mount(int dir, const MountCheck& mount) {
    if (mount.mount_id) {
        struct statx sx {};
        // The empty path with AT_EMPTY_PATH asks about the open descriptor itself. A kernel that
        // doesn't know mount ids leaves the bit out of stx_mask, and then the field must not be
        // read and the device numbers decide.
        if (::statx(dir, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0) {
            if (sx.stx_mnt_id != *mount.mount_id) return std::unexpected(FileError::device_removed());
            return {};
        }
    }
    if (mount.device) {
        struct stat st {};
        if (::fstat(dir, &st) != 0) return std::unexpected(classify(errno, "fstat", ""));
        if (st.st_dev != *mount.device) return std::unexpected(FileError::device_removed());
    }
    // Also reached when the check carries neither a mount id nor a device; nothing is compared
    // then.
    return {};
}

// O_DIRECT needs the offset, the length and the memory address to be multiples of the block size.
// A tail of 12388 bytes fails, since 12388 % 4096 is 100.
bool aligned(std::uint64_t offset, const void* data, std::size_t size) {
    constexpr std::uint64_t a = io::AlignedBuffer::alignment;
    return offset % a == 0 && size % a == 0 && reinterpret_cast<std::uintptr_t>(data) % a == 0;
}
}  // namespace

void remove_stale_test_file(const std::string& volume) {
    const std::string path = test_file_path(volume);
    // lstat describes the entry itself, so a symbolic link of that name counts as no regular file
    // and is left alone, like a folder.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) kLog.debug("alte Testdatei blieb", {{"path", path}, {"error", errno_text(errno)}});
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        kLog.debug("alte Testdatei blieb", {{"path", path}, {"error", "keine gew\u00f6hnliche Datei"}});
        return;
    }
    if (::unlink(path.c_str()) == 0) {
        kLog.info("alte Testdatei entfernt", {{"path", path}});
    } else if (errno != ENOENT) {
        kLog.debug("alte Testdatei blieb", {{"path", path}, {"error", errno_text(errno)}});
    }
}

std::expected<std::unique_ptr<UnbufferedTestFile>, FileError> UnbufferedTestFile::create(const std::string& volume,
                                                                                         std::uint64_t size,
                                                                                         const io::Cancellation& cancel,
                                                                                         MountCheck mount,
                                                                                         TestFileOptions options) {
    const std::string path = test_file_path(volume);
    // The folder is held open from the check to the creation, so the file
    // lands in the folder that was checked.
    const int dir = ::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(classify(errno, "open", volume));
    struct DirCloser {
        int fd;
        ~DirCloser() { ::close(fd); }
    } dir_closer{dir};
    // This comes before the creation, so that nothing is written into the bare mount point of a
    // volume that has gone.
    if (auto on_mount = is_on_mount(dir, mount); !on_mount) return std::unexpected(std::move(on_mount.error()));

    const std::string name(platform::test_file_name);
    // O_EXCL makes an existing file of that name an error instead of overwriting it, so a leftover
    // must have been removed with remove_stale_test_file first.
    const int base = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    bool direct = options.direct;
    int fd = ::openat(dir, name.c_str(), base | (direct ? O_DIRECT : 0), 0600);
    if (fd < 0 && direct && errno == EINVAL) {
        // The file system refuses O_DIRECT; the open may have created the file.
        struct stat st {};
        // A file left by the refused open would make the second O_EXCL open fail with EEXIST. Only
        // an empty regular file is removed, which is all that open can have made.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            ::unlinkat(dir, name.c_str(), 0);
        direct = false;
        fd = ::openat(dir, name.c_str(), base, 0600);
    }
    if (fd < 0) return std::unexpected(classify(errno, "open", volume));
    // From here the object owns the descriptor: a failed or cancelled prefill drops it, and its
    // destructor closes the file and removes the name while delete_on_drop_ is set.
    std::unique_ptr<UnbufferedTestFile> file(new UnbufferedTestFile(volume, path, fd, size, direct));
    if (auto filled = io::prefill(*file, cancel); !filled) return std::unexpected(std::move(filled.error()));
    // On Linux an open file outlives its name, so the data stays usable until the descriptor
    // closes, and even a killed process leaves nothing behind. Where the name can't be removed
    // now, the destructor tries again.
    if (::unlinkat(dir, name.c_str(), 0) == 0) file->delete_on_drop_ = false;
    return file;
}

UnbufferedTestFile::~UnbufferedTestFile() {
    // The name goes first and the descriptor last; the space on the volume is freed only when both
    // are gone.
    if (delete_on_drop_) {
        if (::unlink(path_.c_str()) == 0) {
            kLog.debug("Testdatei entfernt", {{"path", path_}});
        } else if (errno != ENOENT) {
            kLog.warn("Testdatei nicht entfernbar", {{"path", path_}, {"error", errno_text(errno)}});
        }
    }
    if (fd_ >= 0) ::close(fd_);
}

// Changes only this one flag and keeps the others. direct_ is left to the callers, which switch
// back after a single unaligned transfer or give up direct access for good.
bool UnbufferedTestFile::set_direct(bool on) noexcept {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd_, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

std::expected<std::size_t, FileError> UnbufferedTestFile::write_at(std::uint64_t offset,
                                                                   std::span<const std::byte> data) {
    // An unaligned transfer (only the tail of a file whose length is not a
    // multiple of 4096) goes through the cache for this one call.
    const bool bounce = direct_ && !aligned(offset, data.data(), data.size());
    if (bounce && !set_direct(false)) return std::unexpected(classify(errno, "fcntl(O_DIRECT)", volume_));
    ssize_t n = 0;
    // A signal may interrupt the call before anything was written; it is then repeated with the
    // same offset, which pwrite takes as an argument instead of moving a file position.
    do {
        n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    // Kept at once, because the fcntl calls in set_direct may overwrite errno.
    const int saved = errno;
    // Should O_DIRECT not come back, the file goes on cached, and says so.
    if (bounce && !set_direct(true)) direct_ = false;
    if (n < 0 && direct_ && saved == EINVAL) {
        // O_DIRECT accepted at open but refused on transfer: fall back.
        if (!set_direct(false)) return std::unexpected(classify(saved, "pwrite", volume_));
        direct_ = false;
        // Runs at most once: direct_ is false now, so the repeated call neither switches the flag
        // nor gets into this branch.
        return write_at(offset, data);
    }
    if (n < 0) return std::unexpected(classify(saved, "pwrite", volume_));
    // May be less than the data given; going on with the rest is up to the caller.
    return static_cast<std::size_t>(n);
}

std::expected<std::size_t, FileError> UnbufferedTestFile::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
    // Follows the same steps as write_at: cached for one unaligned transfer, and cached for good
    // when the file system refuses a direct one.
    const bool bounce = direct_ && !aligned(offset, buffer.data(), buffer.size());
    if (bounce && !set_direct(false)) return std::unexpected(classify(errno, "fcntl(O_DIRECT)", volume_));
    ssize_t n = 0;
    do {
        n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    const int saved = errno;
    // Should O_DIRECT not come back, the file goes on cached, and says so.
    if (bounce && !set_direct(true)) direct_ = false;
    if (n < 0 && direct_ && saved == EINVAL) {
        if (!set_direct(false)) return std::unexpected(classify(saved, "pread", volume_));
        direct_ = false;
        return read_at(offset, buffer);
    }
    if (n < 0) return std::unexpected(classify(saved, "pread", volume_));
    // Without O_DIRECT, what was read must not answer the next read from the cache.
    if (!direct_ || bounce) ::posix_fadvise(fd_, static_cast<off_t>(offset), n, POSIX_FADV_DONTNEED);
    // May be less than the buffer holds, and is 0 at the end of the file.
    return static_cast<std::size_t>(n);
}

std::expected<void, FileError> UnbufferedTestFile::flush() {
    int rc = 0;
    do {
        // Needed with O_DIRECT too: that flag passes by the system's page cache but doesn't make
        // the drive empty its own write cache or store the file's metadata.
        rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(classify(errno, "fsync", volume_));
    // Written pages are clean now; without O_DIRECT they leave the cache too.
    if (!direct_) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    return {};
}

// ---- the platform -------------------------------------------------------------------

std::expected<std::vector<VolumeFacts>, kalvera_platform::error::PlatformError> LinuxBenchmarkPlatform::volumes()
    const {
    using PE = kalvera_platform::error::PlatformError;
    const auto mountinfo = read_text(under_root(view_.root, "/proc/self/mountinfo"));
    if (!mountinfo) return std::unexpected(PE{PE::Os{static_cast<std::uint32_t>(errno), "/proc/self/mountinfo"}});
    // Without a readable swap table the list is still built, with no disk marked on account of
    // swap.
    const auto swaps = read_text(under_root(view_.root, "/proc/swaps")).value_or("");
    return volumes_from(view_, parse_mountinfo(*mountinfo), parse_swaps(swaps));
}

void LinuxBenchmarkPlatform::remove_stale_test_file(const std::string& volume) const {
    // The namespace is needed: the bare name would find this member first and call itself without
    // end.
    benchmark_io::remove_stale_test_file(volume);
}

std::expected<platform::OpenTestFile, FileError> LinuxBenchmarkPlatform::create_test_file(
    const std::string& volume, std::uint64_t bytes, const io::Cancellation& cancel) const {
    // The table is read afresh, since the volume may have been unmounted or replaced after the
    // list was shown.
    const auto mountinfo = read_text(under_root(view_.root, "/proc/self/mountinfo"));
    if (!mountinfo) return std::unexpected(classify(errno, "open", "/proc/self/mountinfo"));
    const auto mounts = parse_mountinfo(*mountinfo);
    const auto* mount = mount_at(mounts, volume);
    if (!mount) return std::unexpected(FileError::device_removed());
    // makedev joins the two numbers into the form of st_dev, which is_on_mount compares when the
    // kernel gives no mount id.
    auto file = UnbufferedTestFile::create(volume, bytes, cancel,
                                           MountCheck{mount->mount_id, makedev(mount->major, mount->minor)});
    if (!file) return std::unexpected(std::move(file.error()));
    // Asked after create, because the prefill's writes may have given up direct access, and before
    // the move below, which leaves the pointer empty.
    const bool bypassed = (*file)->bypasses_cache();
    return platform::OpenTestFile{std::move(*file), bypassed};
}

}  // namespace kalvera_benchmark::benchmark_io
