// One pass of the diagnostics thread through the application's diagnostics
// hub over a 200-device bus with 50 active findings: hub budgets, the full
// run (anchors, rules, power alerts, store merge, changed findings) and the
// finding rows queued for the writer. Target: under 10 ms.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kalvera/state/diagnostics_hub.hpp"
#include "kalvera_core/power/budget.hpp"
#include "kalvera_platform/types/topology.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace {
namespace diagnostics_hub_pass_bench {

namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace q = kalvera_platform::quality;
using kalvera_platform::types::identity::PortKey;

// Builds one synthetic bus and times repeated hub passes over it. make_bus gives each hub its
// leaves and then a device of its own from the same running counter, so one index decides a
// device's identity, speed and problem code. The benchmark runs the hub once untimed; each
// iteration then computes budgets, runs the hub on the unchanged snapshot and persists the changes
// into the writer channel. The hub keeps its state from pass to pass, while the queue is emptied
// with the timer paused.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr int kControllers = 2;
constexpr int kHubsPerController = 4;
constexpr int kPortsPerHub = 24;  // 2 × 4 hubs + 2 × 4 × 24 devices = 200 devices

// Distinct indices give distinct stable ids, since the multiplier is odd and the unsigned product
// wraps modulo 2^64. The vendor and product pair repeats after 350 devices (50 × 7), so no two
// devices on this bus share it.
dev::UsbDevice leaf(int i) {
    dev::UsbDevice d;
    d.stable_id = fmt::format("{:016x}", 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1));
    d.instance_id = fmt::format("IOUSB:{:08x}", i + 1);
    d.vid = static_cast<std::uint16_t>(0x046d + i % 50);
    d.pid = static_cast<std::uint16_t>(0xc000 + i % 7);
    d.product = fmt::format("Device {}", i);
    // Every eighth device is SuperSpeed-capable but runs at High Speed (two
    // findings each); two more report a problem code.
    d.capable_speed = dev::Speed::SuperSpeedGen1;
    // Indices 0 to 199 hold 25 multiples of 8, but index 24 is a hub whose speed make_bus
    // overrides. That leaves 24 leaves × 2 findings, plus the problem codes at indices 1 and 193:
    // 50 in all.
    d.speed = i % 8 == 0 ? dev::Speed::HighSpeed : dev::Speed::SuperSpeedGen1;
    if (i % 192 == 1) d.problem_code = 43u;
    d.bcd_usb = 0x0320;
    d.power.declared_max_ma = q::Qualified<std::uint32_t>::of(
        static_cast<std::uint32_t>(100 + (i % 5) * 20), q::DataQuality::Reported, q::DataSource::ConfigDescriptor);
    return d;
}

topo::BusSnapshot make_bus() {
    topo::BusSnapshot snapshot;
    snapshot.seq = 1;
    snapshot.taken_at_ms = kNow;
    int made = 0;
    for (int c = 0; c < kControllers; ++c) {
        topo::UsbController controller;
        controller.controller_id = fmt::format("IOService:/AppleACPIPlatformExpert/PCI0@0/XHC{}@14000000", c);
        controller.is_xhci = true;
        topo::UsbHub& root = controller.root_hub;
        root.instance_id = fmt::format("IOUSB:{:08x}:roothub", c + 1);
        root.kind = topo::HubKind::RootHub;
        root.is_bus_powered = q::Qualified<bool>::of(false, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
        root.highest_port_number = kHubsPerController;
        for (int h = 0; h < kHubsPerController; ++h) {
            const auto root_port = static_cast<std::uint8_t>(h + 1);
            topo::UsbHub child;
            child.instance_id = fmt::format("IOUSB:{:08x}:2109:0817", (c + 1) << 24 | root_port << 20);
            child.kind = topo::HubKind::Usb30Hub;
            child.is_bus_powered =
                q::Qualified<bool>::of(false, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
            child.highest_port_number = kPortsPerHub;
            for (int p = 0; p < kPortsPerHub; ++p) {
                topo::UsbPort port;
                port.number = static_cast<std::uint8_t>(p + 1);
                port.port_key = PortKey{controller.controller_id, {root_port, port.number}};
                port.device = kalvera_platform::Box<dev::UsbDevice>(leaf(made++));
                port.status = dev::ConnectionStatus::DeviceConnected;
                child.ports.push_back(std::move(port));
            }
            topo::UsbPort up;
            up.number = root_port;
            up.port_key = PortKey{controller.controller_id, {root_port}};
            up.status = dev::ConnectionStatus::DeviceConnected;
            // The hub takes the index after its 24 leaves: 24, 49, … 199. The two overrides below
            // drop the speed and problem code that leaf() may have picked; without the first, hub
            // 24 would run at High Speed and upset the count of 50 findings.
            dev::UsbDevice hub_device = leaf(made++);
            hub_device.speed = dev::Speed::SuperSpeedGen1;
            hub_device.problem_code.reset();
            hub_device.is_hub = true;
            hub_device.class_triple = {9, 0, 3};
            hub_device.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));
            up.device = kalvera_platform::Box<dev::UsbDevice>(std::move(hub_device));
            root.ports.push_back(std::move(up));
        }
        snapshot.controllers.push_back(std::move(controller));
    }
    return snapshot;
}

void BM_DiagnosticsThreadPass(benchmark::State& state) {
    const auto snapshot = make_bus();
    kalvera::diagnostics::DiagnosticsHub hub;
    auto [writer, queue] = kalvera_storage::writer::channel(1 << 16);
    // The run below, outside the timing, meets an empty hub and its changes are dropped, so the
    // timed passes work on a hub that has already seen this bus.
    std::int64_t now = kNow;
    (void)hub.run(snapshot, kalvera_core::power::snapshot_budget_reports(snapshot), now);
    std::vector<kalvera_storage::writer::WriteOp> drained;
    std::size_t rows = 0;
    for (auto _ : state) {
        // The clock moves on 30 s per pass, while the snapshot keeps kNow as its time.
        now += 30'000;
        const auto budgets = kalvera_core::power::snapshot_budget_reports(snapshot);
        auto changed = hub.run(snapshot, budgets, now);
        hub.persist(writer, changed);
        state.PauseTiming();
        rows = changed.size();
        // Emptying the queue after each pass keeps rows from piling up in the channel; clear()
        // keeps the vector's capacity.
        drained.clear();
        queue->drain(drained, 1 << 16);
        state.ResumeTiming();
    }
    state.counters["devices"] = static_cast<double>(snapshot.devices().size());
    state.counters["active_findings"] = static_cast<double>(hub.view(now).findings.size());
    // The changed findings of the last pass, not an average.
    state.counters["rows_per_pass"] = static_cast<double>(rows);
}
BENCHMARK(BM_DiagnosticsThreadPass)->Unit(benchmark::kMillisecond);

}  // namespace diagnostics_hub_pass_bench
}  // namespace
