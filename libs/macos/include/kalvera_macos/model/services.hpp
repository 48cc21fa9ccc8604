#pragma once

// What the bus model needs of the device-model views: the stable identity of a
// device, its category and the names of the public USB ID list. The model takes
// them as callbacks; core_services() binds the real views.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/identity.hpp"

namespace kalvera_macos::model {

using ClassTriple = std::array<std::uint8_t, 3>;

// The part of a categorization the bus model keeps.
struct Categorization {
    kalvera_platform::types::device::DeviceCategory primary = kalvera_platform::types::device::DeviceCategory::Unknown;
    bool is_composite = false;
};

struct DeviceModelServices {
    // (vendor id, product id, serial text as reported, port key) → (id, confidence).
    std::function<std::pair<kalvera_platform::types::identity::StableDeviceId,
                            kalvera_platform::types::identity::IdentityConfidence>(
        std::uint16_t, std::uint16_t, const std::optional<std::string>&,
        const kalvera_platform::types::identity::PortKey&)>
        stable_device_id;
    // (device class triple, interface class triples, compatible-id triples) → categorization.
    std::function<Categorization(const ClassTriple&, std::span<const ClassTriple>, std::span<const ClassTriple>)>
        categorize;
    // Vendor name of the USB ID list.
    std::function<std::optional<std::string>(std::uint16_t)> usb_ids_vendor;
    // Product name of the USB ID list.
    std::function<std::optional<std::string>(std::uint16_t, std::uint16_t)> usb_ids_product;
};

// The services of the device-model views (stable identity, categorize, USB ID list).
[[nodiscard]] DeviceModelServices core_services();

}  // namespace kalvera_macos::model
