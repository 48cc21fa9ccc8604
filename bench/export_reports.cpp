// The device-list report of a 500-device bus snapshot as JSON, CSV and HTML,
// plain and masked, and the HTML topology page of the same bus; each prints its
// rate in MB/s (bytes of report written). The HTML pages aim at under 50 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "kalvera_export/csv_report.hpp"
#include "kalvera_export/html_report.hpp"
#include "kalvera_export/json_report.hpp"
#include "kalvera_platform/types/descriptor.hpp"

namespace {
namespace export_reports_bench {

namespace q = kalvera_platform::quality;
namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace idn = kalvera_platform::types::identity;

// Renders one fixed report data set again and again and measures the bytes produced per second.
// data() builds the bus from device() and port(), request() sets the options, and run() joins the
// two with a renderer passed in as a callable. The four benchmarks differ in that callable, the
// format and the report kind, and take the masking flag from their argument. Data and request are
// built before the loop, so the time covers rendering alone.
constexpr int kHubs = 25;
constexpr int kPerHub = 19;  // 25 hubs + 25 × 19 devices = 500 devices

// Stable id, instance id and serial number all come from i. They tell the devices apart, as the
// leaves share one vendor and product pair (0781:5581) and the hubs another (05e3:0610).
dev::UsbDevice device(int i, std::uint16_t vid, std::uint16_t pid) {
    dev::UsbDevice d;
    d.vid = vid;
    d.pid = pid;
    d.stable_id = fmt::format("{:016x}", 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1));
    d.identity_confidence = idn::IdentityConfidence::Serial;
    d.instance_id = fmt::format("IOUSB:{:08x}:{:04x}:{:04x}", 0x00100000 + i * 0x1000, vid, pid);
    d.container_id = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    d.manufacturer = "Maker Inc.";
    // Odd indices get a name with a semicolon, quotes and a comma, which gives the CSV and JSON
    // writers quoting and escaping to do; even ones get a plain name.
    d.product = i % 2 ? "Extreme Pro; \"USB\", =fast" : "USB Receiver";
    d.serial_number = fmt::format("{:012X}", 0xA1B2C3D4E5ULL + static_cast<std::uint64_t>(i));
    // Cycles through the numeric values 0 to 11, so the mix depends on the order of the
    // enumerators. data() overwrites it for hubs.
    d.category = static_cast<dev::DeviceCategory>(i % 12);
    d.speed = dev::Speed::HighSpeed;
    d.capable_speed = dev::Speed::SuperSpeedGen1;
    d.descriptor.bcd_usb = 0x0200;
    d.descriptor.id_vendor = vid;
    d.descriptor.id_product = pid;
    d.descriptor.b_num_configurations = 1;
    // Composed from the descriptor fields, so it has to follow them: a field set later would be
    // missing from the raw bytes.
    d.descriptor.raw = kalvera_platform::types::descriptor::compose_raw(d.descriptor);
    d.power.declared_max_ma = q::Qualified<std::uint32_t>::of(
        100 + static_cast<std::uint32_t>(i % 8) * 100, q::DataQuality::Reported, q::DataSource::ConfigDescriptor);
    return d;
}

// Takes the parent hub's key and appends number to a copy of its chain. A hub on root port 3
// starts from an empty chain and gets {3}; the device on that hub's port 5 gets {3, 5}.
topo::UsbPort port(const idn::PortKey& at, std::uint8_t number, dev::UsbDevice d) {
    topo::UsbPort p;
    p.number = number;
    p.port_key = at;
    p.port_key.port_chain.push_back(number);
    p.status = dev::ConnectionStatus::DeviceConnected;
    p.is_type_c = number % 2 == 0;
    p.device = kalvera_platform::Box<dev::UsbDevice>(std::move(d));
    return p;
}

kalvera_export::ReportData data() {
    int made = 0;
    topo::UsbHub root;
    root.instance_id = "IOUSB:root";
    root.kind = topo::HubKind::RootHub;
    for (int h = 0; h < kHubs; ++h) {
        const idn::PortKey hub_key{"C1", {static_cast<std::uint8_t>(h + 1)}};
        topo::UsbHub child;
        child.instance_id = fmt::format("USB\\VID_05E3&PID_0610\\HUB{:06}", h);
        child.kind = topo::HubKind::Usb20Hub;
        for (int k = 0; k < kPerHub; ++k) {
            child.ports.push_back(port(hub_key, static_cast<std::uint8_t>(k + 1), device(made++, 0x0781, 0x5581)));
        }
        child.highest_port_number = kPerHub;
        // Each hub takes the index after its 19 leaves: 19, 39, … 499.
        dev::UsbDevice hub = device(made++, 0x05e3, 0x0610);
        hub.is_hub = true;
        hub.category = dev::DeviceCategory::Hub;
        hub.class_triple = {9, 0, 1};
        hub.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));
        root.ports.push_back(port({"C1", {}}, static_cast<std::uint8_t>(h + 1), std::move(hub)));
    }
    topo::UsbController controller;
    controller.controller_id = "C1";
    controller.name = "USB 3.1 xHCI-Controller";
    controller.root_hub = std::move(root);
    topo::BusSnapshot bus;
    bus.controllers.push_back(std::move(controller));
    // The report time is a constant instead of the current clock, so every run renders the same
    // input.
    return kalvera_export::ReportData::fresh({"1.0.0", "direct", "macOS 14.4", false, std::nullopt}, 1'709'626'050'000)
        .with_snapshot(std::move(bus));
}

