/*
 * Reads small files, attributes and symbolic links of sysfs, either by full path or through a
 * Folder, which keeps a directory handle open so that names are looked up relative to it.
 * Attribute text passes through read_and_close, loses its line break and may then go to a number
 * parser; nearly every failure comes back as an empty optional. Opens that fail for want of
 * descriptors are also counted per thread, so a caller can tell a shortage from a missing file.
 * split_descriptors stands apart and cuts a block of USB descriptors into its configurations.
 */
#include "registry/sysfs_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_macos::registry::sysfs {

namespace fs = std::filesystem;

namespace {

// Each thread counts its own shortages, so take_descriptor_shortages has to be called on the
// thread that did the reading.
thread_local std::uint64_t descriptor_shortages = 0;

// Reads an open file to its end or to `limit` bytes, and closes it. A text
// attribute gives all it has in one read, so a short read is its end: that
// spares asking again only to be told so.
std::optional<std::string> read_and_close(int fd, std::size_t limit, bool one_read) {
    if (fd < 0) {
        note_open_failure(errno);
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
        // The last read is capped, so `out` never exceeds the limit: 10000 bytes are asked for as
        // 4096, 4096 and 1808. A longer file is cut without notice.
        const std::size_t want = std::min(sizeof(buffer), limit - out.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            // What was read before the error is dropped, so a caller never takes a partial file
            // for a whole one.
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (one_read && static_cast<std::size_t>(n) < want) break;
    }
    ::close(fd);
    return out;
}

void strip_line_break(std::string& text) {
    // Takes off one line break only; other trailing white space stays part of the value.
    if (!text.empty() && text.back() == '\n') text.pop_back();
}

}  // namespace

void note_open_failure(int error) noexcept {
    if (error == EMFILE || error == ENFILE) ++descriptor_shortages;
}

// Returns the count and resets it to zero, so each call covers the time since the one before.
std::uint64_t take_descriptor_shortages() noexcept { return std::exchange(descriptor_shortages, 0); }

std::optional<std::string> read_file(const fs::path& path, std::size_t limit) {
    return read_and_close(::open(path.c_str(), O_RDONLY | O_CLOEXEC), limit, false);
}

// O_PATH gives a handle that serves only as a starting point for lookups, not for listing the
// folder. A failed open does not throw: fd_ stays negative and the lookups then report nothing
// found.
Folder::Folder(const fs::path& dir) : path_(dir), fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) note_open_failure(errno);
}

Folder::Folder(const Folder& base, const fs::path& dir) : path_(dir) {
    const std::string_view above = base.path_.native();
    const std::string_view below = dir.native();
    // The size test comes first, so the index is in range, and the slash test keeps "/sys/ab" from
    // passing as lying below "/sys/a". For "/sys/a/b" only "b" is then looked up from the open
    // handle.
    if (base.fd_ >= 0 && below.size() > above.size() + 1 && below.starts_with(above) && below[above.size()] == '/') {
        const std::string rest(below.substr(above.size() + 1));
        fd_ = ::openat(base.fd_, rest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0) note_open_failure(errno);
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

// The caller owns the returned descriptor; read_and_close takes it over and closes it.
int Folder::open_file(std::string_view name) const {
    if (fd_ < 0) return -1;
    const std::string file(name);
    return ::openat(fd_, file.c_str(), O_RDONLY | O_CLOEXEC);
}

std::optional<std::string> Folder::read_file(std::string_view name, std::size_t limit) const {
    return read_and_close(open_file(name), limit, false);
}

// Works on the path text alone. With the folder "/sys/a" and the name "c", "/sys/a/b" gives "b/c"
// and "/sys/a" gives "c", while "/sys/ab" and "/sys/a/" give none.
std::optional<std::string> Folder::name_below(const fs::path& dir, std::string_view name) const {
    const std::string_view above = path_.native();
    const std::string_view below = dir.native();
    if (!below.starts_with(above)) return std::nullopt;
    if (below.size() == above.size()) return std::string(name);
    if (below[above.size()] != '/' || below.size() == above.size() + 1) return std::nullopt;
    std::string out(below.substr(above.size() + 1));
    out += '/';
    out += name;
    return out;
}

namespace {

// The text of the symbolic link `name` in the folder `fd`; none when it is no link.
std::optional<std::string> read_link_at(int fd, std::string_view name) {
    if (fd < 0) return std::nullopt;
    const std::string file(name);
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(fd, file.c_str(), text.data(), text.size());
        if (n < 0) return std::nullopt;
        // readlinkat does not report a cut target, so a full buffer may be incomplete. Only a
        // shorter result is known to be whole; a target of 256 bytes is read again with room for
        // 512.
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);  // the target may be longer than what was read
    }
}

}  // namespace

