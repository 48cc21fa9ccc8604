/*
 * Derives a stable id for a USB device and judges how far its serial number can identify it.
 * stable_device_id normalizes the serial, lets is_generic_serial reject values that many devices
 * could share, and then hashes either the serial or the port position together with the vendor and
 * product ids. The returned confidence tells which of the two was used. A separate check
 * recognizes instance ids whose last segment has the form of a generated one.
 */
#include "kalvera_core/identity.hpp"

#include <array>

#include <fmt/format.h>

#include "kalvera_i18n/text/unicode.hpp"

namespace text = kalvera_i18n::text;

namespace kalvera_core::identity {

namespace {

// Compared with normalized text, which is upper case, so a new entry has to be upper case as well.
constexpr std::array<std::string_view, 10> kPlaceholders = {
    "USB",      "NONE",     "SERIAL",     "DEFAULT",      "MEDIAID",
    "01234567", "12345678", "0123456789", "123456789ABC", "0123456789ABCDEF",
};
constexpr std::string_view kTwentyZeros = "00000000000000000000";
constexpr std::string_view kCountingPattern = "0123456789ABCDEF0123456789ABCDEF";

// Pads to four lower-case digits, so 0x5ac becomes "05ac"; a change of width or case would change
// the stable ids.
std::string hex4(std::uint16_t value) { return fmt::format("{:04x}", value); }

}  // namespace

std::string normalize_serial(std::string_view serial) {
    // Both ends are trimmed after the NULs are gone, so trim the NUL-free text.
    std::string without_nul;
    without_nul.reserve(serial.size());
    for (char c : serial) {
        if (c != '\0') without_nul.push_back(c);
    }
    // This is a view into without_nul, which must stay alive and unchanged until the loop below is
    // done.
    const std::string_view trimmed = text::trim_white_space(without_nul);

    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const text::Unit unit = text::decode_at(trimmed, pos);
        if (unit.valid) {
            text::append_upper(out, unit.code_point);
        } else {
            // An invalid byte is kept as it is, so is_generic_serial still sees it and rejects the
            // serial.
            out.push_back(trimmed[pos]);
        }
        pos += unit.length;
    }
    return out;
}

bool is_generic_serial(std::string_view normalized) {
    if (text::trim_white_space(normalized).empty()) return true;

    // Characters are code points; an invalid byte counts as one.
    std::size_t characters = 0;
    bool all_same = true;
    text::Unit first{};
    for (std::size_t pos = 0; pos < normalized.size();) {
        const text::Unit unit = text::decode_at(normalized, pos);
        if (characters == 0) {
            first = unit;
        } else if (unit.code_point != first.code_point || unit.valid != first.valid) {
            // Validity is compared too, so an invalid byte never counts as equal to a valid
            // character.
            all_same = false;
        }
        ++characters;
        pos += unit.length;
    }
    if (characters < 4 || all_same) return true;

    for (std::string_view placeholder : kPlaceholders) {
        if (normalized == placeholder) return true;
    }
    if (normalized == kTwentyZeros) return true;

    // Catches counting serials that were cut off at any length from 8 to 32, such as the 18
    // characters "0123456789ABCDEF01".
    if (normalized.size() >= 8 && normalized.size() <= 32 &&
        normalized == kCountingPattern.substr(0, normalized.size())) {
        return true;
    }

    for (char c : normalized) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte > 0x7E) return true;
    }
    return false;
}

std::pair<StableDeviceId, IdentityConfidence> stable_device_id(std::uint16_t vid, std::uint16_t pid,
                                                               const std::optional<std::string>& serial,
                                                               const PortKey& port) {
    std::string identity_text;
    // Stays PortBound when the serial is absent or generic, which selects the port text below.
    IdentityConfidence confidence = IdentityConfidence::PortBound;
    if (serial) {
        std::string normalized = normalize_serial(*serial);
        if (!is_generic_serial(normalized)) {
            // The text is the input of the hash, so its version, separators and field order all
            // decide the id. The words "serial" and "port" keep the two kinds of text apart.
            identity_text = fmt::format("{}|serial|{}|{}|{}", kIdentityVersion, hex4(vid), hex4(pid), normalized);
            confidence = IdentityConfidence::Serial;
        }
    }
    if (confidence == IdentityConfidence::PortBound) {
        identity_text = fmt::format("{}|port|{}|{}|{}|{}", kIdentityVersion, hex4(vid), hex4(pid), port.controller_id,
                                    port.port_chain_dotted());
    }
    return {fmt::format("{:016x}", fnv1a64(identity_text)), confidence};
}

bool is_synthetic_instance_id(std::string_view instance_id) noexcept {
    const auto slash = instance_id.rfind('\\');
    const std::string_view last = slash == std::string_view::npos ? instance_id : instance_id.substr(slash + 1);
    if (last.empty()) return false;
    // "&" is ASCII, so the second character is "&" exactly when the byte after
    // the first character is.
    const std::size_t second = text::decode_at(last, 0).length;
    // For "A\5&1B" the last segment is "5&1B" and the result is true. A segment of one character
    // has no second one and gives false.
    return second < last.size() && last[second] == '&';
}

}  // namespace kalvera_core::identity
