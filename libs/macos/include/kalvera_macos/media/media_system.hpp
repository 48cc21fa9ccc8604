#pragma once

// The object-property interface of the system's audio and camera frameworks:
// objects (the system object, devices, streams) with numbered ids whose
// properties are read by address as raw bytes, as a string reference or as a
// format-description reference. It stands where the platform's audio and
// camera frameworks stand on macOS; the stream reader above it does not know
// which source it has.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kalvera_macos/media/media_model.hpp"

namespace kalvera_macos::media_system {

using ObjectId = std::uint32_t;
// A framework status code (0 is success).
using Status = std::int32_t;

// The system object of each framework.
inline constexpr ObjectId kSystemObject = 1;

// 'who?': the object has no such property.
inline constexpr Status kUnknownProperty = static_cast<Status>(media_model::fourcc("who?"));
// '!obj': there is no such object.
inline constexpr Status kBadObject = static_cast<Status>(media_model::fourcc("!obj"));

struct PropertyAddress {
    std::uint32_t selector = 0;
    std::uint32_t scope = 0;
    std::uint32_t element = 0;

    friend bool operator==(const PropertyAddress&, const PropertyAddress&) = default;
    friend auto operator<=>(const PropertyAddress&, const PropertyAddress&) = default;
};

// Selectors: the framework's device list, a device's UID, whether a device is
// in use by some process, a device's stream list, a stream's format, a camera
// stream's direction and frame rate.
inline constexpr std::uint32_t kDevices = media_model::fourcc("dev#");
inline constexpr std::uint32_t kDeviceUid = media_model::fourcc("uid ");
inline constexpr std::uint32_t kRunningSomewhere = media_model::fourcc("gone");
inline constexpr std::uint32_t kStreams = media_model::fourcc("stm#");
inline constexpr std::uint32_t kFormat = media_model::fourcc("pft ");
inline constexpr std::uint32_t kDirection = media_model::fourcc("sdir");
inline constexpr std::uint32_t kFrameRate = media_model::fourcc("nfrt");
// Scopes.
inline constexpr std::uint32_t kGlobal = media_model::fourcc("glob");
inline constexpr std::uint32_t kInput = media_model::fourcc("inpt");
inline constexpr std::uint32_t kOutput = media_model::fourcc("outp");

// The size of an audio stream description, and the offsets of the fields read from it.
inline constexpr std::size_t kStreamDescriptionSize = 40;
inline constexpr std::size_t kSampleRateOffset = 0;         // 64-bit float
inline constexpr std::size_t kChannelsPerFrameOffset = 28;  // unsigned 32-bit
inline constexpr std::size_t kBitsPerChannelOffset = 32;    // unsigned 32-bit

// What a video format description tells: its media subtype and its dimensions
// (signed, as the framework gives them).
struct VideoFormatDescription {
    std::uint32_t media_subtype = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;
};

// One framework's objects. Calls may come from any thread.
class MediaObjects {
public:
    virtual ~MediaObjects() = default;

    // The size of a property's data in bytes.
    [[nodiscard]] virtual std::expected<std::uint32_t, Status> property_data_size(
        ObjectId object, const PropertyAddress& address) const = 0;
    // Copies at most `buffer.size()` bytes of a property's data; the number of bytes written.
    [[nodiscard]] virtual std::expected<std::uint32_t, Status> property_data(ObjectId object,
                                                                             const PropertyAddress& address,
                                                                             std::span<std::byte> buffer) const = 0;
    // A property holding a string reference: its text, none for a null reference.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, Status> string_property(
        ObjectId object, const PropertyAddress& address) const = 0;
    // A property holding a format-description reference: what it describes,
    // none for a null reference.
    [[nodiscard]] virtual std::expected<std::optional<VideoFormatDescription>, Status> format_description_property(
        ObjectId object, const PropertyAddress& address) const = 0;
};

// The two frameworks: audio devices and cameras.
struct MediaBackend {
    std::shared_ptr<const MediaObjects> audio;
    std::shared_ptr<const MediaObjects> cameras;
};

// A backend whose frameworks list no devices.
[[nodiscard]] MediaBackend empty_media_backend();

}  // namespace kalvera_macos::media_system
