#pragma once

// USB device access for the entries of the live registry (SysfsRegistry).
// Configuration descriptors come from the kernel's copy ("descriptors" in the
// device's folder) without bus traffic. Requests go to the device through its
// usbfs node as control transfers with the request's own time-out; only
// device-to-host standard requests are sent. Where the node cannot be opened
// (no permission, no node), GET_DESCRIPTOR is answered from the kernel's
// copies — device, configuration and BOS descriptors, and the manufacturer,
// product and serial number strings — and the device says so in its access
// note. The node is opened at the first request, never for configuration reads.

#include <memory>

#include "kalvera_macos/usb_access/device_access.hpp"

namespace kalvera_macos::usb_access {

// "kIOReturnNotPermitted": a request refused for lack of permission.
inline constexpr ReturnCode kReturnNotPermitted = static_cast<ReturnCode>(0xe00002e2U);

[[nodiscard]] std::shared_ptr<DeviceAccess> make_usbfs_device_access();

// The return code of a failed usbfs transfer's error number.
[[nodiscard]] ReturnCode return_code_of_errno(int error) noexcept;

}  // namespace kalvera_macos::usb_access
