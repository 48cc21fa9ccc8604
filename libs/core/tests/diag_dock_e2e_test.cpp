// End to end over the dock fixture registry: the macOS enumerator builds the
// snapshot, the budgets and the engine diagnose it, and the finding store
// tracks the over-current port from raised to resolved.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diag_test_support.hpp"
#include "kalvera_core/categorize.hpp"
#include "kalvera_core/diagnostics/engine.hpp"
#include "kalvera_core/diagnostics/findings.hpp"
#include "kalvera_core/identity.hpp"
#include "kalvera_core/naming.hpp"
#include "kalvera_core/power/budget.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_platform/clock.hpp"

namespace {
namespace diag_dock_e2e_test_cases {

using namespace kalvera_core::diagnostics;
using findings::FindingChange;
using kalvera_platform::types::diagnostics::FindingSeverity;
using kalvera_platform::types::diagnostics::FindingState;
namespace reg = kalvera_macos::registry;
namespace topo = kalvera_platform::types::topology;

// Time of the first pass in milliseconds; the later passes follow at 30 second steps from it.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// The enumerator gets its ids, categories and names through these callables, so the test wires in
// the real core functions and the scan yields what the core would compute.
kalvera_macos::model::DeviceModelServices core_services() {
    kalvera_macos::model::DeviceModelServices s;
    s.stable_device_id = kalvera_core::identity::stable_device_id;
    // Adapts between two shapes: categorize wants a descriptor, the model hands over a triple in
    // the order class, subclass, protocol. The other descriptor fields keep their defaults.
    s.categorize = [](const kalvera_macos::model::ClassTriple& device,
                      std::span<const kalvera_macos::model::ClassTriple> interfaces,
                      std::span<const kalvera_macos::model::ClassTriple> compatible) {
        kalvera_platform::types::descriptor::DeviceDescriptorInfo info;
        info.b_device_class = device[0];
        info.b_device_sub_class = device[1];
        info.b_device_protocol = device[2];
        const auto c = kalvera_core::categorize::categorize(info, interfaces, compatible);
        return kalvera_macos::model::Categorization{c.category, c.is_composite};
    };
    s.usb_ids_vendor = kalvera_core::naming::usb_ids_vendor;
    s.usb_ids_product = kalvera_core::naming::usb_ids_product;
    return s;
}

// One registry, engine and store serve all passes of a test, because a finding can be refreshed,
// missed and resolved only in a store that remembers the earlier passes. The registry is also held
// by the test, which edits it between two scans.
class DiagnosticsOverDockFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = reg::FixtureRegistry::load_file(std::string(KALVERA_TEST_DATA_DIR) +
                                                      "/../../macos/tests/fixtures/dock.json");
        // A fatal failure here ends SetUp before the result is dereferenced, and the test body is
        // not run, so the enumerator is never used while null.
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        registry = *loaded;
        enumerator = std::make_unique<kalvera_macos::enumerator::MacDeviceEnumerator>(
            kalvera_macos::fixture_backend(registry), core_services(), clock);
    }

    // One diagnostics pass as the runtime makes it: scan, budgets, rules, merge.
    findings::StoreUpdate diagnose(std::int64_t now) {
        auto scanned = enumerator->snapshot();
        // ASSERT_TRUE cannot be used in a function that returns a value. After a failed scan the
        // pass therefore goes on with an empty snapshot, and the test is already marked as failed.
        EXPECT_TRUE(scanned) << scanned.error().message();
        snapshot = scanned ? *scanned : topo::BusSnapshot{};
        // Budgets and rules must see the same scan, so both work on the snapshot just stored.
        const auto budgets = kalvera_core::power::snapshot_budget_reports(snapshot);
        // The two null pointers stand for traffic and history, and the event window stays empty,
        // so rules needing one of these are skipped.
        const rule::RuleInputs inputs{snapshot, events, budgets, nullptr, nullptr, now};
        auto run = engine.run(inputs);
        report = run.report;
        store.wake_snoozed(now);
        return store.apply(std::move(run.drafts), now);
    }

    // Declared before the enumerator that is built with it, so it is destroyed after it. It is not
    // advanced here; the time of a pass comes in through the now argument.
    kalvera_platform::ManualClock clock{kT0};
    std::shared_ptr<reg::FixtureRegistry> registry;
    std::unique_ptr<kalvera_macos::enumerator::MacDeviceEnumerator> enumerator;
    topo::BusSnapshot snapshot;
    events::EventWindow events;
    engine::DiagnosticsEngine engine = engine::DiagnosticsEngine::standard();
    engine::ScopeReport report;
    findings::FindingStore store;
};

