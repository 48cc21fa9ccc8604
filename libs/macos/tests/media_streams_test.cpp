/*
 * Runs the media stream listing over a captured registry and a fixture media backend, so no sound
 * device or camera is needed. Fixture text becomes a media fixture, the fixture becomes a backend,
 * and the listing joins its streams to USB devices by the location in each UID. Further tests feed
 * it unreadable properties, drive the id list reader with a backend that misreports sizes, and pin
 * the wording of fixture errors.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kalvera_macos/iokit.hpp"
#include "kalvera_macos/media/fixture_media.hpp"
#include "kalvera_macos/media/media_streams.hpp"
#include "kalvera_testing/language_scope.hpp"
#include "test_support.hpp"

namespace {
namespace media_streams_test_cases {

using namespace kalvera_macos::media_system;
using kalvera_macos::media::read_ids;
using kalvera_macos::media::usb_media_streams;
using kalvera_macos::media_model::fourcc;
using kalvera_macos::media_model::MediaStream;
using kalvera_macos::testing::fixture_path;
using kalvera_macos::testing::load_fixture;
using kalvera_macos::testing::read_text;

constexpr const char* kAudio = "IOUSB:01300000:0d8c:0014";
constexpr const char* kCamera = "IOUSB:01400000:046d:082d";
// The field 01300000 is what ties this UID to the instance id in kAudio.
const std::string kAudioUid = "AppleUSBAudioEngine:C-Media:USB Audio Device:01300000:2,1";

using LanguageGuard = kalvera_testing::LanguageScope;

// A fixture that does not parse is recorded as a failure and replaced by an empty one, so the
// caller goes on without touching a missing value.
MediaFixture read_fixture_file(const std::string& name) {
    auto fixture = read_media_fixture(read_text(fixture_path(name)));
    EXPECT_TRUE(fixture.has_value()) << (fixture ? "" : fixture.error());
    return fixture.value_or(MediaFixture{});
}

TEST(MediaStreams, UsbAudioAndCameraStreamsFromTheFixtures) {
    // The expected labels hold "Kanäle" and a decimal comma, so the language is fixed for the
    // length of the test.
    LanguageGuard de(kalvera_i18n::UiLanguage::German);
    auto reg = load_fixture("traffic_sources.json");
    ASSERT_TRUE(reg);
    const auto streams = usb_media_streams(*reg, fixture_media_backend(read_fixture_file("media_sources.json")));
    // The built-in microphone is not on USB and is left out.
    EXPECT_EQ(streams, (std::vector<MediaStream>{
                           {kAudio, "48 kHz · 16 bit · 2 Kanäle", 192'000, false, false, true},
                           {kAudio, "44,1 kHz · 24 bit · 1 Kanal", 132'300, false, true, true},
                           {kCamera, "1920 × 1080 · 2vuy · 30 fps", 124'416'000, true, false, false},
                           {kCamera, "1920 × 1080 · avc1 · 30 fps", std::nullopt, true, false, false},
                       }));
    // The listing must give back each registry handle it took; one left open would show up in this
    // count.
    EXPECT_EQ(kalvera_macos::iokit::IoObject::live_handles(), 0);
}

TEST(MediaStreams, WhatCannotBeReadIsLeftOut) {
    auto reg = load_fixture("traffic_sources.json");
    ASSERT_TRUE(reg);
    MediaFixture fixture;
    // Each stream lists id, rate, bits, channels, a status to fail with and an answer size. Stream
    // 41 answers 39 bytes, one short of the 40 a full stream description takes, and stream 42
    // fails with -50; only stream 43 of this fixture is listed.
    fixture.audio = {
        // Not running (read fails), a short format answer, a failing format, a silent format.
        {40,
         kAudioUid,
         std::nullopt,
         {{41, 48'000, 16, 2, std::nullopt, 39}, {42, 48'000, 16, 2, -50, std::nullopt}, {43, 0, 16, 2, {}, {}}},
         {}},
        {44, std::optional<std::string>{}, 1, {{45, 48'000, 16, 2, {}, {}}}, {}},  // a null UID
        {46, std::nullopt, 1, {{47, 48'000, 16, 2, {}, {}}}, {}},                  // no UID
        // A USB audio engine at a location the registry does not list.
        {48, std::string("AppleUSBAudioEngine:X:Y:7f000000:1"), 1, {{49, 48'000, 16, 2, {}, {}}}, {}},
    };
    const VideoFormatDescription uyvy{fourcc("2vuy"), 640, 480};
    // In the streams that are listed, direction 0 means output, and a missing direction counts as
    // input. A missing frame rate becomes 0 fps without a rate, but a stream without a usable size
    // or format is dropped. The second camera goes as a whole, because its UID yields no instance
    // id.
    fixture.cameras = {{60,
                        std::string("0x1400000046d082d"),
                        1,
                        {{61, 0, uyvy, std::nullopt},                                       // no frame rate
                         {62, std::nullopt, uyvy, 30.0},                                    // no direction
                         {63, 1, VideoFormatDescription{fourcc("2vuy"), -640, 480}, 30.0},  // negative size
                         {64, 1, std::optional<VideoFormatDescription>{}, 30.0},            // null reference
                         {65, 1, std::nullopt, 30.0}}},                                     // unreadable
                       {70, std::string("not-a-camera-uid"), 1, {{71, 1, uyvy, 30.0}}}};
    const auto streams = usb_media_streams(*reg, fixture_media_backend(fixture));
    // What remains is audio stream 43, then camera streams 61 and 62.
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].instance_id, kAudio);
    EXPECT_FALSE(streams[0].nominal_rate);  // listed, but a sample rate of 0 has no rate
    EXPECT_FALSE(streams[0].running);
    EXPECT_EQ(streams[1], (MediaStream{kCamera, "640 × 480 · 2vuy · 0 fps", std::nullopt, true, true, true}));
    EXPECT_EQ(streams[2].output, false);
    // The unsigned suffixes keep the product, 18 432 000, in the same signedness as the rate.
    EXPECT_EQ(streams[2].nominal_rate, 640u * 480u * 2u * 30u);

    // Without USB devices in the registry there are no audio streams; cameras stay.
    reg->fail_matching("IOUSBHostDevice", kalvera_macos::registry::kReturnError);
    // Stream 43 now has a complete format, so its absence below cannot be put down to the rate of
    // 0.
    fixture.audio[0].input[2].sample_rate = 48'000;
    const auto without_registry = usb_media_streams(*reg, fixture_media_backend(fixture));
    ASSERT_EQ(without_registry.size(), 2u);
    EXPECT_TRUE(without_registry[0].video);
}

// Answers a list property with a size it does not keep to.
class ShortListObjects final : public MediaObjects {
public:
    // Bytes announced by the size query.
    std::uint32_t size = 0;
    // Bytes the read claims to have written; set apart from the announced size, and not
    // necessarily a multiple of 4.
    std::uint32_t written = 0;
    bool fail_read = false;

    std::expected<std::uint32_t, Status> property_data_size(ObjectId, const PropertyAddress&) const override {
        return size;
    }
    std::expected<std::uint32_t, Status> property_data(ObjectId, const PropertyAddress&,
                                                       std::span<std::byte> buffer) const override {
        if (fail_read) return std::unexpected(kUnknownProperty);
        // Only whole ids are written, and none past the end of the buffer: with 11 bytes claimed,
        // 11 / 4 gives two ids, 100 and 101.
        for (std::uint32_t i = 0; i < written / 4 && (i + 1) * 4 <= buffer.size(); ++i) {
            const ObjectId id = 100 + i;
            // Copied bytewise, since a byte buffer need not be aligned for an id.
            std::memcpy(buffer.data() + i * 4, &id, 4);
        }
        return written;
    }
    std::expected<std::optional<std::string>, Status> string_property(ObjectId, const PropertyAddress&) const override {
        return std::unexpected(kUnknownProperty);
    }
    std::expected<std::optional<VideoFormatDescription>, Status> format_description_property(
        ObjectId, const PropertyAddress&) const override {
        return std::unexpected(kUnknownProperty);
    }
};

TEST(MediaStreams, ReadIdsKeepsTheWholeIdsWritten) {
    ShortListObjects objects;
    const PropertyAddress devices{kDevices, kGlobal, 0};
    // Three bytes do not hold a single id, so the result is empty.
    objects.size = 3;
    objects.written = 3;
    EXPECT_TRUE(read_ids(objects, kSystemObject, devices).empty());
    // Room for four ids is announced, but 11 bytes arrive: two whole ids and three bytes that must
    // be ignored. The result follows the bytes written, not the size announced.
    objects.size = 16;
    objects.written = 11;
    EXPECT_EQ(read_ids(objects, kSystemObject, devices), (std::vector<ObjectId>{100, 101}));
    // The size query still succeeds here; a failed read must not leave ids made of zeroed buffer
    // space.
    objects.fail_read = true;
    EXPECT_TRUE(read_ids(objects, kSystemObject, devices).empty());
}

// Messages are compared in full. The place is a path of keys and array indexes, so /audio/0 is the
// first audio device; the duplicate top-level key is reported without a path.
TEST(MediaStreams, FixtureDocumentErrorsNameThePlace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"audio":[{"id":1,"colour":"red"}]})", "unknown field `colour` at /audio/0"},
        {R"({"cameras":[{"id":1,"streams":[{"id":2,"subtype":"h264x"}]}]})",
         R"(invalid type: string "h264x", expected a four-character code at /cameras/0/streams/0/subtype)"},
        {R"({"audio":[{"uid":"x"}]})", "missing field `id` at /audio/0"},
        {R"({"audio":{}})", "invalid type: map, expected a sequence at /audio"},
        {R"({"audio":[],"audio":[]})", "duplicate field `audio`"},
        {R"({"audio":[{"id":-1}]})", "integer `-1` out of range at /audio/0/id"},
    };
    for (const auto& [text, message] : cases) {
        const auto fixture = read_media_fixture(text);
        // Stops at a document that was accepted by mistake, because asking a filled expected for
        // its error is undefined.
        ASSERT_FALSE(fixture.has_value()) << text;
        EXPECT_EQ(fixture.error(), message);
    }
    // The top-level `_note` key is accepted, so a fixture can carry a remark.
    EXPECT_TRUE(read_media_fixture(R"({"_note":"nothing","audio":[]})").has_value());
}

}  // namespace media_streams_test_cases
}  // namespace
