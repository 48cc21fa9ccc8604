#pragma once

// The text forms of the instance ids of devices, hubs, root hubs and
// controllers. A device has no persistent instance path of its own, so its id
// is made of its location id, vendor id and product id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace kalvera_macos::model {

// "IOUSB:{:08x}:{:04x}:{:04x}": a device, and the hub below a hub device.
[[nodiscard]] std::string device_instance_id(std::uint32_t location_id, std::uint16_t vendor_id,
                                             std::uint16_t product_id);

// "IOUSB:{:08x}:roothub" with the controller's location id.
[[nodiscard]] std::string root_hub_instance_id(std::uint32_t location_id);

// "IOUSB:controller:{:08x}": a controller whose registry path cannot be read.
[[nodiscard]] std::string controller_fallback_id(std::uint32_t location_id);

// (location id, vendor id, product id) of a device id; none for any other text.
[[nodiscard]] std::optional<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>> parse_device_instance_id(
    std::string_view text);

}  // namespace kalvera_macos::model
