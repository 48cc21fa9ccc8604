/*
 * Decides whether a web address may be handed to the desktop and, if so, starts the opener with
 * it. An address has to pass four tests in turn: scheme, length, every character, then host. The
 * first test that fails supplies the sentence the user reads. Opening runs the same tests first,
 * so the launcher is not called for an address that failed one.
 */
#include "kalvera/links/links.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>

#include "kalvera_build_settings.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera::links {

namespace {

using kalvera_i18n::pick;

// The build settings supply the hosts as ready initialisers. The array lives as long as the
// program, so the span allowed_hosts returns stays valid.
constexpr std::string_view kHosts[] = {KALVERA_LINK_HOSTS};

// Unicode's White_Space property and the control characters (Cc).
bool blank_or_control(char32_t cp) {
    return kalvera_i18n::text::is_white_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Unicode's format characters (Cf): invisible, and some reorder what is shown
// (U+202E shows the rest of an address backwards).
bool format_character(char32_t cp) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    // Both ends of a range are included, and a single character is a range whose ends are equal.
    // The 21 has to match the number of entries: a larger size would add ranges of 0 to 0, a
    // smaller one would not compile.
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
    // The comparison is exact, so a scheme in capitals is refused as well.
    if (url.size() < kScheme.size() || !url.starts_with(kScheme)) {
        return std::unexpected(
            std::string(pick("Nur https-Adressen werden geöffnet", "Only https addresses are opened")));
    }
    const auto invalid = [] {
        return std::unexpected(std::string(pick("Die Adresse ist ungültig", "The address is not valid")));
    };
    if (url.size() > kMaxBytes) return invalid();
    for (std::size_t pos = 0; pos < url.size();) {
        const auto unit = kalvera_i18n::text::decode_at(url, pos);
        if (!unit.valid || blank_or_control(unit.code_point) || format_character(unit.code_point) ||
            kalvera_i18n::text::is_invisible(unit.code_point)) {
            return invalid();
        }
        // Only valid units get here, so the step is the length of a whole character and the next
        // round starts on a boundary.
        pos += unit.length;
    }
    const std::string_view after = url.substr(kScheme.size());
    // Without any of the three characters the rest of the text is the host. A port or user name
    // stays part of it: "host:8443/x" gives "host:8443", which passes only if the list spells it
    // that way.
    const std::string_view host = after.substr(0, after.find_first_of("/?#"));
    for (const std::string_view allowed : hosts) {
        if (host == allowed) return {};
    }
    // The host can be shown as it is, since the loop above has already turned away control, format
    // and invisible characters.
    return std::unexpected(fmt::format(fmt::runtime(pick("{} steht nicht auf der Liste der erlaubten Ziele",
                                                         "{} is not on the list of allowed destinations")),
                                       host));
}

std::expected<void, std::string> open(std::string_view url, const Launcher& launch,
                                      std::span<const std::string_view> hosts) {
    if (auto valid = validate(url, hosts); !valid) return valid;
    auto started = launch(kalvera_platform::os::desktop_open_command(std::string(url)));
    if (!started) {
        return std::unexpected(fmt::format(
            fmt::runtime(pick("Browser nicht zu öffnen: {}", "The browser could not be opened: {}")), started.error()));
    }
    return {};
}

}  // namespace kalvera::links
