// Compact JSON of a 500-device bus snapshot: our streaming text sink against
// building the same document as nlohmann::ordered_json and dumping it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace {
namespace snapshot_json_bench {

namespace q = kalvera_platform::quality;
namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace idn = kalvera_platform::types::identity;
namespace desc = kalvera_platform::types::descriptor;
namespace pj = kalvera_platform::json;
using ordered = nlohmann::ordered_json;

// Compares two ways of turning one bus snapshot into compact JSON: to_compact_json, and a tree of
// ordered values that is then dumped. Maker fills a nested bus with predictable devices, and
// make_snapshot adds controllers until the device count is reached. The functions from word to
// snapshot_json rebuild the document by hand, key by key. snapshot() builds the bus once, aborts
// unless both ways give identical text, and shares the result with the three benchmarks. A change
// to the JSON format therefore has to be mirrored in the hand-built version before anything can be
// timed.
constexpr int kDevices = 500;

struct Maker {
    int made = 0;

    // Builds the next device purely from its running number, so the document is the same in each
    // run. The different divisors mix present and absent optional fields: device 4 has a container
    // id and a serial number but no product_name, while device 3 has only a product_name of the
    // three.
    dev::UsbDevice device() {
        static constexpr const char* kMakers[] = {"Logitech", "Apple Inc.", "SanDisk", "Kingston", "Realtek"};
        static constexpr const char* kProducts[] = {"USB Receiver", "Magic Keyboard", "Extreme Pro 55AE",
                                                    "DataTraveler 3.0", "USB 10/100/1000 LAN"};
        const int i = made++;
        dev::UsbDevice d;
        d.vid = static_cast<std::uint16_t>(0x046d + i * 7);
        d.pid = static_cast<std::uint16_t>(0xc52b + i * 13);
        d.stable_id = fmt::format("{:016x}", 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1));
        d.identity_confidence = i % 3 ? idn::IdentityConfidence::Serial : idn::IdentityConfidence::PortBound;
        d.instance_id = fmt::format("IOUSB:{:08x}:{:04x}:{:04x}", 0x00100000 + i * 0x1000, d.vid, d.pid);
        if (i % 4 == 0) d.container_id = fmt::format("{{6F1C2E8A-{:04X}-4B1D-9C2E-00A0C91E6BF6}}", i);
        d.bcd_usb = i % 2 ? 0x0320 : 0x0200;
        d.bcd_device = 0x1201;
        d.class_triple = {0, 0, 0};
        d.category = static_cast<dev::DeviceCategory>(i % 12);
        d.manufacturer = kMakers[i % 5];
        d.product = kProducts[i % 5];
        if (i % 3) d.serial_number = fmt::format("{:012X}", 0xA1B2C3D4E5ULL + static_cast<std::uint64_t>(i));
        d.vendor_name = fmt::format("{} Corp.", kMakers[(i + 1) % 5]);
        if (i % 2) d.product_name = fmt::format("{} (rev {})", kProducts[(i + 2) % 5], i % 9);
        d.speed = i % 2 ? dev::Speed::SuperSpeedGen1 : dev::Speed::HighSpeed;
        d.capable_speed = d.speed;
        // Stays within 1 to 127: device 126 gets 127 and device 127 starts again at 1.
        d.device_address = static_cast<std::uint8_t>(i % 127 + 1);
        d.current_configuration_value = 1;
        // Filled by position, so the order must follow the struct's members. The serial index is 3
        // exactly when serial_number was set above, and 0 otherwise.
        d.descriptor = desc::DeviceDescriptorInfo{
            d.bcd_usb, 0, 0, 0, 64, d.vid, d.pid, d.bcd_device, 1, 2, static_cast<std::uint8_t>(i % 3 ? 3 : 0), 1, {}};
        // Composed last, because it is derived from the descriptor fields just filled in; raw
        // itself is still empty at this point.
        d.descriptor.raw = desc::compose_raw(d.descriptor);
        d.power.declared_max_ma = q::Qualified<std::uint32_t>::with_note(
            100u * static_cast<std::uint32_t>(i % 5 + 1), q::DataQuality::Reported, q::DataSource::IoRegistryUsb,
            "declared_not_measured");
        // Each fifth device is self-powered and the rest are bus-powered, so the two flags are
        // always opposites.
        d.power.is_bus_powered =
            q::Qualified<bool>::of(i % 5 != 0, q::DataQuality::Derived, q::DataSource::IoRegistryUsb);
        d.power.is_self_powered =
            q::Qualified<bool>::of(i % 5 == 0, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
        d.power.d_state = q::Qualified<kalvera_platform::types::power::DState>::unavailable(
            q::DataSource::IoRegistryUsb, "not_read_on_macos");
        d.power.system_charge_rate_mw =
            q::Qualified<std::int32_t>::unavailable(q::DataSource::IoRegistryBattery, "not_read_on_macos");
        return d;
    }

