/*
 * Rebuilds the 18 bytes of a USB device descriptor from its decoded fields, and writes the
 * descriptor types as JSON. The two jobs are separate: the JSON writer emits the stored raw member
 * and doesn't call compose_raw. A configuration nests its interfaces and an interface its
 * endpoints, and each level has its own writer.
 */
#include "kalvera_platform/types/descriptor.hpp"

#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_platform::types::descriptor {

std::vector<std::uint8_t> compose_raw(const DeviceDescriptorInfo& info) {
    // USB sends 16-bit fields low byte first: 0x0210 becomes 0x10, then 0x02.
    const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFFU); };
    const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    // The order is the wire layout and must not change. The leading 18 is the total length and 1
    // the device descriptor type; the vendor id lands at offsets 8 and 9, and the configuration
    // count at 17, the last byte.
    return {18,
            1,
            lo(info.bcd_usb),
            hi(info.bcd_usb),
            info.b_device_class,
            info.b_device_sub_class,
            info.b_device_protocol,
            info.b_max_packet_size0,
            lo(info.id_vendor),
            hi(info.id_vendor),
            lo(info.id_product),
            hi(info.id_product),
            lo(info.bcd_device),
            hi(info.bcd_device),
            info.i_manufacturer,
            info.i_product,
            info.i_serial_number,
            info.b_num_configurations};
}

template <class Sink>
void write_json(Sink& sink, const DeviceDescriptorInfo& value) {
    sink.begin_object();
    json::field(sink, "bcdUsb", value.bcd_usb);
    json::field(sink, "bDeviceClass", value.b_device_class);
    json::field(sink, "bDeviceSubClass", value.b_device_sub_class);
    json::field(sink, "bDeviceProtocol", value.b_device_protocol);
    json::field(sink, "bMaxPacketSize0", value.b_max_packet_size0);
    json::field(sink, "idVendor", value.id_vendor);
    json::field(sink, "idProduct", value.id_product);
    json::field(sink, "bcdDevice", value.bcd_device);
    json::field(sink, "iManufacturer", value.i_manufacturer);
    json::field(sink, "iProduct", value.i_product);
    json::field(sink, "iSerialNumber", value.i_serial_number);
    json::field(sink, "bNumConfigurations", value.b_num_configurations);
    json::field(sink, "raw", value.raw);
    sink.end_object();
}

// The direction is written from its own member, not taken from address, so whoever fills the
// struct must keep them in agreement.
template <class Sink>
void write_json(Sink& sink, const UsbEndpoint& value) {
    sink.begin_object();
    json::field(sink, "address", value.address);
    json::field(sink, "direction", value.direction);
    json::field(sink, "transferType", value.transfer_type);
    json::field(sink, "maxPacketSize", value.max_packet_size);
    json::field(sink, "bInterval", value.b_interval);
    json::field(sink, "maxBurst", value.max_burst);
    sink.end_object();
}

// An interface number can occur several times with different alternate settings, so a reader needs
// both values to tell entries apart.
template <class Sink>
void write_json(Sink& sink, const UsbInterface& value) {
    sink.begin_object();
    json::field(sink, "bInterfaceNumber", value.b_interface_number);
    json::field(sink, "bAlternateSetting", value.b_alternate_setting);
    json::field(sink, "classTriple", value.class_triple);
    json::field(sink, "interfaceName", value.interface_name);
    json::field(sink, "endpoints", value.endpoints);
    sink.end_object();
}

// The raw power value and the milliamps are both written as stored. The factor between them
// depends on bus speed, 2 mA per unit up to high speed and 8 mA at SuperSpeed, so raw 50 may stand
// beside 100 or 400.
template <class Sink>
void write_json(Sink& sink, const ConfigurationInfo& value) {
    sink.begin_object();
    json::field(sink, "bConfigurationValue", value.b_configuration_value);
    json::field(sink, "isSelfPowered", value.is_self_powered);
    json::field(sink, "supportsRemoteWakeup", value.supports_remote_wakeup);
    json::field(sink, "bMaxPowerRaw", value.b_max_power_raw);
    json::field(sink, "maxPowerMa", value.max_power_ma);
    json::field(sink, "interfaces", value.interfaces);
    json::field(sink, "raw", value.raw);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const DescriptorReadNote& value) {
    sink.begin_object();
    json::field(sink, "kind", value.kind);
    json::field(sink, "message", value.message);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(DeviceDescriptorInfo);
KALVERA_JSON_INSTANTIATE(UsbEndpoint);
KALVERA_JSON_INSTANTIATE(UsbInterface);
KALVERA_JSON_INSTANTIATE(ConfigurationInfo);
KALVERA_JSON_INSTANTIATE(DescriptorReadNote);

}  // namespace kalvera_platform::types::descriptor
