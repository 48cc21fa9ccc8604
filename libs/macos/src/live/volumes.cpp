/*
 * Lists mounted volumes with their space by reading the kernel's mount table. SystemMountList
 * reads the text, parse_mountinfo splits it into entries, and a space function, statvfs unless the
 * caller supplies one, is asked about each mount point. Malformed lines are skipped, whereas an
 * unreadable table makes the whole list unavailable.
 */
#include "kalvera_macos/volumes.hpp"

#include <sys/statvfs.h>

#include "registry/sysfs_files.hpp"

namespace kalvera_macos::volumes {

namespace {

// Undoes the octal escapes of the mount table ("\040" for a blank).
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto a = text[i + 1], b = text[i + 2], c = text[i + 3];
            // The first digit stops at 3 so that the value fits one byte: \377 is 3*64 + 7*8 + 7 =
            // 255, and \040 is 32, a blank. A backslash without three such digits is copied as it
            // stands, and decoded output is not scanned again.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Runs of blanks count as one separator, so no field is ever empty. The views point into the line
// and are valid only as long as its text.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        const auto end = line.find(' ', pos);
        if (pos < line.size()) out.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) break;
        pos = end;
    }
    return out;
}

bool has_option(std::string_view options, std::string_view wanted) {
    std::size_t pos = 0;
    while (pos <= options.size()) {
        const auto end = options.find(',', pos);
        // Compares whole elements, so "ro" is not found in "errors=remount-ro".
        if (options.substr(pos, end == std::string_view::npos ? end : end - pos) == wanted) return true;
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return false;
}

}  // namespace

// Gives the name only for sources directly below /dev/: "/dev/sda1" gives "sda1", while "tmpfs"
// and "/dev/mapper/data" give an empty string.
std::string MountEntry::bsd_name() const {
    constexpr std::string_view kDev = "/dev/";
    if (source.size() <= kDev.size() || source.compare(0, kDev.size(), kDev) != 0) return {};
    const std::string rest = source.substr(kDev.size());
    return rest.find('/') == std::string::npos ? rest : std::string();
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL…] - TYPE SOURCE SUPER-OPTIONS
    std::vector<MountEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find('\n', pos);
        const auto line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        const auto f = fields_of(line);
        // The first six fields are fixed and the optional ones may be missing, so the search for
        // the separator starts at index 6. In "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" it
        // stops at 7, with the type at 8 and the source at 9.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 6 || dash + 3 > f.size()) continue;
        MountEntry entry;
        entry.device = std::string(f[2]);
        entry.mount_point = unescape(f[4]);
        entry.fs_type = unescape(f[dash + 1]);
        entry.source = unescape(f[dash + 2]);
        // Either the mount itself or the file system below it can be read-only, and one of the two
        // is enough. The second option list may be absent.
        entry.read_only = has_option(f[5], "ro") || (dash + 3 < f.size() && has_option(f[dash + 3], "ro"));
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<Space> statvfs_space(const std::filesystem::path& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
    // Block counts are in units of f_frsize; f_bsize steps in when that is zero. Widening before
    // the multiplication keeps large volumes from overflowing where the counts are 32 bits wide.
    const std::uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
    return Space{static_cast<std::uint64_t>(s.f_blocks) * unit, static_cast<std::uint64_t>(s.f_bfree) * unit,
                 static_cast<std::uint64_t>(s.f_bavail) * unit};
}

SystemMountList::SystemMountList(std::filesystem::path root, SpaceOf space)
    : root_(std::move(root)), space_(std::move(space)) {
    if (!space_) {
        // Captures a copy of the root rather than this, so the function stays valid if the object
        // is moved. relative_path() is needed because appending an absolute path would discard the
        // root: "/tmp/r" and "/mnt" must give "/tmp/r/mnt".
        space_ = [root = root_](const std::filesystem::path& mount_point) {
            return statvfs_space(root / mount_point.relative_path());
        };
    }
}

std::optional<std::vector<MountedVolume>> SystemMountList::volumes() {
    const auto text = registry::sysfs::read_file(root_ / "proc/self/mountinfo", 4 << 20);
    if (!text) return std::nullopt;
    std::vector<MountedVolume> out;
    for (auto& entry : parse_mountinfo(*text)) {
        // Asked before the entry is moved into the result, since the mount point is gone from it
        // afterwards.
        auto space = space_(entry.mount_point);
        out.push_back(MountedVolume{std::move(entry), space});
    }
    return out;
}

}  // namespace kalvera_macos::volumes
