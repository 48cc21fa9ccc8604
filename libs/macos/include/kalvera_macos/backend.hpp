#pragma once

// The sources the platform layer reads: the registry and the USB device access.
// Chosen once, where the application state is built; nothing that uses them
// knows which source it has.

#include <memory>

#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_macos/usb_access/device_access.hpp"
#include "kalvera_macos/usb_access/fixture_device_access.hpp"

namespace kalvera_macos {

struct Backend {
    std::shared_ptr<registry::Registry> registry;
    std::shared_ptr<usb_access::DeviceAccess> usb;
};

// A fixture registry with the device access of its entries' `usb` blocks.
[[nodiscard]] inline Backend fixture_backend(std::shared_ptr<registry::FixtureRegistry> registry) {
    return Backend{std::move(registry), usb_access::make_fixture_device_access()};
}

}  // namespace kalvera_macos
