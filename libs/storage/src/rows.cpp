/*
 * Builds device rows, from a detected USB device or as placeholders under fixed ids, and forms the
 * text key of a stored finding state.
 */
#include "kalvera_storage/rows.hpp"

namespace kalvera_storage::rows {

std::string port_chain_text(const identity::PortKey& key) { return key.port_chain_dotted(); }

// The last known location comes from the separate port argument, everything else from the device.
// Both seen times are set to now_ms, so the row knows nothing of an earlier sighting.
DeviceRow DeviceRow::from_device(const device::UsbDevice& dev, const identity::PortKey& port, std::int64_t now_ms) {
    DeviceRow row;
    row.device_id = dev.stable_id;
    row.identity_confidence = dev.identity_confidence;
    row.vid = dev.vid;
    row.pid = dev.pid;
    row.serial_number = dev.serial_number;
    row.manufacturer = dev.manufacturer;
    row.product = dev.product;
    row.vendor_name = dev.vendor_name;
    row.product_name = dev.product_name;
    row.bcd_usb = dev.bcd_usb;
    row.bcd_device = dev.bcd_device;
    row.class_code = dev.class_triple[0];
    row.subclass_code = dev.class_triple[1];
    row.protocol_code = dev.class_triple[2];
    row.category = dev.category;
    row.container_id = dev.container_id;
    row.last_instance_id = dev.instance_id;
    row.last_controller_id = port.controller_id;
    row.last_port_chain = port_chain_text(port);
    row.last_speed = dev.speed;
    row.is_hub = dev.is_hub;
    row.first_seen_ms = now_ms;
    row.last_seen_ms = now_ms;
    return row;
}

namespace {

// Shared base of the two rows that stand for no real device. Fields not set here keep the defaults
// of DeviceRow.
DeviceRow pseudo(std::string_view id, std::int64_t now_ms) {
    DeviceRow row;
    row.device_id = std::string(id);
    row.identity_confidence = identity::IdentityConfidence::PortBound;
    row.category = device::DeviceCategory::Unknown;
    row.first_seen_ms = now_ms;
    row.last_seen_ms = now_ms;
    return row;
}

}  // namespace

DeviceRow DeviceRow::system_power(std::int64_t now_ms) { return pseudo(system_power_id, now_ms); }

DeviceRow DeviceRow::uncorrelated(std::int64_t now_ms) { return pseudo(uncorrelated_id, now_ms); }

// Both separators are written even when a part is absent, so a value keeps its position: rule "r"
// with only port chain "1.2" gives "r||1.2", with only device "1.2" it gives "r|1.2|". An absent
// part and an empty one give the same key.
std::string StoredFindingState::key() const {
    std::string out = rule_id;
    out += '|';
    if (device_id) out += *device_id;
    out += '|';
    if (port_chain) out += *port_chain;
    return out;
}

}  // namespace kalvera_storage::rows
