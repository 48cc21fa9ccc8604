#pragma once

// The platform layer's implementation of the bus seam: every scan captures the
// registry below the USB host controllers and builds the snapshot from it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string_view>

#include "kalvera_macos/backend.hpp"
#include "kalvera_macos/error.hpp"
#include "kalvera_macos/iokit.hpp"
#include "kalvera_macos/model/services.hpp"
#include "kalvera_macos/usb_device.hpp"
#include "kalvera_platform/clock.hpp"
#include "kalvera_platform/traits.hpp"

namespace kalvera_macos::enumerator {

class MacDeviceEnumerator final : public kalvera_platform::traits::DeviceEnumerator {
public:
    // With the device-model views of the application. `clock` must outlive the enumerator.
    explicit MacDeviceEnumerator(Backend backend,
                                 const kalvera_platform::Clock& clock = kalvera_platform::system_clock(),
                                 usb_device::ReadLimits limits = {});
    // With other implementations of those views.
    MacDeviceEnumerator(Backend backend, model::DeviceModelServices services,
                        const kalvera_platform::Clock& clock = kalvera_platform::system_clock(),
                        usb_device::ReadLimits limits = {});

    // One scan: capture, build, number, time.
    [[nodiscard]] std::expected<kalvera_platform::types::topology::BusSnapshot, error::MacError> scan();

    std::expected<kalvera_platform::types::topology::BusSnapshot, kalvera_platform::error::PlatformError> snapshot()
        override;
    std::expected<kalvera_platform::traits::HubRescan, kalvera_platform::error::PlatformError> rescan_hub(
        const kalvera_platform::traits::HubRef& hub) override;
    std::expected<kalvera_platform::types::descriptor::RawDescriptors, kalvera_platform::error::PlatformError>
    read_descriptors(const kalvera_platform::types::identity::DeviceRef& device) override;

    // The "IOUSBHostDevice" entry of a device instance id.
    [[nodiscard]] std::expected<iokit::IoObject, error::MacError> find_device_service(std::string_view instance_id);

private:
    Backend backend_;
    model::DeviceModelServices services_;
    const kalvera_platform::Clock* clock_;
    usb_device::DescriptorReader reader_;
    std::atomic<std::uint64_t> scans_{0};
};

}  // namespace kalvera_macos::enumerator
