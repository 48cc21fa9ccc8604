#include "kalvera/links/links.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera_build_settings.hpp"
#include "kalvera_i18n/language.hpp"

extern char** environ;

namespace kalvera::links {

namespace {

using kalvera_i18n::pick;

constexpr std::string_view kHosts[] = {KALVERA_LINK_HOSTS};

// The next code point of UTF-8 text; none for a broken sequence.
std::optional<char32_t> next_code_point(std::string_view& text) {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        length = 1;
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::array<char32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    text.remove_prefix(length);
    return cp;
}

// Unicode's White_Space property and the control characters (Cc).
bool blank_or_control(char32_t cp) {
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;
    switch (cp) {
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Unicode's format characters (Cf): invisible, and some reorder what is shown
// (U+202E shows the rest of an address backwards).
bool format_character(char32_t cp) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr std::array<Range, 21> kFormat{{
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    }};
    for (const auto& range : kFormat) {
        if (cp >= range.first && cp <= range.last) return true;
    }
    return false;
}

}  // namespace

std::span<const std::string_view> allowed_hosts() { return kHosts; }

std::expected<void, std::string> validate(std::string_view url, std::span<const std::string_view> hosts) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size() || !url.starts_with(kScheme)) {
        return std::unexpected(
            std::string(pick("Nur https-Adressen werden geöffnet", "Only https addresses are opened")));
    }
    const auto invalid = [] {
        return std::unexpected(std::string(pick("Die Adresse ist ungültig", "The address is not valid")));
    };
    if (url.size() > kMaxBytes) return invalid();
    for (std::string_view rest = url; !rest.empty();) {
        const auto cp = next_code_point(rest);
        if (!cp || blank_or_control(*cp) || format_character(*cp)) return invalid();
    }
    const std::string_view after = url.substr(kScheme.size());
    const std::string_view host = after.substr(0, after.find_first_of("/?#"));
    for (const std::string_view allowed : hosts) {
        if (host == allowed) return {};
    }
    return std::unexpected(fmt::format(fmt::runtime(pick("{} steht nicht auf der Liste der erlaubten Ziele",
                                                         "{} is not on the list of allowed destinations")),
                                       host));
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args.front(), nullptr, nullptr, args.data(), environ);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    // Reaped in the background so that no zombie stays behind; nobody waits for it.
    std::jthread([pid] {
        runtime::name_current_thread("kalvera-open");
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::expected<void, std::string> open(std::string_view url, const Launcher& launch,
                                      std::span<const std::string_view> hosts) {
    if (auto valid = validate(url, hosts); !valid) return valid;
    auto started = launch({"xdg-open", std::string(url)});
    if (!started) {
        return std::unexpected(fmt::format(
            fmt::runtime(pick("Browser nicht zu öffnen: {}", "The browser could not be opened: {}")), started.error()));
    }
    return {};
}

}  // namespace kalvera::links
