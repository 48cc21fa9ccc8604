#pragma once

// Summary of a device's standard USB descriptors as every device record carries
// it, and the undecoded descriptor bytes the descriptor read hands over.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"

namespace kalvera_platform::types::descriptor {

// Bits 0 and 1 of an endpoint's bmAttributes; the value equals the field.
enum class TransferType : std::uint8_t { Control, Isochronous, Bulk, Interrupt };

// Bit 7 of an endpoint address ("in" is the bit set to 1).
enum class EndpointDirection : std::uint8_t { In, Out };

// The descriptor a read note is about.
enum class DescriptorKind : std::uint8_t { Device, Configuration, Bos, String, HidReport };

// The standard device descriptor. `raw` holds the descriptor's bytes.
struct DeviceDescriptorInfo {
    std::uint16_t bcd_usb = 0;
    std::uint8_t b_device_class = 0;
    std::uint8_t b_device_sub_class = 0;
    std::uint8_t b_device_protocol = 0;
    std::uint8_t b_max_packet_size0 = 0;
    std::uint16_t id_vendor = 0;
    std::uint16_t id_product = 0;
    std::uint16_t bcd_device = 0;
    std::uint8_t i_manufacturer = 0;
    std::uint8_t i_product = 0;
    std::uint8_t i_serial_number = 0;
    std::uint8_t b_num_configurations = 0;
    std::vector<std::uint8_t> raw;

    friend bool operator==(const DeviceDescriptorInfo&, const DeviceDescriptorInfo&) = default;
};

// The 18 bytes of the standard layout composed from the twelve fields
// (bLength 18, bDescriptorType 1, 16-bit values little-endian).
[[nodiscard]] std::vector<std::uint8_t> compose_raw(const DeviceDescriptorInfo& info);

// One endpoint of an interface alternate setting.
struct UsbEndpoint {
    std::uint8_t address = 0;
    EndpointDirection direction = EndpointDirection::Out;
    TransferType transfer_type = TransferType::Control;
    std::uint16_t max_packet_size = 0;
    std::uint8_t b_interval = 0;
    std::optional<std::uint8_t> max_burst;  // from the SuperSpeed endpoint companion

    friend bool operator==(const UsbEndpoint&, const UsbEndpoint&) = default;
};

[[nodiscard]] constexpr EndpointDirection direction_of_address(std::uint8_t address) noexcept {
    return (address & 0x80U) != 0 ? EndpointDirection::In : EndpointDirection::Out;
}

[[nodiscard]] constexpr TransferType transfer_type_of_attributes(std::uint8_t bm_attributes) noexcept {
    return static_cast<TransferType>(bm_attributes & 0x03U);
}

// One interface alternate setting.
struct UsbInterface {
    std::uint8_t b_interface_number = 0;
    std::uint8_t b_alternate_setting = 0;
    std::array<std::uint8_t, 3> class_triple{};  // class, subclass, protocol
    std::optional<std::string> interface_name;
    std::vector<UsbEndpoint> endpoints;

    friend bool operator==(const UsbInterface&, const UsbInterface&) = default;
};

// One configuration with its alternate settings in descriptor order.
struct ConfigurationInfo {
    std::uint8_t b_configuration_value = 0;
    bool is_self_powered = false;
    bool supports_remote_wakeup = false;
    std::uint8_t b_max_power_raw = 0;
    quality::Qualified<std::uint32_t> max_power_ma;  // a declaration, never a measurement
    std::vector<UsbInterface> interfaces;
    std::vector<std::uint8_t> raw;  // the whole block, wTotalLength bytes

    friend bool operator==(const ConfigurationInfo&, const ConfigurationInfo&) = default;
};

// A remark about one failed or short descriptor read, in the UI language of
// the moment of the read.
struct DescriptorReadNote {
    DescriptorKind kind = DescriptorKind::Device;
    std::string message;

    friend bool operator==(const DescriptorReadNote&, const DescriptorReadNote&) = default;
};

// One string descriptor as read: header included, at most 255 bytes. Index 0
// is the LANGID table (language id 0) and carries no text.
struct RawStringDescriptor {
    std::uint8_t index = 0;
    std::uint16_t language_id = 0;
    std::vector<std::uint8_t> data;

    friend bool operator==(const RawStringDescriptor&, const RawStringDescriptor&) = default;
};

// The undecoded descriptors of one device, with a note for every failed or
// short read in the order of the reads. Never written as JSON.
struct RawDescriptors {
    std::vector<std::uint8_t> device;
    std::vector<std::vector<std::uint8_t>> configurations;
    std::optional<std::vector<std::uint8_t>> bos;
    std::vector<std::uint16_t> language_ids;
    std::vector<RawStringDescriptor> strings;
    std::vector<DescriptorReadNote> notes;

    friend bool operator==(const RawDescriptors&, const RawDescriptors&) = default;
};

template <class Sink>
void write_json(Sink& sink, const DeviceDescriptorInfo& value);
template <class Sink>
void write_json(Sink& sink, const UsbEndpoint& value);
template <class Sink>
void write_json(Sink& sink, const UsbInterface& value);
template <class Sink>
void write_json(Sink& sink, const ConfigurationInfo& value);
template <class Sink>
void write_json(Sink& sink, const DescriptorReadNote& value);

}  // namespace kalvera_platform::types::descriptor

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::descriptor::TransferType> {
    using E = kalvera_platform::types::descriptor::TransferType;
    static constexpr std::string_view type_name = "TransferType";
    static constexpr EnumWord<E> words[] = {
        {E::Control, "control", "Control"},
        {E::Isochronous, "isochronous", "Isochronous"},
        {E::Bulk, "bulk", "Bulk"},
        {E::Interrupt, "interrupt", "Interrupt"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::descriptor::EndpointDirection> {
    using E = kalvera_platform::types::descriptor::EndpointDirection;
    static constexpr std::string_view type_name = "EndpointDirection";
    static constexpr EnumWord<E> words[] = {
        {E::In, "in", "In"},
        {E::Out, "out", "Out"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::descriptor::DescriptorKind> {
    using E = kalvera_platform::types::descriptor::DescriptorKind;
    static constexpr std::string_view type_name = "DescriptorKind";
    static constexpr EnumWord<E> words[] = {
        {E::Device, "device", "Device"},
        {E::Configuration, "configuration", "Configuration"},
        {E::Bos, "bos", "Bos"},
        {E::String, "string", "String"},
        {E::HidReport, "hidReport", "HidReport"},
    };
};
