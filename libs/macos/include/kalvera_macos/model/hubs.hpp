#pragma once

// The upper half of the bus model: controllers with their root hubs, and every
// hub (root hubs and the hubs below hub devices).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kalvera_macos/capture/capture.hpp"
#include "kalvera_macos/model/services.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_macos::model {

using kalvera_platform::types::topology::HubKind;
using kalvera_platform::types::topology::UsbController;
using kalvera_platform::types::topology::UsbHub;

// External hubs are built only on ports up to this tier (the root hub being 0).
inline constexpr unsigned kMaxHubTier = 6;

// The controller nodes sorted by "locationID" (nodes without one first), built.
[[nodiscard]] std::vector<UsbController> build_controllers(std::span<const capture::RegistryNode> nodes,
                                                           const DeviceModelServices& services);

[[nodiscard]] UsbController build_controller(const capture::RegistryNode& node, const DeviceModelServices& services);

[[nodiscard]] UsbHub build_hub(std::string instance_id, HubKind kind,
                               kalvera_platform::quality::Qualified<bool> is_bus_powered,
                               std::span<const capture::RegistryNode* const> port_nodes,
                               const std::vector<std::uint8_t>& parent_chain, unsigned tier,
                               const std::string& controller_id, const DeviceModelServices& services);

// Whether a hub device takes its power from upstream: the hub node's
// "kUSBHubPowerSupplyType" (else the device node's), else the self-powered bit
// of the configuration's bmAttributes.
[[nodiscard]] kalvera_platform::quality::Qualified<bool> hub_bus_powered(const capture::RegistryNode& hub_node,
                                                                         const capture::RegistryNode& device_node);

}  // namespace kalvera_macos::model
