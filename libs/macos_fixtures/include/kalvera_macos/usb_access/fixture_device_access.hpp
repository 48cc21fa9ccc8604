#pragma once

// USB device access for the entries of a fixture registry: each device answers
// from the `usb` block of its entry (libs/macos/FIXTURES.md), with the faults
// given there. An entry without that block, or of another registry, cannot be
// opened.

#include <memory>

#include "kalvera_macos/usb_access/device_access.hpp"

namespace kalvera_macos::usb_access {

[[nodiscard]] std::shared_ptr<DeviceAccess> make_fixture_device_access();

}  // namespace kalvera_macos::usb_access
