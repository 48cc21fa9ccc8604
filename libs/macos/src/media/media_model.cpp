/*
 * Describes audio and video formats by nominal data rate and display label, and recovers USB
 * identities from the unique ids of media devices. The rates are computed from the format alone
 * and are missing when a needed value is zero, unknown or not finite. The two id parsers are
 * strict: text that does not fit the expected shape gives none instead of a partial result.
 */
#include "kalvera_macos/media/media_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kalvera_macos/model/instance_id.hpp"

namespace kalvera_macos::media_model {

namespace {

// Rounds half away from zero and converts, stopping at the bounds of u64.
std::uint64_t saturating_u64(double value) noexcept {
    const double rounded = std::round(value);
    // Written as a negation so that NaN also ends here, along with zero and negative values.
    if (!(rounded > 0.0)) return 0;
    // The constant is 2^64, the first value that no longer fits. The largest u64 has no exact
    // double, so the comparison uses this bound, and casting beyond it would be undefined.
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

std::string with_decimal_comma(std::string text) {
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_hex_digit);
}

// Expects at most eight characters that passed all_hex; further digits would push the upper ones
// out. Setting bit 0x20 folds upper case to lower, so "1A" gives 1*16 + 10 = 26.
std::uint32_t hex_value(std::string_view digits) noexcept {
    std::uint32_t value = 0;
    for (const char c : digits) {
        const std::uint32_t d =
            c <= '9' ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
        value = (value << 4) | d;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> AudioFormat::nominal_bytes_per_s() const noexcept {
    if (channels_per_frame == 0 || bits_per_channel == 0) return std::nullopt;
    if (!std::isfinite(sample_rate) || !(sample_rate > 0.0)) return std::nullopt;
    // The factor 0.125 turns bits into bytes: 2 channels at 48000 Hz and 16 bits give 192000 bytes
    // per second.
    return saturating_u64(static_cast<double>(channels_per_frame) *
                          (sample_rate * static_cast<double>(bits_per_channel)) * 0.125);
}

std::string AudioFormat::label(kalvera_i18n::UiLanguage lang) const {
    const double k = sample_rate / 1000.0;
    // Whole kilohertz values lose the decimals: 48000 shows as "48" and 44100 as "44,1". The comma
    // is used in either language.
    const std::string rate =
        std::abs(k - std::round(k)) < 1e-9 ? fmt::format("{:.0f}", k) : with_decimal_comma(fmt::format("{:.1f}", k));
    const bool one = channels_per_frame == 1;
    const std::string_view word =
        lang == kalvera_i18n::UiLanguage::English ? (one ? "channel" : "channels") : (one ? "Kanal" : "Kanäle");
    return fmt::format("{} kHz · {} bit · {} {}", rate, bits_per_channel, channels_per_frame, word);
}

// Average bits per pixel of a known format code. The 4:2:0 formats come to 12 because four pixels
// share one pair of colour samples. Unlisted codes give none, and with them the video rate.
std::optional<std::uint32_t> bits_per_pixel(std::uint32_t pixel_format) noexcept {
    struct Entry {
        std::uint32_t code;
        std::uint32_t bits;
    };
    static constexpr Entry kTable[] = {
        {fourcc("BGRA"), 32}, {fourcc("ARGB"), 32}, {fourcc("RGBA"), 32}, {fourcc("32BA"), 32}, {fourcc("24BG"), 24},
        {fourcc("24RG"), 24}, {fourcc("2vuy"), 16}, {fourcc("yuvs"), 16}, {fourcc("UYVY"), 16}, {fourcc("YUY2"), 16},
        {fourcc("Y16 "), 16}, {fourcc("L016"), 16}, {fourcc("420v"), 12}, {fourcc("420f"), 12}, {fourcc("y420"), 12},
        {fourcc("I420"), 12}, {fourcc("NV12"), 12}, {fourcc("GREY"), 8},  {fourcc("Y800"), 8},  {fourcc("L008"), 8},
    };
    for (const auto& e : kTable)
        if (e.code == pixel_format) return e.bits;
    return std::nullopt;
}

std::optional<std::uint64_t> VideoFormat::nominal_bytes_per_s() const noexcept {
    const auto bits = bits_per_pixel(pixel_format);
    if (!bits) return std::nullopt;
    if (!std::isfinite(frame_rate) || !(frame_rate > 0.0)) return std::nullopt;
    // Widened before multiplying, because the product of two 32-bit sizes may need 64 bits. For
    // 1920 × 1080 at 12 bits and 30 fps the result is 93312000 bytes per second.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    if (pixels == 0) return std::nullopt;
    return saturating_u64(frame_rate * (static_cast<double>(*bits) * static_cast<double>(pixels)) * 0.125);
}

std::string VideoFormat::label() const {
    // The tolerance hides small deviations: 30.0003 shows as "30", but 29.97 as "29,97".
    const std::string rate = std::abs(frame_rate - std::round(frame_rate)) <= 0.001
                                 ? fmt::format("{:.0f}", frame_rate)
                                 : with_decimal_comma(fmt::format("{:.2f}", frame_rate));
    return fmt::format("{} × {} · {} · {} fps", width, height, fourcc_text(pixel_format), rate);
}

std::string fourcc_text(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Takes the most significant byte first. A single byte outside printable ASCII switches
        // the whole code to hex, so no mixed text appears. Trailing blanks are cut, turning "Y16 "
        // into "Y16".
        const auto byte = static_cast<std::uint8_t>(code >> (24 - 8 * i));
        if (byte < 0x20 || byte > 0x7E) return fmt::format("0x{:08x}", code);
        text[static_cast<std::size_t>(i)] = static_cast<char>(byte);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

std::optional<std::uint32_t> location_from_audio_uid(std::string_view uid) {
    constexpr std::string_view kPrefix = "AppleUSBAudioEngine:";
    if (uid.size() < kPrefix.size() || !uid.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = uid.substr(kPrefix.size());
    // Split from the right: the last field, the field before it, and the rest
    // (which must exist, though it may be empty).
    const auto last_colon = rest.rfind(':');
    // A colon at position 0 leaves no room for a second one, and last_colon - 1 would wrap around
    // in the next search.
    if (last_colon == std::string_view::npos || last_colon == 0) return std::nullopt;
    const auto second_colon = rest.rfind(':', last_colon - 1);
    if (second_colon == std::string_view::npos) return std::nullopt;
    // For a rest of "Maker:Model:14200000:1" this is "14200000". Counting from the right keeps
    // colons in the leading text from shifting the field.
    std::string_view field = rest.substr(second_colon + 1, last_colon - second_colon - 1);
    // 1 to 8 bytes; one leading "+" may stand before the digits.
    if (field.empty() || field.size() > 8) return std::nullopt;
    if (field.front() == '+') field.remove_prefix(1);
    // A lone "+" is empty by now and fails here too. At most eight digits remain, which is what
    // hex_value can hold.
    if (!all_hex(field)) return std::nullopt;
    return hex_value(field);
}

std::optional<std::string> instance_id_from_camera_uid(std::string_view uid) {
    // After "0x" come one to eight location digits, then four for the vendor and four for the
    // product, hence 11 to 18 characters. "0x1420000012345678" splits into 14200000, 1234 and
    // 5678.
    if (!uid.starts_with("0x") || uid.size() < 11 || uid.size() > 18) return std::nullopt;
    const std::string_view digits = uid.substr(2);
    if (!all_hex(digits)) return std::nullopt;
    const std::string_view location = digits.substr(0, digits.size() - 8);
    const std::string_view vendor = digits.substr(digits.size() - 8, 4);
    const std::string_view product = digits.substr(digits.size() - 4);
    return model::device_instance_id(hex_value(location), static_cast<std::uint16_t>(hex_value(vendor)),
                                     static_cast<std::uint16_t>(hex_value(product)));
}

}  // namespace kalvera_macos::media_model
