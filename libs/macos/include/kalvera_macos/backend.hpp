#pragma once

// The sources the platform layer reads: the registry and the USB device access.
// Chosen once, where the application state is built; nothing that uses them
// knows which source it has. The recorded bus is kalvera_macos/fixture_backend.hpp
// (in kalvera_macos_fixtures), the running system kalvera_macos/live_backend.hpp.

#include <memory>

#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_macos/usb_access/device_access.hpp"

namespace kalvera_macos {

struct Backend {
    std::shared_ptr<registry::Registry> registry;
    std::shared_ptr<usb_access::DeviceAccess> usb;
};

}  // namespace kalvera_macos
