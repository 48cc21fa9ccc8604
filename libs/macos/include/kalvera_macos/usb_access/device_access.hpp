#pragma once

// Access to a USB device for descriptor requests: the small interface that
// stands where the IOKit USB device interface stands on macOS. A device is
// opened from its registry entry (never for exclusive use); it answers standard
// control requests, each with its own time-out, and hands out the system's copy
// of its configuration descriptors without bus traffic.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kalvera_macos/registry/registry.hpp"

namespace kalvera_macos::usb_access {

using registry::ReturnCode;

// A control request on the default pipe.
struct ControlRequest {
    std::uint8_t bm_request_type = 0;
    std::uint8_t b_request = 0;
    std::uint16_t w_value = 0;
    std::uint16_t w_index = 0;
};

// Where opening a device failed: creating the plug-in for the service, or asking
// the plug-in for the device interface.
enum class OpenStage : std::uint8_t { PlugIn, Interface };

struct OpenFailure {
    OpenStage stage = OpenStage::PlugIn;
    ReturnCode code = registry::kReturnError;
};

// A note about how far a device could be reached, in both languages.
struct AccessNote {
    std::string german;
    std::string english;
};

class Device {
public:
    virtual ~Device() = default;

    // Sends the request and reads at most `buffer.size()` bytes into `buffer`.
    // Gives the number of bytes delivered (never more than the buffer), or the
    // request's return code. A request that gets no answer within `timeout`
    // fails with a time-out code; it never waits longer.
    [[nodiscard]] virtual std::expected<std::size_t, ReturnCode> device_request(const ControlRequest& request,
                                                                                std::span<std::uint8_t> buffer,
                                                                                std::chrono::milliseconds timeout) = 0;

    // The system's copy of the configuration descriptor of that index, as many
    // bytes as the copy holds (which may be fewer than its wTotalLength says);
    // valid while the device object lives. No bus traffic.
    [[nodiscard]] virtual std::expected<std::span<const std::uint8_t>, ReturnCode> configuration_descriptor(
        std::uint8_t index) = 0;

    // Said once the device has been used when its requests could not all reach
    // the device itself (for example for lack of permission); none otherwise.
    [[nodiscard]] virtual std::optional<AccessNote> access_note() const { return std::nullopt; }
};

class DeviceAccess {
public:
    virtual ~DeviceAccess() = default;
    // Opens the USB device behind a registry entry.
    [[nodiscard]] virtual std::expected<std::unique_ptr<Device>, OpenFailure> open(const registry::EntryPtr& entry) = 0;
};

}  // namespace kalvera_macos::usb_access
