/*
 * Turns registry properties into range-checked unsigned numbers and fills a device descriptor with
 * them. unsigned_value accepts an integer or raw bytes, narrow refuses what does not fit a bit
 * count, and descriptor_field turns such a miss into zero for descriptor_info_from.
 */
#include "kalvera_macos/capture/registry_values.hpp"

namespace kalvera_macos::capture {
namespace {

using kalvera_platform::types::descriptor::DeviceDescriptorInfo;

template <class T>
T descriptor_field(const iokit::PropertyMap& props, std::string_view key) {
    // The width follows from T: for an 8-bit field 0x1FF yields 0, not the cut value 0xFF.
    auto v = narrow(props, key, sizeof(T) * 8);
    return v ? static_cast<T>(*v) : T{0};
}

}  // namespace

std::optional<std::uint64_t> unsigned_value(const iokit::PropertyMap& props, std::string_view key) {
    auto it = props.find(key);
    if (it == props.end()) return std::nullopt;
    if (const auto* i = it->second.as_int()) {
        if (*i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*i);
    }
    if (const auto* d = it->second.as_data()) {
        if (d->empty() || d->size() > 8) return std::nullopt;
        std::uint64_t v = 0;
        // The bytes are little-endian, so the loop starts at the last one: {0x34, 0x12} gives
        // 0x12, then 0x1234.
        for (std::size_t i = d->size(); i-- > 0;) v = (v << 8) | (*d)[i];
        return v;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> narrow(const iokit::PropertyMap& props, std::string_view key, unsigned bits) {
    auto v = unsigned_value(props, key);
    if (!v) return std::nullopt;
    // The width test must come first, since shifting a 64-bit value by 64 is undefined.
    if (bits < 64 && *v >> bits) return std::nullopt;
    return v;
}

DeviceDescriptorInfo descriptor_info_from(const iokit::PropertyMap& props) {
    DeviceDescriptorInfo d;
    d.bcd_usb = descriptor_field<std::uint16_t>(props, "bcdUSB");
    d.b_device_class = descriptor_field<std::uint8_t>(props, "bDeviceClass");
    d.b_device_sub_class = descriptor_field<std::uint8_t>(props, "bDeviceSubClass");
    d.b_device_protocol = descriptor_field<std::uint8_t>(props, "bDeviceProtocol");
    d.b_max_packet_size0 = descriptor_field<std::uint8_t>(props, "bMaxPacketSize0");
    d.id_vendor = descriptor_field<std::uint16_t>(props, "idVendor");
    d.id_product = descriptor_field<std::uint16_t>(props, "idProduct");
    d.bcd_device = descriptor_field<std::uint16_t>(props, "bcdDevice");
    d.i_manufacturer = descriptor_field<std::uint8_t>(props, "iManufacturer");
    d.i_product = descriptor_field<std::uint8_t>(props, "iProduct");
    d.i_serial_number = descriptor_field<std::uint8_t>(props, "iSerialNumber");
    d.b_num_configurations = descriptor_field<std::uint8_t>(props, "bNumConfigurations");
    // The raw form is composed from the fields above, so it has to come last.
    d.raw = kalvera_platform::types::descriptor::compose_raw(d);
    return d;
}

}  // namespace kalvera_macos::capture
