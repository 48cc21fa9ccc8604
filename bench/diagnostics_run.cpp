// One full diagnostics pass over a 500-device bus with a full event window, a
// full traffic window and history facts: prune both windows, compute the hub
// budgets, run the seventeen rules and merge the drafts into the finding
// store, as the diagnostics thread does every 30 s. Target: under 5 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kalvera_core/diagnostics/engine.hpp"
#include "kalvera_core/diagnostics/event_window.hpp"
#include "kalvera_core/diagnostics/findings.hpp"
#include "kalvera_core/diagnostics/history_facts.hpp"
#include "kalvera_core/diagnostics/traffic_window.hpp"
#include "kalvera_core/power/budget.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace {
namespace diagnostics_run_bench {

namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace q = kalvera_platform::quality;
namespace diag = kalvera_core::diagnostics;
namespace ev = kalvera_platform::events;
using kalvera_platform::types::identity::PortKey;

// Times the rule engine and the finding store without the application around them. make_bus lays
// out the devices and lists the leaves; make_events and make_traffic walk that list, so their
// entries refer to devices on the snapshot, and make_history is matched to them by vendor and
// product id. All of this is built before the timing starts. Each iteration then prunes, computes
// budgets, runs the rules and hands the drafts to one store that lives through the whole loop, all
// at the same fixed time kNow.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr int kControllers = 4;
constexpr int kHubsPerController = 5;
constexpr int kPortsPerHub = 24;  // 4 × 5 hubs + 4 × 5 × 24 devices = 500 devices

// The odd multiplier keeps the ids distinct: the product wraps modulo 2^64 without two indices
// meeting.
std::string stable_id(int i) {
    return fmt::format("{:016x}", 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1));
}

struct Bus {
    topo::BusSnapshot snapshot;
    // Kept in the order of creation and without the 20 hubs, so position 24 here is the device
    // with index 25.
    std::vector<std::pair<std::string, PortKey>> devices;  // (stable id, port) of every leaf device
};

// With 500 devices the vendor and product pair repeats after 350 (50 × 7): devices 0 and 350 are
// both 046d:c000.
dev::UsbDevice leaf(int i) {
    dev::UsbDevice d;
    d.stable_id = stable_id(i);
    d.vid = static_cast<std::uint16_t>(0x046d + i % 50);
    d.pid = static_cast<std::uint16_t>(0xc000 + i % 7);
    d.product = fmt::format("Device {}", i);
    if (i % 3 != 0) d.serial_number = fmt::format("SN{:06}", i);
    d.speed = i % 11 == 0 ? dev::Speed::HighSpeed : dev::Speed::SuperSpeedGen1;
    // Every eleventh device runs below its capability. The others copy d.speed, which therefore
    // has to be set first.
    d.capable_speed = i % 11 == 0 ? dev::Speed::SuperSpeedGen1 : d.speed;
    // Hits 0, 97, 194, 291, 388 and 485: code 43 for the even indices, 28 for the odd ones.
    if (i % 97 == 0) d.problem_code = i % 2 == 0 ? 43u : 28u;
    d.bcd_usb = 0x0320;
    d.power.declared_max_ma = q::Qualified<std::uint32_t>::of(
        static_cast<std::uint32_t>(100 + (i % 9) * 100), q::DataQuality::Reported, q::DataSource::ConfigDescriptor);
    d.power.d_state = q::Qualified<kalvera_platform::types::power::DState>::unavailable(q::DataSource::IoRegistryUsb,
                                                                                        "not_read_on_macos");
    return d;
}

Bus make_bus() {
    Bus bus;
    bus.snapshot.seq = 1;
    bus.snapshot.taken_at_ms = kNow;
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
            // Hubs 0, 2 and 4 of each controller are bus-powered, 12 of the 20. The 24 leaves of
            // the very first one declare 11,100 mA together.
            child.is_bus_powered =
                q::Qualified<bool>::of(h % 2 == 0, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
            child.highest_port_number = kPortsPerHub;
            for (int p = 0; p < kPortsPerHub; ++p) {
                topo::UsbPort port;
                port.number = static_cast<std::uint8_t>(p + 1);
                port.port_key = PortKey{controller.controller_id, {root_port, port.number}};
                if (p % 2 == 0) port.companion = PortKey{controller.controller_id, {root_port, port.number, 0}};
                const int i = made++;
                port.device = kalvera_platform::Box<dev::UsbDevice>(leaf(i));
                // Nine leaf ports report overcurrent: the multiples of 53 from 0 to 477, except
                // 424, which is the index of a hub.
                port.status = i % 53 == 0 ? dev::ConnectionStatus::DeviceCausedOvercurrent
                                          : dev::ConnectionStatus::DeviceConnected;
                // Has to come before the move below, which empties port.
                bus.devices.emplace_back(port.device->stable_id, port.port_key);
                child.ports.push_back(std::move(port));
            }
            topo::UsbPort up;
            up.number = root_port;
            up.port_key = PortKey{controller.controller_id, {root_port}};
            up.status = dev::ConnectionStatus::DeviceConnected;
            // Speed and problem code stay as leaf() chose them, so the hubs at indices 99 and 374
            // run at High Speed though capable of more.
            dev::UsbDevice hub_device = leaf(made++);
            hub_device.is_hub = true;
            hub_device.class_triple = {9, 0, 3};
            hub_device.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));
            up.device = kalvera_platform::Box<dev::UsbDevice>(std::move(hub_device));
            root.ports.push_back(std::move(up));
        }
        bus.snapshot.controllers.push_back(std::move(controller));
    }
    return bus;
}

