#pragma once

// The devices of one bus snapshot by instance id, so that a traffic collector
// can tie a disk, a network interface or a media stream to a device's stable id
// and link speed. Built afresh at every traffic poll.

#include <map>
#include <string>
#include <string_view>

#include "kalvera_core/traffic/classify.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::traffic::directory {

struct DirectoryEntry {
    kalvera_platform::types::identity::StableDeviceId stable_id;
    // As the device reports it.
    std::string instance_id;
    classify::ProxyKind kind = classify::ProxyKind::NotObservable;
    // The negotiated speed of the device.
    kalvera_platform::types::device::Speed speed = kalvera_platform::types::device::Speed::Unknown;
    kalvera_platform::types::device::DeviceCategory category = kalvera_platform::types::device::DeviceCategory::Unknown;

    friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

// The instance id with the ASCII letters a–z turned into A–Z; every other
// byte, multi-byte UTF-8 sequences included, stays.
[[nodiscard]] std::string directory_key(std::string_view instance_id);

class DeviceDirectory {
public:
    using Entries = std::map<std::string, DirectoryEntry, std::less<>>;

    // Every device of the snapshot, in the snapshot's device order.
    [[nodiscard]] static DeviceDirectory from_snapshot(const kalvera_platform::types::topology::BusSnapshot& snapshot);

    // Adds a device under its upper-cased instance id, replacing an entry with
    // the same key; a device without an instance id is skipped.
    void insert(const kalvera_platform::types::device::UsbDevice& device);

    // The entry whose key equals the upper-cased text; null when none.
    [[nodiscard]] const DirectoryEntry* by_instance_id(std::string_view instance_id) const;

    // By key, in key order.
    [[nodiscard]] const Entries& entries() const noexcept { return entries_; }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    Entries entries_;
};

}  // namespace kalvera_core::traffic::directory
