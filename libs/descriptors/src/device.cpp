/*
 * Decodes the device descriptor at the start of a blob, once its type and both its claimed and its
 * real size are checked; bytes behind it are ignored.
 */
#include "kalvera_descriptors/device.hpp"

#include "bytes.hpp"

namespace kalvera_descriptors::device {

std::expected<DeviceDescriptor, DescriptorError> parse_device_descriptor(std::span<const std::uint8_t> bytes) {
    using detail::le16;
    // The same bound serves as minimum and maximum, so only one bLength value is accepted.
    if (auto error = detail::check_type_and_length(bytes, kDeviceDescriptorType, kDeviceDescriptorLength,
                                                   kDeviceDescriptorLength))
        return std::unexpected(*error);
    // bLength is only a claim; the fixed offsets below need the bytes to be present.
    if (bytes.size() < kDeviceDescriptorLength) return std::unexpected(DescriptorError::truncated(bytes.size()));

    return DeviceDescriptor{
        .bcd_usb = le16(bytes, 2),
        .b_device_class = bytes[4],
        .b_device_sub_class = bytes[5],
        .b_device_protocol = bytes[6],
        .b_max_packet_size0 = bytes[7],
        .id_vendor = le16(bytes, 8),
        .id_product = le16(bytes, 10),
        .bcd_device = le16(bytes, 12),
        .i_manufacturer = bytes[14],
        .i_product = bytes[15],
        .i_serial_number = bytes[16],
        .b_num_configurations = bytes[17],
        .span = raw::Span{0, kDeviceDescriptorLength},
    };
}

}  // namespace kalvera_descriptors::device
