/*
 * Pins the three ways a DescriptorError is shown: text in a given language, message() in the
 * language currently set, and JSON. The first test runs a table through text() and the JSON
 * writer. The second switches the language with a LanguageScope around an existing error, and the
 * last covers kind numbers, equality and an absent error.
 */
#include <gtest/gtest.h>

#include <optional>

#include "descriptor_bytes.hpp"
#include "kalvera_descriptors/error.hpp"

namespace {
namespace error_test_cases {

using kalvera_descriptors::DescriptorError;
using kalvera_i18n::UiLanguage;
namespace json = kalvera_platform::json;

TEST(DescriptorError, TextsInBothLanguagesAndJson) {
    struct Case {
        DescriptorError error;
        const char* german;
        const char* english;
        const char* json;
    };
    // Type codes appear in the texts as two upper-case hex digits but in JSON as plain numbers, so
    // 0x0F is "0x0F" in one and 15 in the other. The last row uses the largest 64-bit value, which
    // would come out wrong if the offset were narrowed or treated as signed.
    const Case cases[] = {
        {DescriptorError::truncated(5), "Deskriptor bricht bei Byte 5 ab", "Descriptor is cut off at byte 5",
         R"({"kind":"truncated","at":5})"},
        {DescriptorError::bad_length(9, 1), "unbrauchbares bLength 1 im Deskriptor bei Byte 9",
         "unusable bLength 1 in the descriptor at byte 9", R"({"kind":"badLength","index":9,"bLength":1})"},
        {DescriptorError::type_mismatch(0x01, 0x02), "falscher Deskriptortyp: erwartet 0x01, gefunden 0x02",
         "wrong descriptor type: expected 0x01, found 0x02", R"({"kind":"typeMismatch","expected":1,"got":2})"},
        {DescriptorError::type_mismatch(0x0F, 0x0A), "falscher Deskriptortyp: erwartet 0x0F, gefunden 0x0A",
         "wrong descriptor type: expected 0x0F, found 0x0A", R"({"kind":"typeMismatch","expected":15,"got":10})"},
        {DescriptorError::type_mismatch(0x21, 0xFF), "falscher Deskriptortyp: erwartet 0x21, gefunden 0xFF",
         "wrong descriptor type: expected 0x21, found 0xFF", R"({"kind":"typeMismatch","expected":33,"got":255})"},
        {DescriptorError::total_length_exceeds_buffer(), "wTotalLength überschreitet den gelesenen Puffer",
         "wTotalLength exceeds the buffer that was read", R"({"kind":"totalLengthExceedsBuffer"})"},
        {DescriptorError::too_many_descriptors(), "zu viele Deskriptoren im Blob", "too many descriptors in the blob",
         R"({"kind":"tooManyDescriptors"})"},
        {DescriptorError::truncated(18446744073709551615ULL), "Deskriptor bricht bei Byte 18446744073709551615 ab",
         "Descriptor is cut off at byte 18446744073709551615", R"({"kind":"truncated","at":18446744073709551615})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(UiLanguage::German), c.german);
        EXPECT_EQ(c.error.text(UiLanguage::English), c.english);
        EXPECT_EQ(json::to_compact(c.error), c.json);
    }
}

TEST(DescriptorError, MessageFollowsTheLanguageAtFormatting) {
    const auto error = DescriptorError::truncated(3);
    // No language is set up here, so this line relies on German being in force when the test
    // starts. A language left switched by another test would break it.
    EXPECT_EQ(error.message(), "Deskriptor bricht bei Byte 3 ab");
    {
        // The scope ends with the inner block. The error was built before it, so English text
        // shows that the language is looked up on each message() call and not stored in the error.
        fixture::LanguageScope english(UiLanguage::English);
        EXPECT_EQ(error.message(), "Descriptor is cut off at byte 3");
    }
    EXPECT_EQ(error.message(), "Deskriptor bricht bei Byte 3 ab");
}

TEST(DescriptorError, VariantsAreNumberedInOrderAndAbsentIsNull) {
    EXPECT_EQ(DescriptorError::truncated(0).kind(), DescriptorError::Kind::Truncated);
    // Pins the number itself: adding or moving a kind ahead of this one changes the 4 and fails
    // here.
    EXPECT_EQ(static_cast<int>(DescriptorError::too_many_descriptors().kind()), 4);
    // The offset is part of equality; two errors of the same kind at different bytes are
    // different. The tables of the parser tests rely on this.
    EXPECT_NE(DescriptorError::truncated(1), DescriptorError::truncated(2));
    EXPECT_EQ(json::to_compact(std::optional<DescriptorError>()), "null");
}

}  // namespace error_test_cases
}  // namespace
