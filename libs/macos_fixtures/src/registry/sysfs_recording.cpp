/*
 * Turns the text of a device recording into a folder tree under root/sys that imitates sysfs.
 * write_recording goes line by line: a P line opens a device folder, and the lines after it add
 * properties, attributes and links to that device. Properties are collected and written as one
 * uevent file when the next P line or the end of the text closes the device, together with its
 * link under bus, block or class. Paths are checked both as text and against links already on disk
 * before anything is created. The first bad line ends the run with its number, and what was
 * written up to then stays.
 */
#include "kalvera_macos/registry/sysfs_recording.hpp"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <optional>
#include <vector>

namespace kalvera_macos::registry {

namespace fs = std::filesystem;

namespace {

// Decodes backslash escapes in one pass; a trailing backslash or an unknown escape is an error
// instead of being copied through.
std::expected<std::string, std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i >= text.size()) return std::unexpected("a lone backslash");
        switch (text[i]) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case '"':
                out.push_back('"');
                break;
            default: {
                // A first digit of at most 3 keeps three octal digits within one byte: \377 is
                // 3*64 + 7*8 + 7 = 255, and \101 is 65, the letter A. All three digits must be
                // there.
                if (i + 2 >= text.size() || text[i] < '0' || text[i] > '3') return std::unexpected("a bad escape");
                int v = 0;
                for (int k = 0; k < 3; ++k) {
                    const char c = text[i + static_cast<std::size_t>(k)];
                    if (c < '0' || c > '7') return std::unexpected("a bad escape");
                    v = v * 8 + (c - '0');
                }
                out.push_back(static_cast<char>(v));
                // i stands on the first digit, so two steps here and the loop's own step move past
                // the third.
                i += 2;
            }
        }
    }
    return out;
}

std::expected<std::string, std::string> hex_bytes(std::string_view text) {
    std::string out;
    // Holds the first digit of a pair, or -1 when none is pending. Separators are skipped even
    // inside a pair, so "0a:1 2" gives the bytes 10 and 18.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ':') continue;
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) return std::unexpected("not hex digits");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) return std::unexpected("an odd number of hex digits");
    return out;
}

bool write_file(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    // The error is not looked at here, since without the folder the stream fails to open and the
    // result is false.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool make_link(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    // create_symlink fails on an existing name, so an earlier entry goes first. Each call resets
    // ec, so the result speaks only for the link itself.
    fs::remove(link, ec);
    fs::create_symlink(target, link, ec);
    return !ec;
}

// A path below `base` made of a recording's text, refusing ".." and absolute parts.
std::optional<fs::path> below(const fs::path& base, std::string_view relative) {
    // Normalizing first moves any climb that remains to the front, so looking at the first part is
    // enough: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and is refused.
    const fs::path rel = fs::path(std::string(relative)).lexically_normal();
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
    return base / rel;
}

// True when a folder or file on the way from `from` down to `path` (`from`
// itself not counted) is a symbolic link: what is written there would land
// where the link points, not where the recording says.
bool passes_link(const fs::path& from, const fs::path& path) {
    const fs::path rel = path.lexically_relative(from);
    if (rel.empty() || rel == ".") return false;
    fs::path at = from;
    for (const auto& part : rel) {
        at /= part;
        std::error_code ec;
        // symlink_status looks at the entry itself, not at what it points to; a part that does not
        // exist yet is no link.
        if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
    }
    return false;
}

