#pragma once

// What a fixture device answers to descriptor requests, with its faults.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kalvera_macos/usb_access/device_access.hpp"

namespace kalvera_macos::usb_access {

// A fault of the bus requests that match it; unset selectors match every value.
struct RequestFault {
    enum class Kind : std::uint8_t {
        Fail,   // the request returns `code`
        Short,  // the device delivers at most `length` bytes
        Hang,   // the device never answers; the request ends at its time-out
    };
    std::optional<std::uint8_t> descriptor_type;
    std::optional<std::uint8_t> index;
    std::optional<std::uint16_t> language;
    Kind kind = Kind::Fail;
    ReturnCode code = registry::kUsbPipeStalled;
    std::size_t length = 0;

    friend bool operator==(const RequestFault&, const RequestFault&) = default;
};

// Counters a test reads to see how the device was used.
struct DeviceUsage {
    std::atomic<unsigned> opens{0};
    std::atomic<unsigned> requests{0};
    std::atomic<int> requests_running{0};
    std::atomic<int> most_requests_running{0};
};

struct DeviceFixture {
    std::vector<std::uint8_t> device;                       // GET_DESCRIPTOR(device) answer
    std::vector<std::vector<std::uint8_t>> configurations;  // the system's copies, by index
    std::optional<std::vector<std::uint8_t>> bos;           // GET_DESCRIPTOR(BOS) answer
    std::map<std::pair<std::uint8_t, std::uint16_t>, std::vector<std::uint8_t>> strings;  // (index, language)
    std::optional<OpenFailure> open_failure;
    std::vector<RequestFault> request_faults;                   // first matching fault applies
    std::map<std::uint8_t, ReturnCode> configuration_failures;  // by configuration index

    std::shared_ptr<DeviceUsage> usage = std::make_shared<DeviceUsage>();
};

}  // namespace kalvera_macos::usb_access
