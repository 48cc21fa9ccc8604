#pragma once

// Descriptor reads from a device: the device descriptor, every configuration
// descriptor, the BOS descriptor of devices newer than USB 2.0, the language
// list and the strings the device refers to. A read never fails because of one
// descriptor: what cannot be read becomes a note, and the device descriptor
// falls back to the values the registry holds.
//
// Every bus request has its own time-out, and all of them end inside the bound
// the caller waits; a device that never answers therefore leaves no thread
// behind for long. At most one read per device runs at a time: a second request
// for the same device while one runs waits for that one and gets its result.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kalvera_macos/error.hpp"
#include "kalvera_macos/iokit.hpp"
#include "kalvera_macos/usb_access/device_access.hpp"
#include "kalvera_platform/types/descriptor.hpp"

namespace kalvera_macos::usb_device {

using error::MacError;
using kalvera_platform::types::descriptor::RawDescriptors;

inline constexpr std::uint8_t kDescriptorDevice = 1;
inline constexpr std::uint8_t kDescriptorString = 3;
inline constexpr std::uint8_t kDescriptorBos = 15;
inline constexpr std::uint16_t kDeviceDescriptorLength = 18;
inline constexpr std::uint16_t kBosHeaderLength = 5;
inline constexpr std::uint16_t kStringRequestLength = 255;
inline constexpr std::size_t kMaxStrings = 32;
inline constexpr std::uint16_t kFallbackLanguage = 0x0409;

// How long reads may take.
struct ReadLimits {
    // How long the caller waits for a read.
    std::chrono::milliseconds wait{4000};
    // The time-out of one bus request.
    std::chrono::milliseconds per_request{1000};
    // Requests end this long before the caller's wait runs out, so a slow
    // device yields its notes instead of a time-out.
    std::chrono::milliseconds margin{250};
};

// When the bus requests of one read must be over, and how long each may take.
struct RequestBudget {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds per_request{1000};
};

// An opened device (never for exclusive use); released when dropped.
class UsbDevice {
public:
    [[nodiscard]] static std::expected<UsbDevice, MacError> open(usb_access::DeviceAccess& access,
                                                                 const iokit::IoObject& entry);

    // The standard GET_DESCRIPTOR request: the delivered bytes (at most `length`).
    // A request issued after the budget's deadline fails at once with a time-out code.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, MacError> get_descriptor(std::uint8_t type,
                                                                                    std::uint8_t index,
                                                                                    std::uint16_t language,
                                                                                    std::uint16_t length);

    // The system's copy of a configuration descriptor, cut to its wTotalLength
    // and never longer than the bytes the copy holds.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, MacError> configuration(std::uint8_t index);

    void set_budget(RequestBudget budget) noexcept { budget_ = budget; }

    // What the device access says about requests that could not reach the device.
    [[nodiscard]] std::optional<usb_access::AccessNote> access_note() const { return device_->access_note(); }

private:
    explicit UsbDevice(std::unique_ptr<usb_access::Device> device) : device_(std::move(device)) {}
    std::unique_ptr<usb_access::Device> device_;
    RequestBudget budget_;
};

// The 18 bytes of a device descriptor built from the entry's registry properties.
[[nodiscard]] std::vector<std::uint8_t> registry_device_descriptor(const iokit::IoObject& entry);

// Reads everything from the device behind the entry. Never fails.
[[nodiscard]] RawDescriptors read_all(usb_access::DeviceAccess& access, const iokit::IoObject& entry,
                                      const RequestBudget& budget = {});

// (bmAttributes, bMaxPower) of the configuration with index 0; none on any failure.
[[nodiscard]] std::optional<std::pair<std::uint8_t, std::uint8_t>> configuration_power(usb_access::DeviceAccess& access,
                                                                                       const iokit::IoObject& entry);

// Runs descriptor reads on their own threads ("kalvera-descriptors"), one per
// device at a time, and waits for each at most `limits.wait`.
class DescriptorReader {
public:
    explicit DescriptorReader(std::shared_ptr<usb_access::DeviceAccess> access, ReadLimits limits = {});
    ~DescriptorReader();
    DescriptorReader(const DescriptorReader&) = delete;
    DescriptorReader& operator=(const DescriptorReader&) = delete;

    // Reads the device behind the entry (taken over). Fails with a time-out for
    // "read_descriptors" when no result arrives within the wait.
    [[nodiscard]] std::expected<RawDescriptors, MacError> read_descriptors(iokit::IoObject entry);

    [[nodiscard]] const ReadLimits& limits() const noexcept { return limits_; }

    struct Shared;

private:
    std::shared_ptr<usb_access::DeviceAccess> access_;
    ReadLimits limits_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kalvera_macos::usb_device
