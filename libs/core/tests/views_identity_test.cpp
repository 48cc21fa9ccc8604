/*
 * Checks how a device gets its lasting id. stable_device_id hashes a text made of vendor, product
 * and either the serial or the port, and also returns which of the two it used. The serial is
 * normalised first and then judged, and an unusable one counts as no serial at all. The later
 * tests check the two steps, normalize_serial and is_generic_serial, directly, and then the
 * separate check for synthetic instance ids.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kalvera_core/identity.hpp"
#include "views_snapshot.hpp"

namespace {
namespace views_identity_test_cases {

using namespace kalvera_core::identity;
using views_test::at;

// Expected ids are written out instead of computed, so a change to the text layout, the
// normalisation or the hash cannot alter both sides of a comparison.
constexpr std::string_view kAbc123Serial = "a0ea6aa22caa3f4e";  // kalvera-id-v1|serial|05ac|12a8|ABC123
constexpr std::string_view kPortC23 = "cc192d2d7d32189d";       // kalvera-id-v1|port|05ac|12a8|C|2.3

// Vendor and product are fixed, so a test varies just the serial and the port. The default port is
// the one behind kPortC23.
std::pair<StableDeviceId, IdentityConfidence> id_of(const std::optional<std::string>& serial,
                                                    const PortKey& port = at("C", {2, 3})) {
    return stable_device_id(0x05AC, 0x12A8, serial, port);
}

TEST(ViewsIdentity, HashesTheDocumentedIdentityTexts) {
    EXPECT_EQ(id_of("ABC123"), std::pair(StableDeviceId(kAbc123Serial), IdentityConfidence::Serial));
    // The port was passed in both calls, but it enters the text only when there is no usable
    // serial.
    EXPECT_EQ(id_of(std::nullopt), std::pair(StableDeviceId(kPortC23), IdentityConfidence::PortBound));
    // Vendor 0x0001 is written 0001; an empty chain leaves an empty last field.
    EXPECT_EQ(stable_device_id(1, 2, std::string("abcd"), at("C")).first, "67d0293cb9a3ec2a");
    // The hashed text here is kalvera-id-v1|port|0001|0002|C| with nothing after the last bar.
    EXPECT_EQ(stable_device_id(1, 2, std::nullopt, at("C")).first, "6ffbaa2f665b4ee4");
    // Leading zero digits of the hash are kept.
    EXPECT_EQ(stable_device_id(0, 0, std::nullopt, at("X250", {1})).first, "003095134be3c536");
}

TEST(ViewsIdentity, UnusableSerialsFallBackToThePort) {
    // In order: empty, only NULs, only blanks, too short, two filler words, two repeated
    // characters, a non-ASCII letter and a tab inside. The \xA9 literal is split because a hex
    // escape would take in the following 1.
    for (std::string serial : {std::string(), std::string(3, '\0'), std::string(" \t "), std::string("abc"),
                               std::string("none"), std::string("Serial"), std::string("0000"), std::string("aaaa"),
                               std::string("caf\xC3\xA9"
                                           "1"),
                               std::string("AB\tCD")}) {
        // The id must equal the one for no serial at all, so nothing of the refused serial may
        // reach the hash.
        EXPECT_EQ(id_of(serial), std::pair(StableDeviceId(kPortC23), IdentityConfidence::PortBound))
            << "serial " << serial;
    }
}

TEST(ViewsIdentity, NormalisationMakesSpellingsOfOneSerialEqual) {
    const auto expected = id_of("AB12CD");
    EXPECT_EQ(expected.first, "817debf7323a2085");
    EXPECT_EQ(id_of(" ab12cd "), expected);
    // The length is given because a string built from the bare literal would end at the first NUL.
    EXPECT_EQ(id_of(std::string("AB12CD\0", 7)), expected);
    // Nine characters: NUL, ab, NUL, 12cd and a newline. An octal escape takes at most three
    // digits, so \000 ends before the 12. The NUL in the middle has to go too, or the text would
    // not become AB12CD.
    EXPECT_EQ(id_of(std::string("\0ab\00012cd\n", 9)), expected);
}

TEST(ViewsIdentity, SerialIdFollowsTheDeviceAndPortIdStaysWithThePort) {
    const auto serial_here = id_of("XYZ987", at("C", {2, 3}));
    // Another controller and another port, yet the same id, because the serial alone tells the
    // units apart.
    EXPECT_EQ(id_of("XYZ987", at("D", {1})), serial_here);

    const auto port_here = id_of(std::nullopt, at("C", {2, 3}));
    EXPECT_EQ(id_of(std::nullopt, at("C", {2, 3})), port_here);
    // A change of port or of controller is each enough to give a new id.
    EXPECT_NE(id_of(std::nullopt, at("C", {2, 4})), port_here);
    EXPECT_NE(id_of(std::nullopt, at("D", {2, 3})), port_here);
    // "1.23" and "12.3" are different chains.
    EXPECT_NE(id_of(std::nullopt, at("C", {1, 23})), id_of(std::nullopt, at("C", {12, 3})));
}

TEST(ViewsIdentity, NormalizeSerialUsesFullUnicodeCaseMapping) {
    // One character becomes two, so the result can have more characters than the input.
    EXPECT_EQ(normalize_serial("stra\xC3\x9F"
                               "e"),
              "STRASSE");                                                 // ß → SS
    EXPECT_EQ(normalize_serial("\xC3\xA4\xC3\xB6"), "\xC3\x84\xC3\x96");  // äö → ÄÖ
    EXPECT_EQ(normalize_serial("\xEF\xAC\x81x"), "FIX");                  // ﬁ ligature → FI
    EXPECT_EQ(normalize_serial("\xE2\x80\x83 id \xE3\x80\x80"), "ID");    // em space and ideographic space
    // 0xFF cannot occur in valid UTF-8. It passes through while the letters around it are still
    // upper-cased.
    EXPECT_EQ(normalize_serial("a\xFF"
                               "b"),
              "A\xFF"
              "B");  // invalid byte kept
    // A serial that becomes ASCII only through case mapping is usable.
    EXPECT_EQ(id_of("stra\xC3\x9F"
                    "e")
                  .second,
              IdentityConfidence::Serial);
    EXPECT_EQ(id_of("stra\xC3\x9F"
                    "e")
                  .first,
              "5601438b53897111");
}

// The function expects a serial that is already normalised.
TEST(ViewsIdentity, GenericSerialRules) {
    struct Case {
        std::string_view serial;
        bool generic;
    };
    // Length and content both count. ABC is too short, ABCD is fine. For text counting up through
    // the hex digits, 7 characters pass, while 8 and 32 are generic; after F the count goes on at
    // 0. A space inside is allowed, a DEL character is not.
    const Case cases[] = {
        {"", true},
        {"   ", true},
        {"ABC", true},
        {"ABCD", false},
        {"0A0B", false},
        {"FFFFFFFF", true},
        {"USB", true},
        {"NONE", true},
        {"SERIAL", true},
        {"DEFAULT", true},
        {"MEDIAID", true},
        {"01234567", true},
        {"12345678", true},
        {"0123456789", true},
        {"123456789ABC", true},
        {"0123456789ABCDEF", true},
        {"00000000000000000000", true},
        {"012345678", true},
        {"0123456789AB", true},
        {"0123456789ABCDEF0123", true},
        {"0123456789ABCDEF0123456789ABCDEF", true},
        {"0123456789ABCDEF0123456789ABCDEF0", false},  // 33 bytes: outside the pattern rule
        {"0123456", false},
        {"none", false},  // rules compare after normalisation, case-sensitively
        {"AB CD", false},
        {"AB\x7F"
         "CD",
         true},
        {"\xC3\x84\xC3\x84\xC3\x84\xC3\x84", true},  // one repeated non-ASCII character
        {"\xC3\x84"
         "BCD",
         true},
    };
    // EXPECT lets the loop go on after a mismatch, and the message names the serial concerned.
    for (const auto& c : cases) EXPECT_EQ(is_generic_serial(c.serial), c.generic) << "serial '" << c.serial << "'";
}

TEST(ViewsIdentity, SyntheticInstanceIds) {
    struct Case {
        std::string_view id;
        bool synthetic;
    };
    // The part after the last backslash decides: it is synthetic when its second character is '&'.
    // An id without a backslash is judged whole, and an empty last part is not synthetic. In the
    // last case é takes two bytes, so a test of byte 1 would miss the '&'.
    const Case cases[] = {
        {"USB\\VID_05AC&PID_12A8\\5&2A3B4C5D&0&2", true},
        {"USB\\VID_05AC&PID_12A8\\A1B2C3D4", false},
        {"USB\\VID_05AC&PID_12A8\\", false},
        {"5&", true},
        {"5", false},
        {"", false},
        {"IOUSB:00140000:05ac:12a8", false},
        {"\xC3\xA9&x", true},  // the second character, not the second byte
    };
    for (const auto& c : cases) EXPECT_EQ(is_synthetic_instance_id(c.id), c.synthetic) << c.id;
}

}  // namespace views_identity_test_cases
}  // namespace
