/*
 * Builds the report data and the requests that the export tests share. Small builders make the
 * devices, ports, power facts, traffic rows, events and findings, and full_data joins them into
 * one ReportData. The parts refer to each other by stable id, instance id and port chain, so a
 * changed value has to be changed wherever it is repeated. All times are fixed or counted from
 * kGeneratedAtMs, and no builder reads the clock or the machine, so the results are the same on
 * each run.
 */
#pragma once

// One hand-made report data set with everything a report can show: a bus with
// a nested hub, power facts, traffic, stored events and findings. Its serials,
// instance ids and stable ids are distinctive so that a masked report can be
// searched for them byte by byte.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalvera_export/masking.hpp"
#include "kalvera_export/report_data.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/box.hpp"
#include "kalvera_platform/types/descriptor.hpp"
#include "kalvera_testing/language_scope.hpp"

namespace export_test {

namespace q = kalvera_platform::quality;
namespace dev = kalvera_platform::types::device;
namespace topo = kalvera_platform::types::topology;
namespace idn = kalvera_platform::types::identity;
namespace pw = kalvera_platform::types::power;
namespace diag = kalvera_platform::types::diagnostics;
namespace ev = kalvera_platform::events;
using kalvera_export::ReportData;

// 2024-03-05 08:07:30 UTC.
inline constexpr std::int64_t kGeneratedAtMs = 1'709'626'050'000;

// Stable ids and serials are separate values: the ids with sixteen hex digits link devices,
// traffic, events and findings, while the serials further down stand in serial_number and inside
// some instance ids. This one belongs to the hub and is also the device that request() selects for
// a detail report.
inline constexpr std::string_view kHubSerialId = "3c1f00a7d2e94b58";
inline constexpr std::string_view kKeyboardId = "a41b9c0e77d2f365";
inline constexpr std::string_view kDiskId = "9f8e7d6c5b4a3921";
inline constexpr std::string_view kCameraId = "0d2e4f6a8c1b3e57";
inline constexpr std::string_view kKeyboardSerial = "KBD7781QZX";
inline constexpr std::string_view kDiskSerial = "4C53QX0R7ZK9LM2P";
inline constexpr std::string_view kCameraSerial = "CAMW9X8Y7Z6";
// Also written out by hand in the external hub of hubs(), so both places have to change together.
inline constexpr std::string_view kHubSerial = "HUBSN50211";
inline constexpr std::string_view kContainerId = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
// The same id as kContainerId in the order of its text, with no group byte-swapped: 6B29FC40 is
// stored as 6B 29 FC 40. A search for leaks has to cover both forms.
inline constexpr std::array<std::uint8_t, 16> kContainerBytes = {0x6B, 0x29, 0xFC, 0x40, 0xCA, 0x47, 0x10, 0x67,
                                                                 0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};

// A fixed key makes masked ids repeatable from run to run.
inline kalvera_export::masking::IdKey test_key() {
    std::array<std::uint8_t, kalvera_export::masking::IdKey::kBytes> bytes{};
    // The pattern gives neighbouring bytes different values: 0xA5, then 0xA5 ^ 7 = 0xA2, then 0xA5
    // ^ 14 = 0xAB. The cast keeps the low eight bits.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
    return kalvera_export::masking::IdKey::from_bytes(bytes);
}

// Returns a plain device with every power field either set or marked unavailable with a reason;
// snapshot() then overrides what makes each device special. All devices built here share address
// 3, so the address cannot tell them apart.
inline dev::UsbDevice device(std::string_view stable_id, std::uint16_t vid, std::uint16_t pid, dev::Speed speed) {
    dev::UsbDevice d;
    d.stable_id = std::string(stable_id);
    d.identity_confidence = idn::IdentityConfidence::PortBound;
    d.vid = vid;
    d.pid = pid;
    d.bcd_usb = 0x0200;
    d.bcd_device = 0x0100;
    d.speed = speed;
    // Equal speeds mean a device that runs as fast as it can; the disk raises this one to differ.
    d.capable_speed = speed;
    d.device_address = 3;
    d.current_configuration_value = 1;
    d.descriptor.bcd_usb = 0x0200;
    d.descriptor.b_max_packet_size0 = 64;
    d.descriptor.id_vendor = vid;
    d.descriptor.id_product = pid;
    d.descriptor.bcd_device = 0x0100;
    d.descriptor.b_num_configurations = 1;
    // The raw bytes are composed from the fields above, so this has to come after them. Whoever
    // changes a descriptor field later must compose again, as snapshot() does for the hub.
    d.descriptor.raw = kalvera_platform::types::descriptor::compose_raw(d.descriptor);
    d.power.declared_max_ma =
        q::Qualified<std::uint32_t>::of(100, q::DataQuality::Reported, q::DataSource::ConfigDescriptor);
    d.power.is_bus_powered = q::Qualified<bool>::of(true, q::DataQuality::Reported, q::DataSource::ConfigDescriptor);
    d.power.is_self_powered = q::Qualified<bool>::of(false, q::DataQuality::Reported, q::DataSource::ConfigDescriptor);
    // An unavailable value keeps its source and a reason, so a report can tell "not read" from
    // zero or false.
    d.power.d_state = q::Qualified<pw::DState>::unavailable(q::DataSource::IoRegistryUsb, "not_read_on_macos");
    d.power.system_charge_rate_mw =
        q::Qualified<std::int32_t>::unavailable(q::DataSource::IoRegistryUsb, "not_reported");
    return d;
}

// The port's key is the hub's chain plus its own number: port 2 of the hub at chain {1} becomes
// {1, 2}. An empty optional leaves the status at its default and the port without a device.
inline topo::UsbPort port(const idn::PortKey& hub_key, std::uint8_t number, std::optional<dev::UsbDevice> attached) {
    topo::UsbPort p;
    p.number = number;
    p.port_key = hub_key;
    p.port_key.port_chain.push_back(number);
    // Port 2 of any hub is Type-C; the others are left unknown, which is not the same as false.
    p.is_type_c = number == 2 ? std::optional<bool>(true) : std::nullopt;
    if (attached) {
        p.status = dev::ConnectionStatus::DeviceConnected;
        // The optional came by value, so its device can be moved into the box without touching the
        // caller's copy.
        p.device = kalvera_platform::Box<dev::UsbDevice>(std::move(*attached));
    }
    return p;
}

// Builds the tree from the leaves up, because each part is copied or moved into its parent. The
// root hub has the external hub on port 1 and the camera on port 2; the external hub has the
// keyboard on port 1, the disk on port 2 and nothing on port 3.
inline topo::BusSnapshot snapshot() {
    const idn::PortKey root_key{"C1", {}};
    // The chain {1} must name the root port on which hub_device is placed below, or the keys of
    // the inner ports would not match the tree.
    const idn::PortKey hub_key{"C1", {1}};

    dev::UsbDevice keyboard = device(kKeyboardId, 0x046D, 0xC31C, dev::Speed::LowSpeed);
    keyboard.identity_confidence = idn::IdentityConfidence::Serial;
    keyboard.manufacturer = "Logi";
    // A hard case for CSV: the leading = makes a spreadsheet read the cell as a formula, and the
    // semicolon, quotes and comma all need quoting.
    keyboard.product = "=Pro Keyboard; \"DE\", Layout";
    keyboard.serial_number = std::string(kKeyboardSerial);
    keyboard.category = dev::DeviceCategory::Keyboard;
    keyboard.class_triple = {0, 0, 0};
    keyboard.instance_id = "IOUSB:14110000:046d:c31c";

    dev::UsbDevice disk = device(kDiskId, 0x0781, 0x5583, dev::Speed::SuperSpeedGen1);
    disk.identity_confidence = idn::IdentityConfidence::Serial;
    // Higher than the actual speed, so the disk is a device that runs below what it can do.
    disk.capable_speed = dev::Speed::SuperSpeedPlusGen2x1;
    // The literal is split because a hex escape takes every hex digit that follows, and the D of
    // Disk is one. The byte 0xFF occurs nowhere in valid UTF-8, so a renderer has to repair the
    // name.
    disk.manufacturer = std::string(
        "San\xFF"
        "Disk");
    disk.product = std::string("Ultra Fit \xC3");  // cut-off UTF-8 sequence
    disk.serial_number = std::string(kDiskSerial);
    disk.category = dev::DeviceCategory::Storage;
    // The serial is embedded in the instance id, so masking serial_number alone would still let it
    // through.
    disk.instance_id = std::string("USB\\VID_0781&PID_5583\\") + std::string(kDiskSerial);
    disk.container_id = std::string(kContainerId);
    disk.problem_code = 10;
    kalvera_platform::types::bos::BosInfo bos;
    bos.raw = {5, 0x0F, 25, 0, 1, 20, 0x10, 0x04, 0};
    // Appending the 16 id bytes to the 9 above makes 25 and puts the container id into the raw
    // data as well, where a search for its text form would miss it.
    bos.raw.insert(bos.raw.end(), kContainerBytes.begin(), kContainerBytes.end());
    disk.bos = bos;
    // Replaces the 100 mA from device(); the evidence text in findings() quotes the same 896 mA.
    disk.power.declared_max_ma =
        q::Qualified<std::uint32_t>::of(896, q::DataQuality::Reported, q::DataSource::ConfigDescriptor);

    topo::UsbHub child;
    child.instance_id = std::string("USB\\VID_05E3&PID_0610\\") + std::string(kHubSerial);
    child.kind = topo::HubKind::Usb20Hub;
    // Higher than the three ports listed below, so code must not take the port count from this
    // number.
    child.highest_port_number = 4;
    child.is_bus_powered = q::Qualified<bool>::of(true, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
    child.per_port_budget_ma =
        q::Qualified<std::uint32_t>::of(100, q::DataQuality::Derived, q::DataSource::BudgetModel);
    child.ports.push_back(port(hub_key, 1, keyboard));
    child.ports.push_back(port(hub_key, 2, disk));
    // The empty port. The event port_only points at the same chain, {1, 3}.
    child.ports.push_back(port(hub_key, 3, std::nullopt));

    dev::UsbDevice hub_device = device(kHubSerialId, 0x05E3, 0x0610, dev::Speed::HighSpeed);
    hub_device.class_triple = {9, 0, 1};
    hub_device.descriptor.b_device_class = 9;
    // device() composed the raw bytes before the class was set to 9; without this second call they
    // would contradict the field.
    hub_device.descriptor.raw = kalvera_platform::types::descriptor::compose_raw(hub_device.descriptor);
    hub_device.category = dev::DeviceCategory::Hub;
    hub_device.is_hub = true;
    hub_device.product = "USB2.0 Hub";
    hub_device.serial_number = std::string(kHubSerial);
    hub_device.instance_id = "IOUSB:14100000:05e3:0610";
    hub_device.power.declared_max_ma =
        q::Qualified<std::uint32_t>::unavailable(q::DataSource::IoRegistryUsb, "not_reported");
    // Moving empties child, so its ports have to be complete by this line.
    hub_device.child_hub = kalvera_platform::Box<topo::UsbHub>(std::move(child));

    dev::UsbDevice camera = device(kCameraId, 0x05AC, 0x8514, dev::Speed::HighSpeed);
    camera.identity_confidence = idn::IdentityConfidence::Serial;
    // The tab inside the name tests escaping in JSON and the column structure of text output.
    camera.product = "FaceTime\tHD Kamera";
    camera.serial_number = std::string(kCameraSerial);
    camera.category = dev::DeviceCategory::Camera;
    camera.class_triple = {0xEF, 2, 1};
    camera.is_composite = true;
    camera.instance_id = "IOUSB:14200000:05ac:8514";

    topo::UsbHub root;
    // hubs() repeats this id for its root entry; the two must stay the same for the power facts to
    // belong to this hub.
    root.instance_id = "USB\\ROOT_HUB30\\4&1a2b3c4d&0&0";
    root.kind = topo::HubKind::RootHub;
    root.highest_port_number = 2;
    root.is_bus_powered = q::Qualified<bool>::of(false, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
    root.per_port_budget_ma = q::Qualified<std::uint32_t>::of(900, q::DataQuality::Derived, q::DataSource::BudgetModel);
    // The port gets a copy of hub_device, so changes made to it after this line would not reach
    // the tree.
    root.ports.push_back(port(root_key, 1, hub_device));
    root.ports.push_back(port(root_key, 2, camera));

    topo::UsbController controller;
    controller.controller_id = "C1";
    controller.name = "USB 3.1 xHCI-Controller";
    controller.service = "AppleUSBXHCI";
    controller.pci_vendor_id = 0x8086;
    controller.pci_device_id = 0x15F0;
    controller.is_xhci = true;
    controller.root_hub = std::move(root);

    topo::BusSnapshot bus;
    bus.seq = 7;
    // Taken 1.5 seconds before the report, at 08:07:28.500 UTC, so the two times can be told
    // apart.
    bus.taken_at_ms = kGeneratedAtMs - 1500;
    bus.controllers.push_back(std::move(controller));
    return bus;
}

// A laptop on battery: no adapter, mains offline and a status of Discharging. These facts must
// agree with each other and with the sign of the charge rate.
inline pw::SystemPowerFacts system_power() {
    pw::SystemPowerFacts p;
    p.taken_at_ms = kGeneratedAtMs - 2000;
    p.battery_present = true;
    // Negative because the battery is giving power: 7250 mW flow out of it.
    p.charge_rate_mw = q::Qualified<std::int32_t>::of(-7250, q::DataQuality::Derived, q::DataSource::IoRegistryBattery);
    p.battery_voltage_mv =
        q::Qualified<std::uint32_t>::of(12480, q::DataQuality::Measured, q::DataSource::IoRegistryBattery);
    // An eight-bit value: written to a stream without a cast, 83 would come out as the letter S.
    p.battery_percent = q::Qualified<std::uint8_t>::of(83, q::DataQuality::Measured, q::DataSource::IoRegistryBattery);
    p.battery_status = q::Qualified<pw::BatteryStatus>::of(pw::BatteryStatus::Discharging, q::DataQuality::Reported,
                                                           q::DataSource::IoRegistryBattery);
    p.power_supply_status =
        q::Qualified<pw::PowerSupplyStatus>::unavailable(q::DataSource::IoRegistryBattery, "no_adapter");
    p.ac_online = q::Qualified<bool>::of(false, q::DataQuality::Reported, q::DataSource::IoRegistryBattery);
    p.power_adapter = pw::PdContract::unavailable(q::DataSource::IoPortPowerSource, "no_adapter");
    return p;
}

// Power facts for the two hubs of snapshot(), root first. Only the root gets a budget, so a report
// also meets a hub without one.
inline std::vector<pw::HubPowerFacts> hubs() {
    pw::HubPowerFacts root;
    root.hub = "USB\\ROOT_HUB30\\4&1a2b3c4d&0&0";
    root.is_bus_powered = q::Qualified<bool>::of(false, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
    root.hub_type =
        q::Qualified<topo::HubKind>::of(topo::HubKind::RootHub, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
    root.highest_port_number =
        q::Qualified<std::uint8_t>::of(2, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
    pw::HubBudgetReport budget;
    budget.hub_id = root.hub;
    budget.per_port_budget_ma =
        q::Qualified<std::uint32_t>::of(900, q::DataQuality::Derived, q::DataSource::BudgetModel);
    // Two ports of 900 mA each make the 1800 mA.
    budget.total_budget_ma = q::Qualified<std::uint32_t>::of(1800, q::DataQuality::Derived, q::DataSource::BudgetModel);
    budget.declared_load_ma = q::Qualified<std::uint32_t>::of(220, q::DataQuality::Derived, q::DataSource::BudgetModel);
    // Set by hand and not computed: 220 of 1800 would be about 12.22. A float holds 12.25 exactly,
    // so its printed form has no stray digits.
    budget.utilization_pct = q::Qualified<float>::of(12.25F, q::DataQuality::Derived, q::DataSource::BudgetModel);
    budget.unknown_consumers = 1;
    budget.hard_signals = {pw::PortPowerFault::Overcurrent, pw::PortPowerFault::NotEnoughPower};
    root.budget = budget;

    pw::HubPowerFacts external;
    external.hub = "USB\\VID_05E3&PID_0610\\HUBSN50211";
    external.is_bus_powered = q::Qualified<bool>::of(true, q::DataQuality::Reported, q::DataSource::IoRegistryUsb);
    external.hub_type = q::Qualified<topo::HubKind>::of(topo::HubKind::Usb20Hub, q::DataQuality::Reported,
                                                        q::DataSource::IoRegistryUsb);
    // Unavailable here although the snapshot gives 4 for the same hub, so a report must handle the
    // gap in this section.
    external.highest_port_number =
        q::Qualified<std::uint8_t>::unavailable(q::DataSource::IoRegistryUsb, "not_reported");
    return {root, external};
}

// One row with measured values and one without: the camera's byte counts and rate are left at
// their defaults, and its utilization gives a reason instead of a number.
inline std::vector<kalvera_export::TrafficReportRow> traffic_rows() {
    kalvera_export::TrafficReportRow disk;
    disk.device_id = std::string(kDiskId);
    disk.display_name = "Ultra Fit";
    disk.tier = "Proxy";
    // The disk's stable id stands in free text too, so masking has to search the explanation and
    // not just device_id.
    disk.explanation = std::string("Blockzähler des Datenträgers, Gerät ") + std::string(kDiskId);
    disk.session_rx_bytes = 1'250'000'000;
    disk.session_tx_bytes = 48'000;
    disk.last_bytes_per_s = 5'120'000;
    // Unlike 12.25, 0.1 has no exact float form; widened to double it is about 0.10000000149,
    // which shows if a renderer prints it without rounding.
    disk.utilization_pct =
        q::Qualified<float>::of(0.1F, q::DataQuality::Estimated, q::DataSource::IoBlockStorageStatistics);

    kalvera_export::TrafficReportRow camera;
    camera.device_id = std::string(kCameraId);
    // A leading minus is another start that a spreadsheet takes for a formula.
    camera.display_name = "-FaceTime HD";
    camera.tier = "Proxy";
    camera.explanation = "Nennrate des Videoformats";
    camera.utilization_pct =
        q::Qualified<float>::unavailable(q::DataSource::Computed, "no_measurement_window_closed_yet");
    return {disk, camera};
}

inline std::vector<kalvera_export::TopTalkerRow> top_talkers() {
    // The first number is the sum of the other two, 5'000'000 + 120'000 = 5'120'000, and equals
    // the disk's last rate in traffic_rows().
    return {{std::string(kDiskId), "Ultra Fit", 5'120'000, 5'000'000, 120'000},
            {std::string(kCameraId), "@FaceTime", 100, 100, 0}};
}

// Three events that are not in order of time: the middle one lies at the epoch. Their chains {1,
// 2}, {1, 3} and {1, 1} are the disk, the empty port and the keyboard of snapshot().
inline std::vector<ev::DeviceEvent> events() {
    ev::DeviceEvent connected;
    connected.id = 0;
    // With the default offset of 60 minutes this is shown as 00:30 on 1 January 2024, so a wrong
    // offset changes the year.
    connected.timestamp_utc_ms = 1'704'065'400'000;  // 2023-12-31 23:30:00 UTC
    connected.kind = ev::DeviceEventKind::DeviceConnected;
    connected.stable_id = std::string(kDiskId);
    connected.instance_id = std::string("USB\\VID_0781&PID_5583\\") + std::string(kDiskSerial);
    connected.display_name = "Ultra Fit";
    connected.port_key = idn::PortKey{"C1", {1, 2}};

    ev::DeviceEvent port_only;
    // Zero is a real time here, 1970-01-01 00:00 UTC, and must not be taken for a missing one. The
    // event has no stable or instance id, only a port.
    port_only.timestamp_utc_ms = 0;
    port_only.kind = ev::DeviceEventKind::PortStatusChanged;
    port_only.display_name = "Port 1.3";
    port_only.port_key = idn::PortKey{"C1", {1, 3}};

    ev::DeviceEvent gone;
    gone.timestamp_utc_ms = kGeneratedAtMs - 60'000;
    gone.kind = ev::DeviceEventKind::DeviceDisconnected;
    gone.stable_id = std::string(kKeyboardId);
    gone.instance_id = "IOUSB:14110000:046d:c31c";
    // Starts like a formula and contains a line break, which must stay inside one CSV field and
    // not begin a new row.
    gone.display_name = "+Keyboard\nsecond line";
    gone.port_key = idn::PortKey{"C1", {1, 1}};
    return {connected, port_only, gone};
}

// Two findings that differ in scope and state: the first is active and tied to a port only, the
// second is snoozed and names the disk. The second has no evidence, so that list can be empty.
inline std::vector<diag::DiagnosticFinding> findings() {
    diag::DiagnosticFinding budget;
    budget.id = 1;
    budget.rule_id = "D-007";
    budget.severity = diag::FindingSeverity::Warning;
    budget.state = diag::FindingState::active();
    budget.confidence = diag::Confidence::Medium;
    budget.recommendation_key = "diag.rec.d007";
    budget.port_key = idn::PortKey{"C1", {1}};
    budget.first_seen_ms = kGeneratedAtMs - 3'600'000;
    budget.last_seen_ms = kGeneratedAtMs;
    budget.occurrences = 12;
    // The texts repeat figures from hubs() and snapshot(). The second one contains the disk's
    // stable id although this finding has no device_id, so masking must not depend on that field
    // being set.
    budget.evidence = {
        {"Hub-Budget 1800 mA, deklarierte Last 220 mA", q::DataQuality::Derived, q::DataSource::BudgetModel},
        {std::string("Gerät ") + std::string(kDiskId) + " zieht 896 mA", q::DataQuality::Reported,
         q::DataSource::ConfigDescriptor},
    };

    diag::DiagnosticFinding speed;
    speed.id = 2;
    speed.rule_id = "D-001";
    speed.severity = diag::FindingSeverity::Info;
    // Snoozed for one day past the report, until 2024-03-06 08:07:30 UTC, so the snooze is still
    // running when the report is made.
    speed.state = diag::FindingState::snoozed(kGeneratedAtMs + 86'400'000);
    speed.confidence = diag::Confidence::High;
    speed.recommendation_key = "diag.rec.d001";
    speed.device_id = std::string(kDiskId);
    speed.port_key = idn::PortKey{"C1", {1, 2}};
    speed.first_seen_ms = kGeneratedAtMs - 7'200'000;
    speed.last_seen_ms = kGeneratedAtMs - 60'000;
    speed.occurrences = 3;
    return {budget, speed};
}

// Each call builds a new value, so a test may drop or change a section without affecting others;
// the test of renderer errors resets the snapshot this way.
inline ReportData full_data() {
    kalvera_export::HostInfo host{"1.0.0", "direct", "macOS 14.4", false, std::nullopt};
    return ReportData::fresh(std::move(host), kGeneratedAtMs)
        .with_snapshot(snapshot())
        .with_power(system_power(), hubs())
        .with_traffic(traffic_rows(), top_talkers())
        .with_events(events(), 250)
        .with_findings(findings());
}

// Raw descriptors are switched on throughout, so masking is tested against the byte dumps as well.
// The default offset of 60 turns the report's 08:07 UTC into 09:07.
inline kalvera_export::ExportRequest request(kalvera_export::ReportKind kind, kalvera_export::ExportFormat format,
                                             bool mask, kalvera_export::Locale locale, std::int32_t offset = 60) {
    kalvera_export::ExportRequest r;
    r.kind = kind;
    r.format = format;
    r.options.mask_serials = mask;
    r.options.include_raw_descriptors = true;
    r.options.locale = locale;
    r.options.timezone_offset_minutes = offset;
    // A detail report needs to know its device. The hub is chosen, which has a serial, an instance
    // id and a child hub of its own.
    if (kind == kalvera_export::ReportKind::DeviceDetail) {
        r.scope.value = kalvera_export::ExportScope::Device{std::string(kHubSerialId)};
    }
    return r;
}

using LanguageScope = kalvera_testing::LanguageScope;

}  // namespace export_test
