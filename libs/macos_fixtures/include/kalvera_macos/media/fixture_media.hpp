#pragma once

// The fixture source of the media frameworks: audio devices and cameras with
// their streams and formats, described as records or as a JSON document, with
// the failures a real framework can show (a property that cannot be read, a
// null reference, a short answer).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_macos/media/media_system.hpp"

namespace kalvera_macos::media_system {

struct FixtureAudioStream {
    ObjectId id = 0;
    double sample_rate = 0.0;
    std::uint32_t bits = 0;
    std::uint32_t channels = 0;
    // The format read fails with this status.
    std::optional<Status> format_failure;
    // The format read delivers only this many bytes (a short answer).
    std::optional<std::uint32_t> format_bytes;
};

struct FixtureAudioDevice {
    ObjectId id = 0;
    // Absent: the UID read fails; an inner none: a null reference.
    std::optional<std::optional<std::string>> uid;
    // Absent: the read fails.
    std::optional<std::uint32_t> running_somewhere;
    std::vector<FixtureAudioStream> input;
    std::vector<FixtureAudioStream> output;
};

struct FixtureCameraStream {
    ObjectId id = 0;
    // Absent: the read fails; 0 is a stream from the computer to the camera.
    std::optional<std::uint32_t> direction;
    // Absent: the read fails; an inner none: a null reference.
    std::optional<std::optional<VideoFormatDescription>> format;
    // Absent: the read fails.
    std::optional<double> frame_rate;
};

struct FixtureCamera {
    ObjectId id = 0;
    std::optional<std::optional<std::string>> uid;
    std::optional<std::uint32_t> running_somewhere;
    std::vector<FixtureCameraStream> streams;
};

struct MediaFixture {
    std::vector<FixtureAudioDevice> audio;
    std::vector<FixtureCamera> cameras;
};

// A backend that answers from the fixture.
[[nodiscard]] MediaBackend fixture_media_backend(const MediaFixture& fixture);

// Reads a fixture document:
//   {"audio": [{"id": 40, "uid": "AppleUSBAudioEngine:…", "running": 1,
//               "input": [{"id": 41, "sampleRate": 48000, "bits": 16, "channels": 2}],
//               "output": [...]}],
//    "cameras": [{"id": 60, "uid": "0x…", "running": 0,
//                 "streams": [{"id": 61, "direction": 1, "subtype": "2vuy",
//                              "width": 1920, "height": 1080, "frameRate": 30}]}]}
// A null "uid" is a null reference; an absent "uid", "running", "direction" or
// "frameRate" cannot be read; "formatFailure" (a status) and "formatBytes" (a
// short answer) break an audio format; "subtype": null is a null format
// reference and an absent one cannot be read. Keys starting with "_" are
// comments; any other unknown key is an error. The error text names the place.
[[nodiscard]] std::expected<MediaFixture, std::string> read_media_fixture(std::string_view json_text);

}  // namespace kalvera_macos::media_system
