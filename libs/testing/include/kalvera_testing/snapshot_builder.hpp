#pragma once

// Small helpers that build bus snapshots for tests: devices as a macOS bus scan
// fills them, hubs whose port keys follow their position, and ports that keep
// highestPortNumber and the connection status in step with what they hold.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_testing {

namespace q = kalvera_platform::quality;
namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace idn = kalvera_platform::types::identity;
namespace pwr = kalvera_platform::types::power;
namespace desc = kalvera_platform::types::descriptor;

// Power facts of a device that the platform did not read.
inline pwr::PowerInformation unread_power() {
    pwr::PowerInformation p;
    p.declared_max_ma = q::Qualified<std::uint32_t>::unavailable(q::DataSource::IoRegistryUsb, "not_reported");
    p.is_bus_powered = q::Qualified<bool>::unavailable(q::DataSource::IoRegistryUsb, "not_reported");
    p.is_self_powered = q::Qualified<bool>::unavailable(q::DataSource::IoRegistryUsb, "not_reported");
    p.d_state = q::Qualified<pwr::DState>::unavailable(q::DataSource::IoRegistryUsb, "not_read_on_macos");
    p.system_charge_rate_mw =
        q::Qualified<std::int32_t>::unavailable(q::DataSource::IoRegistryBattery, "not_read_on_macos");
    return p;
}

// A device as a bus scan builds it: no configurations, no BOS, no problem code,
// capable speed equal to speed, the descriptor composed from the ids.
inline dev::UsbDevice device(std::string stable_id, std::uint16_t vid, std::uint16_t pid,
                             dev::Speed speed = dev::Speed::HighSpeed,
                             dev::DeviceCategory category = dev::DeviceCategory::Unknown) {
    dev::UsbDevice d;
    d.stable_id = std::move(stable_id);
    d.identity_confidence = idn::IdentityConfidence::PortBound;
    d.vid = vid;
    d.pid = pid;
    d.bcd_usb = 0x0200;
    d.bcd_device = 0x0100;
    d.category = category;
    d.speed = speed;
    d.capable_speed = speed;
    d.descriptor.bcd_usb = d.bcd_usb;
    d.descriptor.b_max_packet_size0 = 64;
    d.descriptor.id_vendor = vid;
    d.descriptor.id_product = pid;
    d.descriptor.bcd_device = d.bcd_device;
    d.descriptor.b_num_configurations = 1;
    d.descriptor.raw = desc::compose_raw(d.descriptor);
    d.power = unread_power();
    return d;
}

// A hub with no ports yet, its power facts unknown.
inline topo::UsbHub hub(std::string instance_id, topo::HubKind kind = topo::HubKind::Usb20Hub) {
    topo::UsbHub h;
    h.instance_id = std::move(instance_id);
    h.kind = kind;
    h.is_bus_powered = q::Qualified<bool>::unavailable(q::DataSource::IoRegistryUsb, "not_reported");
    h.per_port_budget_ma = q::Qualified<std::uint32_t>::unavailable(q::DataSource::BudgetModel, "budget_unknown");
    return h;
}

// Appends port `number` below `position`; its key is the position extended by
// the number. Returns the new port.
inline topo::UsbPort& add_port(topo::UsbHub& h, const idn::PortKey& position, std::uint8_t number,
                               std::optional<dev::UsbDevice> attached = std::nullopt) {
    topo::UsbPort port;
    port.number = number;
    port.port_key = position;
    port.port_key.port_chain.push_back(number);
    if (attached) {
        port.status = dev::ConnectionStatus::DeviceConnected;
        port.device = kalvera_platform::Box<dev::UsbDevice>(std::move(*attached));
    }
    if (number > h.highest_port_number) h.highest_port_number = number;
    h.ports.push_back(std::move(port));
    return h.ports.back();
}

// Makes `d` a hub device (class 9) holding `child` under childHub.
inline dev::UsbDevice with_child_hub(dev::UsbDevice d, topo::UsbHub child) {
    d.class_triple = {9, 0, 1};
    d.descriptor.b_device_class = 9;
    d.descriptor.b_device_protocol = 1;
    d.descriptor.raw = desc::compose_raw(d.descriptor);
    d.category = dev::DeviceCategory::Hub;
    d.is_hub = true;
    d.is_composite = false;
    d.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));
    return d;
}

inline topo::UsbController controller(std::string id, topo::UsbHub root) {
    topo::UsbController c;
    c.controller_id = std::move(id);
    c.name = "USB 3.1 xHCI-Controller";
    c.service = "AppleT8112USBXHCI";
    c.is_xhci = true;
    c.root_hub = std::move(root);
    return c;
}

inline idn::PortKey at(std::string controller_id, std::initializer_list<std::uint8_t> chain = {}) {
    return idn::PortKey{std::move(controller_id), std::vector<std::uint8_t>(chain)};
}

}  // namespace kalvera_testing
