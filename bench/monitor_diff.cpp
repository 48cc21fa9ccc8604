// The snapshot differ on a 500-device bus: two snapshots that differ in ten
// devices (four unplugged, four plugged in, two with a new speed).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "kalvera_core/differ.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace {
namespace monitor_diff_bench {

namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace idn = kalvera_platform::types::identity;

// Measures how long diff_snapshots takes on a synthetic bus whose changes are known beforehand.
// make_bus numbers the devices as it creates them, and make_device derives their fields from that
// number and the port, so each run compares the same data. The benchmark copies the bus, edits the
// copy before timing starts and passes both to the differ. The edits index straight into the
// layout make_bus lays down, so the constants, its loops and those indexes must change together.
constexpr int kControllers = 5;
constexpr int kRootPorts = 10;  // each holding a hub
constexpr int kHubPorts = 9;    // each holding a device: 5 × 10 × (1 + 9) = 500 devices

dev::UsbDevice make_device(int i, const idn::PortKey& at) {
    static constexpr const char* kProducts[] = {"USB Receiver", "Magic Keyboard", "Extreme Pro 55AE",
                                                "DataTraveler 3.0", "USB 10/100/1000 LAN"};
    dev::UsbDevice d;
    // The cast wraps for large i: 10000 gives 1133 + 70000 = 71133, stored as 5597.
    d.vid = static_cast<std::uint16_t>(0x046d + i * 7);
    d.pid = static_cast<std::uint16_t>(0xc52b + i * 13);
    // Multiplying by an odd constant modulo 2^64 is one-to-one, so different values of i never
    // share a stable_id.
    d.stable_id = fmt::format("{:016x}", 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1));
    d.identity_confidence = i % 3 ? idn::IdentityConfidence::Serial : idn::IdentityConfidence::PortBound;
    std::uint32_t location = 0;
    // Each port number fills one hex digit from bit 20 downwards: chain {3, 10} gives 0x003a0000.
    // That needs ports up to 15 and at most six levels.
    for (std::size_t k = 0; k < at.port_chain.size(); ++k) location |= at.port_chain[k] << (20 - 4 * k);
    d.instance_id = fmt::format("IOUSB:{:08x}:{:04x}:{:04x}", location, d.vid, d.pid);
    d.product = kProducts[i % 5];
    d.speed = i % 2 ? dev::Speed::SuperSpeedGen1 : dev::Speed::HighSpeed;
    d.capable_speed = d.speed;
    d.category = static_cast<dev::DeviceCategory>(i % 12);
    return d;
}

topo::UsbPort make_port(const idn::PortKey& parent, std::uint8_t number) {
    topo::UsbPort p;
    p.number = number;
    p.port_key = parent;
    p.port_key.port_chain.push_back(number);
    return p;
}

topo::BusSnapshot make_bus() {
    topo::BusSnapshot s;
    int made = 0;
    for (int c = 0; c < kControllers; ++c) {
        topo::UsbController controller;
        controller.controller_id = fmt::format("IOService:/AppleARMPE/arm-io/usb-drd{}/AppleT8103USBXHCI", c);
        controller.name = fmt::format("USB-Controller {}", c);
        controller.root_hub.kind = topo::HubKind::RootHub;
        const idn::PortKey root{controller.controller_id, {}};
        for (int r = 1; r <= kRootPorts; ++r) {
            topo::UsbPort port = make_port(root, static_cast<std::uint8_t>(r));
            // A hub takes its number before its nine devices: on controller c, root port r it is
            // 100c + 10(r - 1), and its port h holds that number plus h.
            dev::UsbDevice hub = make_device(made++, port.port_key);
            hub.is_hub = true;
            hub.category = dev::DeviceCategory::Hub;
            topo::UsbHub child;
            child.kind = topo::HubKind::Usb30Hub;
            for (int h = 1; h <= kHubPorts; ++h) {
                topo::UsbPort inner = make_port(port.port_key, static_cast<std::uint8_t>(h));
                inner.device = kalvera_platform::Box<dev::UsbDevice>(make_device(made++, inner.port_key));
                inner.status = dev::ConnectionStatus::DeviceConnected;
                child.ports.push_back(std::move(inner));
            }
            child.ports.push_back(make_port(port.port_key, kHubPorts + 1));  // one free port per hub
            hub.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));
            port.device = kalvera_platform::Box<dev::UsbDevice>(std::move(hub));
            port.status = dev::ConnectionStatus::DeviceConnected;
            controller.root_hub.ports.push_back(std::move(port));
        }
        s.controllers.push_back(std::move(controller));
    }
    return s;
}

void BM_DiffTenChangesIn500Devices(benchmark::State& state) {
    const topo::BusSnapshot before = make_bus();
    topo::BusSnapshot after = before;
    // Far above the 0 to 499 used by make_bus, so new devices get stable_ids not yet on the bus.
    int next = 10'000;
    for (int k = 0; k < 4; ++k) {
        // Unplug one device and plug a new one into another hub's free port.
        auto& hub_a = *after.controllers[k].root_hub.ports[2].device->child_hub;
        hub_a.ports[static_cast<std::size_t>(k)].device.reset();
        hub_a.ports[static_cast<std::size_t>(k)].status = dev::ConnectionStatus::NoDeviceConnected;
        // Index 9 is port 10, which make_bus left empty. k + 1 reaches at most 4, the last
        // controller.
        auto& free_port = after.controllers[k + 1].root_hub.ports[5].device->child_hub->ports[kHubPorts];
        free_port.device = kalvera_platform::Box<dev::UsbDevice>(make_device(next++, free_port.port_key));
        free_port.status = dev::ConnectionStatus::DeviceConnected;
    }
    for (int k = 0; k < 2; ++k) {
        auto& d = *after.controllers[4].root_hub.ports[static_cast<std::size_t>(k)].device->child_hub->ports[3].device;
        // make_device assigns only HighSpeed or SuperSpeedGen1, so FullSpeed is a real change;
        // these two are devices 404 and 414, both HighSpeed before.
        d.speed = dev::Speed::FullSpeed;
    }
    std::size_t events = 0;
    for (auto _ : state) {
        // A fresh state for each iteration keeps one diff from influencing the next; constructing
        // it is part of the measured time.
        kalvera_core::differ::DifferState differ;
        auto out = kalvera_core::differ::diff_snapshots(before, after, 1'700'000'000'000, differ);
        events = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["events"] = static_cast<double>(events);
    state.counters["devices"] = static_cast<double>(before.devices().size());
}
BENCHMARK(BM_DiffTenChangesIn500Devices)->Unit(benchmark::kMicrosecond);

}  // namespace monitor_diff_bench
}  // namespace
