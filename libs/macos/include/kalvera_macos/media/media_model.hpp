#pragma once

// The stream formats of USB audio devices and cameras, the nominal data rate
// that follows from a format alone, the format labels, and the parsers that tie
// an audio or camera device UID to a USB device.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera_i18n/language.hpp"

namespace kalvera_macos::media_model {

// An audio stream's format (from its 40-byte stream description).
struct AudioFormat {
    double sample_rate = 0.0;  // Hz
    std::uint32_t bits_per_channel = 0;
    std::uint32_t channels_per_frame = 0;

    // channels × sample rate × bits / 8, rounded; none without channels, bits
    // or a finite positive sample rate.
    [[nodiscard]] std::optional<std::uint64_t> nominal_bytes_per_s() const noexcept;
    // "48 kHz · 16 bit · 2 Kanäle" / "44,1 kHz · 24 bit · 1 channel".
    [[nodiscard]] std::string label(kalvera_i18n::UiLanguage lang) const;
    [[nodiscard]] std::string label() const { return label(kalvera_i18n::language()); }
};

// A camera stream's format.
struct VideoFormat {
    double frame_rate = 0.0;         // frames per second
    std::uint32_t pixel_format = 0;  // FourCC of the media subtype
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // frame rate × bits per pixel × width × height / 8, rounded; none for a
    // compressed or unknown pixel format, a frame rate that is not finite and
    // positive, or an empty picture.
    [[nodiscard]] std::optional<std::uint64_t> nominal_bytes_per_s() const noexcept;
    // "1920 × 1080 · 2vuy · 30 fps", "640 × 480 · 420v · 29,97 fps".
    [[nodiscard]] std::string label() const;
};

// One stream of a USB audio device or camera.
struct MediaStream {
    std::string instance_id;  // of the USB device
    std::string label;
    std::optional<std::uint64_t> nominal_rate;  // bytes per second
    bool video = false;                         // a camera stream
    bool output = false;                        // data flows from the computer to the device
    bool running = false;                       // the stream's device is in use by some process

    friend bool operator==(const MediaStream&, const MediaStream&) = default;
};

// A FourCC from its four characters, the first one most significant.
[[nodiscard]] constexpr std::uint32_t fourcc(std::string_view code) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | (i < code.size() ? static_cast<std::uint8_t>(code[i]) : 0x20u);
    return value;
}

// The bits per pixel of an uncompressed pixel format; none for every other.
[[nodiscard]] std::optional<std::uint32_t> bits_per_pixel(std::uint32_t pixel_format) noexcept;

// The four characters (trailing white space removed) when all are printable
// ASCII, else "0x" and eight lower-case hexadecimal digits.
[[nodiscard]] std::string fourcc_text(std::uint32_t code);

// The location id in the second-to-last field of an "AppleUSBAudioEngine:" UID.
[[nodiscard]] std::optional<std::uint32_t> location_from_audio_uid(std::string_view uid);

// The device instance id of a camera UID: "0x", the location id (1 to 8 hex
// digits), the vendor id and the product id (4 hex digits each).
[[nodiscard]] std::optional<std::string> instance_id_from_camera_uid(std::string_view uid);

}  // namespace kalvera_macos::media_model