// Twenty plug transitions per device over the last 14 minutes, some quick
// reconnects among them, and port moves for every tenth device.
diag::events::EventWindow make_events(const Bus& bus) {
    diag::events::EventWindow window;
    std::uint64_t id = 0;
    for (int step = 0; step < 20; ++step) {
        // Steps are 42 s apart, from 840 s to 42 s before kNow. Even steps unplug and odd ones
        // plug in, so each device ends connected; 20 steps × 480 leaves make 9,600 events.
        const std::int64_t at = kNow - 840'000 + step * 42'000;
        for (std::size_t d = 0; d < bus.devices.size(); ++d) {
            ev::DeviceEvent e;
            e.id = ++id;
            // Connects are spread by up to 1.8 s (6 × 300 ms), so within an odd step the
            // timestamps fall back after every seventh device while the ids keep rising. Each
            // device's own events stay in time order.
            e.timestamp_utc_ms = at + static_cast<std::int64_t>(d % 7) * (step % 2 == 1 ? 300 : 0);
            e.kind = step % 2 == 0 ? ev::DeviceEventKind::DeviceDisconnected : ev::DeviceEventKind::DeviceConnected;
            e.stable_id = bus.devices[d].first;
            e.display_name = "Device";
            e.port_key = bus.devices[d].second;
            if (d % 10 == 0 && step % 2 == 1) {
                e.kind = ev::DeviceEventKind::DeviceReconnected;
                // The old port is the current one with its last link replaced by the step number:
                // at step 3, device 0 returns to port 1 from port 3.
                PortKey from = bus.devices[d].second;
                from.port_chain.back() = static_cast<std::uint8_t>(step);
                e.detail = ev::ReconnectDetail{false, 1000, from, bus.devices[d].second};
            }
            window.push(std::move(e));
        }
    }
    return window;
}

diag::facts::TrafficWindow make_traffic(const Bus& bus) {
    diag::facts::TrafficWindow window;
    window.set_tier(kalvera_platform::types::capability::TrafficCapability::Proxy);
    for (int s = 0; s < 30; ++s) {
        for (std::size_t d = 0; d < bus.devices.size(); ++d) {
            kalvera_platform::types::traffic::TrafficMetrics m;
            m.device_id = bus.devices[d].first;
            // One sample per second and leaf, the last starting at kNow itself: 30 × 480 = 14,400
            // samples. Of the 480 leaves, 37 are the busy ones at 92 %.
            m.window_start_ms = kNow - 29'000 + s * 1000;
            m.utilization_pct =
                q::Qualified<float>::of(d % 13 == 0 ? 92.0f : 12.0f, q::DataQuality::Derived, q::DataSource::Computed);
            window.push(std::move(m));
        }
    }
    return window;
}

diag::facts::HistoryFacts make_history() {
    diag::facts::HistoryFacts history;
    for (int v = 0; v < 50; ++v) {
        for (int p = 0; p < 7; ++p) {
            // The loops cover all 350 pairs leaf() can produce, so every device has an entry.
            // Records range from 3 to 7 and port chains from 1 to 3: v = 4, p = 2 gives 3 + 6 % 5
            // = 4 records and 3 chains.
            const diag::facts::VidPid ids{static_cast<std::uint16_t>(0x046d + v),
                                          static_cast<std::uint16_t>(0xc000 + p)};
            history.records[ids] = static_cast<std::uint32_t>(3 + (v + p) % 5);
            history.port_chains[ids] = static_cast<std::uint32_t>(1 + p % 3);
        }
    }
    return history;
}

void BM_DiagnosticsRun(benchmark::State& state) {
    const Bus bus = make_bus();
    auto events = make_events(bus);
    auto traffic = make_traffic(bus);
    const auto history = make_history();
    auto engine = diag::engine::DiagnosticsEngine::standard();
    // Starts empty with no untimed pass before the loop, so the first iteration brings in new
    // findings and later ones merge drafts from the same bus into a filled store.
    diag::findings::FindingStore store;
    std::size_t drafts = 0;
    for (auto _ : state) {
        events.prune(kNow);
        traffic.prune(kNow);
        const auto budgets = kalvera_core::power::snapshot_budget_reports(bus.snapshot);
        // Takes the addresses of traffic and history, which have to outlive the run; budgets is
        // new in each pass, so the inputs are rebuilt too.
        const diag::rule::RuleInputs inputs{bus.snapshot, events, budgets, &traffic, &history, kNow};
        auto run = engine.run(inputs);
        // Read here because apply() below is handed the drafts by move.
        drafts = run.drafts.size();
        store.wake_snoozed(kNow);
        auto update = store.apply(std::move(run.drafts), kNow);
        benchmark::DoNotOptimize(update);
    }
    state.counters["devices"] = static_cast<double>(bus.snapshot.devices().size());
    state.counters["events"] = static_cast<double>(events.events().size());
    state.counters["drafts"] = static_cast<double>(drafts);
    state.counters["findings"] = static_cast<double>(store.tracked().size());
}
BENCHMARK(BM_DiagnosticsRun)->Unit(benchmark::kMillisecond);

}  // namespace diagnostics_run_bench
}  // namespace
