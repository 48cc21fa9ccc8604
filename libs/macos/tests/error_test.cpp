// Texts of the platform layer's error and its conversion for the seams.

#include "kalvera_macos/error.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kalvera_macos::error {
namespace {
namespace error_test_cases {

using kalvera_i18n::UiLanguage;
using PE = kalvera_platform::error::PlatformError;

// The language is passed to text() explicitly, so the expected strings hold whatever language is
// currently set.
TEST(MacErrorText, BothLanguages) {
    struct Case {
        MacError error;
        const char* de;
        const char* en;
    };
    // The IOKit code prints as unsigned 32-bit hex padded to eight digits: -1 becomes 0xffffffff
    // and 0x2c0 becomes 0x000002c0.
    const Case cases[] = {
        {MacError::io_kit("IOServiceMatching", -1), "IOKit-Fehler 0xffffffff bei 'IOServiceMatching'",
         "IOKit error 0xffffffff in 'IOServiceMatching'"},
        {MacError::io_kit("DeviceRequest(GET_DESCRIPTOR)", 0x2c0),
         "IOKit-Fehler 0x000002c0 bei 'DeviceRequest(GET_DESCRIPTOR)'",
         "IOKit error 0x000002c0 in 'DeviceRequest(GET_DESCRIPTOR)'"},
        {MacError::device_disappeared("rescan_hub"), "Gerät verschwand während 'rescan_hub'",
         "Device disappeared during 'rescan_hub'"},
        {MacError::invalid_argument("read_descriptors", "x"), "Ungültiges Argument für 'read_descriptors': x",
         "Invalid argument for 'read_descriptors': x"},
        {MacError::timeout("read_descriptors", 4000), "Zeitüberschreitung bei 'read_descriptors' nach 4000 ms",
         "Timeout in 'read_descriptors' after 4000 ms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(UiLanguage::German), c.de);
        EXPECT_EQ(c.error.text(UiLanguage::English), c.en);
    }
}

// An error keeps its data rather than a finished sentence, and message() looks up the language on
// each call. An error stored before a language switch therefore still reads correctly after it.
TEST(MacErrorText, LanguageIsReadWhenTheTextIsWritten) {
    const auto error = MacError::timeout("read_descriptors", 4000);  // made while German is set
    testing::LanguageScope english(UiLanguage::English);
    EXPECT_EQ(error.message(), "Timeout in 'read_descriptors' after 4000 ms");
}

TEST(MacErrorConversion, KeepsEveryDatum) {
    // MacError takes a signed 32-bit code and PE::Os an unsigned one. The bits must survive the
    // round trip: 0xe00002c0 is negative as an int32_t and has to come back as 0xe00002c0, not as
    // a widened value.
    EXPECT_EQ(
        to_platform_error(MacError::io_kit("IOServiceGetMatchingServices", static_cast<std::int32_t>(0xe00002c0))),
        (PE{PE::Os{0xe00002c0U, "IOServiceGetMatchingServices"}}));
    EXPECT_EQ(to_platform_error(MacError::device_disappeared("read_descriptors")),
              (PE{PE::DeviceDisappeared{"read_descriptors"}}));
    // An invalid argument arrives as Backend, with the operation and the message still in separate
    // fields.
    EXPECT_EQ(to_platform_error(MacError::invalid_argument("read_descriptors", "msg")),
              (PE{PE::Backend{"read_descriptors", "msg"}}));
    const auto timeout = to_platform_error(MacError::timeout("read_descriptors", 4000));
    EXPECT_EQ(timeout, (PE{PE::Timeout{"read_descriptors", 4000}}));
    // After conversion the wording is that of PlatformError: "Timeout during" where MacError
    // writes "Timeout in".
    EXPECT_EQ(timeout.text(UiLanguage::English), "Timeout during 'read_descriptors' after 4000 ms");
}

}  // namespace error_test_cases
}  // namespace
}  // namespace kalvera_macos::error
