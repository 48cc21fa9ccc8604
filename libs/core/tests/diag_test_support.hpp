/*
 * Builds bus snapshots, device events and rule inputs from plain values, so that a test names just
 * what it cares about. The snapshot builders nest from the inside out: a device goes into a port,
 * ports into a hub, and the hub under a controller or, through hub_device, under another device.
 * They take their parts by value and move them on, so the finished snapshot owns the whole tree.
 * evaluate then runs a rule over such a snapshot, while plug_event and move_event supply input for
 * event windows.
 */
#pragma once

// Hand-built snapshots and facts for the diagnostics tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalvera_core/diagnostics/event_window.hpp"
#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/topology.hpp"
#include "kalvera_testing/language_scope.hpp"

namespace diag_test {

namespace topo = kalvera_platform::types::topology;
namespace dev = kalvera_platform::types::device;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;
using kalvera_platform::types::identity::PortKey;

using LanguageGuard = kalvera_testing::LanguageScope;

// The chain lists port numbers from the root hub down: {2, 1} is port 1 of the hub on port 2. Keys
// with equal chains on different controllers are different ports.
inline PortKey key(std::vector<std::uint8_t> chain, std::string controller = "C1") {
    return PortKey{std::move(controller), std::move(chain)};
}

// A device with the ids given and nothing else of note.
inline dev::UsbDevice device(std::string stable_id, std::uint16_t vid = 0x1234, std::uint16_t pid = 0x5678) {
    dev::UsbDevice d;
    d.stable_id = std::move(stable_id);
    d.vid = vid;
    d.pid = pid;
    // Equal speeds describe a device that runs as fast as it can; a test about a slow link has to
    // change one of the two.
    d.speed = dev::Speed::HighSpeed;
    d.capable_speed = dev::Speed::HighSpeed;
    return d;
}

inline topo::UsbPort port(PortKey port_key, dev::ConnectionStatus status = dev::ConnectionStatus::NoDeviceConnected,
                          std::optional<dev::UsbDevice> attached = std::nullopt) {
    topo::UsbPort p;
    // Read before the key is moved away on the next line. The number is the last link of the
    // chain, so {2, 1} gives 1, and an empty chain gives 0.
    p.number = port_key.port_chain.empty() ? 0 : port_key.port_chain.back();
    p.port_key = std::move(port_key);
    p.status = status;
    if (attached) {
        // Corrects just the contradictory pair of a device on an empty port; any other status
        // given with a device stays as passed.
        if (status == dev::ConnectionStatus::NoDeviceConnected) p.status = dev::ConnectionStatus::DeviceConnected;
        p.device = kalvera_platform::Box<dev::UsbDevice>(std::move(*attached));
    }
    return p;
}

inline topo::UsbHub hub(std::string id, topo::HubKind kind, std::vector<topo::UsbPort> ports,
                        std::optional<bool> bus_powered = false) {
    topo::UsbHub h;
    h.instance_id = std::move(id);
    h.kind = kind;
    // This is the count of ports, not the largest number among their keys, and it has to be taken
    // before the vector is moved below.
    h.highest_port_number = static_cast<std::uint8_t>(ports.size());
    // An empty optional stands for a hub that did not report its power source, which is different
    // from a reported false.
    h.is_bus_powered = bus_powered ? Qualified<bool>::of(*bus_powered, DataQuality::Reported, DataSource::IoRegistryUsb)
                                   : Qualified<bool>::unavailable(DataSource::IoRegistryUsb, "not_reported");
    h.ports = std::move(ports);
    return h;
}

// A device that is a hub, carrying `child` below it.
inline dev::UsbDevice hub_device(std::string stable_id, topo::UsbHub child) {
    dev::UsbDevice d = device(std::move(stable_id), 0x2109, 0x2817);
    d.is_hub = true;
    d.class_triple = {9, 0, 0};
    // The child's port keys are taken as they are, so the caller has to build them with the full
    // chain, including the port this device sits on.
    d.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));
    return d;
}

inline topo::BusSnapshot snapshot(topo::UsbHub root, std::string controller = "C1") {
    topo::BusSnapshot s;
    s.seq = 1;
    // The same instant as the default now_ms of evaluate, so by default a rule sees a snapshot of
    // age zero.
    s.taken_at_ms = 1'700'000'000'000;
    topo::UsbController c;
    // Names the controller only; the port keys inside root are not rewritten and have to carry the
    // same name already.
    c.controller_id = std::move(controller);
    c.name = "xHCI";
    c.is_xhci = true;
    c.root_hub = std::move(root);
    s.controllers.push_back(std::move(c));
    return s;
}

// A root hub on controller "C1" with these ports.
inline topo::BusSnapshot snapshot_with(std::vector<topo::UsbPort> ports) {
    return snapshot(hub("IOUSB:00000001:roothub", topo::HubKind::RootHub, std::move(ports)));
}

// One device on port 1 of a root hub.
inline topo::BusSnapshot snapshot_with_device(dev::UsbDevice d) {
    std::vector<topo::UsbPort> ports;
    ports.push_back(port(key({1}), dev::ConnectionStatus::DeviceConnected, std::move(d)));
    return snapshot_with(std::move(ports));
}

// Evaluates one rule over a snapshot with an empty event window and no facts.
inline std::vector<kalvera_core::diagnostics::rule::FindingDraft> evaluate(
    const kalvera_core::diagnostics::rule::DiagnosticRule& rule, const topo::BusSnapshot& s,
    std::int64_t now_ms = 1'700'000'000'000) {
    const kalvera_core::diagnostics::events::EventWindow window;
    const kalvera_core::diagnostics::rule::RuleInputs inputs{s, window, {}, nullptr, nullptr, now_ms};
    return rule.evaluate(inputs);
}

// Keeps the order of the evidence, so a test can compare the whole list at once.
inline std::vector<std::string> descriptions(const kalvera_core::diagnostics::rule::FindingDraft& draft) {
    std::vector<std::string> out;
    for (const auto& e : draft.evidence) out.push_back(e.description);
    return out;
}

// A plug event of one device.
inline kalvera_platform::events::DeviceEvent plug_event(std::string stable_id, std::int64_t at_ms, bool connected) {
    kalvera_platform::events::DeviceEvent e;
    e.timestamp_utc_ms = at_ms;
    e.kind = connected ? kalvera_platform::events::DeviceEventKind::DeviceConnected
                       : kalvera_platform::events::DeviceEventKind::DeviceDisconnected;
    e.stable_id = std::move(stable_id);
    e.display_name = "Gerät";
    return e;
}

// A reconnect of one device from one port to another.
inline kalvera_platform::events::DeviceEvent move_event(std::string stable_id, std::int64_t at_ms, PortKey from,
                                                        PortKey to) {
    kalvera_platform::events::DeviceEvent e;
    e.timestamp_utc_ms = at_ms;
    e.kind = kalvera_platform::events::DeviceEventKind::DeviceReconnected;
    e.stable_id = std::move(stable_id);
    e.display_name = "Gerät";
    // Copied, not moved, because the comparison on the next line and the detail after it still
    // need both keys intact.
    e.port_key = to;
    const bool same = from == to;
    e.detail = kalvera_platform::events::ReconnectDetail{same, 1000, std::move(from), std::move(to)};
    return e;
}

}  // namespace diag_test
