#pragma once

// The lower half of the bus model: ports from captured port nodes and the
// device records on them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kalvera_macos/capture/capture.hpp"
#include "kalvera_macos/model/services.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_macos::model {

using capture::NodeKind;
using capture::RegistryNode;
using kalvera_platform::types::descriptor::DeviceDescriptorInfo;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::device::UsbDevice;
using kalvera_platform::types::identity::PortKey;
using kalvera_platform::types::power::PowerInformation;
using kalvera_platform::types::topology::UsbPort;

// A port's number: "port", then "usb-port-number" (a value below 256 decides;
// 0 means no number), then the 4-bit group of "locationID" for the tier (tiers
// 0 to 5 only).
[[nodiscard]] std::optional<std::uint8_t> port_number(const iokit::PropertyMap& props, unsigned tier);

// The USB-C connector a port belongs to: "usb-c-port-number", else "UsbCPortNumber".
[[nodiscard]] std::optional<std::uint64_t> usb_c_connector(const iokit::PropertyMap& props);

// The device descriptor fields of a captured device (capture::descriptor_info_from).
[[nodiscard]] DeviceDescriptorInfo device_descriptor_info(const RegistryNode& node);

// The negotiated speed from "USBSpeed", else "UsbLinkSpeed".
[[nodiscard]] Speed device_speed(const iokit::PropertyMap& props);

// The power facts of a device from its registry properties.
[[nodiscard]] PowerInformation device_power(const iokit::PropertyMap& props);

// A port; none when it has no number. `all_ports` are the hub's port nodes in
// order (for the companion search), `tier` the hub's tier (0 for a root hub).
[[nodiscard]] std::optional<UsbPort> build_port(const RegistryNode& node,
                                                std::span<const RegistryNode* const> all_ports,
                                                const std::vector<std::uint8_t>& parent_chain, unsigned tier,
                                                const std::string& controller_id, const DeviceModelServices& services);

// The device on a port of tier `tier`.
[[nodiscard]] UsbDevice build_device(const RegistryNode& node, const PortKey& port_key, unsigned tier,
                                     const std::string& controller_id, const DeviceModelServices& services);

}  // namespace kalvera_macos::model