kalvera_export::ExportRequest request(kalvera_export::ExportFormat format, bool mask,
                                      kalvera_export::ReportKind kind = kalvera_export::ReportKind::DeviceList) {
    kalvera_export::ExportRequest r;
    r.kind = kind;
    r.format = format;
    r.options.mask_serials = mask;
    r.options.include_raw_descriptors = true;
    // Language and time zone are set here, not taken from the machine, which keeps the output
    // comparable between machines.
    r.options.locale = kalvera_export::Locale::De;
    r.options.timezone_offset_minutes = 60;
    return r;
}

// render is called with the request and the data. Its result has to test false on failure and
// otherwise point to something with size() and data(), such as a string. A failure ends the
// benchmark with an error, without a rate.
template <class Render>
void run(benchmark::State& state, kalvera_export::ExportFormat format, bool mask, Render render,
         kalvera_export::ReportKind kind = kalvera_export::ReportKind::DeviceList) {
    const auto report = data();
    const auto req = request(format, mask, kind);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = render(req, report);
        if (!out) {
            state.SkipWithError("report refused");
            return;
        }
        bytes = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    // bytes is the size of the last report. Multiplying it by the iterations gives the total
    // because each iteration renders the same request and data.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["report_bytes"] = static_cast<double>(bytes);
}

void BM_DeviceListJson(benchmark::State& state) {
    run(state, kalvera_export::ExportFormat::Json, state.range(0) != 0,
        [](const auto& r, const auto& d) { return kalvera_export::json::render(r, d); });
}

void BM_DeviceListCsv(benchmark::State& state) {
    run(state, kalvera_export::ExportFormat::Csv, state.range(0) != 0,
        [](const auto& r, const auto& d) { return kalvera_export::csv_out::render(r, d); });
}

void BM_DeviceListHtml(benchmark::State& state) {
    run(state, kalvera_export::ExportFormat::Html, state.range(0) != 0,
        [](const auto& r, const auto& d) { return kalvera_export::html::render(r, d); });
}

// Uses the same renderer as the HTML device list; the kind in the request is what selects the
// topology page.
void BM_TopologyHtml(benchmark::State& state) {
    run(
        state, kalvera_export::ExportFormat::Html, state.range(0) != 0,
        [](const auto& r, const auto& d) { return kalvera_export::html::render(r, d); },
        kalvera_export::ReportKind::Topology);
}

// Each Arg registers a run of its own, so every report is timed once plain (0) and once masked
// (1).
BENCHMARK(BM_DeviceListJson)->ArgName("masked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceListCsv)->ArgName("masked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceListHtml)->ArgName("masked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopologyHtml)->ArgName("masked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace export_reports_bench
}  // namespace
