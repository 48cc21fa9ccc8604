/*
 * Checks how USB class codes become a device category. A single triple of class, subclass and
 * protocol is mapped by a table; for a whole device, a telling device class decides alone, and
 * otherwise the interfaces and then the compatible ids are asked. What they yield is ordered by a
 * fixed rank: the best becomes the category, the rest are listed beside it. The result also
 * records which of the sources gave the answer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kalvera_core/categorize.hpp"
#include "kalvera_platform/json/write.hpp"

namespace {
namespace views_categorize_test_cases {

using namespace kalvera_core::categorize;
using C = DeviceCategory;
using E = CategoryEvidence;

// Sets the class triple and leaves the other fields at their defaults, since the tests here vary
// nothing else in the descriptor.
DeviceDescriptorInfo with_class(std::uint8_t cls, std::uint8_t sub = 0, std::uint8_t proto = 0) {
    DeviceDescriptorInfo d;
    d.b_device_class = cls;
    d.b_device_sub_class = sub;
    d.b_device_protocol = proto;
    return d;
}

TEST(ViewsCategorize, MapClassTable) {
    struct Case {
        ClassTriple triple;
        C category;
    };
    // For some classes the first byte is not enough: 0x02 is serial or network by its subclass,
    // 0x0E camera or video, and 0x03 keyboard, mouse or plain HID by its protocol. Classes without
    // a row of their own, such as 0x00 or 0xEF, map to Other and not to Unknown.
    const Case cases[] = {
        {{0x01, 0x01, 0x00}, C::Audio},     {{0x02, 0x02, 0x01}, C::Serial},    {{0x02, 0x06, 0x00}, C::Network},
        {{0x03, 0x01, 0x01}, C::Keyboard},  {{0x03, 0x00, 0x02}, C::Mouse},     {{0x03, 0x01, 0x00}, C::Hid},
        {{0x06, 0x01, 0x01}, C::Camera},    {{0x07, 0x01, 0x02}, C::Printer},   {{0x08, 0x06, 0x50}, C::Storage},
        {{0x09, 0x00, 0x03}, C::Hub},       {{0x0A, 0x00, 0x00}, C::Network},   {{0x0B, 0x00, 0x00}, C::CardReader},
        {{0x0E, 0x01, 0x00}, C::Camera},    {{0x0E, 0x02, 0x00}, C::Video},     {{0x10, 0x00, 0x00}, C::Audio},
        {{0x11, 0x00, 0x00}, C::Billboard}, {{0xE0, 0x01, 0x01}, C::Bluetooth}, {{0xFF, 0x42, 0x01}, C::Vendor},
        {{0x00, 0x00, 0x00}, C::Other},     {{0x05, 0x00, 0x00}, C::Other},     {{0x0F, 0x00, 0x00}, C::Other},
        {{0x12, 0x00, 0x00}, C::Other},     {{0xDC, 0x00, 0x00}, C::Other},     {{0xEF, 0x02, 0x01}, C::Other},
        {{0xFE, 0x01, 0x01}, C::Other},
    };
    for (const auto& c : cases) {
        // The casts make the bytes print as numbers; a one-byte integer would go to the stream as
        // a character.
        EXPECT_EQ(map_class(c.triple), c.category)
            << int(c.triple[0]) << "," << int(c.triple[1]) << "," << int(c.triple[2]);
    }
}

TEST(ViewsCategorize, DeviceClassDecidesAlone) {
    // An audio interface is offered on purpose: if the interfaces were asked, Audio would turn up
    // in the results below.
    const std::vector<ClassTriple> audio = {{0x01, 0x01, 0x00}};
    EXPECT_EQ(categorize(with_class(0x09), audio, {}), (Categorization{C::Hub, {}, false, E::DeviceClass}));
    EXPECT_EQ(categorize(with_class(0xFF), audio, {}), (Categorization{C::Vendor, {}, false, E::DeviceClass}));
    // The subclass of the device counts too: 0x02 with subclass 0x02 is Serial, as in the table
    // for triples.
    EXPECT_EQ(categorize(with_class(0x02, 0x02), {}, {}), (Categorization{C::Serial, {}, false, E::DeviceClass}));
}

// Device classes 0x00 and 0xEF decide nothing by themselves, so every case here falls through to
// the interfaces.
TEST(ViewsCategorize, InterfacesInPriorityOrder) {
    struct Case {
        std::uint8_t device_class;
        std::vector<ClassTriple> interfaces;
        // Triples from the compatible ids fill in when the interfaces yield no category.
        std::vector<ClassTriple> compatible;
        // In order: the category, the other categories by rank, whether the device is composite,
        // and the evidence.
        Categorization expected;
    };
    // In the second case Camera comes first on the device, yet Video ranks higher and wins.
    // Composite means more than one distinct category: two keyboard interfaces are not composite,
    // hub plus vendor is. Class 0xDC maps to Other as a triple but contributes nothing here, so
    // alone it ends as Unknown. A lone hub interface gives Other and lists Hub beside it.
    const Case cases[] = {
        {0x00,
         {{0x01, 0x01, 0x00}, {0x01, 0x02, 0x00}, {0x03, 0x00, 0x00}},
         {},
         {C::Audio, {C::Hid}, true, E::InterfaceClasses}},
        {0xEF,
         {{0x0E, 0x01, 0x00}, {0x0E, 0x02, 0x00}, {0x01, 0x01, 0x00}},
         {},
         {C::Video, {C::Camera, C::Audio}, true, E::InterfaceClasses}},
        {0x00, {{0x03, 0x01, 0x01}}, {}, {C::Keyboard, {}, false, E::InterfaceClasses}},
        {0x00, {{0x03, 0x00, 0x02}}, {}, {C::Mouse, {}, false, E::InterfaceClasses}},
        {0x00, {{0x03, 0x01, 0x00}}, {}, {C::Hid, {}, false, E::InterfaceClasses}},
        {0x00, {{0xDC, 0x00, 0x00}, {0xDC, 0x01, 0x00}}, {}, {C::Unknown, {}, false, E::None}},
        {0x00, {{0x09, 0x00, 0x00}}, {}, {C::Other, {C::Hub}, false, E::InterfaceClasses}},
        {0x00, {{0x09, 0x00, 0x00}, {0xFF, 0x00, 0x00}}, {}, {C::Vendor, {C::Hub}, true, E::InterfaceClasses}},
        {0x00, {}, {{0x08, 0x06, 0x50}}, {C::Storage, {}, false, E::CompatibleIds}},
        // Interfaces that contribute nothing still make the evidence "interfaceClasses".
        {0x00, {{0xDC, 0x00, 0x00}}, {{0x08, 0x06, 0x50}}, {C::Storage, {}, false, E::InterfaceClasses}},
        // A category found twice counts once.
        {0x00, {{0x03, 0x01, 0x01}, {0x03, 0x01, 0x01}}, {}, {C::Keyboard, {}, false, E::InterfaceClasses}},
        {0x00,
         {{0xE0, 0x01, 0x01}, {0x02, 0x02, 0x00}, {0x11, 0x00, 0x00}, {0x08, 0x06, 0x50}},
         {},
         {C::Storage, {C::Bluetooth, C::Serial, C::Billboard}, true, E::InterfaceClasses}},
        {0x00, {}, {}, {C::Unknown, {}, false, E::None}},
    };
    // Counts by index so that a failure names the number of its case.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(categorize(with_class(c.device_class), c.interfaces, c.compatible), c.expected) << "case " << i;
    }
}

TEST(ViewsCategorize, RanksAndEvidenceWords) {
    // A lower rank wins. Other stands before Hub, which fits the case above where a hub interface
    // alone does not make the device a hub. Hub and Unknown share the last rank, so the rank does
    // not separate them.
    EXPECT_EQ(priority_rank(C::Storage), 0);
    EXPECT_EQ(priority_rank(C::Vendor), 13);
    EXPECT_EQ(priority_rank(C::Other), 14);
    EXPECT_EQ(priority_rank(C::Hub), 15);
    EXPECT_EQ(priority_rank(C::Unknown), 15);
    // These words are part of the JSON output. Missing evidence is written as the word "none", not
    // as null.
    EXPECT_EQ(
        kalvera_platform::json::to_compact(std::vector{E::DeviceClass, E::InterfaceClasses, E::CompatibleIds, E::None}),
        R"(["deviceClass","interfaceClasses","compatibleIds","none"])");
}

}  // namespace views_categorize_test_cases
}  // namespace
