// The derived device views over a 500-device bus snapshot: the flat device
// list and the physical topology graph (each, and both as one request pair),
// their JSON text, and the lookups in the compiled USB ID list.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kalvera_core/flatten.hpp"
#include "kalvera_core/naming.hpp"
#include "kalvera_core/topology.hpp"

namespace {
namespace core_views_bench {

namespace q = kalvera_platform::quality;
namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace idn = kalvera_platform::types::identity;
namespace desc = kalvera_platform::types::descriptor;

// Upper bound on Maker::made: hub() checks it before each device and snapshot() adds controllers
// until it is reached, so the bus ends with exactly this many made devices, even if the last hub
// has ports left over.
constexpr int kDevices = 500;

// Known (vendor, product) pairs from the list plus misses, as a bus shows them.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 8> kIds = {{
    {0x05ac, 0x12a8},
    {0x046d, 0xc52b},
    {0x0781, 0x5581},
    {0x0951, 0x1666},
    {0x1d6b, 0x0003},
    {0x0bda, 0x8153},
    {0x1234, 0x9999},  // vendor known, product not
    {0xfffe, 0x0001},  // neither
}};

// Builds the bus from one running index. The index is shared by all hubs of a snapshot, so ids
// derived from it stay distinct across controllers, and the same build gives the same bus on each
// run.
struct Maker {
    int made = 0;

    // Derives the fields of device i from remainders of i, so names, speeds, categories and gaps
    // mix without any random source. The combination repeats after 120 devices (the least common
    // multiple of 2, 3, 5, 8 and 12); the stable id, instance id and serial number keep counting.
    dev::UsbDevice device() {
        static constexpr std::array<const char*, 5> kProducts = {"USB Receiver", "Magic Keyboard", "Extreme Pro",
                                                                 "DataTraveler 3.0", "USB 10/100/1000 LAN"};
        const int i = made++;
        // The table has 8 entries, so an entry meets only even or only odd values of i. The pair
        // 05ac:12a8 at index 0, for example, is always a high-speed device with a configuration.
        const auto [vid, pid] = kIds[static_cast<std::size_t>(i) % kIds.size()];
        dev::UsbDevice d;
        d.vid = vid;
        d.pid = pid;
        // The unsigned product wraps at 64 bits and still gives distinct ids, because the
        // multiplier is odd. For i = 1 the result is 3c6ef372fe94f82a.
        d.stable_id = fmt::format("{:016x}", 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1));
        // The step of 0x1000 makes the first number unique per device, even where the vendor and
        // product repeat: i = 1 gives IOUSB:00101000:046d:c52b.
        d.instance_id = fmt::format("IOUSB:{:08x}:{:04x}:{:04x}", 0x00100000 + i * 0x1000, vid, pid);
        d.bcd_usb = i % 2 ? 0x0320 : 0x0200;
        d.category = static_cast<dev::DeviceCategory>(i % 12);
        d.manufacturer = "Maker Inc.";
        // Every third device, starting with i = 0, gets neither a product string nor a serial
        // number, so the views also meet devices without them.
        if (i % 3) d.product = kProducts[static_cast<std::size_t>(i) % kProducts.size()];
        if (i % 3) d.serial_number = fmt::format("{:012X}", 0xA1B2C3D4E5ULL + static_cast<std::uint64_t>(i));
        d.vendor_name = kalvera_core::naming::usb_ids_vendor(vid);
        d.product_name = kalvera_core::naming::usb_ids_product(vid, pid);
        d.speed = i % 2 ? dev::Speed::SuperSpeedGen1 : dev::Speed::HighSpeed;
        d.capable_speed = d.speed;
        d.current_configuration_value = 1;
        d.descriptor.bcd_usb = d.bcd_usb;
        d.descriptor.id_vendor = vid;
        d.descriptor.id_product = pid;
        d.descriptor.b_num_configurations = 1;
        // Composed from the descriptor fields, so it has to come after the assignments above.
        d.descriptor.raw = desc::compose_raw(d.descriptor);
        if (i % 2 == 0) {
            // Some devices carry their configuration (a composite audio + HID device).
            desc::ConfigurationInfo c;
            c.b_configuration_value = 1;
            c.interfaces.push_back(desc::UsbInterface{0, 0, {0x01, 0x01, 0x00}, std::nullopt, {}});
            c.interfaces.push_back(desc::UsbInterface{1, 0, {0x03, 0x00, 0x00}, std::nullopt, {}});
            d.configurations.push_back(std::move(c));
        }
        d.power.declared_max_ma = q::Qualified<std::uint32_t>::with_note(
            100, q::DataQuality::Reported, q::DataSource::IoRegistryUsb, "declared_not_measured");
        return d;
    }

    // A hub of 8 ports (root) or 7 ports; on a root hub ports n and n + 4 are
    // the USB 2 and SuperSpeed halves of one connector.
    topo::UsbHub hub(std::string instance_id, topo::HubKind kind, const idn::PortKey& position, int depth) {
        // Fills the ports in ascending order and draws devices from the shared index, so port
        // order decides which device sits where. A port without a device is still added to the
        // list.
        topo::UsbHub h;
        h.instance_id = std::move(instance_id);
        h.kind = kind;
        h.is_bus_powered = q::Qualified<bool>::of(kind != topo::HubKind::RootHub, q::DataQuality::Derived,
                                                  q::DataSource::IoRegistryUsb);
        const std::uint8_t ports = kind == topo::HubKind::RootHub ? 8 : 7;
        for (std::uint8_t n = 1; n <= ports; ++n) {
            topo::UsbPort port;
            port.number = n;
            port.port_key = position;
            // The port's key is the hub's own position plus one more step. A root hub has an empty
            // chain, so its port 5 gets the chain {5}.
            port.port_key.port_chain.push_back(n);
            // Ports n and n + 4 have the same parity, so both halves of a root connector agree on
            // being USB-C or not.
            port.is_type_c = n % 2 == 0;
            if (kind == topo::HubKind::RootHub) {
                // Works in both directions: port 2 names 6 and port 6 names 2.
                const auto other = static_cast<std::uint8_t>(n <= 4 ? n + 4 : n - 4);
                port.companion = idn::PortKey{position.controller_id, {other}};
            }
            // Ports 1 to 4 of a root hub stay empty and only point to their companions; devices go
            // to ports 5 to 8.
            const bool usb2_half_of_root = kind == topo::HubKind::RootHub && n <= 4;
            if (made < kDevices && !usb2_half_of_root) {
                auto d = device();
                if (depth < 3 && n <= 3) {
                    d.class_triple = {9, 0, 2};
                    d.descriptor.b_device_class = 9;
                    d.is_hub = true;
                    d.category = dev::DeviceCategory::Hub;
                    d.child_hub = kalvera_platform::Box<topo::UsbHub>(
                        hub(*d.instance_id, topo::HubKind::Usb30Hub, port.port_key, depth + 1));
                }
                port.status = dev::ConnectionStatus::DeviceConnected;
                port.device = kalvera_platform::Box<dev::UsbDevice>(std::move(d));
            }
            h.highest_port_number = n;
            h.ports.push_back(std::move(port));
        }
        return h;
    }
};

