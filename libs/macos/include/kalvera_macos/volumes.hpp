#pragma once

// The mounted volumes: the system's mount table (proc/self/mountinfo below a
// root folder) with the size and free space of each file system (statvfs).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvera_macos::volumes {

// One line of the mount table.
struct MountEntry {
    std::string mount_point;  // escapes (\040 for a blank, …) undone
    std::string source;       // "/dev/sdb1", "tmpfs", …
    std::string fs_type;
    std::string device;      // "8:17" (major:minor)
    bool read_only = false;  // the mount or its file system is read-only

    // The kernel's name of the block device mounted ("sdb1"); empty when the
    // source is not a device node.
    [[nodiscard]] std::string bsd_name() const;
    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The lines of a mount table in order; lines that do not parse are left out.
[[nodiscard]] std::vector<MountEntry> parse_mountinfo(std::string_view text);

struct Space {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;       // free blocks
    std::uint64_t available_bytes = 0;  // free blocks an unprivileged user may use
    friend bool operator==(const Space&, const Space&) = default;
};

struct MountedVolume {
    MountEntry mount;
    std::optional<Space> space;  // none when the file system cannot be asked
};

class MountList {
public:
    virtual ~MountList() = default;
    // None when the mount table cannot be read.
    [[nodiscard]] virtual std::optional<std::vector<MountedVolume>> volumes() = 0;
};

// The mount table below `root` ("/" on a live machine). `space` asks a mount
// point for its space; by default statvfs on the mount point below the root.
class SystemMountList final : public MountList {
public:
    using SpaceOf = std::function<std::optional<Space>(const std::filesystem::path&)>;
    explicit SystemMountList(std::filesystem::path root, SpaceOf space = {});
    [[nodiscard]] std::optional<std::vector<MountedVolume>> volumes() override;

private:
    std::filesystem::path root_;
    SpaceOf space_;
};

// statvfs of a path.
[[nodiscard]] std::optional<Space> statvfs_space(const std::filesystem::path& path);

}  // namespace kalvera_macos::volumes
