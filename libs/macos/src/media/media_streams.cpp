/*
 * Finds the audio and camera streams that belong to USB devices and describes each with its
 * format, rate, direction and whether its device is in use. Audio devices are tied to USB devices
 * by looking up the location from their unique id among the registry's host devices, while cameras
 * get the instance id straight from their unique id. Both walks go from the system object to
 * devices to streams and append to one list, audio first. A property that cannot be read usually
 * costs only the device or stream concerned.
 */
#include "kalvera_macos/media/media_streams.hpp"

#include <array>
#include <cstring>
#include <map>

#include "kalvera_macos/correlate.hpp"
#include "kalvera_macos/iokit.hpp"
#include "kalvera_macos/model/instance_id.hpp"

namespace kalvera_macos::media {

namespace {

using media_model::AudioFormat;
using media_model::MediaStream;
using media_model::VideoFormat;
using media_system::MediaObjects;
using media_system::ObjectId;
using media_system::PropertyAddress;

constexpr PropertyAddress global(std::uint32_t selector) { return {selector, media_system::kGlobal, 0}; }

// A fixed-size value read in full, or none.
template <class T>
std::optional<T> read_value(const MediaObjects& framework, ObjectId object, const PropertyAddress& address) {
    std::array<std::byte, sizeof(T)> buffer{};
    const auto written = framework.property_data(object, address, buffer);
    // A short or oversized answer means that the property is not of type T, so its bytes are not
    // interpreted.
    if (!written || *written != sizeof(T)) return std::nullopt;
    T value{};
    // Copied rather than cast, as the byte buffer need not be aligned for T.
    std::memcpy(&value, buffer.data(), sizeof(T));
    return value;
}

// Whether the device is in use by some process; a failed read counts as no.
bool running_somewhere(const MediaObjects& framework, ObjectId device) {
    const auto value = read_value<std::uint32_t>(framework, device, global(media_system::kRunningSomewhere));
    return value && *value != 0;
}

// Location id → device instance id of every USB host device in the registry.
std::map<std::uint32_t, std::string> usb_locations(registry::Registry& registry) {
    std::map<std::uint32_t, std::string> locations;
    // A failed search gives an empty map, which makes the caller leave out audio altogether.
    auto services = iokit::matching_services(registry, "IOUSBHostDevice");
    if (!services) return locations;
    for (const auto& service : *services) {
        auto instance = correlate::instance_id_of(service);
        if (!instance) continue;
        const auto parsed = model::parse_device_instance_id(*instance);
        if (!parsed) continue;
        // If two services report the same location, the later one wins.
        locations.insert_or_assign(std::get<0>(*parsed), std::move(*instance));
    }
    return locations;
}

void audio_streams(const MediaObjects& audio, const std::map<std::uint32_t, std::string>& locations,
                   std::vector<MediaStream>& out) {
    for (const ObjectId device : read_ids(audio, media_system::kSystemObject, global(media_system::kDevices))) {
        const auto uid = read_string(audio, device, global(media_system::kDeviceUid));
        if (!uid) continue;
        const auto location = media_model::location_from_audio_uid(*uid);
        if (!location) continue;
        const auto instance = locations.find(*location);
        // Audio devices whose location matches no USB host device in the registry are left out.
        if (instance == locations.end()) continue;
        const bool running = running_somewhere(audio, device);

        // Input and output streams are listed under separate scopes, so each device is asked twice
        // and the scope supplies the direction of the stream.
        for (const bool output : {false, true}) {
            const PropertyAddress streams{media_system::kStreams, output ? media_system::kOutput : media_system::kInput,
                                          0};
            for (const ObjectId stream : read_ids(audio, device, streams)) {
                std::array<std::byte, media_system::kStreamDescriptionSize> description{};
                const auto written = audio.property_data(stream, global(media_system::kFormat), description);
                // The fields below are copied from fixed offsets, so a description of any other
                // size is skipped rather than read in part.
                if (!written || *written != media_system::kStreamDescriptionSize) continue;
                AudioFormat format;
                std::memcpy(&format.sample_rate, description.data() + media_system::kSampleRateOffset, sizeof(double));
                std::memcpy(&format.channels_per_frame, description.data() + media_system::kChannelsPerFrameOffset,
                            sizeof(std::uint32_t));
                std::memcpy(&format.bits_per_channel, description.data() + media_system::kBitsPerChannelOffset,
                            sizeof(std::uint32_t));
                // A format without a computable rate is still listed, just with no rate.
                out.push_back(MediaStream{instance->second, format.label(), format.nominal_bytes_per_s(), false, output,
                                          running});
            }
        }
    }
}

// Unlike audio, the ids are not checked against the registry, so a camera can be listed even when
// the registry search found no USB device.
void camera_streams(const MediaObjects& cameras, std::vector<MediaStream>& out) {
    for (const ObjectId camera : read_ids(cameras, media_system::kSystemObject, global(media_system::kDevices))) {
        const auto uid = read_string(cameras, camera, global(media_system::kDeviceUid));
        if (!uid) continue;
        const auto instance = media_model::instance_id_from_camera_uid(*uid);
        if (!instance) continue;
        const bool running = running_somewhere(cameras, camera);

        for (const ObjectId stream : read_ids(cameras, camera, global(media_system::kStreams))) {
            const auto direction = read_value<std::uint32_t>(cameras, stream, global(media_system::kDirection));
            // Zero stands for output here; when the direction cannot be read the stream counts as
            // input.
            const bool output = direction && *direction == 0;
            const auto description = cameras.format_description_property(stream, global(media_system::kFormat));
            // Two checks are needed: the read may fail, or it may succeed without a description.
            if (!description || !*description) continue;
            const auto frame_rate = read_value<double>(cameras, stream, global(media_system::kFrameRate));
            const auto& d = **description;
            // Has to precede the casts below, where -1 would turn into 4294967295.
            if (d.width < 0 || d.height < 0) continue;
            // A missing frame rate becomes 0.0, which leaves the stream in the list but makes its
            // nominal rate unavailable.
            const VideoFormat format{frame_rate.value_or(0.0), d.media_subtype, static_cast<std::uint32_t>(d.width),
                                     static_cast<std::uint32_t>(d.height)};
            out.push_back(MediaStream{*instance, format.label(), format.nominal_bytes_per_s(), true, output, running});
        }
    }
}

}  // namespace

// Asks for the size first and then reads the ids into a buffer of that size. Failures and empty
// lists both give an empty result.
std::vector<ObjectId> read_ids(const MediaObjects& framework, ObjectId object, const PropertyAddress& address) {
    const auto size = framework.property_data_size(object, address);
    if (!size || *size < sizeof(ObjectId)) return {};
    std::vector<ObjectId> ids(*size / sizeof(ObjectId), 0);
    const auto written =
        framework.property_data(object, address, std::as_writable_bytes(std::span<ObjectId>(ids.data(), ids.size())));
    if (!written) return {};
    // The list can shrink between the two calls, so the result is cut to what was written;
    // otherwise zero ids would remain at its end. The minimum keeps it from growing past the
    // buffer.
    ids.resize(std::min<std::size_t>(ids.size(), *written / sizeof(ObjectId)));
    return ids;
}

std::optional<std::string> read_string(const MediaObjects& framework, ObjectId object, const PropertyAddress& address) {
    auto text = framework.string_property(object, address);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::vector<MediaStream> usb_media_streams(registry::Registry& registry, const media_system::MediaBackend& backend) {
    std::vector<MediaStream> streams;
    const auto locations = usb_locations(registry);
    // Without known locations no audio device could be matched, so the walk is skipped.
    if (backend.audio && !locations.empty()) audio_streams(*backend.audio, locations, streams);
    if (backend.cameras) camera_streams(*backend.cameras, streams);
    return streams;
}

}  // namespace kalvera_macos::media
