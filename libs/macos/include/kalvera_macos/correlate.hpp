#pragma once

// Finding the device instance id that belongs to any registry service (a disk,
// a network interface, a camera), so that measurements can be attached to a
// device of the snapshot.

#include <optional>
#include <string>

#include "kalvera_macos/iokit.hpp"

namespace kalvera_macos::correlate {

// The device instance id of a USB device entry: "locationID", "idVendor" and
// "idProduct" must be integers in range; none otherwise.
[[nodiscard]] std::optional<std::string> instance_id_of(const iokit::IoObject& service);

// The device instance id of the nearest USB host device at or above the service
// (at most 32 entries are looked at). Releases every object on the way.
[[nodiscard]] std::optional<std::string> usb_instance_of(iokit::IoObject service);

}  // namespace kalvera_macos::correlate