// The bus is built once, on the first call, and then shared read-only. The benchmarks fetch it
// before their timed loop, so building it is not measured.
const topo::BusSnapshot& snapshot() {
    static const topo::BusSnapshot snap = [] {
        Maker maker;
        topo::BusSnapshot s;
        s.seq = 1;
        // A root hub takes four devices, on ports 5 to 8, so the loop ends after 125 controllers
        // and the last id is IOUSBHostController@7d000000.
        for (int c = 0; maker.made < kDevices; ++c) {
            topo::UsbController controller;
            controller.controller_id = fmt::format("IOUSBHostController@{:02x}000000", c + 1);
            controller.name = "USB 3.1 xHCI-Controller";
            controller.service = "AppleT8112USBXHCI";
            controller.is_xhci = true;
            // The controller id must be set before this call, since it is copied into the key of
            // each port.
            controller.root_hub = maker.hub(fmt::format("IOUSBHostRoot:{:02x}000000", c + 1), topo::HubKind::RootHub,
                                            idn::PortKey{controller.controller_id, {}}, 0);
            s.controllers.push_back(std::move(controller));
        }
        return s;
    }();
    return snap;
}

// The rows are created and destroyed within each pass, so the time includes freeing them. The
// device count is taken after the loop, outside the measurement.
void BM_FlattenDevices(benchmark::State& state) {
    const auto& snap = snapshot();
    for (auto _ : state) {
        auto rows = kalvera_core::flatten::flatten_devices(snap);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["devices"] = static_cast<double>(snap.devices().size());
}
BENCHMARK(BM_FlattenDevices)->Unit(benchmark::kMicrosecond);

void BM_BuildTopology(benchmark::State& state) {
    const auto& snap = snapshot();
    std::size_t nodes = 0;
    for (auto _ : state) {
        auto graph = kalvera_core::topology::build_physical_topology(snap);
        // Kept outside the loop because the graph is gone when the pass ends; the counter reports
        // the last pass.
        nodes = graph.nodes.size();
        benchmark::DoNotOptimize(graph.nodes.data());
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_BuildTopology)->Unit(benchmark::kMicrosecond);

// The target: both views of one snapshot.
void BM_FlatListPlusTopology(benchmark::State& state) {
    const auto& snap = snapshot();
    for (auto _ : state) {
        auto rows = kalvera_core::flatten::flatten_devices(snap);
        auto graph = kalvera_core::topology::build_physical_topology(snap);
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(graph.nodes.data());
    }
}
BENCHMARK(BM_FlatListPlusTopology)->Unit(benchmark::kMicrosecond);

// Both views and their compact JSON, as the two commands answer them.
void BM_FlatListPlusTopologyJson(benchmark::State& state) {
    const auto& snap = snapshot();
    std::size_t rows_bytes = 0;
    std::size_t graph_bytes = 0;
    for (auto _ : state) {
        // The row list is a temporary that is freed at the end of this statement, before the graph
        // is built; only its text lives on.
        const std::string rows = kalvera_core::flatten::to_compact_json(kalvera_core::flatten::flatten_devices(snap));
        const std::string graph =
            kalvera_core::topology::to_compact_json(kalvera_core::topology::build_physical_topology(snap));
        rows_bytes = rows.size();
        graph_bytes = graph.size();
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(graph.data());
    }
    state.counters["rowsBytes"] = static_cast<double>(rows_bytes);
    state.counters["graphBytes"] = static_cast<double>(graph_bytes);
}
BENCHMARK(BM_FlatListPlusTopologyJson)->Unit(benchmark::kMicrosecond);

// Goes round the id table, so the reported time is an average over hits and misses: by the table's
// notes only 0xfffe is an unknown vendor, one lookup in eight.
void BM_UsbIdsVendor(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto name = kalvera_core::naming::usb_ids_vendor(kIds[i++ % kIds.size()].first);
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(BM_UsbIdsVendor);

// Same rotation as for the vendors, but two of the eight pairs miss here: 1234:9999 with a known
// vendor and fffe:0001 with none.
void BM_UsbIdsProduct(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const auto [vid, pid] = kIds[i++ % kIds.size()];
        auto name = kalvera_core::naming::usb_ids_product(vid, pid);
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(BM_UsbIdsProduct);

}  // namespace core_views_bench
}  // namespace
