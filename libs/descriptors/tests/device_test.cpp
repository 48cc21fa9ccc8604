/*
 * Runs parse_device_descriptor over a hand-written 18-byte descriptor and over damaged copies of
 * it. The accepted descriptor is compared as compact JSON, which pins field names, field order and
 * values at once. The rejection table then fixes which error is reported when more than one would
 * apply.
 */
#include <gtest/gtest.h>

#include "descriptor_bytes.hpp"
#include "kalvera_descriptors/device.hpp"

namespace {
namespace device_test_cases {

using fixture::Bytes;
using kalvera_descriptors::DescriptorError;
using kalvera_descriptors::device::parse_device_descriptor;

// A high-speed mass storage device: USB 2.0, vendor 0x0781, product 0x5581.
const Bytes kDevice = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x81,
                       0x07, 0x81, 0x55, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};

// Takes `b` by value, so the shared kDevice stays unchanged. The index is unchecked: `at` must be
// below b.size().
Bytes with(Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

TEST(DeviceDescriptor, DecodesEveryField) {
    const auto d = parse_device_descriptor(kDevice);
    ASSERT_TRUE(d.has_value()) << d.error();
    // Two-byte fields are read low byte first: 0x81 0x07 is 0x0781, printed as 1921.
    EXPECT_EQ(kalvera_platform::json::to_compact(*d),
              R"({"bcdUsb":512,"bDeviceClass":0,"bDeviceSubClass":0,"bDeviceProtocol":0,"bMaxPacketSize0":64,)"
              R"("idVendor":1921,"idProduct":21889,"bcdDevice":256,"iManufacturer":1,"iProduct":2,)"
              R"("iSerialNumber":3,"bNumConfigurations":1,"span":{"start":0,"len":18}})");
}

TEST(DeviceDescriptor, BytesBehindTheEighteenthAreIgnored) {
    // Puts 46 filler bytes behind the descriptor; if one leaked into a field or the span, the
    // comparison with the plain parse would fail.
    Bytes longer = kDevice;
    longer.resize(64, 0xAB);
    const auto d = parse_device_descriptor(longer);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(*d, *parse_device_descriptor(kDevice));
    EXPECT_EQ(d->span, (kalvera_descriptors::Span{0, 18}));
}

TEST(DeviceDescriptor, Rejections) {
    struct Case {
        const char* name;
        Bytes bytes;
        DescriptorError error;
    };
    // Once two bytes are there, type is checked first, then bLength, then size: {0x13, 0x01} gives
    // bad_length(0, 19), not truncated(2). Truncated errors carry the number of bytes present.
    const Case cases[] = {
        {"empty", {}, DescriptorError::truncated(0)},
        {"one byte", {0x12}, DescriptorError::truncated(1)},
        {"configuration type", with(kDevice, 1, 0x02), DescriptorError::type_mismatch(1, 2)},
        {"type checked before length", {0x13, 0x02}, DescriptorError::type_mismatch(1, 2)},
        {"bLength 17", with(kDevice, 0, 17), DescriptorError::bad_length(0, 17)},
        {"bLength 19 with 19 bytes", with(fixture::cat({kDevice, {0}}), 0, 19), DescriptorError::bad_length(0, 19)},
        {"bLength 0", with(kDevice, 0, 0), DescriptorError::bad_length(0, 0)},
        {"length checked before size", {0x13, 0x01}, DescriptorError::bad_length(0, 19)},
        {"ten of eighteen bytes", Bytes(kDevice.begin(), kDevice.begin() + 10), DescriptorError::truncated(10)},
        {"seventeen bytes", Bytes(kDevice.begin(), kDevice.end() - 1), DescriptorError::truncated(17)},
    };
    for (const auto& c : cases) {
        const auto d = parse_device_descriptor(c.bytes);
        // An accepted case ends the test here, before error() is read from a result that holds
        // none.
        ASSERT_FALSE(d.has_value()) << c.name;
        EXPECT_EQ(d.error(), c.error) << c.name;
    }
}

}  // namespace device_test_cases
}  // namespace