TEST_F(DiagnosticsOverDockFixture, OvercurrentPortIsRaisedAndResolved) {
    const auto raised = diagnose(kT0);
    ASSERT_EQ(store.tracked().size(), 1u) << "the dock shows nothing but the over-current port";
    const auto& finding = store.tracked().begin()->second.finding;

    // The port in over-current, as the scan reports it: no device record on it.
    const topo::UsbPort* overcurrent = nullptr;
    for (const auto* hub : snapshot.hubs()) {
        for (const auto& port : hub->ports) {
            if (port.status == diag_test::dev::ConnectionStatus::DeviceCausedOvercurrent) overcurrent = &port;
        }
    }
    ASSERT_NE(overcurrent, nullptr);
    EXPECT_FALSE(overcurrent->device);
    // Copied, because the next pass assigns a new snapshot and the overcurrent pointer must not be
    // used after that.
    const auto port_key = overcurrent->port_key;
    const std::string chain = port_key.port_chain_dotted();
    EXPECT_EQ(chain, "2.3") << "port 3 of the dock's USB 3 hub";

    // The part between the two bars is empty, as the finding has no device id. The port text alone
    // tells such findings of one rule apart, and the same key has to come back when the finding is
    // resolved.
    EXPECT_EQ(
        raised.changes,
        (std::vector<std::pair<std::string, FindingChange>>{{"D-005||" + port_key.text(), FindingChange::Raised}}));
    EXPECT_EQ(finding.id, 1);
    EXPECT_EQ(finding.rule_id, "D-005");
    EXPECT_EQ(finding.severity, FindingSeverity::Critical);
    EXPECT_EQ(finding.recommendation_key, "diag.rec.d005");
    EXPECT_EQ(finding.device_id, std::nullopt);
    EXPECT_EQ(finding.port_key, port_key);
    ASSERT_EQ(finding.evidence.size(), 1u);
    EXPECT_EQ(finding.evidence[0].description, "ConnectionStatus = DeviceCausedOvercurrent an Port " + chain +
                                                   " (Port " + chain +
                                                   "): Der Hub hat den Port wegen Überstrom abgeschaltet");
    EXPECT_EQ(finding.evidence[0].source, diag_test::DataSource::ConnectionStatus);
    // 12 + 5 covers the 17 standard rules. The scan yields budgets, so the rule that needs power
    // data runs here.
    EXPECT_EQ(report.evaluated(), 12u);
    EXPECT_EQ(report.skipped(), 5u) << "no events, traffic or history";

    // Still there at the next pass.
    EXPECT_EQ(diagnose(kT0 + 30'000).changes[0].second, FindingChange::Refreshed);

    // The over-current goes away: the disk behind the port shows up, the
    // finding is missed twice and resolved.
    const auto disk = registry->find("External HDD");
    ASSERT_TRUE(disk);
    // The status belongs to the port, which is the parent of the disk's entry in the registry.
    const auto port_entry = disk->parent();
    // set_properties takes a whole table, so the edit starts from a copy that keeps the port's
    // other properties.
    reg::PropertyTable table = *port_entry->properties();
    // A plain insert would leave a status that is already there unchanged.
    table.insert_or_assign("port-status", reg::CfValue::integer(0));
    registry->set_properties(port_entry, std::move(table));

    // A single miss is not reported and the finding stays active, so one scan without the fault
    // does not yet end it.
    EXPECT_TRUE(diagnose(kT0 + 60'000).changes.empty());
    EXPECT_EQ(store.tracked().begin()->second.finding.state, FindingState::active()) << "one miss";
    const auto resolved = diagnose(kT0 + 90'000);
    EXPECT_EQ(
        resolved.changes,
        (std::vector<std::pair<std::string, FindingChange>>{{"D-005||" + port_key.text(), FindingChange::Resolved}}));
    EXPECT_EQ(store.get(1)->state, FindingState::resolved());
    // This is the time of the resolving pass, not of kT0 + 30'000, when the fault was last found.
    EXPECT_EQ(store.get(1)->last_seen_ms, kT0 + 90'000);
    // Shows that the scan really read the edited registry and that the finding did not just vanish
    // with the port. The device is looked up by its product text, which differs from the name of
    // its registry entry.
    bool disk_seen = false;
    for (const auto* d : snapshot.devices()) disk_seen = disk_seen || d->product == "Elements 25A2";
    EXPECT_TRUE(disk_seen);
}

}  // namespace diag_dock_e2e_test_cases
}  // namespace
