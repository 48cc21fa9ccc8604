/*
 * Decides whether an export may be written to a given path, and then opens its folder so that the
 * write can rely on what was decided. The check works on path text and resolved links; the later
 * hold walks the resolved folder from the root by descriptors and compares device and inode
 * numbers instead of names. Both take the same TargetRules: private folders are refused, with one
 * allowed target exempt. Refusals come back as sentences in German or English. Call check_target
 * first, then pass the folder it resolved to hold_target_folder.
 */
#include "kalvera/export/target_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "export/display_path.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera::export_run {

namespace fs = std::filesystem;

namespace {

// Splits a path into names without touching the disk. Repeated and trailing slashes vanish and
// ".." stays: "/a//b/./c/" gives "/", "a", "b", "c", while "./a" gives ".", "a". An empty path
// gives no components.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    const std::string& text = path.native();
    if (!text.empty() && text.front() == '/') out.emplace_back("/");
    std::size_t i = 0;
    bool first = true;
    while (i <= text.size()) {
        const std::size_t next = text.find('/', i);
        const std::size_t end = next == std::string::npos ? text.size() : next;
        if (end > i) {
            std::string piece = text.substr(i, end - i);
            // A "." counts only as the very first component of a relative path.
            if (piece != "." || (first && out.empty())) out.push_back(std::move(piece));
            first = false;
        }
        if (next == std::string::npos) break;
        i = next + 1;
    }
    return out;
}

bool inside(const fs::path& path, const fs::path& folder) {
    auto p = components(path.lexically_normal());
    auto f = components(folder.lexically_normal());
    // Whole components are compared, so "/data/appendix" is not inside "/data/app", as a plain
    // string prefix would claim. A folder counts as inside itself.
    return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

// The path with every existing part resolved (links and "..").
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto out = fs::weakly_canonical(path, ec);
    // If resolving fails, the path is only tidied as text and its links stay unresolved.
    return ec ? path.lexically_normal() : out;
}