    // Builds a hub with all its ports and, by recursion, the hubs below it. Port 6 stays empty,
    // and ports 1 and 2 carry further hubs down to depth 2. With enough devices left, a hub at
    // depth 2 holds 6 devices, one at depth 1 holds 6 + 2 × 6 = 18, and a root hub 11 + 2 × 18 =
    // 47.
    topo::UsbHub hub(std::string instance_id, topo::HubKind kind, const idn::PortKey& position, int depth) {
        topo::UsbHub h;
        h.instance_id = std::move(instance_id);
        h.kind = kind;
        h.is_bus_powered = q::Qualified<bool>::of(kind != topo::HubKind::RootHub, q::DataQuality::Derived,
                                                  q::DataSource::IoRegistryUsb);
        h.per_port_budget_ma = q::Qualified<std::uint32_t>::with_note(kind == topo::HubKind::Usb30Hub ? 900 : 500,
                                                                      q::DataQuality::Estimated,
                                                                      q::DataSource::BudgetModel, "usb_default_budget");
        const std::uint8_t ports = kind == topo::HubKind::RootHub ? 12 : 7;
        for (std::uint8_t n = 1; n <= ports; ++n) {
            topo::UsbPort port;
            port.number = n;
            port.port_key = position;
            port.port_key.port_chain.push_back(n);
            port.is_type_c = n % 2 == 0;
            port.is_user_connectable = n != ports;
            // Root ports 1 to 4 name ports 5 to 8 as companions; the link is not set in the other
            // direction.
            if (kind == topo::HubKind::RootHub && n <= 4) {
                port.companion = idn::PortKey{position.controller_id, {static_cast<std::uint8_t>(n + 4)}};
            }
            // Once the device count is used up the loop still appends the remaining ports, only
            // empty, so each hub keeps its full 12 or 7 ports.
            if (made < kDevices && n != 6) {
                auto d = device();
                // device() has just advanced made, so it is tested again: if this was the last
                // device, it stays a plain one instead of becoming a hub with nothing attached.
                if (depth < 2 && n <= 2 && made < kDevices) {
                    d.class_triple = {9, 0, 2};
                    d.is_hub = true;
                    d.category = dev::DeviceCategory::Hub;
                    // The child hub reuses its device's instance_id, and port.port_key becomes its
                    // position, so chains grow by one number per level, up to three.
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

topo::BusSnapshot make_snapshot() {
    Maker maker;
    topo::BusSnapshot snap;
    snap.seq = 1234;
    snap.taken_at_ms = 1718000000123;
    // Runs until the devices are used up rather than for a fixed number of controllers: ten full
    // ones take 470 devices and the eleventh gets the last 30. Maker lives outside the loop so
    // that numbering continues across controllers.
    for (int c = 0; maker.made < kDevices; ++c) {
        topo::UsbController controller;
        controller.controller_id = fmt::format("IOUSBHostController@{:02x}000000", c + 1);
        controller.name = fmt::format("USB 3.1 xHCI-Controller {}", c + 1);
        controller.service = "AppleT8112USBXHCI";
        controller.is_xhci = true;
        controller.root_hub = maker.hub(fmt::format("IOUSBHostRoot:{:02x}000000", c + 1), topo::HubKind::RootHub,
                                        idn::PortKey{controller.controller_id, {}}, 0);
        snap.controllers.push_back(std::move(controller));
    }
    return snap;
}

// The same document built as an ordered nlohmann value.
template <class E>
ordered word(E e) {
    return std::string(pj::json_word(e));
}

// An absent value becomes an explicit null, so its key still appears in the document.
template <class T>
ordered opt(const std::optional<T>& v) {
    return v ? ordered(*v) : ordered(nullptr);
}

template <class T>
ordered qualified(const q::Qualified<T>& v) {
    ordered o = ordered::object();
    // Enums need their own branch: nlohmann by default writes a plain enum as its number, whereas
    // the document holds its word.
    if constexpr (std::is_enum_v<T>) {
        o["value"] = v.value ? word(*v.value) : ordered(nullptr);
    } else {
        o["value"] = opt(v.value);
    }
    o["quality"] = word(v.quality);
    o["source"] = word(v.source);
    o["note"] = opt(v.note);
    return o;
}

ordered port_key(const idn::PortKey& k) {
    ordered o = ordered::object();
    o["controllerId"] = k.controller_id;
    o["portChain"] = k.port_chain;
    return o;
}

// Declared early because devices and hubs nest in each other: device_json calls hub_json for a
// child hub, which calls device_json for each occupied port.
ordered hub_json(const topo::UsbHub& h);

// ordered_json keeps keys in the order they are first assigned, so the order of these statements
// is the order in the text. Moving one makes the comparison in snapshot() fail.
ordered device_json(const dev::UsbDevice& d) {
    ordered o = ordered::object();
    o["stableId"] = d.stable_id;
    o["identityConfidence"] = word(d.identity_confidence);
    o["instanceId"] = opt(d.instance_id);
    o["containerId"] = opt(d.container_id);
    o["vid"] = d.vid;
    o["pid"] = d.pid;
    o["bcdUsb"] = d.bcd_usb;
    o["bcdDevice"] = d.bcd_device;
    o["classTriple"] = d.class_triple;
    o["category"] = word(d.category);
    o["isComposite"] = d.is_composite;
    o["manufacturer"] = opt(d.manufacturer);
    o["product"] = opt(d.product);
    o["serialNumber"] = opt(d.serial_number);
    o["vendorName"] = opt(d.vendor_name);
    o["productName"] = opt(d.product_name);
    o["speed"] = word(d.speed);
    o["capableSpeed"] = word(d.capable_speed);
    o["usb4Tunneled"] = d.usb4_tunneled;
    o["isHub"] = d.is_hub;
    o["deviceAddress"] = d.device_address;
    o["currentConfigurationValue"] = d.current_configuration_value;
    o["problemCode"] = opt(d.problem_code);
    const auto& s = d.descriptor;
    ordered de = ordered::object();
    de["bcdUsb"] = s.bcd_usb;
    de["bDeviceClass"] = s.b_device_class;
    de["bDeviceSubClass"] = s.b_device_sub_class;
    de["bDeviceProtocol"] = s.b_device_protocol;
    de["bMaxPacketSize0"] = s.b_max_packet_size0;
    de["idVendor"] = s.id_vendor;
    de["idProduct"] = s.id_product;
    de["bcdDevice"] = s.bcd_device;
    de["iManufacturer"] = s.i_manufacturer;
    de["iProduct"] = s.i_product;
    de["iSerialNumber"] = s.i_serial_number;
    de["bNumConfigurations"] = s.b_num_configurations;
    de["raw"] = s.raw;
    o["descriptor"] = std::move(de);
    o["configurations"] = ordered::array();  // empty in every device built here
    o["bos"] = nullptr;                      // likewise
    ordered p = ordered::object();
    p["declaredMaxMa"] = qualified(d.power.declared_max_ma);
    p["isBusPowered"] = qualified(d.power.is_bus_powered);
    p["isSelfPowered"] = qualified(d.power.is_self_powered);
    p["dState"] = qualified(d.power.d_state);
    // Fixed rather than read from the device, so a Maker that fills this in needs a change here
    // too.
    p["pdCapability"] = nullptr;
    p["systemChargeRateMw"] = qualified(d.power.system_charge_rate_mw);
    o["power"] = std::move(p);
    o["childHub"] = d.child_hub ? hub_json(*d.child_hub) : ordered(nullptr);
    return o;
}

ordered hub_json(const topo::UsbHub& h) {
    ordered o = ordered::object();
    o["instanceId"] = h.instance_id;
    o["kind"] = word(h.kind);
    o["highestPortNumber"] = h.highest_port_number;
    o["isBusPowered"] = qualified(h.is_bus_powered);
    o["isMultiTt"] = opt(h.is_multi_tt);
    o["perPortBudgetMa"] = qualified(h.per_port_budget_ma);
    ordered ports = ordered::array();
    for (const auto& port : h.ports) {
        ordered po = ordered::object();
        po["number"] = port.number;
        po["portKey"] = port_key(port.port_key);
        po["isTypeC"] = opt(port.is_type_c);
        po["isUserConnectable"] = opt(port.is_user_connectable);
        po["companion"] = port.companion ? port_key(*port.companion) : ordered(nullptr);
        po["status"] = word(port.status);
        po["device"] = port.device ? device_json(*port.device) : ordered(nullptr);
        ports.push_back(std::move(po));
    }
    o["ports"] = std::move(ports);
    return o;
}

ordered snapshot_json(const topo::BusSnapshot& snap) {
    ordered o = ordered::object();
    o["seq"] = snap.seq;
    o["takenAtMs"] = snap.taken_at_ms;
    ordered controllers = ordered::array();
    for (const auto& c : snap.controllers) {
        ordered co = ordered::object();
        co["controllerId"] = c.controller_id;
        co["name"] = c.name;
        co["service"] = c.service;
        co["pciVendorId"] = opt(c.pci_vendor_id);
        co["pciDeviceId"] = opt(c.pci_device_id);
        co["pciRevision"] = opt(c.pci_revision);
        co["isXhci"] = c.is_xhci;
        co["rootHub"] = hub_json(c.root_hub);
        controllers.push_back(std::move(co));
    }
    o["controllers"] = std::move(controllers);
    return o;
}

// The static is initialised on the first call, which each benchmark makes before its timed loop,
// so neither building nor checking the snapshot is measured. Later calls return the same object.
const topo::BusSnapshot& snapshot() {
    static const topo::BusSnapshot snap = [] {
        auto s = make_snapshot();
        // Both ways must write the same bytes, or the comparison means nothing.
        const auto ours = topo::to_compact_json(s);
        const auto theirs = snapshot_json(s).dump();
        // The device count is checked as well, because two identical texts would not reveal a bus
        // of the wrong size.
        if (ours != theirs || s.devices().size() != kDevices) {
            std::fprintf(stderr, "snapshot_json: outputs differ (%zu vs %zu bytes) or wrong device count %zu\n",
                         ours.size(), theirs.size(), s.devices().size());
            std::abort();
        }
        return s;
    }();
    return snap;
}

void BM_TextSinkCompact(benchmark::State& state) {
    const auto& snap = snapshot();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = topo::to_compact_json(snap);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // The snapshot is constant, so the size from the last iteration holds for all of them, and
    // multiplying by the iterations gives the total.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TextSinkCompact)->Unit(benchmark::kMicrosecond);

void BM_NlohmannOrderedDump(benchmark::State& state) {
    const auto& snap = snapshot();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The tree is built anew in each iteration, so the time covers building, dumping and
        // destroying it, not the dump alone.
        auto text = snapshot_json(snap).dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannOrderedDump)->Unit(benchmark::kMicrosecond);

// Both ways in one loop, alternating; "speedup" is nlohmann's time over ours
// (the target is at least 3).
void BM_SpeedupOverNlohmann(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto& snap = snapshot();
    clock::duration ours{};
    clock::duration theirs{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        auto a = topo::to_compact_json(snap);
        benchmark::DoNotOptimize(a.data());
        const auto t1 = clock::now();
        // The temporary tree is destroyed at the end of this statement, before t2, so its teardown
        // counts towards nlohmann. The strings a and b live until the iteration ends, and freeing
        // them falls outside both intervals.
        auto b = snapshot_json(snap).dump();
        benchmark::DoNotOptimize(b.data());
        const auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    // A ratio of summed times, not a mean of ratios: 30 ms against 10 ms gives 3. If the clock
    // registered nothing for our side, 0 is reported instead of dividing by zero.
    const double speedup =
        ours.count() > 0 ? static_cast<double>(theirs.count()) / static_cast<double>(ours.count()) : 0;
    state.counters["speedup"] = speedup;
    // Averages per iteration for each way; the benchmark's own time covers both together.
    state.counters["textsink_us"] =
        std::chrono::duration<double, std::micro>(ours).count() / static_cast<double>(state.iterations());
    state.counters["nlohmann_us"] =
        std::chrono::duration<double, std::micro>(theirs).count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SpeedupOverNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace snapshot_json_bench
}  // namespace
