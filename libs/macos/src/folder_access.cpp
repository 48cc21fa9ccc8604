/*
 * Remembers a folder the user picked as a small byte record and later checks that the record still
 * means the same folder. The record holds a four-byte mark, the device number, the inode number
 * and the absolute path. create_bookmark reads both numbers with stat, and open_bookmark reads
 * them again and refuses the record if either differs. Failures come back as finished sentences in
 * the interface language.
 */
#include "kalvera_macos/folder_access.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera_macos::folder_access {

namespace {

constexpr std::string_view kMagic = "KVB1";
// 4 bytes of mark plus two 8-byte numbers make 20, so the path starts at offset 20.
constexpr std::size_t kHeader = kMagic.size() + 16;

using kalvera_platform::os::errno_text;

// Writes the lowest byte first whatever the machine's byte order: 0x0102 is stored as 02 01
// followed by six zero bytes. get_u64 has to mirror this.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Does not check the length; the caller must make sure that eight bytes exist from at onwards.
std::uint64_t get_u64(const std::vector<std::uint8_t>& in, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
    return value;
}

std::string not_remembered(const std::string& folder, const std::string& cause) {
    return kalvera_i18n::is_english()
               ? fmt::format("The access to \"{}\" could not be remembered: {}", folder, cause)
               : fmt::format("Die Freigabe für \u201e{}\u201c ließ sich nicht merken: {}", folder, cause);
}

std::string no_longer_valid(const std::string& cause) {
    return kalvera_i18n::is_english() ? fmt::format("The remembered folder access is no longer valid: {}", cause)
                                      : fmt::format("Die gemerkte Ordnerfreigabe gilt nicht mehr: {}", cause);
}

}  // namespace

// Only the variable's presence counts, so one set to an empty value still means sandboxed.
bool is_sandboxed() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

std::expected<std::vector<std::uint8_t>, std::string> create_bookmark(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') {
        return std::unexpected(
            not_remembered(folder, std::string(kalvera_i18n::pick("kein absoluter Pfad", "not an absolute path"))));
    }
    struct stat info {};
    // stat follows symbolic links, so for a link the numbers of its target are recorded while the
    // path stays that of the link. If the link is later pointed at another folder, opening fails.
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(not_remembered(folder, errno_text(errno)));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(not_remembered(folder, errno_text(ENOTDIR)));
    std::vector<std::uint8_t> bytes(kMagic.begin(), kMagic.end());
    put_u64(bytes, static_cast<std::uint64_t>(info.st_dev));
    put_u64(bytes, static_cast<std::uint64_t>(info.st_ino));
    bytes.insert(bytes.end(), folder.begin(), folder.end());
    return bytes;
}

std::expected<OpenedBookmark, std::string> open_bookmark(const std::vector<std::uint8_t>& bytes) {
    // The order matters: the length test comes first and guards every access after it. A record of
    // exactly 20 bytes has no path and is rejected. A zero byte in the path is refused too,
    // because stat would stop reading there and check a shorter path than the one returned.
    const bool shaped = bytes.size() > kHeader && std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) &&
                        bytes[kHeader] == '/' &&
                        std::find(bytes.begin() + kHeader, bytes.end(), std::uint8_t{0}) == bytes.end();
    if (!shaped) {
        return std::unexpected(no_longer_valid(std::string(kalvera_i18n::pick("keine Ordnerfreigabe dieses Programms",
                                                                              "not a folder bookmark of this "
                                                                              "program"))));
    }
    const std::uint64_t device = get_u64(bytes, kMagic.size());
    const std::uint64_t inode = get_u64(bytes, kMagic.size() + 8);
    std::string folder(bytes.begin() + kHeader, bytes.end());
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(no_longer_valid(errno_text(errno)));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(no_longer_valid(errno_text(ENOTDIR)));
    // Catches a folder that was replaced by another under the same name. A folder that was moved
    // away has already failed at stat, since the path is not searched for elsewhere.
    if (static_cast<std::uint64_t>(info.st_dev) != device || static_cast<std::uint64_t>(info.st_ino) != inode) {
        return std::unexpected(no_longer_valid(
            kalvera_i18n::is_english() ? fmt::format("\"{}\" is no longer the folder that was picked", folder)
                                       : fmt::format("\u201e{}\u201c ist nicht mehr der gewählte Ordner", folder)));
    }
    OpenedBookmark opened;
    // Copies the path before the next line moves it into the access object; swapped, opened.path
    // could end up empty.
    opened.path = folder;
    opened.access = ScopedAccess(std::move(folder));
    return opened;
}

}  // namespace kalvera_macos::folder_access
