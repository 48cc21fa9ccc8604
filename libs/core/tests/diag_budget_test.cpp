/*
 * Checks how a hub's current budget is worked out from its kind, power source and upstream draw,
 * and how the declared load of its devices is set against it. The figures carry quality, source
 * and note besides the number, so many checks compare the whole value and not just the milliamps.
 * Small builders assemble the hubs, and most tests pass them to hub_budget_report. One test feeds
 * compute_report a bare consumer list, and the last runs a nested snapshot, where a hub's upstream
 * draw comes from the device that carries it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "diag_test_support.hpp"
#include "kalvera_core/power/budget.hpp"

namespace {
namespace diag_budget_test_cases {

using namespace diag_test;
using kalvera_core::power::compute_report;
using kalvera_core::power::Consumer;
using kalvera_core::power::hub_budget_report;
using kalvera_core::power::snapshot_budget_reports;
using kalvera_platform::types::power::HubBudgetReport;
using kalvera_platform::types::power::PortPowerFault;
using topo::HubKind;

// Largest current the field can hold, used to push the load sum past its range.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Without declared_ma the current is unavailable, not 0, because the model must tell an unknown
// draw from no draw.
dev::UsbDevice consumer_device(std::string id, std::optional<std::uint32_t> declared_ma,
                               dev::Speed speed = dev::Speed::HighSpeed) {
    dev::UsbDevice d = device(std::move(id));
    d.speed = speed;
    d.power.declared_max_ma =
        declared_ma ? Qualified<std::uint32_t>::of(*declared_ma, DataQuality::Reported, DataSource::ConfigDescriptor)
                    : Qualified<std::uint32_t>::unavailable(DataSource::ConfigDescriptor, "not_read");
    return d;
}

// A hub of `port_count` ports with the given devices on its first ports.
topo::UsbHub hub_of(HubKind kind, std::optional<bool> bus_powered, std::size_t port_count,
                    std::vector<std::optional<dev::UsbDevice>> devices = {},
                    std::vector<dev::ConnectionStatus> statuses = {}) {
    std::vector<topo::UsbPort> ports;
    // Both lists may be shorter than port_count. A port without a status entry gets
    // NoDeviceConnected even if it holds a device, so the load tests rely on the device record and
    // not on the status.
    for (std::size_t i = 0; i < port_count; ++i) {
        // Ports count from 1 and the number is a single byte, so port_count must not exceed 255.
        const auto number = static_cast<std::uint8_t>(i + 1);
        const auto status = i < statuses.size() ? statuses[i] : dev::ConnectionStatus::NoDeviceConnected;
        ports.push_back(port(key({number}), status, i < devices.size() ? devices[i] : std::nullopt));
    }
    return hub("hub", kind, std::move(ports), bus_powered);
}

// Turns a missing total into 0. A test that has to tell missing from 0 must look at the value
// itself.
std::uint32_t total(const HubBudgetReport& r) { return r.total_budget_ma.value.value_or(0); }

// The port with the HighSpeed device counts 500 and the three empty ones 900 each: 500 + 3 × 900 =
// 3200. The per-port figure stays at 900, so the total is not simply per-port times ports.
TEST(DiagHubBudget, RootHubBudgetsUsb2DevicesAt500) {
    const auto root = hub_of(HubKind::RootHub, false, 4, {consumer_device("hs", 100)});
    const HubBudgetReport r = hub_budget_report(root, std::nullopt);
    EXPECT_EQ(r.per_port_budget_ma,
              Qualified<std::uint32_t>::with_note(900, DataQuality::Estimated, DataSource::BudgetModel,
                                                  "budget_heuristic_assumptions"));
    EXPECT_EQ(r.total_budget_ma,
              Qualified<std::uint32_t>::with_note(3200, DataQuality::Estimated, DataSource::BudgetModel,
                                                  "budget_heuristic_assumptions"));

    // A SuperSpeed device keeps its port at 900 mA.
    const auto ss = hub_of(HubKind::RootHub, false, 4, {consumer_device("ss", 100, dev::Speed::SuperSpeedGen1)});
    EXPECT_EQ(total(hub_budget_report(ss, std::nullopt)), 3600u);
}

TEST(DiagHubBudget, ReportedPerPortValueIsUsedAsItIs) {
    auto root = hub_of(HubKind::RootHub, false, 4, {consumer_device("hs", 100)});
    // A reported limit replaces the model: 4 × 1500 = 6000, although a HighSpeed device sits on
    // the first port. The per-port value is passed on with its own source and note.
    root.per_port_budget_ma =
        Qualified<std::uint32_t>::with_note(1500, DataQuality::Reported, DataSource::IoRegistryUsb, "port_limit");
    const HubBudgetReport r = hub_budget_report(root, std::nullopt);
    EXPECT_EQ(r.per_port_budget_ma, root.per_port_budget_ma);
    EXPECT_EQ(total(r), 6000u) << "no 500 mA rule for a reported budget";

    // An estimated or unavailable value counts as none.
    root.per_port_budget_ma = Qualified<std::uint32_t>::of(1500, DataQuality::Estimated, DataSource::IoRegistryUsb);
    // Only the quality differs from the reported case, and the total is back at 500 + 3 × 900.
    EXPECT_EQ(total(hub_budget_report(root, std::nullopt)), 3200u);
}

// The total is the smaller of ports × per-port and a cap. For a Usb20Hub the cap is 500 minus the
// upstream draw, or 400 if the draw is unknown or leaves less than the 100 of one port. A known
// draw of 0 is therefore not the same as an unknown one: seven ports get 500 in the first case and
// 400 in the second.
TEST(DiagHubBudget, BusPoweredCaps) {
    const struct {
        HubKind kind;
        std::size_t ports;
        std::optional<std::uint32_t> upstream;
        std::uint32_t per_port;
        std::uint32_t total;
    } cases[] = {
        {HubKind::Usb20Hub, 4, 100, 100, 400},           // 500 - 100 = 400
        {HubKind::Usb20Hub, 4, 50, 100, 400},            // cap 450, product 400
        {HubKind::Usb20Hub, 7, 50, 100, 450},            // cap 450
        {HubKind::Usb20Hub, 7, 0, 100, 500},             //
        {HubKind::Usb20Hub, 7, 400, 100, 100},           // exactly 100 left
        {HubKind::Usb20Hub, 7, 450, 100, 400},           // 50 left: falls back to 400
        {HubKind::Usb20Hub, 7, 600, 100, 400},           // more than 500 leaves nothing
        {HubKind::Usb20Hub, 7, std::nullopt, 100, 400},  // draw unknown
        {HubKind::Usb30Hub, 4, std::nullopt, 150, 600},  //
        {HubKind::Usb30Hub, 7, std::nullopt, 150, 900},  // 1050 capped
        {HubKind::RootHub, 4, std::nullopt, 150, 500},   // 600 capped
        {HubKind::Unknown, 7, std::nullopt, 100, 500},   // 700 capped
    };
    for (const auto& c : cases) {
        const auto r = hub_budget_report(hub_of(c.kind, true, c.ports), c.upstream);
        EXPECT_EQ(r.per_port_budget_ma.value, c.per_port) << static_cast<int>(c.kind) << "/" << c.ports;
        // In the failure text a draw of 9999 means that none was given.
        EXPECT_EQ(total(r), c.total) << static_cast<int>(c.kind) << "/" << c.ports << " draw "
                                     << c.upstream.value_or(9999);
    }
}

// With its own supply a hub is not capped: 7 × 500 = 3500 and 4 × 900 = 3600.
TEST(DiagHubBudget, SelfPoweredExternalHubs) {
    EXPECT_EQ(total(hub_budget_report(hub_of(HubKind::Usb20Hub, false, 7), std::nullopt)), 3500u);
    EXPECT_EQ(total(hub_budget_report(hub_of(HubKind::Usb30Hub, false, 4), std::nullopt)), 3600u);
}

// Without the power source neither budget rule can be chosen. Everything is then withheld for that
// one reason, even what would be known: the device declares 500 and its port reports over-current,
// yet load and hard signals stay out.
TEST(DiagHubBudget, UnknownPowerSourceSaysNothing) {
    const auto h = hub_of(HubKind::Usb20Hub, std::nullopt, 4, {consumer_device("a", 500)},
                          {dev::ConnectionStatus::DeviceCausedOvercurrent});
    const HubBudgetReport r = hub_budget_report(h, 100);
    // The reason is the same for the three current figures, but each keeps the source it would
    // have come from.
    const auto none = [](DataSource s) { return Qualified<std::uint32_t>::unavailable(s, "hub_power_source_unknown"); };
    EXPECT_EQ(r.hub_id, "hub");
    EXPECT_EQ(r.per_port_budget_ma, none(DataSource::BudgetModel));
    EXPECT_EQ(r.total_budget_ma, none(DataSource::BudgetModel));
    EXPECT_EQ(r.declared_load_ma, none(DataSource::ConfigDescriptor));
    EXPECT_EQ(r.utilization_pct, Qualified<float>::unavailable(DataSource::Computed, "hub_power_source_unknown"));
    EXPECT_EQ(r.unknown_consumers, 0u);
    EXPECT_TRUE(r.hard_signals.empty());
}

TEST(DiagHubBudget, DeclaredLoadAndUtilisation) {
    // 2 ports × 500 mA = 1000 mA.
    const auto full = hub_budget_report(
        hub_of(HubKind::Usb20Hub, false, 2, {consumer_device("a", 500), consumer_device("b", 100)}), std::nullopt);
    // 500 + 100 = 600, which is 60 percent of the 1000 available.
    EXPECT_EQ(full.declared_load_ma,
              Qualified<std::uint32_t>::with_note(600, DataQuality::Derived, DataSource::ConfigDescriptor,
                                                  "declared_not_measured"));
    ASSERT_TRUE(full.utilization_pct.value);
    EXPECT_FLOAT_EQ(*full.utilization_pct.value, 60.0f);
    // The load is a sum of declared values and counts as derived, but the percentage divides by a
    // modelled budget and can be no better than an estimate.
    EXPECT_EQ(full.utilization_pct.quality, DataQuality::Estimated);
    EXPECT_EQ(full.utilization_pct.note, "budget_heuristic_assumptions");

    // One more device without a declared current: the sum stands, marked partial.
    const auto partial = compute_report(
        "h", HubKind::Usb20Hub, false, 2,
        std::vector<Consumer>{
            {500, PortPowerFault::None}, {100, PortPowerFault::None}, {std::nullopt, PortPowerFault::None}},
        std::nullopt, std::nullopt, 0);
    // The bare list allows three consumers on two ports. The silent one adds nothing to the 600
    // but is counted, so the sum reads as a lower bound, and the partial note displaces the usual
    // one on both figures.
    EXPECT_EQ(partial.unknown_consumers, 1u);
    EXPECT_EQ(partial.declared_load_ma.value, 600u);
    EXPECT_EQ(partial.declared_load_ma.note, "budget_partial_unknown_consumers");
    EXPECT_FLOAT_EQ(partial.utilization_pct.value.value_or(-1), 60.0f);
    EXPECT_EQ(partial.utilization_pct.note, "budget_partial_unknown_consumers");

    // No device declares anything: neither sum nor utilisation.
    const auto unknown =
        hub_budget_report(hub_of(HubKind::Usb20Hub, false, 2, {consumer_device("a", std::nullopt)}), std::nullopt);
    // A load of 0 here would look like an idle hub, so nothing is given at all.
    EXPECT_EQ(unknown.declared_load_ma,
              Qualified<std::uint32_t>::unavailable(DataSource::ConfigDescriptor, "budget_partial_unknown_consumers"));
    EXPECT_EQ(unknown.utilization_pct,
              Qualified<float>::unavailable(DataSource::Computed, "budget_partial_unknown_consumers"));
    EXPECT_EQ(unknown.unknown_consumers, 1u);

    // No devices at all.
    const auto empty = hub_budget_report(hub_of(HubKind::Usb20Hub, false, 4), std::nullopt);
    // With no device the sum is known to be 0, unlike the case above, and 0 of 4 × 500 gives a
    // real 0 percent.
    EXPECT_EQ(empty.declared_load_ma.value, 0u);
    EXPECT_EQ(empty.declared_load_ma.quality, DataQuality::Derived);
    EXPECT_EQ(empty.declared_load_ma.note, "declared_not_measured");
    EXPECT_EQ(empty.utilization_pct.value, 0.0f);
    EXPECT_TRUE(empty.hard_signals.empty());

    // A hub without ports has no budget to divide by.
    const auto portless = hub_budget_report(hub_of(HubKind::Usb20Hub, false, 0), std::nullopt);
    // The budget is a known 0, so the percentage is left out instead of dividing by zero.
    EXPECT_EQ(portless.total_budget_ma.value, 0u);
    EXPECT_EQ(portless.utilization_pct,
              Qualified<float>::unavailable(DataSource::Computed, "budget_heuristic_assumptions"));
}

// A device declaring an absurd current must make the hub look overloaded; a
// wrapping sum would make it look almost empty.
TEST(DiagHubBudget, DeclaredLoadSaturatesInsteadOfWrapping) {
    // The sum would pass the 32-bit range and wrap to 489, about 49 percent of the 1000 budget.
    // Held at the maximum, it stays far above 100 percent.
    const auto r = hub_budget_report(
        hub_of(HubKind::Usb20Hub, false, 2, {consumer_device("huge", kMax - 10), consumer_device("b", 500)}),
        std::nullopt);
    EXPECT_EQ(r.declared_load_ma.value, kMax);
    ASSERT_TRUE(r.utilization_pct.value);
    EXPECT_GT(*r.utilization_pct.value, 100.0f);
}

// Port 2 reports a fault but holds no device, and port 4 holds a device without a fault. Neither
// gives a signal, which leaves ports 1 and 3, in port order.
TEST(DiagHubBudget, HardSignalsComeFromPortsWithDevices) {
    const auto h =
        hub_of(HubKind::Usb20Hub, false, 4,
               {consumer_device("a", 100), std::nullopt, consumer_device("c", 100), consumer_device("d", 100)},
               {dev::ConnectionStatus::DeviceNotEnoughPower, dev::ConnectionStatus::DeviceNotEnoughPower,
                dev::ConnectionStatus::DeviceCausedOvercurrent, dev::ConnectionStatus::DeviceConnected});
    const auto r = hub_budget_report(h, std::nullopt);
    EXPECT_EQ(r.hard_signals,
              (std::vector<PortPowerFault>{PortPowerFault::NotEnoughPower, PortPowerFault::Overcurrent}));
    // The fault-free device still counts as a consumer, the empty port does not.
    EXPECT_EQ(kalvera_core::power::consumers_of(h).size(), 3u);
}

TEST(DiagHubBudget, SnapshotReportsFollowHubOrderWithUpstreamDraws) {
    auto child = hub_of(HubKind::Usb20Hub, true, 7);
    // hub_of gives every hub the same id, so the child needs its own for the reports to be told
    // apart.
    child.instance_id = "child";
    auto carrier = hub_device("hubdev", child);
    // These 50 mA count in two places: as load on the root's second port and as the draw that
    // lowers the child's own cap.
    carrier.power.declared_max_ma =
        Qualified<std::uint32_t>::of(50, DataQuality::Reported, DataSource::ConfigDescriptor);
    std::vector<topo::UsbPort> ports;
    ports.push_back(port(key({1}), dev::ConnectionStatus::DeviceConnected, consumer_device("x", 100)));
    ports.push_back(port(key({2}), dev::ConnectionStatus::DeviceConnected, carrier));
    const auto s = snapshot(hub("root", HubKind::RootHub, std::move(ports), false));

    const auto reports = snapshot_budget_reports(s);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].hub_id, "root");
    EXPECT_EQ(reports[1].hub_id, "child");
    // 7 × 100 = 700 is capped at 500 - 50.
    EXPECT_EQ(total(reports[1]), 450u) << "500 minus the hub device's declared 50";
    // 100 for the plain device plus 50 for the one carrying the child hub.
    EXPECT_EQ(reports[0].declared_load_ma.value, 150u);
}

}  // namespace diag_budget_test_cases
}  // namespace
