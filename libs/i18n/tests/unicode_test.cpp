/*
 * Tests the UTF-8 helpers with tables of byte sequences and expected results. Decoding is checked
 * first on its own; the later tests use it as a tool, to read back encoded text and to feed the
 * upper-casing one code point at a time. Expected repairs come from a case list shared through the
 * testing library.
 */
#include "kalvera_i18n/text/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kalvera_testing/ill_formed_utf8.hpp"

namespace text = kalvera_i18n::text;

namespace {
namespace unicode_test_cases {

// One input decoded at position 0, with the unit expected from it.
struct DecodeCase {
    const char* what;
    std::string_view bytes;
    bool valid;
    char32_t code_point;  // the code point, or the lead byte when invalid
    std::uint8_t length;
};

// Sequences every reader of outside text meets sooner or later: the decoder
// takes a well-formed sequence whole and anything else as one invalid byte.
const DecodeCase kDecodeCases[] = {
    {"ASCII", "A", true, U'A', 1},
    {"two bytes", "\xC3\xA4", true, U'ä', 2},
    {"three bytes", "\xE2\x82\xAC", true, U'€', 3},
    {"four bytes", "\xF0\x9F\x94\x8C", true, U'\U0001F50C', 4},
    {"largest code point", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
    {"overlong NUL", std::string_view("\xC0\x80", 2), false, 0xC0, 1},
    {"overlong slash", "\xE0\x80\xAF", false, 0xE0, 1},
    {"overlong four bytes", "\xF0\x80\x80\x80", false, 0xF0, 1},
    {"surrogate D800", "\xED\xA0\x80", false, 0xED, 1},
    {"surrogate DFFF", "\xED\xBF\xBF", false, 0xED, 1},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0xF4, 1},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", false, 0xF8, 1},
    {"cut at the end", "\xE2\x82", false, 0xE2, 1},
    {"lone continuation byte", "\x80", false, 0x80, 1},
    {"lead without continuation", "\xC3(", false, 0xC3, 1},
};

TEST(Unicode, DecodesWellFormedSequencesAndRejectsEveryOtherByte) {
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(c.what);
        const auto unit = text::decode_at(c.bytes, 0);
        EXPECT_EQ(unit.valid, c.valid);
        EXPECT_EQ(unit.code_point, c.code_point);
        // A rejected row expects 1, so in C3 followed by "(" the bracket is left to be decoded as
        // a unit of its own.
        EXPECT_EQ(unit.length, c.length);
        // The whole text is valid only when its single unit covers every byte; a row rejected at
        // its start can never be.
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid && c.length == c.bytes.size());
    }
}

TEST(Unicode, ReplacesEachMaximalIllFormedPartOnce) {
    for (const auto& c : kalvera_testing::ill_formed_utf8_cases()) {
        EXPECT_EQ(text::replace_invalid_utf8(c.in), c.repaired) << c.what;
        // The starting "<" shows that the repair appends and does not clear the string it is
        // given.
        std::string appended = "<";
        text::append_repaired_utf8(appended, c.in);
        EXPECT_EQ(appended, "<" + std::string(c.repaired)) << c.what;
    }
}

TEST(Unicode, AppendUtf8RoundTripsThroughTheDecoder) {
    // Values at the edges of the encoded lengths: 0x7FF is the last with two bytes, 0x800 the
    // first with three, 0x10000 the first with four.
    for (char32_t cp :
         {char32_t{0x24}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string out;
        text::append_utf8(out, cp);
        const auto unit = text::decode_at(out, 0);
        EXPECT_TRUE(unit.valid);
        EXPECT_EQ(unit.code_point, cp);
        EXPECT_EQ(unit.length, out.size());
    }
}

TEST(Unicode, TrimsWhiteSpaceButNeverInvalidBytes) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // Views with an explicit length fix exactly which bytes take part. An invalid byte ends the
    // trimming on its side, yet the spaces around it still go.
    const Case cases[] = {
        {"  Keyboard \t", "Keyboard"},
        {"\xC2\xA0\xE3\x80\x80Stick\xE2\x80\xA8", "Stick"},  // no-break space, ideographic space, line separator
        {" \xE2\x80\x8B ", "\xE2\x80\x8B"},                  // zero-width space is not White_Space
        {std::string_view(" \xC0\x80 ", 4), std::string_view("\xC0\x80", 2)},  // overlong NUL is not a space
        {" \xC2 ", "\xC2"},                                                    // a cut sequence stays
        {" \t\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim_white_space(c.in), c.out);
    }
}

TEST(Unicode, UpperCaseUsesTheFullMapping) {
    // Passes on the code point without looking at validity, so the inputs must be well-formed.
    const auto upper = [](std::string_view in) {
        std::string out;
        for (std::size_t pos = 0; pos < in.size();) {
            const auto unit = text::decode_at(in, pos);
            text::append_upper(out, unit.code_point);
            pos += unit.length;
        }
        return out;
    };
    // One letter becomes two, which a mapping from one character to one could not produce.
    EXPECT_EQ(upper("straße"), "STRASSE");
    // The digraph must become its upper-case form, not the title-case one with a small second
    // letter.
    EXPECT_EQ(upper("ǆ"), "Ǆ");
    // The micro sign maps to the Greek capital Mu, which looks like a Latin M but is a different
    // code point.
    EXPECT_EQ(upper("µ"), "Μ");
    EXPECT_EQ(upper("abc-123"), "ABC-123");
}

}  // namespace unicode_test_cases
}  // namespace
