/*
 * Checks parse_hid_class on descriptors given as raw bytes, and the JSON form of a report item.
 * The accepted cases show how the declared entry count, bLength and the buffer size together limit
 * the entries that are read, and report_descriptor_length() is checked on each result. The
 * rejected cases show the minimum length and the order of the checks.
 */
#include <gtest/gtest.h>

#include "descriptor_bytes.hpp"
#include "kalvera_descriptors/hid.hpp"

namespace {
namespace hid_test_cases {

using fixture::Bytes;
using kalvera_descriptors::DescriptorError;
using kalvera_descriptors::Span;
using kalvera_descriptors::hid::HidClassDescriptor;
using kalvera_descriptors::hid::HidSubordinateDescriptor;
using kalvera_descriptors::hid::parse_hid_class;

// Bytes 2 and 3 are the version, 0x0111 or 273. Byte 5 declares one entry, which starts at byte 6:
// type 0x22, then the length 0x003F, which is 63.
const Bytes kKeyboard = {0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F, 0x00};

TEST(HidClass, KeyboardDescriptor) {
    const auto hid = parse_hid_class(kKeyboard);
    ASSERT_TRUE(hid.has_value()) << hid.error();
    EXPECT_EQ(kalvera_platform::json::to_compact(*hid),
              R"({"bcdHid":273,"bCountryCode":0,"declaredDescriptorCount":1,)"
              R"("descriptors":[{"bDescriptorType":34,"wDescriptorLength":63}],"span":{"start":0,"len":9}})");
    EXPECT_EQ(hid->report_descriptor_length(), 63);
}

TEST(HidClass, EntriesThatFit) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<HidSubordinateDescriptor> entries;
        Span span;
        // Comes from the entry of type 0x22, wherever it stands in the list; nullopt when no such
        // entry was read.
        std::optional<std::uint16_t> report_length;
    };
    // Entries take three bytes each from byte 6. Reading stops at the declared count or at the
    // last whole entry inside both bLength and the buffer, whichever comes first. In the last row
    // bLength is 11, so five bytes remain: one entry fits and the other two bytes are dropped,
    // although two entries were declared. The span likewise ends at the smaller of bLength and the
    // buffer size.
    const Case cases[] = {
        {"two declared, room for one",
         {0x09, 0x21, 0x11, 0x01, 0x00, 0x02, 0x22, 0x3F, 0x00},
         {{0x22, 63}},
         Span{0, 9},
         63},
        {"none declared", {0x09, 0x21, 0x11, 0x01, 0x00, 0x00, 0x22, 0x3F, 0x00}, {}, Span{0, 9}, std::nullopt},
        {"bLength 12 read as 9 bytes",
         {0x0C, 0x21, 0x11, 0x01, 0x00, 0x02, 0x22, 0x3F, 0x00},
         {{0x22, 63}},
         Span{0, 9},
         63},
        {"physical descriptor first",
         {0x0C, 0x21, 0x10, 0x01, 0x09, 0x02, 0x23, 0x10, 0x00, 0x22, 0x34, 0x12},
         {{0x23, 0x10}, {0x22, 0x1234}},
         Span{0, 12},
         0x1234},
        {"bytes behind the declared entries are ignored",
         {0x0C, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F, 0x00, 0x22, 0x01, 0x00},
         {{0x22, 63}},
         Span{0, 12},
         63},
        {"bytes behind bLength are ignored",
         {0x09, 0x21, 0x11, 0x01, 0x00, 0x02, 0x22, 0x3F, 0x00, 0x22, 0x01, 0x00},
         {{0x22, 63}},
         Span{0, 9},
         63},
        {"a partial entry is not read",
         {0x0B, 0x21, 0x11, 0x01, 0x00, 0x02, 0x23, 0x01, 0x00, 0x22, 0x40},
         {{0x23, 1}},
         Span{0, 11},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto hid = parse_hid_class(c.bytes);
        ASSERT_TRUE(hid.has_value()) << c.name << ": " << hid.error();
        EXPECT_EQ(hid->descriptors, c.entries) << c.name;
        EXPECT_EQ(hid->span, c.span) << c.name;
        EXPECT_EQ(hid->report_descriptor_length(), c.report_length) << c.name;
    }
}

TEST(HidClass, Rejections) {
    struct Case {
        const char* name;
        Bytes bytes;
        DescriptorError error;
    };
    // Nine bytes are the minimum for both bLength and the buffer, and bLength is judged first:
    // {0x00, 0x21} is a bad length, not a truncation. A bLength above the buffer size is no error
    // by itself, as the 12-in-9 case of the accepted table shows.
    const Case cases[] = {
        {"empty", {}, DescriptorError::truncated(0)},
        {"one byte", {0x09}, DescriptorError::truncated(1)},
        {"report descriptor type",
         {0x09, 0x22, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F, 0x00},
         DescriptorError::type_mismatch(0x21, 0x22)},
        {"bLength 8", {0x08, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F}, DescriptorError::bad_length(0, 8)},
        {"bLength 0", {0x00, 0x21}, DescriptorError::bad_length(0, 0)},
        {"eight bytes", {0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F}, DescriptorError::truncated(8)},
    };
    for (const auto& c : cases) {
        const auto hid = parse_hid_class(c.bytes);
        ASSERT_FALSE(hid.has_value()) << c.name;
        EXPECT_EQ(hid.error(), c.error) << c.name;
    }
}

TEST(HidReportItem, JsonForm) {
    using kalvera_descriptors::hid::HidItemType;
    // The item is filled in by hand, so this covers only the JSON writer. Data bytes become an
    // array of numbers and the item type a lower-case word.
    kalvera_descriptors::hid::HidReportItem item{HidItemType::Global, 0x01, {0x05}, 5u, false, 1, Span{2, 2}};
    EXPECT_EQ(kalvera_platform::json::to_compact(item),
              R"({"itemType":"global","tag":1,"data":[5],"value":5,"isLong":false,"depth":1,)"
              R"("span":{"start":2,"len":2}})");
    EXPECT_EQ(kalvera_platform::json::json_word(HidItemType::Reserved), "reserved");
}

}  // namespace hid_test_cases
}  // namespace
