#pragma once

// The seams to the operating system: the USB bus behind DeviceEnumerator and
// the machine's battery and power adapter behind SystemPowerSource. The
// platform layer implements them; monitor, details view and power model work
// against any implementation, test doubles included.

#include <cstdint>
#include <expected>
#include <string>

#include "kalvera_platform/error.hpp"
#include "kalvera_platform/types/descriptor.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/power.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_platform::traits {

// Names one hub for a rescan: its instance id and its port.
struct HubRef {
    std::string instance_id;
    types::identity::PortKey port_key;

    friend bool operator==(const HubRef&, const HubRef&) = default;
};

// One hub as a fresh scan found it, with the scan's number and time.
struct HubRescan {
    HubRef hub_ref;
    types::topology::UsbHub hub;
    std::uint64_t seq = 0;
    std::int64_t taken_at_ms = 0;

    friend bool operator==(const HubRescan&, const HubRescan&) = default;
};

// The operating system's USB bus. Calls may come from several threads at once
// (the monitor scans while a command reads descriptors), so an implementation
// keeps no state between calls beyond what it updates atomically.
class DeviceEnumerator {
public:
    virtual ~DeviceEnumerator() = default;

    // One complete scan of the bus; "seq" counts the implementation's own scans
    // from 1 and "takenAtMs" is the time of the scan.
    [[nodiscard]] virtual std::expected<types::topology::BusSnapshot, error::PlatformError> snapshot() = 0;

    // A complete scan answering only the first hub (in the order of
    // BusSnapshot::hubs) with the referenced instance id; DeviceDisappeared
    // with "rescan_hub" when no hub has it.
    [[nodiscard]] virtual std::expected<HubRescan, error::PlatformError> rescan_hub(const HubRef& hub) = 0;

    // The device's undecoded descriptors, addressed by the reference's instance
    // id; a reference without one fails with DeviceDisappeared and
    // "read_descriptors" before anything is touched.
    [[nodiscard]] virtual std::expected<types::descriptor::RawDescriptors, error::PlatformError> read_descriptors(
        const types::identity::DeviceRef& device) = 0;

protected:
    DeviceEnumerator() = default;
    DeviceEnumerator(const DeviceEnumerator&) = default;
    DeviceEnumerator& operator=(const DeviceEnumerator&) = default;
};

// The machine's battery and power adapter. Stateless; callable from any thread.
class SystemPowerSource {
public:
    virtual ~SystemPowerSource() = default;

    [[nodiscard]] virtual std::expected<types::power::SystemPowerFacts, error::PlatformError> snapshot() = 0;

protected:
    SystemPowerSource() = default;
    SystemPowerSource(const SystemPowerSource&) = default;
    SystemPowerSource& operator=(const SystemPowerSource&) = default;
};

}  // namespace kalvera_platform::traits
