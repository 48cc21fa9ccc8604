#pragma once

// Registry capture: copies the part of the registry below every USB host
// controller into plain trees of RegistryNode, so that everything after the
// capture works on ordinary data and holds no registry object.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_macos/capture/registry_values.hpp"
#include "kalvera_macos/error.hpp"
#include "kalvera_macos/iokit.hpp"
#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_macos/usb_access/device_access.hpp"

namespace kalvera_macos::capture {

enum class NodeKind : std::uint8_t {
    Controller,  // an "AppleUSBHostController"
    Port,        // an "AppleUSBHostPort"
    Device,      // an "IOUSBHostDevice"
    Hub,         // an "AppleUSBHub" below a device
    Interface,   // an "IOUSBHostInterface" below a device
};

// Below this depth (the controller being 0) a node gets no children.
inline constexpr unsigned kMaxCaptureDepth = 27;

// One captured registry entry.
struct RegistryNode {
    std::string class_name;                    // empty when it cannot be read
    std::string entry_name;                    // empty when it cannot be read
    std::vector<RegistryNode> children;        // in registry order
    std::optional<std::string> registry_path;  // controllers only
    iokit::PropertyMap properties;             // the capture keys, plus the synthetic keys of devices
    NodeKind kind = NodeKind::Controller;

    // The children of a kind, in capture order.
    [[nodiscard]] std::vector<const RegistryNode*> children_with(NodeKind wanted) const;
    // The first child of a kind; null when none.
    [[nodiscard]] const RegistryNode* first_child(NodeKind wanted) const;
    [[nodiscard]] std::optional<std::uint64_t> unsigned_value(std::string_view key) const {
        return capture::unsigned_value(properties, key);
    }
    [[nodiscard]] std::optional<std::uint64_t> narrow(std::string_view key, unsigned bits) const {
        return capture::narrow(properties, key, bits);
    }
};

// Captures an entry and the kept part of the tree below it. Never fails.
[[nodiscard]] RegistryNode capture(const iokit::IoObject& entry, NodeKind kind, unsigned depth,
                                   usb_access::DeviceAccess& usb);

// Every USB host controller with what lies below it, in matching order.
[[nodiscard]] std::expected<std::vector<RegistryNode>, error::MacError> capture_controllers(
    registry::Registry& registry, usb_access::DeviceAccess& usb);

}  // namespace kalvera_macos::capture
