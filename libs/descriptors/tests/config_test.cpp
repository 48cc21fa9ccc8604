/*
 * Checks parse_configuration, which turns a configuration blob into a tree of interfaces,
 * alternates and endpoints, and push_alternate on its own. config_blob puts nine header bytes in
 * front, so expected spans and error offsets are sums of descriptor lengths starting at 9. Broken
 * framing after the first descriptor keeps the tree built so far, whereas a too-short interface or
 * endpoint, or an exceeded limit, rejects the whole blob. The builders near the end produce blobs
 * at and just over the limits.
 */
#include <gtest/gtest.h>

#include "descriptor_bytes.hpp"
#include "kalvera_descriptors/config.hpp"

namespace {
namespace config_test_cases {

using namespace fixture;
using kalvera_descriptors::DescriptorError;
using kalvera_descriptors::Span;
using kalvera_descriptors::config::ConfigurationTree;
using kalvera_descriptors::config::Direction;
using kalvera_descriptors::config::parse_configuration;
using kalvera_descriptors::config::TransferType;
namespace config = kalvera_descriptors::config;

// Declares one subordinate descriptor, type 0x22 with length 0x3F; the configuration walk does not
// decode it but keeps its nine bytes as an extra.
const Bytes kHidClass = {0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F, 0x00};

// The empty tree returned after a failed parse has no interfaces, so indexing needs a size
// assertion or at() before it.
ConfigurationTree parsed(const Bytes& bytes) {
    auto tree = parse_configuration(bytes);
    if (!tree) ADD_FAILURE() << "parse failed: " << tree.error();
    return tree.value_or(ConfigurationTree{});
}

TEST(Configuration, KeyboardTreeAsJson) {
    // The interface starts at 9, the HID descriptor at 18 and the endpoint at 27, ending at 34.
    // 0xA0 has bit 5 set and bit 6 clear, hence remote wakeup without self power.
    const auto tree = parsed(config_blob({interface(0, 0, 1, 3, 1, 1), kHidClass, endpoint(0x81, 3, 8, 10)}, 0xA0));
    EXPECT_EQ(
        kalvera_platform::json::to_compact(tree),
        R"({"bConfigurationValue":1,"bNumInterfaces":1,"iConfiguration":0,"bmAttributes":160,)"
        R"("isSelfPowered":false,"supportsRemoteWakeup":true,"bMaxPowerRaw":50,"declaredTotalLength":34,)"
        R"("parsedLength":34,"truncated":false,"stoppedAt":null,"associations":[],"interfaces":[)"
        R"({"bInterfaceNumber":0,"alternates":[{"bInterfaceNumber":0,"bAlternateSetting":0,"bNumEndpoints":1,)"
        R"("bInterfaceClass":3,"bInterfaceSubClass":1,"bInterfaceProtocol":1,"iInterface":0,"endpoints":[)"
        R"({"bEndpointAddress":129,"endpointNumber":1,"direction":"in","transferType":"interrupt",)"
        R"("wMaxPacketSize":8,"maxPacketSize":8,"additionalTransactions":0,"bInterval":10,"companion":null,)"
        R"("span":{"start":27,"len":7}}],"extra":[{"descriptorType":33,"bytes":[9,33,17,1,0,1,34,63,0],)"
        R"("span":{"start":18,"len":9}}],"span":{"start":9,"len":9}}]}],"extra":[],"span":{"start":0,"len":34}})");
}

TEST(Configuration, HeaderFields) {
    struct Case {
        std::uint8_t attributes;
        bool self_powered;
        bool remote_wakeup;
    };
    // The two flags are tried in all four combinations, so swapped bits would be caught: 0xC0 sets
    // bit 6 and 0xA0 bit 5. The power byte 0xFA stays raw, without scaling.
    for (const Case c :
         {Case{0xE0, true, true}, Case{0x80, false, false}, Case{0xC0, true, false}, Case{0xA0, false, true}}) {
        const auto tree = parsed(config_blob({}, c.attributes, 0xFA));
        EXPECT_EQ(tree.bm_attributes, c.attributes);
        EXPECT_EQ(tree.is_self_powered, c.self_powered);
        EXPECT_EQ(tree.supports_remote_wakeup, c.remote_wakeup);
        EXPECT_EQ(tree.b_max_power_raw, 0xFA);
    }
}

TEST(Configuration, EndpointFields) {
    // The interface declares five endpoints but four follow; the tree holds those found, and the
    // declared count is not enforced.
    const auto tree =
        parsed(config_blob({interface(0, 0, 5), endpoint(0x81, 0x02, 512, 0), endpoint(0x02, 0x03, 0x1400, 4),
                            endpoint(0x8F, 0x0D, 0x13FC, 1), endpoint(0x00, 0x00, 64, 0)}));
    const auto& eps = tree.interfaces.at(0).alternates.at(0).endpoints;
    ASSERT_EQ(eps.size(), 4u);
    EXPECT_EQ(eps[0].endpoint_number, 1);
    EXPECT_EQ(eps[0].direction, Direction::In);
    EXPECT_EQ(eps[0].transfer_type, TransferType::Bulk);
    EXPECT_EQ(eps[1].endpoint_number, 2);
    EXPECT_EQ(eps[1].direction, Direction::Out);
    EXPECT_EQ(eps[1].transfer_type, TransferType::Interrupt);
    EXPECT_EQ(eps[1].w_max_packet_size, 0x1400);
    // 0x1400 splits into the size in bits 0-10, 0x400 = 1024, and the additional transactions in
    // bits 11-12, here 2.
    EXPECT_EQ(eps[1].max_packet_size, 1024);
    EXPECT_EQ(eps[1].additional_transactions, 2);
    EXPECT_EQ(eps[1].b_interval, 4);
    EXPECT_EQ(eps[2].endpoint_number, 15);
    EXPECT_EQ(eps[2].transfer_type, TransferType::Isochronous);  // sync and usage bits are dropped
    EXPECT_EQ(eps[2].max_packet_size, 1020);
    EXPECT_EQ(eps[2].additional_transactions, 2);
    EXPECT_EQ(eps[3].transfer_type, TransferType::Control);
    EXPECT_EQ(eps[3].span, (Span{39, 7}));
}

// Two kinds of input fail outright: those with no descriptor decoded behind the header, and those
// with an interface or endpoint too short for its type. The second kind fails even after good
// descriptors, as at 25 and 36.
TEST(Configuration, RejectedAsAWhole) {
    struct Case {
        const char* name;
        Bytes bytes;
        DescriptorError error;
    };
    // Declares 34 bytes but holds nine, so alone it fails on the total; with three more bytes the
    // walk starts and reports the cut descriptor at 9.
    const Bytes header34 = {0x09, 0x02, 34, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32};
    const Case cases[] = {
        {"empty", {}, DescriptorError::truncated(0)},
        {"one byte", {0x09}, DescriptorError::truncated(1)},
        {"device descriptor", {0x12, 0x01, 0x00, 0x02}, DescriptorError::type_mismatch(2, 1)},
        {"header bLength 8", cat({{0x08}, Bytes(header34.begin() + 1, header34.end())}),
         DescriptorError::bad_length(0, 8)},
        {"header bLength 0", {0x00, 0x02}, DescriptorError::bad_length(0, 0)},
        {"eight header bytes", Bytes(header34.begin(), header34.end() - 1), DescriptorError::truncated(8)},
        {"only the header of 34", header34, DescriptorError::total_length_exceeds_buffer()},
        {"first descriptor bLength 0", config_blob({{0x00, 0x24}}), DescriptorError::bad_length(9, 0)},
        {"first descriptor bLength 1", config_blob({{0x01, 0x24}}), DescriptorError::bad_length(9, 1)},
        {"first descriptor runs past the end", config_blob({{0x09, 0x04, 0x00, 0x00}}), DescriptorError::truncated(9)},
        {"one stray byte after the header", config_blob({{0x07}}), DescriptorError::truncated(9)},
        {"first descriptor cut by a short read", cat({header34, {0x09, 0x04, 0x00}}), DescriptorError::truncated(9)},
        {"interface of 8 bytes", config_blob({interface(0, 0, 1), endpoint(0x81, 2, 64, 0), {8, 4, 1, 0, 0, 0, 0, 0}}),
         DescriptorError::bad_length(25, 8)},
        {"endpoint of 6 bytes after interfaces",
         config_blob({interface(0), interface(1), interface(2), {6, 5, 0x81, 2, 64, 0}}),
         DescriptorError::bad_length(36, 6)},
        {"endpoint of 6 bytes before any interface", config_blob({{6, 5, 0x81, 2, 64, 0}}),
         DescriptorError::bad_length(9, 6)},
        {"endpoint of 2 bytes", config_blob({interface(0), {2, 5}}), DescriptorError::bad_length(18, 2)},
    };
    for (const auto& c : cases) {
        const auto tree = parse_configuration(c.bytes);
        ASSERT_FALSE(tree.has_value()) << c.name;
        EXPECT_EQ(tree.error(), c.error) << c.name;
    }
}

TEST(Configuration, FaultAfterTheFirstDescriptorStopsTheWalk) {
    // The third descriptor has bLength 0: what came before it is kept.
    const auto tree = parsed(config_blob({interface(0, 0, 1), endpoint(0x81, 2, 512, 0), {0x00, 0x24, 0x01, 0x02}}));
    // 9 + 9 + 7 = 25 is where the bad descriptor starts. With bLength 0 the walk could not
    // advance, so it has to end there.
    EXPECT_EQ(tree.stopped_at, DescriptorError::bad_length(25, 0));
    EXPECT_EQ(tree.parsed_length, 25u);
    EXPECT_EQ(tree.span, (Span{0, 25}));
    // The buffer holds the declared total, so this is a malformed descriptor and not a short read.
    EXPECT_FALSE(tree.truncated);
    ASSERT_EQ(tree.interfaces.size(), 1u);
    EXPECT_EQ(tree.interfaces[0].alternates[0].endpoints.size(), 1u);

    // A descriptor whose bLength runs past wTotalLength although the blob has the bytes.
    Bytes longer = config_blob({interface(0, 0, 2), endpoint(0x81, 2, 512, 0), endpoint(0x02, 2, 512, 0)});
    longer[2] = 30;  // wTotalLength ends inside the second endpoint (25..31)
    const auto cut = parsed(longer);
    EXPECT_EQ(cut.stopped_at, DescriptorError::truncated(25));
    EXPECT_EQ(cut.parsed_length, 25u);
    EXPECT_FALSE(cut.truncated);
    EXPECT_EQ(cut.interfaces[0].alternates[0].endpoints.size(), 1u);
}

TEST(Configuration, ShortReadIsDecodedAsFarAsItGoes) {
    // wTotalLength 34, 20 bytes read: the endpoint at 18 claims more than is left.
    const Bytes read20 = cat({{0x09, 0x02, 34, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32}, interface(0, 0, 1), {0x07, 0x05}});
    const auto tree = parsed(read20);
    EXPECT_TRUE(tree.truncated);
    EXPECT_EQ(tree.declared_total_length, 34);
    EXPECT_EQ(tree.stopped_at, DescriptorError::truncated(18));
    EXPECT_EQ(tree.parsed_length, 18u);
    ASSERT_EQ(tree.interfaces.size(), 1u);
    EXPECT_TRUE(tree.interfaces[0].alternates[0].endpoints.empty());

    // The read ends on a descriptor boundary: nothing is cut, the blob is only short.
    Bytes whole = config_blob({interface(0, 0, 1), endpoint(0x81, 3, 8, 10)});
    // Raising the total to 60 leaves the 25 bytes of whole descriptors as they are. truncated and
    // stopped_at are independent: the first is set here and the second is not.
    whole[2] = 60;
    const auto boundary = parsed(whole);
    EXPECT_TRUE(boundary.truncated);
    EXPECT_EQ(boundary.stopped_at, std::nullopt);
    EXPECT_EQ(boundary.parsed_length, 25u);
    EXPECT_EQ(boundary.interfaces[0].alternates[0].endpoints.size(), 1u);
}

// The walk ends at wTotalLength, not at the buffer's end; for totals below nine parsed_length
// follows the total down to 0 although the header was read.
TEST(Configuration, WalkEndsAtWTotalLength) {
    struct Case {
        const char* name;
        std::uint16_t total;
        std::size_t interfaces;
        std::uint64_t parsed_length;
    };
    // 9 header bytes, an interface (9..17) and a second interface (18..26), then trailing junk.
    const Bytes body = cat({config_blob({interface(0), interface(1)}), {0xDE, 0xAD, 0xBE, 0xEF}});
    const Case cases[] = {
        {"exactly the descriptors", 27, 2, 27},       {"junk behind wTotalLength is ignored", 27, 2, 27},
        {"wTotalLength of one interface", 18, 1, 18}, {"wTotalLength of the header only", 9, 0, 9},
        {"wTotalLength below the header", 5, 0, 5},   {"wTotalLength zero", 0, 0, 0},
    };
    for (const auto& c : cases) {
        Bytes bytes = body;
        // Writing the low byte is enough, as the totals stay below 256 and so does the blob's own.
        bytes[2] = static_cast<std::uint8_t>(c.total);
        const auto tree = parsed(bytes);
        EXPECT_EQ(tree.interfaces.size(), c.interfaces) << c.name;
        EXPECT_EQ(tree.parsed_length, c.parsed_length) << c.name;
        EXPECT_EQ(tree.span, (Span{0, c.parsed_length})) << c.name;
        EXPECT_FALSE(tree.truncated) << c.name;
        EXPECT_EQ(tree.stopped_at, std::nullopt) << c.name;
    }
    // The nine header bytes alone with wTotalLength 9.
    EXPECT_EQ(parsed(config_blob({})).parsed_length, 9u);
}

TEST(Configuration, AlternatesAreGroupedByInterfaceNumber) {
    // Interface 1 comes between the two settings of interface 0, so grouping has to go by number
    // and not by adjacency; groups keep the order of first appearance.
    const auto tree = parsed(config_blob({interface(0, 0, 1), endpoint(0x81, 2, 64, 0), interface(1, 0, 0),
                                          interface(0, 1, 1), endpoint(0x82, 2, 64, 0)}));
    ASSERT_EQ(tree.interfaces.size(), 2u);
    EXPECT_EQ(tree.interfaces[0].b_interface_number, 0);
    ASSERT_EQ(tree.interfaces[0].alternates.size(), 2u);
    EXPECT_EQ(tree.interfaces[0].alternates[0].b_alternate_setting, 0);
    EXPECT_EQ(tree.interfaces[0].alternates[0].endpoints.at(0).b_endpoint_address, 0x81);
    EXPECT_EQ(tree.interfaces[0].alternates[1].b_alternate_setting, 1);
    // An endpoint joins the alternate opened last, even when that alternate belongs to an earlier
    // group.
    EXPECT_EQ(tree.interfaces[0].alternates[1].endpoints.at(0).b_endpoint_address, 0x82);
    EXPECT_EQ(tree.interfaces[0].alternates[1].span, (Span{34, 9}));
    EXPECT_EQ(tree.interfaces[1].b_interface_number, 1);
    EXPECT_EQ(tree.interfaces[1].alternates.size(), 1u);
}

TEST(Configuration, WhereOtherDescriptorsGo) {
    // An endpoint needs an open interface and a companion needs an endpoint in it, otherwise they
    // go to the tree's extra. Class-specific and stray types follow the open interface. The
    // association is stored apart and leaves the interface open, while one too short to decode
    // goes to the tree's extra.
    const auto tree = parsed(config_blob({
        endpoint(0x83, 3, 8, 10),        // 9: before any interface
        companion(0, 0, 8),              // 16: no endpoint to belong to
        interface(0, 0, 1),              // 22
        companion(0, 0, 8),              // 31: directly after an interface
        desc(0x24, {0x01, 0x00, 0x01}),  // 37: class-specific, into interface 0
        association(1, 2),               // 42: does not close interface 0
        desc(0x24, {0x02}),              // 50: still into interface 0
        {7, 0x0B, 1, 2, 1, 0, 0},        // 53: association too short to decode
        desc(0x01, zeros(16)),           // 60: a stray device descriptor
        endpoint(0x81, 2, 1024, 0),      // 78
        companion(15, 0, 0),             // 85: belongs to endpoint 0x81
    }));
    ASSERT_EQ(tree.extra.size(), 4u);
    EXPECT_EQ(tree.extra[0].descriptor_type, 0x05);
    EXPECT_EQ(tree.extra[0].span, (Span{9, 7}));
    EXPECT_EQ(tree.extra[0].bytes, endpoint(0x83, 3, 8, 10));
    EXPECT_EQ(tree.extra[1].descriptor_type, 0x30);
    EXPECT_EQ(tree.extra[1].span, (Span{16, 6}));
    // Although interface 0 is open at 31, this companion stays at tree level because the interface
    // has no endpoint yet.
    EXPECT_EQ(tree.extra[2].descriptor_type, 0x30);
    EXPECT_EQ(tree.extra[2].span, (Span{31, 6}));
    EXPECT_EQ(tree.extra[3].descriptor_type, 0x0B);
    EXPECT_EQ(tree.extra[3].span, (Span{53, 7}));

    ASSERT_EQ(tree.associations.size(), 1u);
    EXPECT_EQ(tree.associations[0].b_first_interface, 1);
    EXPECT_EQ(tree.associations[0].b_interface_count, 2);
    EXPECT_EQ(tree.associations[0].span, (Span{42, 8}));

    ASSERT_EQ(tree.interfaces.size(), 1u);
    const auto& alt = tree.interfaces[0].alternates[0];
    ASSERT_EQ(alt.extra.size(), 3u);
    EXPECT_EQ(alt.extra[0].span, (Span{37, 5}));
    EXPECT_EQ(alt.extra[1].span, (Span{50, 3}));
    EXPECT_EQ(alt.extra[2].descriptor_type, 0x01);
    EXPECT_EQ(alt.extra[2].span, (Span{60, 18}));
    ASSERT_EQ(alt.endpoints.size(), 1u);
    ASSERT_TRUE(alt.endpoints[0].companion.has_value());
    EXPECT_EQ(*alt.endpoints[0].companion, (config::SsEndpointCompanion{15, 0, 0, Span{85, 6}}));
}

TEST(Configuration, CompanionBelongsToTheLastEndpoint) {
    // A decodable companion; then a 4-byte one replaces an earlier companion with nothing.
    const auto tree = parsed(config_blob({interface(0, 0, 2),
                                          endpoint(0x81, 2, 1024, 0),
                                          companion(4, 0, 0),
                                          endpoint(0x02, 2, 1024, 0),
                                          companion(15, 0, 0),
                                          {4, 0x30, 0x00, 0x00}}));
    const auto& eps = tree.interfaces.at(0).alternates.at(0).endpoints;
    ASSERT_EQ(eps.size(), 2u);
    ASSERT_TRUE(eps[0].companion.has_value());
    EXPECT_EQ(eps[0].companion->b_max_burst, 4);
    EXPECT_EQ(eps[0].companion->span, (Span{25, 6}));
    // The valid companion at 38 was attached first; the short one at 44 clears it and, as the next
    // checks show, is not kept as an extra either.
    EXPECT_FALSE(eps[1].companion.has_value());
    EXPECT_TRUE(tree.extra.empty());
    EXPECT_TRUE(tree.interfaces[0].alternates[0].extra.empty());

    const auto periodic = parsed(config_blob({interface(0, 0, 1), endpoint(0x81, 0x13, 2, 8), companion(0, 0, 2)}));
    EXPECT_EQ(periodic.interfaces[0].alternates[0].endpoints[0].companion->w_bytes_per_interval, 2);
}

TEST(Configuration, HeaderLongerThanNineBytes) {
    // bLength 10 is accepted; the walk still starts at offset 9.
    Bytes bytes = config_blob({interface(3, 0, 0)});
    // Starting at 10 instead would take the interface's type byte 4 for a bLength and lose
    // interface 3.
    bytes[0] = 10;
    const auto tree = parsed(bytes);
    ASSERT_EQ(tree.interfaces.size(), 1u);
    EXPECT_EQ(tree.interfaces[0].b_interface_number, 3);
    EXPECT_EQ(tree.interfaces[0].alternates[0].span, (Span{9, 9}));
}

// Builds n interfaces with distinct numbers, so that n groups are opened. They can be passed as
// one joined part because the walk splits by bLength, not by how the blob was assembled.
Bytes interfaces(std::size_t n) {
    Bytes body;
    for (std::size_t i = 0; i < n; ++i) {
        const auto one = interface(static_cast<std::uint8_t>(i));
        body.insert(body.end(), one.begin(), one.end());
    }
    return config_blob({body});
}

Bytes endpoints(std::size_t n) {
    Bytes body = interface(0, 0, static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        // Addresses run from 0x81 to 0x8F and then repeat; repeats are not merged, so 32 endpoints
        // stay 32.
        const auto one = endpoint(static_cast<std::uint8_t>(0x81 + i % 15), 2, 512, 0);
        body.insert(body.end(), one.begin(), one.end());
    }
    return config_blob({body});
}

Bytes descriptors(std::size_t n) {
    Bytes body;
    // Two bytes is the shortest descriptor the walk can step over, and with no interface open they
    // land in the tree's extra.
    for (std::size_t i = 0; i < n; ++i) body.insert(body.end(), {0x02, 0xFF});
    return config_blob({body});
}

// The checks sit on both sides of a limit: the largest count decodes, and one more rejects the
// blob.
TEST(Configuration, Limits) {
    EXPECT_EQ(parsed(interfaces(config::kMaxInterfaceNumbers)).interfaces.size(), 32u);
    EXPECT_EQ(parse_configuration(interfaces(33)).error(), DescriptorError::too_many_descriptors());

    // A 33rd alternate setting of a known interface number opens no group.
    Bytes alternates = interfaces(32);
    const auto again = interface(0, 1);
    alternates.insert(alternates.end(), again.begin(), again.end());
    // 9 + 33 * 9 = 306 needs both bytes of wTotalLength, 0x32 low and 0x01 high.
    alternates[2] = static_cast<std::uint8_t>(alternates.size());
    alternates[3] = static_cast<std::uint8_t>(alternates.size() >> 8);
    EXPECT_EQ(parsed(alternates).interfaces[0].alternates.size(), 2u);

    EXPECT_EQ(parsed(endpoints(config::kMaxEndpointsPerAlternate)).interfaces[0].alternates[0].endpoints.size(), 32u);
    EXPECT_EQ(parse_configuration(endpoints(33)).error(), DescriptorError::too_many_descriptors());

    // 512 descriptors with the configuration descriptor itself.
    EXPECT_EQ(parsed(descriptors(config::kMaxDescriptors - 1)).extra.size(), 511u);
    EXPECT_EQ(parse_configuration(descriptors(config::kMaxDescriptors)).error(),
              DescriptorError::too_many_descriptors());
}

// Passing nullopt is a success that adds nothing, so a caller can hand over a pending alternate
// without first checking that there is one.
TEST(Configuration, PushAlternate) {
    ConfigurationTree tree;
    EXPECT_TRUE(config::push_alternate(tree, std::nullopt).has_value());
    EXPECT_TRUE(tree.interfaces.empty());

    // Fills the 32 groups with numbers 0 to 31, so index and number coincide, which the check of
    // index 7 below relies on.
    for (std::uint8_t i = 0; i < 32; ++i) {
        config::InterfaceAlternate alt;
        alt.b_interface_number = i;
        ASSERT_TRUE(config::push_alternate(tree, alt).has_value());
    }
    config::InterfaceAlternate known;
    known.b_interface_number = 7;
    known.b_alternate_setting = 1;
    // A full list still accepts a known number, because the limit counts groups and not
    // alternates.
    EXPECT_TRUE(config::push_alternate(tree, known).has_value());
    EXPECT_EQ(tree.interfaces[7].alternates.back().b_alternate_setting, 1);

    config::InterfaceAlternate new_number;
    new_number.b_interface_number = 40;
    EXPECT_EQ(config::push_alternate(tree, new_number).error(), DescriptorError::too_many_descriptors());
    EXPECT_EQ(tree.interfaces.size(), 32u);
}

}  // namespace config_test_cases
}  // namespace
