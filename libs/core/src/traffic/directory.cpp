/*
 * Builds a lookup from instance id to device facts for a bus snapshot, with ids uppercased on
 * insert and on lookup so that letter case does not matter.
 */
#include "kalvera_core/traffic/directory.hpp"

namespace kalvera_core::traffic::directory {

// Only ASCII a to z change; other bytes, such as UTF-8 sequences, stay as they are.
std::string directory_key(std::string_view instance_id) {
    std::string key(instance_id);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return key;
}

DeviceDirectory DeviceDirectory::from_snapshot(const kalvera_platform::types::topology::BusSnapshot& snapshot) {
    DeviceDirectory directory;
    for (const auto* device : snapshot.devices()) directory.insert(*device);
    return directory;
}

// Devices without an instance id are left out, and a repeated key replaces the earlier entry.
void DeviceDirectory::insert(const kalvera_platform::types::device::UsbDevice& device) {
    if (!device.instance_id) return;
    DirectoryEntry entry{device.stable_id, *device.instance_id, classify::kind_of(device.category), device.speed,
                         device.category};
    entries_.insert_or_assign(directory_key(*device.instance_id), std::move(entry));
}

// The result points into entries_ and is null when the id is not found.
const DirectoryEntry* DeviceDirectory::by_instance_id(std::string_view instance_id) const {
    const auto it = entries_.find(directory_key(instance_id));
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace kalvera_core::traffic::directory