// A link's target as a recording may give it: relative, climbing ("..") only
// at its start, and ending inside the recorded tree. Its folder holds no link
// (passes_link), so where it points follows from the texts alone.
bool link_stays_inside(const fs::path& root, const fs::path& link, std::string_view target) {
    const fs::path t{std::string(target)};
    if (t.empty() || t.has_root_path()) return false;
    bool named = false;
    for (const auto& part : t) {
        if (part == "..") {
            // A ".." after a name depends on whether that name is itself a link, which the text
            // cannot tell, so "a/../b" is refused even though it looks harmless.
            if (named) return false;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
    }
    // With root /r and a link in /r/sys/devices/d, "../../bus" resolves to /r/sys/bus and stays
    // inside, while "../../../../x" resolves to /x, relative to the root "../x", and is refused.
    const fs::path rel = (link.parent_path() / t).lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::expected<void, std::string> write_recording(std::string_view recording, const fs::path& root) {
    const fs::path sys = root / "sys";
    std::optional<fs::path> device;
    std::string relative;  // the device folder below sys
    // The map answers lookups, with the last value winning for a repeated name; the list beside it
    // keeps order and repeats for the file.
    std::map<std::string, std::string> uevent;
    std::vector<std::pair<std::string, std::string>> uevent_lines;

    // Closes the current device. It runs before the first device as well, where there is nothing
    // to write and it succeeds.
    const auto finish = [&]() -> bool {
        if (!device) return true;
        std::string text;
        for (const auto& [k, v] : uevent_lines) text += fmt::format("{}={}\n", k, v);
        if (!write_file(*device / "uevent", text)) return false;
        const std::string name = device->filename().string();
        const auto subsystem = uevent.find("SUBSYSTEM");
        if (subsystem != uevent.end()) {
            std::optional<fs::path> link;
            if (subsystem->second == "usb") link = sys / "bus/usb/devices" / name;
            // Partitions get no link in sys/block; a block device without a DEVTYPE is linked like
            // a whole disk.
            if (subsystem->second == "block" && uevent["DEVTYPE"] != "partition") link = sys / "block" / name;
            if (subsystem->second == "net" || subsystem->second == "power_supply" || subsystem->second == "typec")
                link = sys / "class" / subsystem->second / name;
            // The target is relative, so the tree can be moved as a whole: from sys/block, a
            // device in sys/devices/x/sda becomes "../devices/x/sda".
            if (link && (passes_link(sys, link->parent_path()) ||
                         !make_link(*link, fs::path(*device).lexically_relative(link->parent_path()))))
                return false;
        }
        uevent.clear();
        uevent_lines.clear();
        return true;
    };

    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < recording.size()) {
        const auto end = recording.find('\n', pos);
        std::string_view line = recording.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? recording.size() : end + 1;
        // Blank and comment lines count too, so the number in a message matches the line in the
        // recording.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto fail = [&](std::string_view why) {
            return std::unexpected(fmt::format("line {}: {}", number, why));
        };
        if (line.size() < 3 || line[1] != ':' || line[2] != ' ') return fail("expected a line as \"X: …\"");
        const char kind = line[0];
        const std::string_view rest = line.substr(3);
        if (kind == 'P') {
            // The previous device must be closed before its path and properties are replaced.
            if (!finish()) return fail("the folder cannot be written");
            std::string_view p = rest;
            // The system calls end a name at a NUL byte: the folder made would not be the one checked.
            if (p.find('\0') != std::string_view::npos) return fail("a NUL byte in a path");
            while (!p.empty() && p.front() == '/') p.remove_prefix(1);
            device = below(sys, p);
            if (!device) return fail("a device path outside sys");
            // Links from earlier lines may already be on disk, so this has to come before
            // create_directories, which would follow them.
            if (passes_link(sys, *device)) return fail("a device path through a link");
            relative = std::string(p);
            std::error_code ec;
            fs::create_directories(*device, ec);
            if (ec) return fail("the folder cannot be made");
            continue;
        }
        if (!device) return fail("a line before the first device (P:)");
        if (kind == 'N' || kind == 'S') continue;  // device nodes and their links in /dev are not replayed
        // Only the first '=' splits, so "A=b=c" is the name A with the value "b=c"; an empty value
        // is allowed, an empty name is not.
        const auto eq = rest.find('=');
        if (eq == std::string_view::npos || eq == 0) return fail("expected NAME=VALUE");
        const std::string_view key = rest.substr(0, eq);
        const std::string_view value = rest.substr(eq + 1);
        if (kind == 'E') {
            uevent[std::string(key)] = std::string(value);
            uevent_lines.emplace_back(key, value);
            continue;
        }
        // The value is checked for links only, because there it becomes a path; an attribute's
        // value is file content, where a NUL byte is ordinary data.
        if (key.find('\0') != std::string_view::npos || (kind == 'L' && value.find('\0') != std::string_view::npos))
            return fail("a NUL byte in a path");
        const auto path = below(*device, key);
        if (!path) return fail("a name outside its device folder");
        if (passes_link(*device, path->parent_path())) return fail("a name through a link");
        if (kind == 'A' || kind == 'H') {
            auto bytes = kind == 'A' ? unescape(value) : hex_bytes(value);
            if (!bytes) return fail(bytes.error());
            if (!write_file(*path, *bytes)) return fail("the attribute cannot be written");
        } else if (kind == 'L') {
            if (!link_stays_inside(root, *path, value)) return fail("a link that leaves the recorded tree");
            if (!make_link(*path, fs::path(std::string(value)))) return fail("the link cannot be made");
        } else {
            return fail(fmt::format("unknown line kind '{}'", kind));
        }
    }
    // No P line follows the last device, so it is closed here.
    if (!finish()) return std::unexpected(fmt::format("line {}: the folder cannot be written", number));
    return {};
}

}  // namespace kalvera_macos::registry
