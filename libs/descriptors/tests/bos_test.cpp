/*
 * Checks parse_bos against hand-built blobs: which bLengths decode to which capability type, how
 * numbers are scaled and where the walk stops. The capability tests wrap one capability with
 * bos_blob and read it back through only or decoded, which go through parsed; tests that need the
 * error call parse_bos directly. Offsets count from the blob's start, so the first capability sits
 * at 5, behind the header. A framing fault there rejects the blob, while a later one ends the walk
 * and keeps what was decoded.
 */
#include <gtest/gtest.h>

#include "descriptor_bytes.hpp"
#include "kalvera_descriptors/bos.hpp"

namespace {
namespace bos_test_cases {

using namespace fixture;
using kalvera_descriptors::DescriptorError;
using kalvera_descriptors::Span;
using kalvera_descriptors::bos::AltModeState;
using kalvera_descriptors::bos::BosCapability;
using kalvera_descriptors::bos::BosDescriptor;
using kalvera_descriptors::bos::parse_bos;
namespace json = kalvera_platform::json;

// Records a failure without ending the test and hands back an empty descriptor, so callers that
// index capabilities must check the size first.
BosDescriptor parsed(const Bytes& bytes) {
    auto bos = parse_bos(bytes);
    if (!bos) ADD_FAILURE() << "parse failed: " << bos.error();
    return bos.value_or(BosDescriptor{});
}

// The single capability of a BOS that holds only `capability`.
BosCapability only(const Bytes& capability) {
    const auto bos = parsed(bos_blob({capability}));
    // Needed before the index below, as ADD_FAILURE does not leave the function and a failed parse
    // yields an empty list.
    if (bos.capabilities.size() != 1) {
        ADD_FAILURE() << "expected one capability, got " << bos.capabilities.size();
        return BosCapability{BosCapability::Unknown{}};
    }
    return bos.capabilities[0];
}

// The single capability of a BOS holding only `capability`, decoded as T.
template <class T>
T decoded(const Bytes& capability) {
    const auto c = only(capability);
    if (const auto* value = c.get_if<T>()) return *value;
    ADD_FAILURE() << "decoded as " << c.type_word();
    return T{};
}

using Unknown = BosCapability::Unknown;
using SuperSpeedPlus = BosCapability::SuperSpeedPlus;
using PdConsumerPort = BosCapability::PdConsumerPort;
using PdProviderPort = BosCapability::PdProviderPort;
using Billboard = BosCapability::Billboard;

// Near-miss lengths sit beside valid ones to pin the accepted sizes: superSpeed decodes at 10
// bytes and turns unknown at 9. Unknown keeps the bytes behind the three-byte head of a device
// capability, but the whole descriptor when the type is another one, such as 0x30, or when there
// are just 2 bytes.
TEST(Bos, CapabilitiesAsJson) {
    struct Case {
        const char* name;
        Bytes capability;
        const char* json;
    };
    // Sublink 0x000A4030 has exponent 3 in bits 4-5, protocol 1 in bits 14-15 and mantissa 10 from
    // bit 16 up. Power delivery attributes 0x5A16 hold 3 batteries in bits 11-13, and 0xF41C has
    // bit 1 clear, hence no lpm. Voltages scale by 50 and power by 10, so 100 becomes 5000 mV and
    // 6000 becomes 60000 mW.
    const Case cases[] = {
        {"usb 2.0 extension", devcap(0x02, le32(2)),
         R"({"type":"usb2Extension","bmAttributes":2,"lpmCapable":true,"span":{"start":5,"len":7}})"},
        {"usb 2.0 extension without lpm", devcap(0x02, le32(0xF41C)),
         R"({"type":"usb2Extension","bmAttributes":62492,"lpmCapable":false,"span":{"start":5,"len":7}})"},
        {"usb 2.0 extension of 6 bytes", devcap(0x02, {2, 0, 0}),
         R"({"type":"unknown","capType":2,"payload":[2,0,0],"span":{"start":5,"len":6}})"},
        {"superspeed", devcap(0x03, {0x02, 0x0E, 0x00, 0x01, 0x0A, 0xFF, 0x07}),
         R"({"type":"superSpeed","bmAttributes":2,"wSpeedsSupported":14,"bFunctionalitySupport":1,)"
         R"("bU1DevExitLat":10,"wU2DevExitLat":2047,"span":{"start":5,"len":10}})"},
        {"superspeed of 9 bytes", devcap(0x03, {0x02, 0x0E, 0x00, 0x01, 0x0A, 0xFF}),
         R"({"type":"unknown","capType":3,"payload":[2,14,0,1,10,255],"span":{"start":5,"len":9}})"},
        {"superspeedplus with one sublink",
         devcap(0x0A, cat({{0}, le32(0x21), le16(0x1100), {0, 0}, le32(0x000A4030)})),
         R"({"type":"superSpeedPlus","bmAttributes":33,"wFunctionalitySupport":4352,"sublinks":[{"raw":671792,)"
         R"("ssid":0,"laneSpeedExponent":3,"sublinkType":0,"linkProtocol":1,"laneSpeedMantissa":10}],)"
         R"("span":{"start":5,"len":16}})"},
        {"container id", devcap(0x04, cat({{0xEE}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}})),
         R"({"type":"containerId","uuid":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"span":{"start":5,"len":20}})"},
        {"container id of 19 bytes", devcap(0x04, zeros(16)),
         R"({"type":"unknown","capType":4,"payload":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"span":{"start":5,"len":19}})"},
        {"power delivery",
         devcap(0x06, cat({{0}, le32(0x5A16), le16(1), le16(2), le16(0x0120), le16(0x0300), le16(0x0120)})),
         R"({"type":"powerDelivery","attributes":{"raw":23062,"batteryCharging":true,"usbPowerDelivery":true,)"
         R"("provider":false,"consumer":true,"chargingPolicy":false,"typeCCurrent":false,"acSupply":false,)"
         R"("battery":true,"other":false,"numBatteries":3,"usesVbus":true},"bmProviderPorts":1,)"
         R"("bmConsumerPorts":2,"bcdBcVersion":288,"bcdPdVersion":768,"bcdUsbTypeCVersion":288,)"
         R"("span":{"start":5,"len":18}})"},
        {"pd consumer port",
         devcap(0x08, cat({{0}, le16(0x0007), le16(100), le16(400), {0, 0}, le32(6000), le32(7000), le32(0xFFFF)})),
         R"({"type":"pdConsumerPort","capabilities":{"raw":7,"batteryCharging":true,"usbPowerDelivery":true,)"
         R"("typeCCurrent":true},"minVoltageMv":5000,"maxVoltageMv":20000,"maxOperatingPowerMw":60000,)"
         R"("peakOperatingPowerMw":70000,"peakPowerTimeMs":null,"span":{"start":5,"len":24}})"},
        {"billboard alternate mode", devcap(0x0F, cat({{0}, le32(1029)})),
         R"({"type":"billboardAltMode","index":0,"alternateModeVdo":1029,"span":{"start":5,"len":8}})"},
        {"billboard alternate mode of 9 bytes", devcap(0x0F, cat({{0}, le32(1029), {0}})),
         R"({"type":"unknown","capType":15,"payload":[0,5,4,0,0,0],"span":{"start":5,"len":9}})"},
        {"another descriptor type", desc(0x30, {1, 2, 3}),
         R"({"type":"unknown","capType":48,"payload":[5,48,1,2,3],"span":{"start":5,"len":5}})"},
        {"device capability of 2 bytes",
         {0x02, 0x10},
         R"({"type":"unknown","capType":0,"payload":[2,16],"span":{"start":5,"len":2}})"},
        {"device capability of 3 bytes",
         {0x03, 0x10, 0x05},
         R"({"type":"unknown","capType":5,"payload":[],"span":{"start":5,"len":3}})"},
        {"platform capability", devcap(0x05, {0, 1, 2, 3}),
         R"({"type":"unknown","capType":5,"payload":[0,1,2,3],"span":{"start":5,"len":7}})"},
    };
    // Comparing the whole compact string also fixes key order, null output and the span, so an
    // added or renamed field breaks this test.
    for (const auto& c : cases) EXPECT_EQ(json::to_compact(only(c.capability)), c.json) << c.name;
}

TEST(Bos, SuperSpeedPlusSublinkCount) {
    struct Case {
        std::uint32_t attributes;
        std::size_t attribute_bytes;
        std::size_t sublinks;
    };
    // (bmAttributes & 0x1F) + 1 attributes are declared; only whole ones present are read.
    const Case cases[] = {{0x21, 4, 1}, {0x21, 8, 2}, {0x21, 12, 2}, {0x00, 8, 1}, {0x01, 0, 0}, {0x1F, 8, 2}};
    // With 0x21 two are declared, so 12 bytes holding three attributes still give 2; with 0x1F 32
    // are declared, but 8 bytes hold just 2.
    for (const auto& c : cases) {
        // Nine body bytes behind the three-byte head put the first attribute at offset 12.
        Bytes body = cat({{0}, le32(c.attributes), le16(0), {0, 0}});
        for (std::size_t i = 0; i < c.attribute_bytes / 4; ++i)
            body = cat({body, le32(static_cast<std::uint32_t>(0x000A4030 + i))});
        EXPECT_EQ(decoded<SuperSpeedPlus>(devcap(0x0A, body)).sublinks.size(), c.sublinks)
            << c.attributes << " " << c.attribute_bytes;
    }
    // bLength 10: the fields are there, the reserved bytes and attributes are not.
    EXPECT_TRUE(decoded<SuperSpeedPlus>(devcap(0x0A, cat({{0}, le32(0x21), le16(0x1100)}))).sublinks.empty());
    // One byte less, bLength 9, cuts wFunctionalitySupport in half, and the capability is no
    // longer decoded.
    EXPECT_EQ(decoded<Unknown>(devcap(0x0A, cat({{0}, le32(0x21), {0}}))).cap_type, 0x0A);
}

TEST(Bos, PdConsumerPortLayouts) {
    const auto standard = [](std::uint32_t peak_time) {
        return devcap(0x08,
                      cat({{0}, le16(0x0102), le16(100), le16(400), {0, 0}, le32(6000), le32(7000), le32(peak_time)}));
    };
    const auto port = decoded<PdConsumerPort>(standard(5));
    EXPECT_EQ(port.capabilities.raw, 0x0102);
    EXPECT_EQ(port.min_voltage_mv, 5000u);
    EXPECT_EQ(port.peak_power_time_ms, 500u);
    // 0xFFFF gives no value, whereas 0xFFFFFFFF is scaled by 100 like an ordinary number and needs
    // more than 32 bits.
    EXPECT_EQ(decoded<PdConsumerPort>(standard(0xFFFF)).peak_power_time_ms, std::nullopt);
    EXPECT_EQ(decoded<PdConsumerPort>(standard(0xFFFFFFFF)).peak_power_time_ms, 429496729500u);

    // Power values are computed in 64 bits.
    const auto wide = decoded<PdConsumerPort>(devcap(
        0x08, cat({{0}, le16(0), le16(0xFFFF), le16(0xFFFF), {0, 0}, le32(0xFFFFFFFF), le32(0xFFFFFFFF), le32(0)})));
    // 65535 * 50 overflows 16 bits and 0xFFFFFFFF * 10 overflows 32, so a narrow multiplication
    // would show here.
    EXPECT_EQ(wide.max_voltage_mv, 3276750u);
    EXPECT_EQ(wide.max_operating_power_mw, 42949672950u);
    // Zero is a real time and must stay distinct from nullopt.
    EXPECT_EQ(wide.peak_power_time_ms, 0u);

    // 23 bytes: bmCapabilities is one byte and every later field one byte earlier.
    const auto short_port = decoded<PdConsumerPort>(
        devcap(0x08, cat({{0}, {0x02}, le16(100), le16(400), {0, 0}, le32(6000), le32(7000), le32(3)})));
    EXPECT_EQ(short_port.span.len, 23u);
    EXPECT_EQ(short_port.capabilities.raw, 0x02);
    EXPECT_TRUE(short_port.capabilities.usb_power_delivery);
    EXPECT_EQ(short_port.min_voltage_mv, 5000u);
    EXPECT_EQ(short_port.max_voltage_mv, 20000u);
    EXPECT_EQ(short_port.max_operating_power_mw, 60000u);
    EXPECT_EQ(short_port.peak_operating_power_mw, 70000u);
    EXPECT_EQ(short_port.peak_power_time_ms, 300u);

    EXPECT_EQ(decoded<Unknown>(devcap(0x08, zeros(19))).cap_type, 0x08);  // 22 bytes
}

// Objects are four bytes long, so bLength tells whether a layout fits: 16 - 8 and 15 - 7 both
// leave 8, while 18 leaves 10 or 11. The count sits at different offsets, so a wrong choice would
// misread it as well.
TEST(Bos, PdProviderPortLayouts) {
    const Bytes pdos = cat({le32(0x0801912C), le32(0x0002D12C)});
    const std::vector<std::uint32_t> objects = {0x0801912C, 0x0002D12C};

    // Standard: bmCapabilities u16 at 4, count at 6, objects from 8; bLength 16.
    const auto standard = decoded<PdProviderPort>(devcap(0x09, cat({{0}, le16(0x0103), {2, 0}, pdos})));
    EXPECT_EQ(standard.capabilities.raw, 0x0103);
    EXPECT_EQ(standard.declared_pdo_count, 2);
    EXPECT_EQ(standard.power_data_objects, objects);

    // Short: bmCapabilities one byte at 4, count at 5, objects from 7; bLength 15.
    const auto short_port = decoded<PdProviderPort>(devcap(0x09, cat({{0}, {0x06, 2, 0}, pdos})));
    EXPECT_EQ(short_port.capabilities.raw, 0x06);
    EXPECT_TRUE(short_port.capabilities.type_c_current);
    EXPECT_EQ(short_port.declared_pdo_count, 2);
    EXPECT_EQ(short_port.power_data_objects, objects);

    // No objects: bLength 8 with count 0.
    EXPECT_TRUE(decoded<PdProviderPort>(devcap(0x09, cat({{0}, le16(0), {0, 0}}))).power_data_objects.empty());

    // bLength 18 fits neither layout.
    EXPECT_EQ(decoded<Unknown>(devcap(0x09, cat({{0}, le16(0x0103), {2, 0}, pdos, {0, 0}}))).payload.size(), 15u);
}

// declared and modes_present are separate so that tests can make the count disagree with the
// bytes. The fixed part is 44 bytes and a mode adds 4, giving bLength 60 for four modes.
Bytes billboard(std::uint8_t declared, std::uint8_t configured, std::size_t modes_present) {
    Bytes bm_configured = zeros(32);
    // This byte covers modes 0 to 3 with two bits apiece; later modes stay at 00.
    bm_configured[0] = configured;
    Bytes body = cat({{1, declared, 0}, le16(0x8003), bm_configured, le16(0x0121), {0x07, 0x00}});
    for (std::size_t i = 0; i < modes_present; ++i)
        body = cat({body, le16(static_cast<std::uint16_t>(0xFF01 + i)), {static_cast<std::uint8_t>(i), 9}});
    return devcap(0x0D, body);
}

TEST(Bos, Billboard) {
    // Bit pairs 11, 10, 01, 00 from the lowest bits up.
    const auto bb = decoded<Billboard>(billboard(4, 0x1B, 4));
    EXPECT_EQ(bb.span.len, 60u);
    EXPECT_EQ(bb.additional_info_url_index, 1);
    EXPECT_EQ(bb.vconn_power_raw, 0x8003);
    EXPECT_EQ(bb.bcd_version, 0x0121);
    EXPECT_EQ(bb.additional_failure_info, 0x07);
    ASSERT_EQ(bb.modes.size(), 4u);
    // 0x1B is 00 01 10 11 from the top bits down, so mode 0 takes 11 and mode 3 takes 00.
    EXPECT_EQ(bb.modes[0].state, AltModeState::Configured);
    EXPECT_EQ(bb.modes[1].state, AltModeState::AttemptedFailed);
    EXPECT_EQ(bb.modes[2].state, AltModeState::NotAttempted);
    EXPECT_EQ(bb.modes[3].state, AltModeState::Reserved);
    EXPECT_EQ(bb.modes[2].svid, 0xFF03);
    EXPECT_EQ(bb.modes[2].alternate_mode, 2);
    EXPECT_EQ(bb.modes[2].alternate_mode_string_index, 9);
    EXPECT_EQ(json::to_compact(bb.modes[1]),
              R"({"svid":65282,"alternateMode":1,"alternateModeStringIndex":9,"state":"attempted_failed"})");

    // The smaller of declared and present modes counts: 3 declared with 1 present and 1 declared
    // with 3 present both give 1.
    EXPECT_EQ(decoded<Billboard>(billboard(3, 0x1B, 1)).modes.size(), 1u);  // bLength 48
    EXPECT_EQ(decoded<Billboard>(billboard(1, 0x1B, 3)).modes.size(), 1u);
    EXPECT_EQ(decoded<Billboard>(billboard(0, 0x00, 0)).modes.size(), 0u);  // bLength 44

    Bytes short_bb = billboard(0, 0, 0);
    short_bb.pop_back();
    // bLength has to shrink with the data, otherwise the walk would see a capability running past
    // the end instead of one that is too short for its type.
    short_bb[0] = 43;
    EXPECT_EQ(decoded<Unknown>(short_bb).cap_type, 0x0D);
}

TEST(Bos, BillboardModeStatesBeyondTheFirstByte) {
    // Mode 5 takes bits 2-3 of the second bmConfigured byte.
    Bytes cap = billboard(6, 0x00, 6);
    // bmConfigured starts at offset 8 of the capability, so mode 4 gets 00 and mode 5 gets 11 from
    // this byte.
    cap[8 + 1] = 0b1100;
    const auto bb = decoded<Billboard>(cap);
    ASSERT_EQ(bb.modes.size(), 6u);
    EXPECT_EQ(bb.modes[4].state, AltModeState::Reserved);
    EXPECT_EQ(bb.modes[5].state, AltModeState::Configured);
}

// No capability precedes the fault in these blobs, so an error is expected instead of a partial
// result. bad_length carries the offset and the bLength found there; truncated carries the buffer
// size for a cut header and the start offset for a cut capability.
TEST(Bos, HeaderAndWalkFailures) {
    struct Case {
        const char* name;
        Bytes bytes;
        DescriptorError error;
    };
    // Three bytes of the wrong type give type_mismatch rather than truncated, so the type is
    // judged first. A lone header declaring 12 bytes fails on the total, but with part of a
    // capability behind it the walk starts and reports offset 5.
    const Case cases[] = {
        {"empty", {}, DescriptorError::truncated(0)},
        {"one byte", {0x05}, DescriptorError::truncated(1)},
        {"configuration descriptor", {0x09, 0x02, 0x00}, DescriptorError::type_mismatch(0x0F, 0x02)},
        {"bLength 4", {0x04, 0x0F, 0x05, 0x00, 0x00}, DescriptorError::bad_length(0, 4)},
        {"four bytes", {0x05, 0x0F, 0x05, 0x00}, DescriptorError::truncated(4)},
        {"header only, wTotalLength 12", {0x05, 0x0F, 12, 0x00, 0x01}, DescriptorError::total_length_exceeds_buffer()},
        {"first capability bLength 1", bos_blob({{0x01, 0x10, 0x02}}), DescriptorError::bad_length(5, 1)},
        {"first capability bLength 0", bos_blob({{0x00, 0x10}}), DescriptorError::bad_length(5, 0)},
        {"first capability runs past the end", bos_blob({{0x07, 0x10, 0x02}}), DescriptorError::truncated(5)},
        {"one stray byte", bos_blob({{0x07}}), DescriptorError::truncated(5)},
        {"first capability cut by a short read", cat({{0x05, 0x0F, 12, 0x00, 0x01}, {0x07, 0x10, 0x02}}),
         DescriptorError::truncated(5)},
    };
    for (const auto& c : cases) {
        const auto bos = parse_bos(c.bytes);
        // error() may be read just when there is no value, so the test has to stop here otherwise.
        ASSERT_FALSE(bos.has_value()) << c.name;
        EXPECT_EQ(bos.error(), c.error) << c.name;
    }
}

TEST(Bos, HeaderOnly) {
    // A header without capabilities is a success, not an error, and span covers exactly the parsed
    // bytes.
    const auto empty = parsed({0x05, 0x0F, 0x05, 0x00, 0x00});
    EXPECT_TRUE(empty.capabilities.empty());
    EXPECT_EQ(empty.parsed_length, 5u);
    EXPECT_EQ(empty.span, (Span{0, 5}));
    EXPECT_EQ(json::to_compact(empty),
              R"({"declaredTotalLength":5,"declaredCapabilityCount":0,"parsedLength":5,"truncated":false,)"
              R"("stoppedAt":null,"capabilities":[],"span":{"start":0,"len":5}})");

    // wTotalLength below the header: nothing is walked.
    const auto below = parsed(cat({{0x05, 0x0F, 0x03, 0x00, 0x01}, devcap(0x02, le32(2))}));
    EXPECT_TRUE(below.capabilities.empty());
    // parsed_length follows the declared total here, even though the header itself takes 5 bytes.
    EXPECT_EQ(below.parsed_length, 3u);
}

TEST(Bos, FaultAfterTheFirstCapabilityKeepsWhatCameBefore) {
    const Bytes usb2 = devcap(0x02, le32(2));
    // The capabilities start at 5, 12 and 19; a bLength of 1 at 19 gives no usable step, so the
    // valid fourth one is not reached.
    const auto bos = parsed(bos_blob({usb2, usb2, {0x01, 0x10}, usb2}));
    ASSERT_EQ(bos.capabilities.size(), 2u);
    EXPECT_EQ(bos.stopped_at, DescriptorError::bad_length(19, 1));
    EXPECT_EQ(bos.parsed_length, 19u);
    EXPECT_EQ(bos.span, (Span{0, 19}));
    EXPECT_EQ(bos.declared_capability_count, 4);

    // A short read that cuts the second capability.
    Bytes cut = bos_blob({usb2, usb2});
    // 17 of 19 bytes remain, so the capability at 12 is cut. truncated tells that the buffer is
    // shorter than wTotalLength, stopped_at where decoding ended.
    cut.resize(cut.size() - 2);
    const auto short_read = parsed(cut);
    EXPECT_TRUE(short_read.truncated);
    EXPECT_EQ(short_read.capabilities.size(), 1u);
    EXPECT_EQ(short_read.stopped_at, DescriptorError::truncated(12));
    EXPECT_EQ(short_read.parsed_length, 12u);

    // Junk behind wTotalLength is ignored.
    const auto trailing = parsed(cat({bos_blob({usb2}), {0x00, 0x00, 0x00}}));
    EXPECT_EQ(trailing.capabilities.size(), 1u);
    EXPECT_EQ(trailing.stopped_at, std::nullopt);
    EXPECT_FALSE(trailing.truncated);
    EXPECT_EQ(trailing.parsed_length, 12u);
}

TEST(Bos, AtMostSixteenCapabilities) {
    const Bytes usb2 = devcap(0x02, le32(2));
    // Just wTotalLength is patched below; the count byte stays as built for an empty list, so the
    // walk must go by length. 5 + 16 * 7 = 117, and 124 for seventeen, both fit the low byte.
    Bytes sixteen = bos_blob({});
    for (int i = 0; i < 16; ++i) sixteen = cat({sixteen, usb2});
    sixteen[2] = static_cast<std::uint8_t>(sixteen.size());
    EXPECT_EQ(parsed(sixteen).capabilities.size(), 16u);

    Bytes seventeen = cat({sixteen, usb2});
    seventeen[2] = static_cast<std::uint8_t>(seventeen.size());
    // Going over the limit discards the sixteen decoded ones too, unlike a malformed capability
    // later in the walk.
    EXPECT_EQ(parse_bos(seventeen).error(), DescriptorError::too_many_descriptors());
}

// find returns a pointer into capabilities, so comparing addresses proves which of several equal
// codes was picked: the earliest. 0x30 finds a foreign descriptor by its type, while 0x10, the
// type shared by the device capabilities, finds nothing.
TEST(Bos, FindByTypeCode) {
    const auto bos = parsed(bos_blob({devcap(0x02, {2, 0, 0}), devcap(0x02, le32(2)), desc(0x30, {1}),
                                      devcap(0x0F, cat({{0}, le32(1)})), devcap(0x0F, cat({{1}, le32(2)}))}));
    ASSERT_EQ(bos.capabilities.size(), 5u);
    // The first capability with code 2 is the too-short one, kept as unknown with capType 2.
    EXPECT_EQ(bos.find(0x02), &bos.capabilities[0]);
    EXPECT_EQ(bos.find(0x30), &bos.capabilities[2]);
    EXPECT_EQ(bos.find(0x0F), &bos.capabilities[3]);
    EXPECT_EQ(bos.find(0x0D), nullptr);
    EXPECT_EQ(bos.find(0x10), nullptr);
}

}  // namespace bos_test_cases
}  // namespace
