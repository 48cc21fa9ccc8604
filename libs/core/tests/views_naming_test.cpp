/*
 * Checks how readable names for devices are chosen and cleaned. sanitize removes invisible
 * characters, trims and shortens; display_name and vendor_name go through their sources in a fixed
 * order and take the first that still has text after cleaning. One of those sources is the
 * built-in USB id list, whose lookups are tested directly, while its parser is tested on a small
 * list written in the test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kalvera_core/naming.hpp"
#include "naming/usb_ids_parse.hpp"
#include "views_snapshot.hpp"

namespace {
namespace views_naming_test_cases {

using namespace kalvera_core::naming;
using kalvera_i18n::UiLanguage;
using views_test::LanguageScope;

// n counts units, not bytes, so the unit may be a multi-byte character.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(ViewsNaming, SanitizeDropsInvisibleCharactersAndTrims) {
    // Dropping has to come before trimming. With trimming first, the leading U+200B would shield
    // the blank behind it and a space would be left.
    EXPECT_EQ(sanitize("\u200B \u200B  "), "");
    EXPECT_EQ(sanitize(std::string(" Disk\0 ", 7)), "Disk");
    // Each gap between the letters holds one invisible character, the last being U+0085 as UTF-8
    // bytes. It counts as white space, but inside the text trimming would not reach it.
    EXPECT_EQ(sanitize("A\u00ADB\u061CC\u180ED\u202EE\u2062F\u2066G\uFEFFH\uFFFAI\x7F"
                       "J\xC2\x85K"),
              "ABCDEFGHIJK");
    EXPECT_EQ(sanitize("A\u2065B"), "A\u2065B");        // not in the dropped ranges
    EXPECT_EQ(sanitize("\u00A0 Name \u3000"), "Name");  // White_Space trimmed, also non-ASCII
    // An invalid byte is replaced by U+FFFD and not dropped, so the name shows that something was
    // there.
    EXPECT_EQ(sanitize("Bad\xFFName"), "Bad\uFFFDName");
}

TEST(ViewsNaming, SanitizeShortensToNinetySixCharacters) {
    // The ellipsis counts towards the limit: 95 kept characters plus one make 96.
    EXPECT_EQ(sanitize(repeat("x", 97)), repeat("x", 95) + "\u2026");
    EXPECT_EQ(sanitize(repeat("x", 96)), repeat("x", 96));
    // 96 characters are 192 bytes here, so a limit counted in bytes would cut this text.
    EXPECT_EQ(sanitize(repeat("\u00E4", 96)), repeat("\u00E4", 96));  // code points, not bytes
    // The cut text is not trimmed again.
    EXPECT_EQ(sanitize(repeat("x", 94) + " " + repeat("y", 10)), repeat("x", 94) + " \u2026");
}

TEST(ViewsNaming, UsbIdListLookups) {
    EXPECT_EQ(usb_ids_vendor(0x05AC), "Apple, Inc.");
    EXPECT_EQ(usb_ids_vendor(0x046D), "Logitech, Inc.");
    EXPECT_EQ(usb_ids_product(0x1D6B, 0x0002), "2.0 root hub");
    EXPECT_EQ(usb_ids_product(0x1D6B, 0x0003), "3.0 root hub");
    // The registered sign must come out as UTF-8.
    EXPECT_EQ(usb_ids_product(0x045E, 0x000E), "SideWinder\u00AE Freestyle Pro");
    // First and last vendor of the list.
    EXPECT_EQ(usb_ids_vendor(0x0001), "Fry's Electronics");
    EXPECT_TRUE(usb_ids_vendor(0xFFEE).has_value());

    EXPECT_EQ(usb_ids_vendor(0x0000), std::nullopt);
    EXPECT_EQ(usb_ids_vendor(0xFFFF), std::nullopt);
    // A known vendor with an unknown product gives nothing; the lookup does not fall back to the
    // vendor's name.
    EXPECT_EQ(usb_ids_product(0x05AC, 0x7777), std::nullopt);
    EXPECT_EQ(usb_ids_product(0xFFFF, 0x0001), std::nullopt);
    EXPECT_FALSE(usb_ids_edition().empty());
}

TEST(ViewsNaming, ParsesOnlyTheVendorSectionOfTheList) {
    // The list mixes line endings, is out of order and repeats a vendor and a product. Two tabs
    // mark an interface line, which is skipped.
    const std::string list =
        "#\n# Version: 2030.01.02\n#\n"
        "0002  Ingram\r\n"
        "\t7007  HPRT XT300\r\n"
        "\t0002  passport00\n"
        "\t\t01  an interface line\n"
        "0001  Fry's Electronics \n"
        "\t7778  Counterfeit flash drive\n"
        "\t7778  repeated product\n"
        "# a comment between vendors\n"
        "\n"
        "0003  Caf\xE9 Latin-1\n"
        "0001  repeated vendor\n"
        "\t0042  from the repeated block\n"
        "C 09  Hub\n"
        "\t00  Unused\n"
        "HUT 01  Generic Desktop Controls\n"
        "\t0001  Pointer\n"
        "L 0409  English (US)\n"
        "xyz1  not a vendor\n";
    const auto parsed = kalvera_core::naming::usb_ids::parse_usb_ids(list);
    EXPECT_EQ(parsed.edition, "2030.01.02");
    // Vendors come out sorted by id, and the second 0001 block is merged into the first.
    ASSERT_EQ(parsed.vendors.size(), 3U);

    EXPECT_EQ(parsed.vendors[0].vid, 0x0001);
    EXPECT_EQ(parsed.vendors[0].name, "Fry's Electronics");
    // The first name wins, for the vendor as for product 7778, while 0042 from the repeated block
    // is added. Pointer, listed under HUT, looks like a product line and would make a third if it
    // were attached to the last vendor read.
    ASSERT_EQ(parsed.vendors[0].products.size(), 2U);
    EXPECT_EQ(parsed.vendors[0].products[0].pid, 0x0042);
    EXPECT_EQ(parsed.vendors[0].products[1].name, "Counterfeit flash drive");

    EXPECT_EQ(parsed.vendors[1].vid, 0x0002);
    ASSERT_EQ(parsed.vendors[1].products.size(), 2U);
    EXPECT_EQ(parsed.vendors[1].products[0].pid, 0x0002);
    // The carriage return is not part of the name.
    EXPECT_EQ(parsed.vendors[1].products[1].name, "HPRT XT300");

    // The class and usage sections add neither vendors nor products.
    EXPECT_EQ(parsed.vendors[2].vid, 0x0003);
    // The single byte E9 is read as Latin-1 and turned into UTF-8.
    EXPECT_EQ(parsed.vendors[2].name, "Caf\u00E9 Latin-1");
    EXPECT_TRUE(parsed.vendors[2].products.empty());
}

// Sources are emptied one after another, so each step shows the next in line: product,
// product_name, the id list, then a generic text with both ids.
TEST(ViewsNaming, DisplayNamePrecedence) {
    auto d = views_test::device("0000000000000001", 0x1D6B, 0x0002);
    d.product = "\u200B My Root Hub ";
    d.product_name = "Stored Name";
    EXPECT_EQ(display_name(d), "My Root Hub");

    // Cleans to an empty text, which counts as missing.
    d.product = "\x01\x02\x1F";  // only control characters
    EXPECT_EQ(display_name(d), "Stored Name");
    d.product_name = " ";
    EXPECT_EQ(display_name(d), "2.0 root hub");

    d.vid = 0xFFFF;
    d.pid = 0x0A0B;
    {
        // The block ends the English scope before the German one starts.
        const LanguageScope en(UiLanguage::English);
        EXPECT_EQ(display_name(d), "USB device FFFF:0A0B");
    }
    const LanguageScope de(UiLanguage::German);
    // This vendor is in the list but the product is not, so the generic text is used. The id is
    // padded to four digits, 046D.
    d.vid = 0x46D;
    d.pid = 0xFFFF;
    EXPECT_EQ(display_name(d), "USB-Ger\u00E4t 046D:FFFF");
}

TEST(ViewsNaming, VendorNamePrefersTheStoredListName) {
    auto d = views_test::device("0000000000000001", 0x05AC, 0x12A8);
    d.vendor_name = "Stored Vendor";
    // Spelled without the comma, so the checks can tell the device's own text from the list's
    // "Apple, Inc.".
    d.manufacturer = "Apple Inc.";
    EXPECT_EQ(vendor_name(d), "Stored Vendor");
    d.vendor_name = "\u200B";
    EXPECT_EQ(vendor_name(d), "Apple, Inc.");
    d.vid = 0xFFFF;
    EXPECT_EQ(vendor_name(d), "Apple Inc.");
    d.manufacturer = "  ";
    // With no source left the result is unset, not an empty string.
    EXPECT_EQ(vendor_name(d), std::nullopt);
}

}  // namespace views_naming_test_cases
}  // namespace
