#pragma once

// Hand-made bus snapshots for the tests of the device views: devices as a bus
// scan fills them, hubs whose port keys follow their position.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace views_test {

namespace q = kalvera_platform::quality;
namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace idn = kalvera_platform::types::identity;
namespace desc = kalvera_platform::types::descriptor;

inline dev::UsbDevice device(std::string stable_id, std::uint16_t vid, std::uint16_t pid,
                             dev::Speed speed = dev::Speed::HighSpeed,
                             dev::DeviceCategory category = dev::DeviceCategory::Unknown) {
    dev::UsbDevice d;
    d.stable_id = std::move(stable_id);
    d.vid = vid;
    d.pid = pid;
    d.bcd_usb = 0x0200;
    d.category = category;
    d.speed = speed;
    d.capable_speed = speed;
    d.descriptor.bcd_usb = 0x0200;
    d.descriptor.id_vendor = vid;
    d.descriptor.id_product = pid;
    d.descriptor.b_num_configurations = 1;
    d.descriptor.raw = desc::compose_raw(d.descriptor);
    d.power.declared_max_ma = q::Qualified<std::uint32_t>::unavailable(q::DataSource::IoRegistryUsb, "not_reported");
    return d;
}

inline topo::UsbHub hub(std::string instance_id, topo::HubKind kind = topo::HubKind::Usb20Hub) {
    topo::UsbHub h;
    h.instance_id = std::move(instance_id);
    h.kind = kind;
    h.is_bus_powered = q::Qualified<bool>::unavailable(q::DataSource::IoRegistryUsb, "not_reported");
    return h;
}

inline idn::PortKey at(std::string controller_id, std::initializer_list<std::uint8_t> chain = {}) {
    return idn::PortKey{std::move(controller_id), std::vector<std::uint8_t>(chain)};
}

// Appends port `number` below `position` (the hub's own key); the port's key is
// the position extended by the number.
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

inline dev::UsbDevice with_child_hub(dev::UsbDevice d, topo::UsbHub child) {
    d.class_triple = {9, 0, 1};
    d.descriptor.b_device_class = 9;
    d.category = dev::DeviceCategory::Hub;
    d.is_hub = true;
    d.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));
    return d;
}

inline topo::UsbController controller(std::string id, topo::UsbHub root) {
    topo::UsbController c;
    c.controller_id = std::move(id);
    c.name = "USB 3.1 xHCI-Controller";
    c.service = "AppleUSBXHCI";
    c.is_xhci = true;
    c.root_hub = std::move(root);
    return c;
}

// Sets the UI language for one test and restores German afterwards.
class LanguageScope {
public:
    explicit LanguageScope(kalvera_i18n::UiLanguage lang) { kalvera_i18n::set_language(lang); }
    ~LanguageScope() { kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;
};

}  // namespace views_test
