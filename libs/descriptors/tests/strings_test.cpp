/*
 * Tests the decoding of string descriptors into UTF-8 text and of the language id list. Both
 * parsers read the same kind of descriptor, type 0x03 with 16-bit units, so one rejection table is
 * run through both. The text table covers trimming, NUL handling and broken surrogates, and the
 * last test covers the id list.
 */
#include <gtest/gtest.h>

#include "descriptor_bytes.hpp"
#include "kalvera_descriptors/strings.hpp"

namespace {
namespace strings_test_cases {

using fixture::Bytes;
using kalvera_descriptors::DescriptorError;
using kalvera_descriptors::strings::parse_language_ids;
using kalvera_descriptors::strings::parse_string_descriptor;

// A string descriptor of UTF-16 code units; bLength covers them all.
Bytes units(std::initializer_list<std::uint16_t> text) {
    // The length must fit in one byte, so at most 126 units can be passed: 2 + 2 * 126 is 254,
    // while 127 units would wrap to 0.
    Bytes out = {static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    // Low byte first: 0x20AC is written as AC 20.
    for (const auto u : text) out.insert(out.end(), {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)});
    return out;
}

TEST(StringDescriptor, Texts) {
    struct Case {
        const char* name;
        Bytes bytes;
        // A std::string and not a C string, because some expected texts contain a NUL; those are
        // built with an explicit length.
        std::string text;
    };
    // Trailing NULs go first, then white space on both sides. In {'A', 0, ' '} the blank shields
    // the NUL from the first step, so the NUL stays. Each unpaired surrogate becomes U+FFFD, bytes
    // EF BF BD, and the unit after it is still decoded. Some literals are split in two because a
    // following A or B would be read as part of the hex escape.
    const Case cases[] = {
        {"trailing NUL removed", {0x0A, 0x03, 'U', 0, 'S', 0, 'B', 0, 0, 0}, "USB"},
        {"blanks trimmed on both sides", {0x08, 0x03, 0x20, 0x00, 0x41, 0x00, 0x20, 0x00}, "A"},
        {"empty body", {0x02, 0x03}, ""},
        {"bytes behind bLength ignored", {0x04, 0x03, 'O', 0, 'K', 0}, "O"},
        {"umlaut", units({'G', 'e', 'r', 0xE4, 't'}), "Ger\xC3\xA4t"},
        {"three-byte UTF-8", units({0x20AC}), "\xE2\x82\xAC"},
        {"surrogate pair", units({'>', 0xD83C, 0xDFA7, '<'}), ">\xF0\x9F\x8E\xA7<"},
        {"lone high surrogate then a letter", units({0xD800, 'A'}),
         "\xEF\xBF\xBD"
         "A"},
        {"high surrogate at the end", units({'A', 0xDBFF}), "A\xEF\xBF\xBD"},
        {"lone low surrogate", units({0xDC00, 'B'}),
         "\xEF\xBF\xBD"
         "B"},
        {"two high surrogates then a pair", units({0xD800, 0xD83C, 0xDFA7}), "\xEF\xBF\xBD\xF0\x9F\x8E\xA7"},
        {"NUL in the middle stays", units({'A', 0, 'B'}), std::string("A\0B", 3)},
        {"NUL at the start stays", units({0, 'A'}), std::string("\0A", 2)},
        {"NUL before a trailing blank stays", units({'A', 0, ' '}), std::string("A\0", 2)},
        {"only NULs", units({0, 0, 0}), ""},
        {"unicode white space trimmed", units({0x3000, 0x00A0, 'x', 0x2028, 0x202F, 0x0085, '\t', 0x000B}), "x"},
        {"white space inside stays", units({'a', 0x2003, 'b'}),
         "a\xE2\x80\x83"
         "b"},
        {"zero-width space is not white space", units({0x200B, 'a'}),
         "\xE2\x80\x8B"
         "a"},
    };
    for (const auto& c : cases) {
        const auto text = parse_string_descriptor(c.bytes);
        ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error();
        EXPECT_EQ(*text, c.text) << c.name;
    }
}

TEST(StringDescriptor, Rejections) {
    struct Case {
        const char* name;
        Bytes bytes;
        DescriptorError error;
    };
    // Checks run in the order type, bLength below 2, short buffer, odd bLength. An odd bLength of
    // 9 gives truncated(8), the offset where the half unit starts. With only four bytes present
    // the same bLength gives truncated(4), because the short buffer is noticed first.
    const Case cases[] = {
        {"empty", {}, DescriptorError::truncated(0)},
        {"one byte", {0x04}, DescriptorError::truncated(1)},
        {"device descriptor", {0x12, 0x01, 0x00, 0x02}, DescriptorError::type_mismatch(0x03, 0x01)},
        {"bLength 0", {0x00, 0x03}, DescriptorError::bad_length(0, 0)},
        {"bLength 1", {0x01, 0x03}, DescriptorError::bad_length(0, 1)},
        {"bLength 10 with six bytes", {0x0A, 0x03, 'a', 0, 'b', 0}, DescriptorError::truncated(6)},
        {"odd bLength", {0x09, 0x03, 'a', 0, 'b', 0, 'c', 0, 'd'}, DescriptorError::truncated(8)},
        {"odd bLength 3", {0x03, 0x03, 'a'}, DescriptorError::truncated(2)},
        {"short read checked before odd length", {0x09, 0x03, 'a', 0}, DescriptorError::truncated(4)},
    };
    for (const auto& c : cases) {
        const auto text = parse_string_descriptor(c.bytes);
        ASSERT_FALSE(text.has_value()) << c.name;
        EXPECT_EQ(text.error(), c.error) << c.name;
        // The language ids share the same checks.
        const auto ids = parse_language_ids(c.bytes);
        ASSERT_FALSE(ids.has_value()) << c.name;
        EXPECT_EQ(ids.error(), c.error) << c.name;
    }
}

TEST(LanguageIds, List) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::uint16_t> ids;
    };
    // Zero ids are left out of the result, and a descriptor with no ids gives an empty list, not
    // an error.
    const Case cases[] = {
        {"english with a zero", {0x06, 0x03, 0x09, 0x04, 0x00, 0x00}, {0x0409}},
        {"three in order", {0x08, 0x03, 0x09, 0x04, 0x07, 0x04, 0x0C, 0x04}, {0x0409, 0x0407, 0x040C}},
        {"none", {0x02, 0x03}, {}},
        {"bytes behind bLength ignored", {0x04, 0x03, 0x09, 0x04, 0x07, 0x04}, {0x0409}},
    };
    for (const auto& c : cases) {
        const auto ids = parse_language_ids(c.bytes);
        ASSERT_TRUE(ids.has_value()) << c.name << ": " << ids.error();
        EXPECT_EQ(*ids, c.ids) << c.name;
    }
    // All six bytes are present, so the error comes from the odd bLength 5. The whole id before
    // the cut is not returned.
    EXPECT_EQ(parse_language_ids(Bytes{0x05, 0x03, 0x09, 0x04, 0x00, 0x00}).error(), DescriptorError::truncated(4));
}

}  // namespace strings_test_cases
}  // namespace