std::optional<fs::path> Folder::link_target(std::string_view name) const {
    auto text = read_link_at(fd_, name);
    if (!text) return std::nullopt;
    const fs::path target(std::move(*text));
    if (target.is_absolute()) return target.lexically_normal();
    if (name.find('/') == std::string_view::npos) return (path_ / target).lexically_normal();
    // A relative target counts from the folder holding the link, which is deeper when the name has
    // slashes: in "/sys/x", the link "y/driver" to "../../z" gives "/sys/z". Further links on the
    // way are not resolved.
    return ((path_ / name).parent_path() / target).lexically_normal();
}

std::optional<std::string> Folder::link_name(std::string_view name) const {
    auto text = read_link_at(fd_, name);
    if (!text) return std::nullopt;
    return fs::path(std::move(*text)).filename().string();
}

bool Folder::is_link(std::string_view name) const {
    if (fd_ < 0) return false;
    const std::string file(name);
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW the target would be examined and no link would ever be
    // recognised. A dangling link still counts.
    return ::fstatat(fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> attribute(const fs::path& dir, std::string_view name) {
    auto text = read_file(dir / name, 4096);
    if (text) strip_line_break(*text);
    return text;
}

// Unlike the overload taking a path, this one lets a short read end the file. An empty attribute
// gives an empty string, not none.
std::optional<std::string> attribute(const Folder& dir, std::string_view name) {
    auto text = read_and_close(dir.open_file(name), 4096, true);
    if (text) strip_line_break(*text);
    return text;
}

std::optional<std::uint64_t> parse_number(std::string_view text, int base) {
    text = kalvera_i18n::text::trim_ascii_space(text);
    // from_chars does not accept a "0x" prefix, so it is removed here: "0x1f" becomes 31. A bare
    // "0x" is kept and fails below.
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text has to be used up, so "480 Mb" gives none, as do a leading minus and a value
    // beyond 64 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
    text = kalvera_i18n::text::trim_ascii_space(text);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A missing file and unreadable digits both give none. The base matters: "0010" is 16 here but 10
// through dec_attribute.
std::optional<std::uint64_t> hex_attribute(const fs::path& dir, std::string_view name) {
    auto text = attribute(dir, name);
    return text ? parse_number(*text, 16) : std::nullopt;
}

std::optional<std::uint64_t> dec_attribute(const fs::path& dir, std::string_view name) {
    auto text = attribute(dir, name);
    return text ? parse_number(*text, 10) : std::nullopt;
}

std::optional<std::uint64_t> hex_attribute(const Folder& dir, std::string_view name) {
    auto text = attribute(dir, name);
    return text ? parse_number(*text, 16) : std::nullopt;
}

std::optional<std::uint64_t> dec_attribute(const Folder& dir, std::string_view name) {
    auto text = attribute(dir, name);
    return text ? parse_number(*text, 10) : std::nullopt;
}

std::optional<fs::path> link_target(const fs::path& link) {
    std::error_code ec;
    // The error_code form keeps a missing file or a plain file from throwing.
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return std::nullopt;
    if (target.is_absolute()) return target.lexically_normal();
    return (link.parent_path() / target).lexically_normal();
}

std::optional<std::string> link_name(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return std::nullopt;
    return target.filename().string();
}

// The result holds views into `bytes`, which must outlive it. Input under 18 bytes, the size of a
// device descriptor, is all handed back as the device part.
DescriptorCopy split_descriptors(std::span<const std::uint8_t> bytes) {
    DescriptorCopy copy;
    if (bytes.size() < 18) {
        copy.device = bytes;
        return copy;
    }
    copy.device = bytes.first(18);
    std::size_t at = 18;
    std::size_t start = at;
    bool open = false;
    while (at + 2 <= bytes.size()) {
        const std::size_t length = bytes[at];
        if (bytes[at + 1] == 2 && length >= 2) {  // a configuration descriptor starts the next block
            // Closes the block before this one: with 9, 9 and 7 bytes of descriptors from offset
            // 18, a second configuration at 43 ends the first as 18 to 42. Bytes ahead of the
            // first configuration belong to no block.
            if (open) copy.configurations.push_back(bytes.subspan(start, at - start));
            start = at;
            open = true;
        }
        if (length < 2) break;  // a broken length: the rest belongs to the block that is open
        at += length;
    }
    // Measured from start rather than `at`, which may have stepped past the end, so a cut-off last
    // descriptor stays in its block.
    if (open && start < bytes.size()) copy.configurations.push_back(bytes.subspan(start));
    return copy;
}

}  // namespace kalvera_macos::registry::sysfs
