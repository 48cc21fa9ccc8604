/*
 * Turns a description of audio devices and cameras into lookup tables that answer property queries
 * by object and address. A JSON document goes through Reader into a MediaFixture, and
 * fixture_media_backend flattens that into one FixtureObjects table for audio and one for cameras.
 * A property the description leaves out gets no table entry, and the lookup reports it as unknown,
 * which is how an unreadable property is played. Null references and failing statuses are stored
 * as answers of their own, so they stay distinct from a missing one. The tables are filled first
 * and then handed out as pointers to const, so queries only read them.
 */
#include "kalvera_macos/media/fixture_media.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "kalvera_platform/json/read.hpp"

namespace kalvera_macos::media_system {

namespace {

using Bytes = std::vector<std::byte>;
using StringRef = std::optional<std::string>;
using FormatRef = std::optional<VideoFormatDescription>;
// An answer that is an error: the size query and the data reads alike return this status.
struct Failure {
    Status status;
};
using Answer = std::variant<Bytes, StringRef, FormatRef, Failure>;

// A reference is as large as a pointer.
constexpr std::uint32_t kReferenceSize = 8;

// Adds the value's raw bytes in the machine's own byte order, so T must be trivially copyable. A
// 32-bit flag adds 4 bytes and a double adds 8, with no padding between values.
template <class T>
void append(Bytes& bytes, const T& value) {
    const auto offset = bytes.size();
    bytes.resize(offset + sizeof(T));
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Packs the ids back to back in the given order. No ids give an empty answer of size 0, which is a
// successful read and not a failure.
Bytes ids_of(const std::vector<ObjectId>& ids) {
    Bytes bytes;
    for (const ObjectId id : ids) append(bytes, id);
    return bytes;
}

// Builds the full-size description; fields not written below stay zero. The values go in by memcpy
// because a byte buffer promises no alignment for a double or an integer.
Bytes stream_description(const FixtureAudioStream& s) {
    Bytes bytes(kStreamDescriptionSize, std::byte{0});
    std::memcpy(bytes.data() + kSampleRateOffset, &s.sample_rate, sizeof(double));
    const std::uint32_t lpcm = media_model::fourcc("lpcm");
    // The format code stands at offset 8, right after the 8-byte sample rate of Core Audio's
    // stream description. Streams are described as linear PCM whatever their other fields say.
    std::memcpy(bytes.data() + 8, &lpcm, sizeof(lpcm));
    std::memcpy(bytes.data() + kChannelsPerFrameOffset, &s.channels, sizeof(std::uint32_t));
    std::memcpy(bytes.data() + kBitsPerChannelOffset, &s.bits, sizeof(std::uint32_t));
    return bytes;
}

// Answers are keyed by object and full address, and each has one kind: bytes, string reference,
// format reference or failure. A read through the method of another kind is answered as an unknown
// property, like a missing entry.
class FixtureObjects final : public MediaObjects {
public:
    // The address's third part is fixed at 0, so a query has to use 0 there as well. Setting the
    // same object and address again replaces the earlier answer, so two records with one id share
    // their entries and the later one wins property by property.
    void set(ObjectId object, std::uint32_t selector, std::uint32_t scope, Answer answer) {
        answers_.insert_or_assign(std::pair{object, PropertyAddress{selector, scope, 0}}, std::move(answer));
    }

    std::expected<std::uint32_t, Status> property_data_size(ObjectId object,
                                                            const PropertyAddress& address) const override {
        const Answer* a = find(object, address);
        if (!a) return std::unexpected(kUnknownProperty);
        if (const auto* f = std::get_if<Failure>(a)) return std::unexpected(f->status);
        if (const auto* b = std::get_if<Bytes>(a)) return static_cast<std::uint32_t>(b->size());
        // String and format references report the size of the reference, not of what it points to;
        // a null reference reports the same 8 bytes.
        return kReferenceSize;
    }

    // Copies as much as both sides allow and returns the count, which is the caller's only sign of
    // a short answer: a 40-byte buffer and a 20-byte answer give 20, and the other 20 bytes of the
    // buffer stay untouched.
    std::expected<std::uint32_t, Status> property_data(ObjectId object, const PropertyAddress& address,
                                                       std::span<std::byte> buffer) const override {
        const Answer* a = find(object, address);
        if (!a) return std::unexpected(kUnknownProperty);
        if (const auto* f = std::get_if<Failure>(a)) return std::unexpected(f->status);
        const auto* b = std::get_if<Bytes>(a);
        // References have no bytes to copy here; they are read through the two typed methods
        // below.
        if (!b) return std::unexpected(kUnknownProperty);
        const std::size_t n = std::min(buffer.size(), b->size());
        std::copy_n(b->begin(), n, buffer.begin());
        return static_cast<std::uint32_t>(n);
    }

    std::expected<std::optional<std::string>, Status> string_property(ObjectId object,
                                                                      const PropertyAddress& address) const override {
        const Answer* a = find(object, address);
        if (!a) return std::unexpected(kUnknownProperty);
        if (const auto* f = std::get_if<Failure>(a)) return std::unexpected(f->status);
        // A null reference comes back as success holding none, so callers must check the inner
        // optional as well as the error.
        if (const auto* s = std::get_if<StringRef>(a)) return *s;
        return std::unexpected(kUnknownProperty);
    }

    std::expected<std::optional<VideoFormatDescription>, Status> format_description_property(
        ObjectId object, const PropertyAddress& address) const override {
        const Answer* a = find(object, address);
        if (!a) return std::unexpected(kUnknownProperty);
        if (const auto* f = std::get_if<Failure>(a)) return std::unexpected(f->status);
        if (const auto* d = std::get_if<FormatRef>(a)) return *d;
        return std::unexpected(kUnknownProperty);
    }

private:
    // The pointer leads into the map and holds until that entry is replaced; null means nothing
    // was set for this address.
    const Answer* find(ObjectId object, const PropertyAddress& address) const {
        const auto it = answers_.find(std::pair{object, address});
        return it == answers_.end() ? nullptr : &it->second;
    }

    std::map<std::pair<ObjectId, PropertyAddress>, Answer> answers_;
};

// Works for both device records, which share these field names. A field without a value sets
// nothing, so its read fails.
template <class Device>
void set_device_common(FixtureObjects& objects, const Device& device) {
    // Only the outer optional is tested. An inner none is stored as a null reference, so the read
    // succeeds without a string.
    if (device.uid) objects.set(device.id, kDeviceUid, kGlobal, StringRef(*device.uid));
    if (device.running_somewhere) {
        Bytes running;
        append(running, *device.running_somewhere);
        objects.set(device.id, kRunningSomewhere, kGlobal, std::move(running));
    }
}

// Stream lists are stored on the device once for each scope, while a format is stored on the
// stream's own id in the global scope. The pairs hold pointers to the stream vectors to avoid
// copying them.
std::shared_ptr<const MediaObjects> audio_objects(const std::vector<FixtureAudioDevice>& devices) {
    auto objects = std::make_shared<FixtureObjects>();
    std::vector<ObjectId> ids;
    for (const auto& device : devices) {
        ids.push_back(device.id);
        set_device_common(*objects, device);
        for (const auto& [scope, streams] : {std::pair{kInput, &device.input}, std::pair{kOutput, &device.output}}) {
            std::vector<ObjectId> stream_ids;
            for (const auto& stream : *streams) {
                // The id is listed before the format is looked at, so a stream whose format cannot
                // be read still shows up in its device's list.
                stream_ids.push_back(stream.id);
                // A failure status wins over a short answer when a stream has both.
                if (stream.format_failure) {
                    objects->set(stream.id, kFormat, kGlobal, Failure{*stream.format_failure});
                    continue;
                }
                Bytes description = stream_description(stream);
                // The minimum keeps resize from growing the description: a count above the full
                // size leaves it whole, and 0 gives an empty answer. The size query reports the
                // shortened length too.
                if (stream.format_bytes)
                    description.resize(std::min<std::size_t>(description.size(), *stream.format_bytes));
                objects->set(stream.id, kFormat, kGlobal, std::move(description));
            }
            // Set even when there are no streams, so a device with only inputs answers its output
            // scope with an empty list and not with an error.
            objects->set(device.id, kStreams, scope, ids_of(stream_ids));
        }
    }
    objects->set(kSystemObject, kDevices, kGlobal, ids_of(ids));
    return objects;
}

// Follows the audio table, except that a camera's streams form one list in the global scope and
// each stream property can be missing by itself.
std::shared_ptr<const MediaObjects> camera_objects(const std::vector<FixtureCamera>& cameras) {
    auto objects = std::make_shared<FixtureObjects>();
    std::vector<ObjectId> ids;
    for (const auto& camera : cameras) {
        ids.push_back(camera.id);
        set_device_common(*objects, camera);
        std::vector<ObjectId> stream_ids;
        for (const auto& stream : camera.streams) {
            stream_ids.push_back(stream.id);
            if (stream.direction) {
                Bytes direction;
                append(direction, *stream.direction);
                objects->set(stream.id, kDirection, kGlobal, std::move(direction));
            }
            // As with the UID, an inner none is stored as a null reference.
            if (stream.format) objects->set(stream.id, kFormat, kGlobal, FormatRef(*stream.format));
            if (stream.frame_rate) {
                Bytes rate;
                append(rate, *stream.frame_rate);
                objects->set(stream.id, kFrameRate, kGlobal, std::move(rate));
            }
        }
        objects->set(camera.id, kStreams, kGlobal, ids_of(stream_ids));
    }
    objects->set(kSystemObject, kDevices, kGlobal, ids_of(ids));
    return objects;
}

// ---- the JSON form ----

using Json = nlohmann::json;

// Checks and reads the JSON form. Its methods return false once something is wrong and leave the
// reason in `error`, so callers chain them and stop at the first false. One Reader serves one
// document.
struct Reader {
    std::string error;

    // Keeps the first message only and returns false, so a check can end with `return fail(...)`.
    // A text looks like "unknown field `x` at /audio/0".
    bool fail(std::string message, const std::string& where) {
        if (error.empty()) error = fmt::format("{} at {}", message, where.empty() ? "the top level" : where);
        return false;
    }

    // Refuses keys that are neither known nor comments.
    bool only_keys(const Json& object, std::initializer_list<std::string_view> known, const std::string& where) {
        // The value must have passed object() before: on an array, items() would give the indexes
        // as keys and report "0" as an unknown field.
        for (const auto& [key, value] : object.items()) {
            if (key.starts_with('_')) continue;
            if (std::find(known.begin(), known.end(), key) == known.end())
                return fail(fmt::format("unknown field `{}`", key), where);
        }
        return true;
    }

    bool object(const Json& value, const std::string& where) {
        if (!value.is_object()) return fail(kalvera_platform::json::invalid_type(value, "a map").message, where);
        return true;
    }

    // Leaves `out` as it is when an optional key is absent, so the record's default stays. A key
    // that is present with null is refused as a wrong type.
    template <class T>
    bool number(const Json& object, std::string_view key, T& out, const std::string& where, bool required) {
        const auto it = object.find(key);
        if (it == object.end()) {
            if (required) return fail(kalvera_platform::json::missing_field(key).message, where);
            return true;
        }
        const std::string at = where + "/" + std::string(key);
        // A floating-point target also takes whole numbers such as 48000, but an integer target
        // refuses 16.0, because the parser keeps that as a floating-point value.
        if constexpr (std::is_floating_point_v<T>) {
            if (!it->is_number()) return fail(kalvera_platform::json::invalid_type(*it, "a number").message, at);
            out = it->template get<T>();
        } else {
            if (!it->is_number_integer())
                return fail(kalvera_platform::json::invalid_type(*it, "an integer").message, at);
            // The parser holds non-negative integers as unsigned and negative ones as signed, so
            // each form is compared in its own type. For a 32-bit unsigned target, 4294967296
            // fails the upper bound and -1 the lower one. The check has to come before the cast,
            // which would wrap without notice.
            const bool fits = it->is_number_unsigned()
                                  ? it->template get<std::uint64_t>() <= std::numeric_limits<T>::max()
                                  : (it->template get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                                     it->template get<std::int64_t>() <= std::numeric_limits<T>::max());
            if (!fits) return fail(fmt::format("integer `{}` out of range", it->dump()), at);
            // The inner cast only gives both arms of the conditional one type.
            out = static_cast<T>(it->is_number_unsigned() ? static_cast<std::int64_t>(it->template get<std::uint64_t>())
                                                          : it->template get<std::int64_t>());
        }
        return true;
    }

    // Keeps "absent" apart from a value of 0: `out` gets a value only when the key is there and
    // readable. null does not count as absent and is an error.
    template <class T>
    bool optional_number(const Json& object, std::string_view key, std::optional<T>& out, const std::string& where) {
        if (!object.contains(key)) return true;
        T value{};
        if (!number(object, key, value, where, true)) return false;
        out = value;
        return true;
    }

    bool uid(const Json& object, std::optional<std::optional<std::string>>& out, const std::string& where) {
        const auto it = object.find("uid");
        if (it == object.end()) return true;
        if (it->is_null()) {
            // Assigns an outer value holding an inner none, the null reference. Assigning
            // std::nullopt would clear the outer optional and turn this into a failed read.
            out = std::optional<std::string>{};
            return true;
        }
        if (!it->is_string())
            return fail(kalvera_platform::json::invalid_type(*it, "a string").message, where + "/uid");
        out = it->get<std::string>();
        return true;
    }

    // Points `out` at the array inside the document without copying it, so the document must
    // outlive its use. An absent key gives a shared empty array, and the caller's loop then runs
    // zero times.
    bool list(const Json& object, std::string_view key, const std::string& where, const Json*& out) {
        static const Json kEmpty = Json::array();
        const auto it = object.find(key);
        out = &kEmpty;
        if (it == object.end()) return true;
        if (!it->is_array())
            return fail(kalvera_platform::json::invalid_type(*it, "a sequence").message,
                        where + "/" + std::string(key));
        out = &*it;
        return true;
    }

    // The checks run in the order written, so with several mistakes the one reported is the first
    // in this chain, not the first in the document. Only the id is required.
    bool audio_stream(const Json& v, const std::string& where, FixtureAudioStream& out) {
        return object(v, where) &&
               only_keys(v, {"id", "sampleRate", "bits", "channels", "formatFailure", "formatBytes"}, where) &&
               number(v, "id", out.id, where, true) && number(v, "sampleRate", out.sample_rate, where, false) &&
               number(v, "bits", out.bits, where, false) && number(v, "channels", out.channels, where, false) &&
               optional_number(v, "formatFailure", out.format_failure, where) &&
               optional_number(v, "formatBytes", out.format_bytes, where);
    }

    bool audio_device(const Json& v, const std::string& where, FixtureAudioDevice& out) {
        if (!object(v, where) || !only_keys(v, {"id", "uid", "running", "input", "output"}, where) ||
            !number(v, "id", out.id, where, true) || !uid(v, out.uid, where) ||
            !optional_number(v, "running", out.running_somewhere, where))
            return false;
        for (const auto& [key, target] : {std::pair{"input", &out.input}, std::pair{"output", &out.output}}) {
            const Json* streams = nullptr;
            if (!list(v, key, where, streams)) return false;
            for (std::size_t i = 0; i < streams->size(); ++i) {
                FixtureAudioStream stream;
                // The place grows with each level, so a wrong bit depth in the second input of the
                // first device is reported at /audio/0/input/1/bits.
                if (!audio_stream((*streams)[i], fmt::format("{}/{}/{}", where, key, i), stream)) return false;
                target->push_back(stream);
            }
        }
        return true;
    }

    bool camera_stream(const Json& v, const std::string& where, FixtureCameraStream& out) {
        if (!object(v, where) || !only_keys(v, {"id", "direction", "subtype", "width", "height", "frameRate"}, where) ||
            !number(v, "id", out.id, where, true) || !optional_number(v, "direction", out.direction, where) ||
            !optional_number(v, "frameRate", out.frame_rate, where))
            return false;
        const auto subtype = v.find("subtype");
        // Without a subtype the format stays unset and its read fails. Here and for a null
        // subtype, width and height are allowed but not looked at.
        if (subtype == v.end()) return true;
        if (subtype->is_null()) {
            out.format = std::optional<VideoFormatDescription>{};
            return true;
        }
        // The type is tested first because get_ref throws on a value that is no string. The length
        // counts bytes, so "2vuy" passes and a code with a non-ASCII character is longer than it
        // looks.
        if (!subtype->is_string() || subtype->get_ref<const std::string&>().size() != 4)
            return fail(kalvera_platform::json::invalid_type(*subtype, "a four-character code").message,
                        where + "/subtype");
        VideoFormatDescription d;
        d.media_subtype = media_model::fourcc(subtype->get_ref<const std::string&>());
        if (!number(v, "width", d.width, where, false) || !number(v, "height", d.height, where, false)) return false;
        // Assigned only after both dimensions were read, so a format is stored whole or not at
        // all.
        out.format = d;
        return true;
    }

    bool camera(const Json& v, const std::string& where, FixtureCamera& out) {
        if (!object(v, where) || !only_keys(v, {"id", "uid", "running", "streams"}, where) ||
            !number(v, "id", out.id, where, true) || !uid(v, out.uid, where) ||
            !optional_number(v, "running", out.running_somewhere, where))
            return false;
        const Json* streams = nullptr;
        if (!list(v, "streams", where, streams)) return false;
        for (std::size_t i = 0; i < streams->size(); ++i) {
            FixtureCameraStream stream;
            if (!camera_stream((*streams)[i], fmt::format("{}/streams/{}", where, i), stream)) return false;
            out.streams.push_back(stream);
        }
        return true;
    }
};

}  // namespace

// An empty fixture still sets both device lists, so asking for the devices succeeds with zero
// bytes.
MediaBackend empty_media_backend() { return fixture_media_backend({}); }

// Audio and cameras need separate tables: both store their device list under the same system
// object and address, and their ids may overlap. The answers are copies, so the fixture need not
// outlive the backend.
MediaBackend fixture_media_backend(const MediaFixture& fixture) {
    return MediaBackend{audio_objects(fixture.audio), camera_objects(fixture.cameras)};
}

// Gives a whole fixture or an error; what was read before a mistake is dropped. A text that does
// not parse returns the parser's own message. Both lists may be absent, so an empty object is a
// valid fixture without devices.
std::expected<MediaFixture, std::string> read_media_fixture(std::string_view json_text) {
    auto tree = kalvera_platform::json::parse_strict(json_text);
    if (!tree) return std::unexpected(tree.error().message);
    Reader reader;
    MediaFixture fixture;
    const Json& doc = *tree;
    if (!reader.object(doc, "") || !reader.only_keys(doc, {"audio", "cameras"}, ""))
        return std::unexpected(reader.error);
    const Json* audio = nullptr;
    const Json* cameras = nullptr;
    // The empty place makes paths start with a slash, as in /audio/0. Both lists are checked
    // before a device is read, so a malformed "cameras" is reported ahead of a mistake inside an
    // audio device.
    if (!reader.list(doc, "audio", "", audio) || !reader.list(doc, "cameras", "", cameras))
        return std::unexpected(reader.error);
    for (std::size_t i = 0; i < audio->size(); ++i) {
        FixtureAudioDevice device;
        if (!reader.audio_device((*audio)[i], fmt::format("/audio/{}", i), device))
            return std::unexpected(reader.error);
        fixture.audio.push_back(std::move(device));
    }
    for (std::size_t i = 0; i < cameras->size(); ++i) {
        FixtureCamera camera;
        if (!reader.camera((*cameras)[i], fmt::format("/cameras/{}", i), camera)) return std::unexpected(reader.error);
        fixture.cameras.push_back(std::move(camera));
    }
    return fixture;
}

}  // namespace kalvera_macos::media_system
