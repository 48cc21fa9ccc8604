#pragma once

// What a registry entry's properties say before anything is built from them:
// the keys a capture keeps, their unsigned values, and the device descriptor
// they hold. The capture and the descriptor reader's registry fallback both
// read through here.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kalvera_macos/iokit.hpp"
#include "kalvera_platform/types/descriptor.hpp"

namespace kalvera_macos::capture {

// The properties a node keeps, in this order; the descriptor reader's registry
// fallback reads the same list.
inline constexpr std::array<std::string_view, 37> kCaptureKeys = {
    "locationID",
    "port",
    "usb-port-number",
    "port-status",
    "usb-c-port-number",
    "UsbCPortNumber",
    "kUSBWakePortCurrentLimit",
    "kUSBHubPowerSupplyType",
    "UsbHostControllerProtocolRevision",
    "CFBundleIdentifier",
    "idVendor",
    "idProduct",
    "bcdUSB",
    "bcdDevice",
    "bDeviceClass",
    "bDeviceSubClass",
    "bDeviceProtocol",
    "bMaxPacketSize0",
    "iManufacturer",
    "iProduct",
    "iSerialNumber",
    "bNumConfigurations",
    "kalvera.bmAttributes",
    "kalvera.bMaxPower",
    "kUSBVendorString",
    "kUSBProductString",
    "kUSBSerialNumberString",
    "kUSBContainerID",
    "kUSBAddress",
    "kUSBCurrentConfiguration",
    "USBSpeed",
    "UsbLinkSpeed",
    "UsbTunnel",
    "UsbPowerSinkAllocation",
    "bInterfaceClass",
    "bInterfaceSubClass",
    "bInterfaceProtocol",
};

// The unsigned value of a property: a non-negative integer, or data of 1 to 8
// bytes read as a little-endian number; none in every other case.
[[nodiscard]] std::optional<std::uint64_t> unsigned_value(const iokit::PropertyMap& props, std::string_view key);
// The unsigned value when it fits `bits` bits.
[[nodiscard]] std::optional<std::uint64_t> narrow(const iokit::PropertyMap& props, std::string_view key, unsigned bits);

// The device descriptor fields from registry properties (a field is 0 when its
// property has no unsigned value that fits), with the 18 bytes they make.
[[nodiscard]] kalvera_platform::types::descriptor::DeviceDescriptorInfo descriptor_info_from(
    const iokit::PropertyMap& props);

}  // namespace kalvera_macos::capture
