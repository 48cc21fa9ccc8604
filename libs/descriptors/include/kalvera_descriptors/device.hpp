/*
 * Holds the fields of a USB device descriptor as plain numbers and writes them as JSON.
 * parse_device_descriptor yields either a filled DeviceDescriptor or a DescriptorError, with no
 * partial result in between, and write_json then prints the fields in their blob order, followed
 * by the span.
 */
#pragma once

// The 18-byte device descriptor.

#include <cstdint>
#include <expected>
#include <span>

#include "kalvera_descriptors/error.hpp"
#include "kalvera_descriptors/raw.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_descriptors::device {

inline constexpr std::uint8_t kDeviceDescriptorType = 0x01;
inline constexpr std::uint8_t kDeviceDescriptorLength = 18;

// BCD fields hold the raw 16-bit value (0x0210 for USB 2.1).
struct DeviceDescriptor {
    // BCD versions still order like plain integers, so 0x0210 compares below 0x0300.
    std::uint16_t bcd_usb = 0;
    std::uint8_t b_device_class = 0;
    std::uint8_t b_device_sub_class = 0;
    std::uint8_t b_device_protocol = 0;
    std::uint8_t b_max_packet_size0 = 0;
    std::uint16_t id_vendor = 0;
    std::uint16_t id_product = 0;
    std::uint16_t bcd_device = 0;
    // This and the next two are string descriptor indices, not text; 0 means the device has no
    // such string.
    std::uint8_t i_manufacturer = 0;
    std::uint8_t i_product = 0;
    std::uint8_t i_serial_number = 0;
    std::uint8_t b_num_configurations = 0;
    raw::Span span;

    // Includes the span, so the position in the source counts as well as the fields.
    friend bool operator==(const DeviceDescriptor&, const DeviceDescriptor&) = default;
};

// Decodes the first 18 bytes; bLength must be exactly 18. Bytes behind them are ignored.
[[nodiscard]] std::expected<DeviceDescriptor, DescriptorError> parse_device_descriptor(
    std::span<const std::uint8_t> bytes);

template <class Sink>
void write_json(Sink& sink, const DeviceDescriptor& d) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "bcdUsb", d.bcd_usb);
    field(sink, "bDeviceClass", d.b_device_class);
    field(sink, "bDeviceSubClass", d.b_device_sub_class);
    field(sink, "bDeviceProtocol", d.b_device_protocol);
    field(sink, "bMaxPacketSize0", d.b_max_packet_size0);
    field(sink, "idVendor", d.id_vendor);
    field(sink, "idProduct", d.id_product);
    field(sink, "bcdDevice", d.bcd_device);
    field(sink, "iManufacturer", d.i_manufacturer);
    field(sink, "iProduct", d.i_product);
    field(sink, "iSerialNumber", d.i_serial_number);
    field(sink, "bNumConfigurations", d.b_num_configurations);
    field(sink, "span", d.span);
    sink.end_object();
}

}  // namespace kalvera_descriptors::device
