#pragma once

// The records of one scan of the USB bus: controllers, their root hubs, the
// hubs' ports and the devices on them, with the walks over a snapshot.
//
// Everything here is a plain value: a record owns everything below it, and
// copying a hub copies its ports, their devices and every child hub beneath.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_platform/box.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/identity.hpp"

namespace kalvera_platform::types::topology {

enum class HubKind : std::uint8_t { RootHub, Usb20Hub, Usb30Hub, Unknown };

// One downstream port of a hub.
struct UsbPort {
    std::uint8_t number = 0;
    // The controller and the port numbers from the root hub down to and
    // including this port.
    identity::PortKey port_key;
    std::optional<bool> is_type_c;
    std::optional<bool> is_user_connectable;
    // The other port of the same physical connector (USB 2.0 and SuperSpeed).
    std::optional<identity::PortKey> companion;
    device::ConnectionStatus status = device::ConnectionStatus::NoDeviceConnected;
    Box<device::UsbDevice> device;

    friend bool operator==(const UsbPort&, const UsbPort&) = default;
};

// A root hub or an external hub; ports in ascending number order.
struct UsbHub {
    std::string instance_id;
    HubKind kind = HubKind::Unknown;
    std::uint8_t highest_port_number = 0;  // 0 when the hub lists no ports
    quality::Qualified<bool> is_bus_powered;
    std::optional<bool> is_multi_tt;
    quality::Qualified<std::uint32_t> per_port_budget_ma;
    std::vector<UsbPort> ports;

    friend bool operator==(const UsbHub&, const UsbHub&) = default;
};

// One host controller with its root hub.
struct UsbController {
    identity::ControllerId controller_id;
    std::string name;
    std::string service;
    std::optional<std::uint16_t> pci_vendor_id;
    std::optional<std::uint16_t> pci_device_id;
    std::optional<std::uint16_t> pci_revision;
    bool is_xhci = false;
    UsbHub root_hub;

    friend bool operator==(const UsbController&, const UsbController&) = default;
};

// One scan of the bus. The walks return pointers into the snapshot, valid as
// long as it lives; none of them sorts or copies a record.
struct BusSnapshot {
    std::uint64_t seq = 0;
    std::int64_t taken_at_ms = 0;
    std::vector<UsbController> controllers;

    // Every hub, depth-first in pre-order: per controller its root hub, then
    // per port in list order the child hub and everything below it.
    [[nodiscard]] std::vector<const UsbHub*> hubs() const;

    // Every attached device, hub by hub in the order of hubs(), each hub's
    // devices in port order; hub devices included at their port.
    [[nodiscard]] std::vector<const device::UsbDevice*> devices() const;

    // The port whose device has exactly this stable id, the first in the order
    // of devices(); nullptr when there is none.
    [[nodiscard]] const UsbPort* find_device_port(std::string_view stable_id) const;

    friend bool operator==(const BusSnapshot&, const BusSnapshot&) = default;
};

// Appends `hub`, then the child hubs behind its ports in port order, each
// followed by everything below it.
void collect_hubs(const UsbHub& hub, std::vector<const UsbHub*>& out);

// The snapshot as compact JSON text, written in one pass into one buffer.
[[nodiscard]] std::string to_compact_json(const BusSnapshot& snapshot);

template <class Sink>
void write_json(Sink& sink, const UsbPort& value);
template <class Sink>
void write_json(Sink& sink, const UsbHub& value);
template <class Sink>
void write_json(Sink& sink, const UsbController& value);
template <class Sink>
void write_json(Sink& sink, const BusSnapshot& value);

}  // namespace kalvera_platform::types::topology

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::topology::HubKind> {
    using E = kalvera_platform::types::topology::HubKind;
    static constexpr std::string_view type_name = "HubKind";
    static constexpr EnumWord<E> words[] = {
        {E::RootHub, "rootHub", "RootHub"},
        {E::Usb20Hub, "usb20Hub", "Usb20Hub"},
        {E::Usb30Hub, "usb30Hub", "Usb30Hub"},
        {E::Unknown, "unknown", "Unknown"},
    };
};
