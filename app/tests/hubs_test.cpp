/*
 * Drives the diagnostics hub and the notification hub through their public calls and checks what
 * they leave behind: returned findings, delivered toasts, log records and database rows. The
 * diagnostics tests turn a recorded bus into a snapshot, feed it to a hub with a hand-picked time,
 * and then persist, restore, dismiss or forget what the run produced. Order matters: a run has to
 * come before anything can be stored or dismissed, and the writer has to be flushed before its
 * rows are read back. Expected sizes are derived from the first run of each test, so they follow
 * the fixture's content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kalvera/state/diagnostics_hub.hpp"
#include "kalvera/state/notify_hub.hpp"
#include "kalvera_core/power/budget.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_storage/storage.hpp"
#include "sql_reader.hpp"
#include "test_support.hpp"

namespace {
namespace hubs_test_cases {

namespace fs = std::filesystem;
using kalvera::diagnostics::DiagnosticFinding;
using kalvera::diagnostics::DiagnosticsHub;
using kalvera_platform::types::diagnostics::FindingState;
using kalvera_platform::types::topology::BusSnapshot;

// Goes the same way as a live bus: registry, backend, enumerator, snapshot. Precondition: the
// named fixture exists and loads, because both results are dereferenced directly.
BusSnapshot fixture_snapshot(const char* name) {
    auto registry = kalvera_macos::registry::FixtureRegistry::load_file(fs::path(KALVERA_FIXTURES_DIR) / name);
    kalvera_macos::enumerator::MacDeviceEnumerator enumerator(kalvera_macos::fixture_backend(*registry));
    return *enumerator.snapshot();
}

// Derives the budget reports from the same snapshot, so the two inputs of a run cannot disagree.
// The time is a parameter because snoozes and resolutions are judged against it; the tests move it
// by hand.
std::vector<DiagnosticFinding> run(DiagnosticsHub& hub, const BusSnapshot& snapshot, std::int64_t now) {
    return hub.run(snapshot, kalvera_core::power::snapshot_budget_reports(snapshot), now);
}

class DiagnosticsHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The language lives outside the fixture object and tests in other files switch it, so it
        // is set again before each test here.
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
        dock = fixture_snapshot("dock.json");
    }
    // A member, so it is created before SetUp and is new for each test: the counts below start at
    // zero and see nothing from a neighbouring test.
    kalvera::testing::LogCapture log;
    BusSnapshot dock;
};

TEST_F(DiagnosticsHubTest, ARunAnswersWhatChangedAndTheStoreKeepsIt) {
    DiagnosticsHub hub;
    // The first run of a new hub: nothing is known yet, so each finding counts as raised and comes
    // back active.
    const auto first = run(hub, dock, 1'000);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(std::all_of(first.begin(), first.end(),
                            [](const DiagnosticFinding& f) { return f.state == FindingState::active(); }));
    EXPECT_EQ(hub.findings().size(), first.size());
    // One record sums up the whole run. With three findings it would read raised=3 resolved=0.
    EXPECT_EQ(log.count("Diagnostik: Befunde geändert raised=" + std::to_string(first.size()) + " resolved=0"), 1u);
    // Reported again: refreshed, still answered.
    EXPECT_EQ(run(hub, dock, 2'000).size(), first.size());
    EXPECT_EQ(hub.runs(), 2u);
    // Gone for two runs: resolved and answered once more.
    const BusSnapshot empty;
    // One run without the findings is tolerated: the run at 3'000 answers nothing, and the one at
    // 4'000 hands back the full set as resolved. A single bad reading of the bus therefore does
    // not close a finding.
    EXPECT_TRUE(run(hub, empty, 3'000).empty());
    const auto resolved = run(hub, empty, 4'000);
    EXPECT_EQ(resolved.size(), first.size());
    EXPECT_TRUE(std::all_of(resolved.begin(), resolved.end(),
                            [](const DiagnosticFinding& f) { return f.state == FindingState::resolved(); }));
}

TEST_F(DiagnosticsHubTest, StoredDecisionsAreTakenBackOnTheSameGroundsOnly) {
    // This hub only supplies the findings; the decisions made from them go to other hubs, as they
    // would after a restart.
    DiagnosticsHub first_run;
    const auto findings = run(first_run, dock, 1'000);
    ASSERT_GE(findings.size(), 1u);
    // The anchors map a hub's instance id to the place its findings are stored under. They must
    // come from the same snapshot as the findings, or the stored keys would not match those of the
    // next run.
    kalvera::diagnostics::HubAnchors anchors;
    kalvera::diagnostics::add_hub_anchors(dock, anchors);

    // Builds a decision from the row the finding itself would be stored as, so rule, place and
    // evidence agree with what a later run computes. The tests then change one field at a time to
    // see which of them decides.
    const auto stored = [&](const DiagnosticFinding& finding, std::string state) {
        auto row = kalvera::diagnostics::finding_row(finding, kalvera::diagnostics::stored_place(finding, anchors));
        kalvera_storage::rows::StoredFindingState decision;
        decision.rule_id = row.rule_id;
        decision.device_id = row.device_id;
        decision.port_chain = row.port_chain;
        decision.state = std::move(state);
        decision.severity = row.severity;
        decision.confidence = row.confidence;
        decision.recommendation_key = row.recommendation_key;
        decision.evidence_json = row.evidence_json;
        return decision;
    };

    DiagnosticsHub restarted;
    auto dismissed = stored(findings.front(), "dismissed");
    auto active = stored(findings.front(), "active");
    // Both rows concern the same finding. The active one carries no user decision and is dropped,
    // which leaves one.
    restarted.restore_states({dismissed, active});
    EXPECT_EQ(restarted.stored_decisions(), 1u) << "only dismissals and snoozes are kept";
    // The run finds the same problems again but answers one fewer: the dismissal matched and was
    // applied silently.
    const auto answered = run(restarted, dock, 5'000);
    EXPECT_EQ(answered.size(), findings.size() - 1) << "the restored finding is not reported as new";
    EXPECT_EQ(restarted.stored_decisions(), 0u) << "a decision is consumed";
    // Not being answered does not mean being absent: the finding is in the store, in its restored
    // state.
    const auto all = restarted.findings();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const DiagnosticFinding& f) { return f.rule_id == findings.front().rule_id; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->state, FindingState::dismissed());

    // Other evidence or a snooze that has run out: not applied, but consumed.
    DiagnosticsHub changed;
    // Same rule and same place, but different evidence: the dismissal was given on other grounds,
    // so the finding is reported in full again.
    auto other = dismissed;
    other.evidence_json = "[]";
    auto late = stored(findings.front(), "snoozed");
    // The snooze ends at 4'000 and the run happens at 5'000, so it no longer covers the finding.
    late.snoozed_until_ms = 4'000;
    changed.restore_states({other});
    EXPECT_EQ(run(changed, dock, 5'000).size(), findings.size());
    EXPECT_EQ(changed.stored_decisions(), 0u);
    DiagnosticsHub woken;
    woken.restore_states({late});
    EXPECT_EQ(run(woken, dock, 5'000).size(), findings.size());

    // A snooze still running holds.
    DiagnosticsHub snoozed;
    // The same row with its end moved to 9'000, past the run at 5'000: the finding stays quiet and
    // the answer is one shorter.
    late.snoozed_until_ms = 9'000;
    snoozed.restore_states({late});
    EXPECT_EQ(run(snoozed, dock, 5'000).size(), findings.size() - 1);
}

TEST_F(DiagnosticsHubTest, FindingsAreStoredUnderTheirPlaceAndQueuedWithoutWaiting) {
    // Declared before the storage, so it is destroyed after it and the folder outlives the open
    // database.
    kalvera::testing::TempDir dir;
    auto storage = kalvera_storage::Storage::open((dir.path() / "kalvera.db").string(), {});
    ASSERT_TRUE(storage);
    DiagnosticsHub hub;
    const auto findings = run(hub, dock, 1'000);
    hub.persist(storage->writer(), findings);
    // An empty list is a valid call. With no refused rows waiting it adds nothing, as the count
    // below shows.
    hub.persist(storage->writer(), {});
    // persist only queues. Without the flush the reader could open the database before the writer
    // has got to the rows.
    ASSERT_TRUE(storage->writer().flush());
    kalvera::testing::SqlReader db(dir.path() / "kalvera.db");
    EXPECT_EQ(db.count("SELECT count(*) FROM diagnostic_findings WHERE state = 'active'"),
              static_cast<long long>(findings.size()));

    // A closed writer refuses the rows; the hub says so per finding.
    hub.persist(kalvera_storage::writer::StorageWriter{}, findings);
    EXPECT_EQ(log.count("Befund nicht persistiert"), findings.size());
    // close is called on an rvalue: it uses up the storage, so nothing may touch it afterwards.
    ASSERT_TRUE(std::move(*storage).close());
}

// A row the queue refuses (full while the writer is behind) is not lost: the
// user's dismissal made meanwhile reaches the database with the next rows.
TEST_F(DiagnosticsHubTest, RefusedFindingRowsAreOfferedAgainNewestFirst) {
    kalvera::testing::TempDir dir;
    auto storage = kalvera_storage::Storage::open((dir.path() / "kalvera.db").string(), {});
    ASSERT_TRUE(storage);
    DiagnosticsHub hub;
    const auto findings = run(hub, dock, 1'000);
    ASSERT_FALSE(findings.empty());
    const kalvera_storage::writer::StorageWriter refusing{};  // closed: refuses as a full queue does
    // All rows are turned away in the state active and stay with the hub.
    hub.persist(refusing, findings);
    auto dismissed = hub.set_state(findings.front().id, FindingState::dismissed());
    ASSERT_TRUE(dismissed);
    // A second, newer row for the first finding is refused as well. The hub now holds an old
    // active row and a new dismissed one for the same finding.
    hub.queue_rows(refusing, hub.finding_rows({*dismissed}));

    // The list is empty, so whatever arrives in the database can only come from the rows refused
    // earlier.
    hub.persist(storage->writer(), {});  // the writer keeps up again
    ASSERT_TRUE(storage->writer().flush());
    kalvera::testing::SqlReader db(dir.path() / "kalvera.db");
    // The two rows for the dismissed finding end up as one. With three findings, four rows were
    // refused but three are stored, and the later state wins.
    EXPECT_EQ(db.count("SELECT count(*) FROM diagnostic_findings"), static_cast<long long>(findings.size()));
    EXPECT_EQ(db.count("SELECT count(*) FROM diagnostic_findings WHERE state = 'dismissed'"), 1);

    ASSERT_TRUE(std::move(*storage).close());
}

TEST_F(DiagnosticsHubTest, HubFindingsAreAnchoredToTheHubsDeviceOrController) {
    kalvera::diagnostics::HubAnchors anchors;
    kalvera::diagnostics::add_hub_anchors(dock, anchors);
    const auto& controller = dock.controllers.front();
    // A root hub belongs to no device, so its findings are placed on the controller: no device id,
    // and a port text that ends right after the separator because no port number follows.
    const auto root = anchors.at(controller.root_hub.instance_id);
    EXPECT_FALSE(root.device_id);
    ASSERT_TRUE(root.port);
    EXPECT_EQ(root.port->text(), controller.controller_id + "#");

    const kalvera_platform::types::device::UsbDevice* hub_device = nullptr;
    // Picks a device that carries a hub; if there are several, the last one is used. Any of them
    // would do for the check below.
    for (const auto* device : dock.devices()) {
        if (device->child_hub) hub_device = device;
    }
    ASSERT_NE(hub_device, nullptr);
    DiagnosticFinding about_hub;
    about_hub.rule_id = "A3";
    // The finding names the hub by its instance id, but it is stored under the stable id of the
    // device that contains the hub. That is the translation the anchors exist for.
    about_hub.device_id = hub_device->child_hub->instance_id;
    const auto place = kalvera::diagnostics::stored_place(about_hub, anchors);
    EXPECT_EQ(place.device_id, hub_device->stable_id);

    about_hub.device_id = controller.root_hub.instance_id;
    const auto row =
        kalvera::diagnostics::finding_row(about_hub, kalvera::diagnostics::stored_place(about_hub, anchors));
    EXPECT_FALSE(row.device_id);
    EXPECT_EQ(row.controller_id, controller.controller_id);
    EXPECT_EQ(row.port_chain, controller.controller_id + "#");
}

TEST_F(DiagnosticsHubTest, RemovingADeviceResolvesItsFindingsAndForgettingClearsTheSession) {
    // The laptop's SuperSpeed stick held back to High Speed: a finding about the device.
    auto slowed = fixture_snapshot("laptop.json");
    // Looks at the ports of the root hub alone; devices behind further hubs keep their speed. The
    // assertion on with_device below fails if no finding about a device comes out of this.
    for (auto& port : slowed.controllers.front().root_hub.ports) {
        if (port.device && port.device->speed == kalvera_platform::types::device::Speed::SuperSpeedGen1) {
            port.device->speed = kalvera_platform::types::device::Speed::HighSpeed;
        }
    }
    DiagnosticsHub hub;
    const auto findings = run(hub, slowed, 1'000);
    const auto with_device = std::find_if(findings.begin(), findings.end(),
                                          [](const DiagnosticFinding& f) { return f.device_id.has_value(); });
    ASSERT_NE(with_device, findings.end());
    // Removal resolves at once, without waiting for two runs that miss the device, and it touches
    // no finding of another device.
    const auto resolved = hub.device_removed(*with_device->device_id, 2'000);
    ASSERT_FALSE(resolved.empty());
    EXPECT_TRUE(std::all_of(resolved.begin(), resolved.end(), [&](const DiagnosticFinding& f) {
        return f.state == FindingState::resolved() && f.device_id == with_device->device_id;
    }));
    // An id that was never seen is not an error; there is simply nothing to resolve.
    EXPECT_TRUE(hub.device_removed("ffffffffffffffff", 2'000).empty());

    // Findings, events and history are filled separately, so that the empty checks after
    // forget_all prove something for each of the three.
    kalvera_platform::events::DeviceEvent event;
    event.timestamp_utc_ms = 2'000;
    hub.push_event(event);
    hub.set_history({{{{1, 2}, 3}}, {{{1, 2}, 4}}});
    hub.forget_all();
    EXPECT_TRUE(hub.findings().empty());
    EXPECT_TRUE(hub.window_events().empty());
    EXPECT_TRUE(hub.history().empty());
}

// Notes the title before deciding on the result, so a failed attempt shows up in the list too. The
// title "kaputt" is the switch for the failure.
class RecordingToaster : public kalvera::notify::Toaster {
public:
    std::expected<void, std::string> show(const std::string& title, const std::string&) override {
        shown.push_back(title);
        if (title == "kaputt") return std::unexpected(std::string("Dienst antwortet nicht"));
        return {};
    }
    std::vector<std::string> shown;
};

TEST(NotifyHubTest, DeliversToastsAndLogRecordsInOrder) {
    kalvera::testing::LogCapture log;
    kalvera::notify::NotifyHub hub;
    using kalvera_core::notify::Notification;
    using kalvera_core::notify::NotifyChannel;
    // One entry for the log channel, one toast that fails and one that works, with the failing one
    // placed before the good one so that stopping early would be noticed.
    const std::vector<Notification> batch = {
        {"r1", "eins", "b", std::nullopt, NotifyChannel::LogOnly},
        {"r2", "kaputt", "b", std::nullopt, NotifyChannel::Toast},
        {"r3", "drei", "b", std::nullopt, NotifyChannel::Toast},
    };
    hub.deliver(batch);  // before a service is attached: the toasts are only logged
    EXPECT_EQ(log.count("Benachrichtigung (nur Protokoll) rule=r1"), 1u);
    EXPECT_EQ(log.count("Hinweis vor dem Start der Oberfläche — nur protokolliert"), 2u);

    auto toaster = std::make_shared<RecordingToaster>();
    hub.attach(toaster);
    // The second service is turned away with a log record and the first stays in charge: the
    // toasts below arrive at toaster.
    hub.attach(std::make_shared<RecordingToaster>());
    EXPECT_EQ(log.count("Zustellweg war schon eingehängt"), 1u);
    hub.deliver(batch);
    // Two titles, not four: toasts delivered before the service was attached are not replayed.
    EXPECT_EQ(toaster->shown, (std::vector<std::string>{"kaputt", "drei"})) << "a failure does not stop the batch";
    EXPECT_EQ(log.count("Hinweis nicht zustellbar — Regel bleibt aktiv"), 1u);
}

TEST(NotifyHubTest, StoredRulesAreLoadedOrIgnoredWithOneWarning) {
    kalvera::testing::LogCapture log;
    kalvera::notify::NotifyHub hub;
    // No stored value is the normal case of a first start and leaves no trace in the log, unlike
    // an empty list, which is a real set of zero rules.
    hub.load_rules(std::nullopt);
    EXPECT_TRUE(log.records().empty());
    hub.load_rules("[]");
    EXPECT_EQ(log.count("Benachrichtigungsregeln gesetzt count=0"), 1u);
    hub.load_rules(
        R"([{"id":"r","trigger":{"kind":"deviceConnected"},"deviceFilter":null,"channel":"toast","enabled":true}])");
    ASSERT_EQ(hub.rules().size(), 1u);
    // Valid JSON with a trigger kind that does not exist is treated like unreadable text: the
    // whole list is refused, not just the entry.
    hub.load_rules(R"([{"id":"x","trigger":{"kind":"gibtEsNicht"}}])");
    EXPECT_EQ(log.count("Benachrichtigungsregeln unlesbar — ignoriert"), 1u);
    EXPECT_EQ(hub.rules().size(), 1u) << "the rules stay as they were";
}

}  // namespace hubs_test_cases
}  // namespace
