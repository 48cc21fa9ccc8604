#pragma once

// The backend of a recorded bus: a fixture registry and the device access its
// entries describe. Only the places that replay a recording include this.

#include <memory>

#include "kalvera_macos/backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_macos/usb_access/fixture_device_access.hpp"

namespace kalvera_macos {

// A fixture registry with the device access of its entries' `usb` blocks.
[[nodiscard]] inline Backend fixture_backend(std::shared_ptr<registry::FixtureRegistry> registry) {
    return Backend{std::move(registry), usb_access::make_fixture_device_access()};
}

}  // namespace kalvera_macos
