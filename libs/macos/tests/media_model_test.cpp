/*
 * Checks the pure rules of the media model, which need neither a registry nor a media backend.
 * Tables of cases compare the nominal byte rates and labels of audio and camera formats, then the
 * parsing of USB locations and instance ids out of audio and camera UIDs. An empty optional stands
 * for "no rate" or "not a USB UID", so refusals sit in the same tables as results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kalvera_macos/media/media_model.hpp"

namespace {
namespace media_model_test_cases {

using namespace kalvera_macos::media_model;
using kalvera_i18n::UiLanguage;

TEST(MediaModel, NominalAudioRatesAndLabels) {
    struct Case {
        AudioFormat format;
        // Empty when the format gives no usable rate, which is not the same as a rate of 0.
        std::optional<std::uint64_t> rate;
        std::string de;
        std::string en;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rate is samples × bits × channels / 8: 48 000 × 16 × 2 / 8 = 192 000. A zero or negative
    // factor gives none, yet the label still shows it. 1e300 is finite but too large, so it is
    // held at the 64-bit maximum.
    const std::vector<Case> cases = {
        {{48'000, 16, 2}, 192'000, "48 kHz · 16 bit · 2 Kanäle", "48 kHz · 16 bit · 2 channels"},
        {{44'100, 24, 1}, 132'300, "44,1 kHz · 24 bit · 1 Kanal", "44,1 kHz · 24 bit · 1 channel"},
        {{22'050, 8, 1}, 22'050, "22,1 kHz · 8 bit · 1 Kanal", "22,1 kHz · 8 bit · 1 channel"},
        // Half a byte rounds away from zero: 11 025 × 1 × 1 / 8 = 1 378,125; 4 × 1 / 8 = 0,5.
        {{11'025, 1, 1}, 1'378, "11,0 kHz · 1 bit · 1 Kanal", "11,0 kHz · 1 bit · 1 channel"},
        {{4, 1, 1}, 1, "0,0 kHz · 1 bit · 1 Kanal", "0,0 kHz · 1 bit · 1 channel"},
        {{48'000, 16, 0}, std::nullopt, "48 kHz · 16 bit · 0 Kanäle", "48 kHz · 16 bit · 0 channels"},
        {{48'000, 0, 2}, std::nullopt, "48 kHz · 0 bit · 2 Kanäle", "48 kHz · 0 bit · 2 channels"},
        {{0, 16, 2}, std::nullopt, "0 kHz · 16 bit · 2 Kanäle", "0 kHz · 16 bit · 2 channels"},
        {{-48'000, 16, 2}, std::nullopt, "-48 kHz · 16 bit · 2 Kanäle", "-48 kHz · 16 bit · 2 channels"},
        {{1e300, 32, 8}, std::numeric_limits<std::uint64_t>::max(), "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.format.nominal_bytes_per_s(), c.rate) << c.en;
        // An empty German label marks a case that checks the rate alone.
        if (c.de.empty()) continue;
        EXPECT_EQ(c.format.label(UiLanguage::German), c.de);
        EXPECT_EQ(c.format.label(UiLanguage::English), c.en);
    }
    // NaN and infinity have no rate at all, unlike the huge finite value in the table, which
    // saturates.
    EXPECT_FALSE((AudioFormat{nan, 16, 2}.nominal_bytes_per_s()));
    EXPECT_FALSE((AudioFormat{inf, 16, 2}.nominal_bytes_per_s()));
}

TEST(MediaModel, NominalCameraRatesAndLabels) {
    struct Case {
        VideoFormat format;
        std::optional<std::uint64_t> rate;
        std::string label;
    };
    // Bytes per pixel depend on the code: 2vuy takes 2, so 1920 × 1080 × 2 × 30 = 124 416 000;
    // 420v takes 1.5, so 640 × 480 × 1.5 × 29.97 = 13 810 176. BGRA takes 4, 24RG 3, Y16 2 and
    // GREY 1.
    const std::vector<Case> cases = {
        {{30.0, fourcc("2vuy"), 1920, 1080}, 124'416'000, "1920 × 1080 · 2vuy · 30 fps"},
        {{29.97, fourcc("420v"), 640, 480}, 13'810'176, "640 × 480 · 420v · 29,97 fps"},
        {{30.0004, fourcc("BGRA"), 2, 2}, 480, "2 × 2 · BGRA · 30 fps"},
        {{15.0, fourcc("24RG"), 10, 10}, 4'500, "10 × 10 · 24RG · 15 fps"},
        {{5.0, fourcc("Y16 "), 4, 4}, 160, "4 × 4 · Y16 · 5 fps"},
        {{5.0, fourcc("GREY"), 4, 4}, 80, "4 × 4 · GREY · 5 fps"},
        // Compressed formats have no nominal rate.
        {{30.0, fourcc("avc1"), 1920, 1080}, std::nullopt, "1920 × 1080 · avc1 · 30 fps"},
        {{30.0, fourcc("jpeg"), 1280, 720}, std::nullopt, "1280 × 720 · jpeg · 30 fps"},
        {{0.0, fourcc("2vuy"), 1920, 1080}, std::nullopt, "1920 × 1080 · 2vuy · 0 fps"},
        {{30.0, fourcc("2vuy"), 0, 1080}, std::nullopt, "0 × 1080 · 2vuy · 30 fps"},
        {{30.0, 0x0000001e, 8, 8}, std::nullopt, "8 × 8 · 0x0000001e · 30 fps"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.format.nominal_bytes_per_s(), c.rate) << c.label;
        EXPECT_EQ(c.format.label(), c.label);
    }
    EXPECT_FALSE((VideoFormat{std::numeric_limits<double>::infinity(), fourcc("2vuy"), 8, 8}.nominal_bytes_per_s()));
    // Codes are padded with a blank to four characters, and the text form drops it again.
    EXPECT_EQ(fourcc_text(fourcc("Y16 ")), "Y16");
    // The byte 0x7f is a control character, so the whole code is written as hex although the other
    // three are letters.
    EXPECT_EQ(fourcc_text(0x7f414141), "0x7f414141");
}

// The location is the last field but one, found from the right, since maker and product may hold
// colons themselves. It is read as hex, at most eight bytes long with any sign, and the prefix
// must match in case.
TEST(MediaModel, LocationFromAudioUid) {
    const std::string p = "AppleUSBAudioEngine:";
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {p + "C-Media:USB Audio:14200000:2,1", 0x14200000},
        {p + "::01300000:1", 0x01300000},                  // empty maker field
        {p + ":0aBc:1", 0x0abc},                           // the first part may be empty
        {p + "Maker:With:Colons:+1234567:x", 0x01234567},  // one "+" before the digits
        {p + "Maker:1234:", 0x1234},                       // an empty last field still exists
        {p + "0aBc:1", std::nullopt},                      // one colon only
        {p + "Maker:123456789:1", std::nullopt},           // nine digits
        {p + "Maker:+12345678:1", std::nullopt},           // nine bytes with the sign
        {p + "Maker:+:1", std::nullopt},
        {p + "Maker::1", std::nullopt},
        {p + "Maker:-1:1", std::nullopt},
        {p + "Maker:12g4:1", std::nullopt},
        {"BuiltInMicrophoneDevice", std::nullopt},
        {"AppleUSBAudioEngine", std::nullopt},
        {"appleusbaudioengine:M:P:1234:1", std::nullopt},
    };
    for (const auto& [uid, location] : cases) EXPECT_EQ(location_from_audio_uid(uid), location) << uid;
}

// After "0x" the last eight hex digits are vendor and product, and the one to eight digits before
// them are the location. For 0x1400000046d082d that leaves 1400000, padded to 01400000. Nine
// location digits, an upper-case "0X" or a blank are refused.
TEST(MediaModel, InstanceIdFromCameraUid) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"0x1400000046d082d", "IOUSB:01400000:046d:082d"},
        {"0x14100000046D082D", "IOUSB:14100000:046d:082d"},
        {"0x105ac8600", "IOUSB:00000001:05ac:8600"},
        {"0x05ac8600", std::nullopt},  // no location digits
        {"0x114100000046d082d", std::nullopt},
        {"0X1400000046d082d", std::nullopt},
        {"0x14000000 46d082d", std::nullopt},
        {"1400000046d082d", std::nullopt},
    };
    for (const auto& [uid, instance] : cases) EXPECT_EQ(instance_id_from_camera_uid(uid), instance) << uid;
}

}  // namespace media_model_test_cases
}  // namespace