// The sentence's form of a target: control characters shown as U+FFFD.
std::string shown_target(const std::string& target) {
    std::string out;
    // Invalid UTF-8 is replaced first, so the sentence built from this text stays valid even for a
    // file name in another encoding.
    for (const char c : kalvera_i18n::text::replace_invalid_utf8(target)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\uFFFD";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A C0 or C1 control character, DEL, or a NUL (which would cut the name short).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            // The second byte decides: C2 85 (U+0085) is refused, while C2 A0, the no-break space,
            // passes.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

// Compares spelling alone: "/a//b" equals "/a/b", but "/a/../b" differs from "/b" and a link
// differs from what it points to.
bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Gives one key to a file reached through different spellings of its folder, which lets
// WriteUnderWay serialise writes to it. The file name itself is not resolved, so a link in that
// place keeps its own name.
fs::path target_key(const fs::path& target) { return resolved(target.parent_path()) / target.filename(); }

namespace {

// Both patterns are chosen at run time, hence fmt::runtime: the compiler does not check them, and
// one that asks for more than the single argument throws when the refusal is built.
std::expected<void, std::string> refuse_path(const fs::path& path, std::string_view de, std::string_view en) {
    return std::unexpected(kalvera_i18n::is_english() ? fmt::format(fmt::runtime(en), display(path))
                                                      : fmt::format(fmt::runtime(de), display(path)));
}

std::expected<void, std::string> refuse_control(const std::string& text) {
    const std::string shown = shown_target(text);
    return std::unexpected(
        kalvera_i18n::is_english()
            ? fmt::format("\"{}\" contains a control character; please choose another name.", shown)
            : fmt::format("„{}“ enthält ein Steuerzeichen; bitte einen anderen Namen wählen.", shown));
}

std::expected<void, std::string> refuse_relative(const fs::path& path) {
    return refuse_path(path, "„{}“ ist kein vollständiger Pfad – bitte einen Zielordner wählen.",
                       "\"{}\" is not a full path – please choose a target folder.");
}

std::expected<void, std::string> refuse_private(const fs::path& path) {
    return refuse_path(path, "„{}“ liegt in einem Ordner von Kalvera selbst; bitte einen anderen Ort wählen.",
                       "\"{}\" lies in one of Kalvera's own folders; please choose another place.");
}

std::expected<void, std::string> refuse_missing_folder(const fs::path& path) {
    return refuse_path(path, "Den Ordner von „{}“ gibt es nicht.", "The folder of \"{}\" does not exist.");
}

bool in_private_folder(const fs::path& path, const fs::path& real, const TargetRules& rules) {
    // Two views are tested. The resolved one catches a link that leads into a private folder; the
    // one as written catches a path spelled under a private folder even if a link there leads out
    // again.
    return std::any_of(rules.private_folders.begin(), rules.private_folders.end(),
                       [&](const fs::path& folder) { return inside(real, resolved(folder)) || inside(path, folder); });
}

}  // namespace

std::expected<void, std::string> check_target(const std::string& target, const TargetRules& rules) {
    const fs::path path(target);
    // This comes before the system calls below, which take C strings: a NUL would make them look
    // at a shorter path than the one given.
    if (has_control_character(target)) return refuse_control(target);
    if (!path.is_absolute()) return refuse_relative(path);
    // "/a/" has no file name, and "/a/.." would name a folder.
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..") {
        return refuse_path(path, "„{}“ nennt keine Datei.", "\"{}\" names no file.");
    }
    struct stat folder_info {};
    // stat follows links, so a link to a directory is accepted as the folder.
    if (::stat(path.parent_path().c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
        return refuse_missing_folder(path);
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link is refused even if it points to a regular
    // file. A name that does not exist yet passes.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return refuse_path(path, "„{}“ ist keine gewöhnliche Datei und wird nicht überschrieben.",
                           "\"{}\" is not a regular file and is not overwritten.");
    }
    const fs::path real = resolved(path.parent_path()) / path.filename();
    // The exemption has to come before the private-folder test, because the allowed file may lie
    // in one of those folders. Both sides are resolved the same way, so a link in either folder
    // path does not matter.
    if (rules.allowed && (same_path(real, resolved(rules.allowed->parent_path()) / rules.allowed->filename()))) {
        return {};
    }
    if (in_private_folder(path, real, rules)) return refuse_private(path);
    return {};
}

// Applies to a folder chosen without a file name. Here the whole path is resolved, including its
// last part, and the allowed target gives no exemption.
std::expected<void, std::string> check_folder(const std::string& folder, const TargetRules& rules) {
    const fs::path path(folder);
    if (has_control_character(folder)) return refuse_control(folder);
    if (!path.is_absolute()) return refuse_relative(path);
    if (in_private_folder(path, resolved(path), rules)) return refuse_private(path);
    return {};
}

// ---- the folder held for the write ----

namespace {

// Identifies a folder however its path is spelled. Inode numbers are unique only within one file
// system, so the device belongs to the comparison.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(const struct stat& info) { return Identity{info.st_dev, info.st_ino}; }

std::optional<Identity> identity_at(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return identity_of(info);
}

// Sole owner of a file descriptor, with -1 for none. It closes the descriptor on every early
// return; release() hands it on without closing.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// How far up the folder tree is followed; deeper trees are not made by people.
constexpr int kMaxDepth = 4096;

}  // namespace

// Takes ownership of fd, which the destructor closes.
HeldFolder::HeldFolder(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<HeldFolder, std::string> hold_target_folder(const fs::path& target, const fs::path& checked_folder,
                                                          const TargetRules& rules) {
    const fs::path folder = target.parent_path();
    // The folder as the check resolved it; from here on no link is followed:
    // one that appears on the way now means the path changed since.
    const fs::path real = checked_folder.lexically_normal();
    if (!real.is_absolute()) return std::unexpected(refuse_missing_folder(target).error());
    const auto failed = [&](int code) -> std::expected<HeldFolder, std::string> {
        // With O_NOFOLLOW, a link met on the way fails as ENOTDIR or ELOOP, so it is reported like
        // a missing folder.
        if (code == ENOENT || code == ENOTDIR || code == ELOOP)
            return std::unexpected(refuse_missing_folder(target).error());
        return std::unexpected(fmt::format("{}: {}", display(folder), kalvera_platform::os::errno_text(code)));
    };
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return failed(errno);
    // For "/home/a" the parts are "/", "home", "a". The root is already open, so the walk starts
    // at index 1.
    const auto parts = components(real);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // O_PATH is enough to pass through a folder that may be entered but not listed. The last
        // one is opened for reading, since an O_PATH descriptor cannot be read or synced.
        const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Descriptor next(::openat(current.get(), parts[i].c_str(), flags));
        if (next.get() < 0) return failed(errno);
        current = std::move(next);
    }
    // For the root itself the loop did not run and current is still an O_PATH descriptor, so it is
    // replaced by a readable one.
    if (parts.size() == 1) {
        Descriptor root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root.get() < 0) return failed(errno);
        current = std::move(root);
    }
    struct stat info {};
    if (::fstat(current.get(), &info) != 0) return failed(errno);
    // Taken from the open descriptor, so renaming the path afterwards cannot change what is
    // compared.
    const Identity held = identity_of(info);

    // The manual's PDF may go into its folder, whatever that folder is.
    if (rules.allowed && target.filename() == rules.allowed->filename() &&
        identity_at(rules.allowed->parent_path()) == held) {
        // release() keeps Descriptor from closing what HeldFolder now owns.
        return HeldFolder(current.release(), folder);
    }
    std::vector<Identity> own;
    for (const auto& path : rules.private_folders) {
        // A private folder that cannot be found has no identity and is left out.
        if (auto id = identity_at(path)) own.push_back(*id);
    }
    // The held folder and every folder above it, found through ".." of the
    // descriptors: none may be one of the program's own folders.
    Identity at = held;
    // A second descriptor does the climbing, so current stays on the target folder.
    Descriptor up(::openat(current.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        // Tested before each step up, so the held folder itself counts too: for "/data/app/x" the
        // order is x, app, data, root.
        if (std::find(own.begin(), own.end(), at) != own.end()) {
            return std::unexpected(refuse_private(target).error());
        }
        Descriptor parent(::openat(up.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (parent.get() < 0 || ::fstat(parent.get(), &above) != 0) return failed(errno);
        if (identity_of(above) == at) break;  // the root is its own parent
        at = identity_of(above);
        up = std::move(parent);
    }
    return HeldFolder(current.release(), folder);
}

}  // namespace kalvera::export_run
