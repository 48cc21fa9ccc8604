/*
 * Drives the program's live state with device data from fixtures: diagnosis findings, traffic
 * capture, power samples and notifications. load() turns a fixture file into a registry and a bus
 * snapshot, which the tests hand to the hub, poll task or sampler they check. Polling and sampling
 * mostly advance on the test's own thread, one cycle() or step() at a time, with the time supplied
 * by the test; two tests use a real Runtime. What would go to storage lands in a bounded queue
 * that the tests drain, and a queue of one entry plays the full one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/diagnostics_hub.hpp"
#include "kalvera/state/notify_hub.hpp"
#include "kalvera/state/power_sampler.hpp"
#include "kalvera/state/traffic_hub.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera_core/diagnostics/rules/all.hpp"
#include "kalvera_core/power/budget.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_macos/traffic/fixture_link_counters.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"
#include "test_support.hpp"

namespace {
namespace runtime_hubs_test_cases {

namespace fs = std::filesystem;
namespace assistant = kalvera_core::diagnostics::assistant;
namespace rows = kalvera_storage::rows;
using kalvera::diagnostics::DiagnosticsHub;
using kalvera::traffic::TrafficHub;
using kalvera_core::config::AppConfig;
using kalvera_platform::sync::LatestValue;
using kalvera_platform::types::topology::BusSnapshot;
using kalvera_platform::types::traffic::TrafficMetrics;

// Both parts come from the same file: the snapshot shows the devices, and the registry stays
// available as a source for code that reads on its own, such as the traffic poll.
struct Fixture {
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    BusSnapshot snapshot;
};

// Reads the file into a registry and runs the enumerator over a backend built on it. Both results
// are dereferenced directly, so name must be a fixture in KALVERA_FIXTURES_DIR that loads.
Fixture load(const char* name) {
    auto registry = kalvera_macos::registry::FixtureRegistry::load_file(fs::path(KALVERA_FIXTURES_DIR) / name);
    kalvera_macos::enumerator::MacDeviceEnumerator enumerator(kalvera_macos::fixture_backend(*registry));
    return {*registry, *enumerator.snapshot()};
}

// The hub takes the reports beside the snapshot and not from it, so a call must pass both from the
// same snapshot.
std::vector<kalvera_platform::types::power::HubBudgetReport> budgets(const BusSnapshot& snapshot) {
    return kalvera_core::power::snapshot_budget_reports(snapshot);
}

class RuntimeHubsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set anew for each test, as the language belongs to the process and the sentences
        // compared further down are German unless a test switches.
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
        // A process-wide flag that some tests raise. It is cleared before and after each test, so
        // a test that fails halfway does not leave the next one paused.
        kalvera::tray::PAUSED.store(false);
        dock = load("dock.json");
    }
    void TearDown() override { kalvera::tray::PAUSED.store(false); }

    // gtest builds a new fixture object for each test, so each test starts with a capture of its
    // own and can count a message exactly.
    kalvera::testing::LogCapture log;
    // Loaded again for each test, which lets a test change devices in place without touching the
    // others.
    Fixture dock;
};

// ---- diagnostics view, decisions and the assistant ----

TEST_F(RuntimeHubsTest, TheViewShowsFindingsCountsAndTheScopeOfTheLastRun) {
    DiagnosticsHub hub;
    // The view before any run is compared as a whole, which also pins the key names and their
    // order. Nothing is complete and the time of the last run is 0.
    const auto before = hub.view(0);
    EXPECT_EQ(kalvera_platform::json::to_compact(before),
              R"({"findings":[],"counts":[],"scope":{"rules":[],"durationUs":0,"evaluated":0,"skipped":0,)"
              R"("complete":false,"rulePanics":0,"lastRunMs":0}})");

    // The time is an argument and comes back as last_run_ms, so the result does not depend on the
    // real clock.
    const auto found = hub.run(dock.snapshot, budgets(dock.snapshot), 1'000);
    ASSERT_FALSE(found.empty());
    auto view = hub.view(1'000);
    EXPECT_EQ(view.findings.size(), found.size());
    // The scope lists a rule whether it ran or was skipped, so its length equals the number of
    // known rules and evaluated plus skipped add up to it.
    ASSERT_EQ(view.scope.rules.size(), kalvera_core::diagnostics::rules::all().size());
    EXPECT_EQ(view.scope.rules.front().rule_id, "D-001");
    EXPECT_EQ(view.scope.evaluated + view.scope.skipped, view.scope.rules.size());
    EXPECT_EQ(view.scope.last_run_ms, 1'000);
    // The counts are split by severity. Before any decision their sum is the number of findings,
    // so none is left out or counted twice.
    std::uint64_t counted = 0;
    for (const auto& [severity, count] : view.counts) counted += count;
    EXPECT_EQ(counted, found.size());
    EXPECT_TRUE(std::is_sorted(view.counts.begin(), view.counts.end()));
    for (const auto& scope : view.scope.rules) {
        // Holds in both directions: a skipped rule names what it lacked, and a rule with another
        // outcome names nothing.
        EXPECT_EQ(scope.missing.has_value(), scope.outcome == "skipped") << scope.rule_id;
    }

    // A dismissal leaves the counts; a snooze that ran out counts again.
    const auto id = found.front().id;
    // Returns the changed finding, which is used further down to build its storage row.
    const auto dismissed = hub.set_state(id, kalvera_platform::types::diagnostics::FindingState::dismissed());
    ASSERT_TRUE(dismissed);
    EXPECT_EQ(dismissed->state, kalvera_platform::types::diagnostics::FindingState::dismissed());
    // The view is a copy from the time of the call, so the decision shows only in a new one. The
    // sum is now one less than the number found.
    view = hub.view(1'000);
    counted = 0;
    for (const auto& [severity, count] : view.counts) counted += count;
    EXPECT_EQ(counted, found.size() - 1);
    // An id that no finding has gives an empty result instead of creating an entry.
    EXPECT_FALSE(hub.set_state(999'999, kalvera_platform::types::diagnostics::FindingState::active()));
    const auto rows_of = hub.finding_rows({*dismissed});
    ASSERT_EQ(rows_of.size(), 1u);
    EXPECT_EQ(rows_of[0].state, "dismissed");
}

TEST_F(RuntimeHubsTest, AssistantChecksOneDeviceWithTheSymptomsRulesOnly) {
    // One SuperSpeed-capable device of the dock runs at High Speed.
    auto* slow = const_cast<kalvera_platform::types::device::UsbDevice*>(dock.snapshot.devices().back());
    // Capable of SuperSpeed but running at High Speed: this mismatch makes sure that at least one
    // check below finds something.
    slow->capable_speed = kalvera_platform::types::device::Speed::SuperSpeedGen1;
    slow->speed = kalvera_platform::types::device::Speed::HighSpeed;
    DiagnosticsHub hub;
    (void)hub.run(dock.snapshot, budgets(dock.snapshot), 1'000);
    // Taken before the assistant works, for the comparison at the end: its checks run at 2'000 and
    // later and must leave the run of 1'000 as it is.
    const auto findings_before = hub.findings();
    const auto scope_before = hub.view(1'000).scope;

    // The two flags show that the loops reached both ways through the session. Without them the
    // test would pass even if no check ever found anything.
    bool summary_seen = false;
    bool interactive_seen = false;
    for (const auto* device : dock.snapshot.devices()) {
        for (auto symptom :
             {assistant::AssistantSymptom::NotRecognized, assistant::AssistantSymptom::SlowerThanExpected,
              assistant::AssistantSymptom::RandomDisconnects, assistant::AssistantSymptom::PowerIssue}) {
            const auto checked =
                hub.run_subset(dock.snapshot, budgets(dock.snapshot), symptom, device->stable_id, 2'000);
            // The rule ids that belong to the symptom. A finding by a rule outside this list would
            // mean that the subset was not kept.
            const auto chain = assistant::check_chain(symptom);
            if (symptom == assistant::AssistantSymptom::SlowerThanExpected) {
                // The whole list is compared, so D-013 is the one rule left out. No traffic has
                // been captured here, so it has nothing to judge.
                EXPECT_EQ(checked.not_checked, std::vector<std::string_view>{"D-013"})
                    << "the saturation rule needs traffic samples";
            }
            for (std::size_t i = 0; i < checked.findings.size(); ++i) {
                const auto& f = checked.findings[i];
                EXPECT_EQ(f.device_id, device->stable_id);
                EXPECT_NE(std::find(chain.begin(), chain.end(), f.rule_id), chain.end()) << f.rule_id;
                // The full run at 1'000 may have seen the same problem already. One occurrence
                // first seen at 2'000 shows that the check counts in a store of its own.
                EXPECT_EQ(f.occurrences, 1u);
                EXPECT_EQ(f.first_seen_ms, 2'000);
            }
            if (!checked.findings.empty()) {
                // The ids are sorted first because the findings need not come in the order of
                // their numbers; only the smallest has to be 1.
                std::vector<std::int64_t> ids;
                for (const auto& f : checked.findings) ids.push_back(f.id);
                std::sort(ids.begin(), ids.end());
                EXPECT_EQ(ids.front(), 1) << "a fresh store numbers from 1";
            }

            (void)hub.assistant_start(symptom);
            (void)hub.assistant_pick_device(device->stable_id);
            // Uses the same device, symptom and time as run_subset above, so the session has to
            // reach the same findings.
            const auto step = hub.assistant_run_checks(dock.snapshot, budgets(dock.snapshot), 2'000);
            ASSERT_TRUE(step);
            // The session branches here: without findings it asks the user to try something and
            // reaches the summary only after the answer, while with findings it goes there
            // directly.
            if (checked.findings.empty()) {
                ASSERT_TRUE(std::holds_alternative<assistant::Interactive>(*step));
                interactive_seen = true;
                const auto done = hub.assistant_interactive_done(true, dock.snapshot, budgets(dock.snapshot), 3'000);
                ASSERT_TRUE(done && std::holds_alternative<assistant::Summary>(*done));
            } else {
                ASSERT_TRUE(std::holds_alternative<assistant::Summary>(*step));
                summary_seen = true;
                // Ties the session to the direct check: both must report the same number of
                // findings.
                EXPECT_EQ(std::get<assistant::Summary>(*step).findings.size(), checked.findings.size());
            }
        }
    }
    EXPECT_TRUE(summary_seen) << "the slow device's speed mismatch";
    EXPECT_TRUE(interactive_seen);
    EXPECT_EQ(hub.findings(), findings_before) << "the checks leave the hub's findings alone";
    EXPECT_EQ(hub.view(1'000).scope, scope_before) << "and the scope of the last run";
}

TEST_F(RuntimeHubsTest, AssistantAbortsForAVanishedDeviceAndForgetAllEndsTheSession) {
    DiagnosticsHub hub;
    // Without a session these calls return nothing; in particular, picking a device does not start
    // one.
    EXPECT_FALSE(hub.assistant_step());
    EXPECT_FALSE(hub.assistant_pick_device("x"));
    EXPECT_FALSE(hub.assistant_abort());

    const auto started = hub.assistant_start(assistant::AssistantSymptom::RandomDisconnects);
    EXPECT_TRUE(std::holds_alternative<assistant::PickDevice>(started));
    // Checks before a device is picked change nothing.
    const auto early = hub.assistant_run_checks(dock.snapshot, budgets(dock.snapshot), 1'000);
    // The step comes back unchanged, so calling too early is harmless and the user is still asked
    // for a device.
    ASSERT_TRUE(early && std::holds_alternative<assistant::PickDevice>(*early));

    (void)hub.assistant_pick_device("gone-device");
    // The picked id is not on the bus. That shows when the checks run against the snapshot, and
    // the session ends with a reason of its own instead of an empty summary.
    const auto aborted = hub.assistant_run_checks(dock.snapshot, budgets(dock.snapshot), 1'000);
    ASSERT_TRUE(aborted);
    ASSERT_TRUE(std::holds_alternative<assistant::Aborted>(*aborted));
    EXPECT_EQ(std::get<assistant::Aborted>(*aborted).reason, assistant::AbortReason::DeviceDisappeared);

    // A second start discards the first session with its lines.
    (void)hub.assistant_start(assistant::AssistantSymptom::PowerIssue);
    // Also ends in Aborted, but with another reason, so a reader of the step can tell a cancelled
    // session from a vanished device.
    const auto abort = hub.assistant_abort();
    ASSERT_TRUE(abort);
    EXPECT_EQ(std::get<assistant::Aborted>(*abort).reason, assistant::AbortReason::Cancelled);

    hub.forget_all();
    EXPECT_FALSE(hub.assistant_step());
}

// ---- traffic hub ----

TrafficMetrics window_of(const std::string& device, std::int64_t start) {
    TrafficMetrics window;
    window.device_id = device;
    window.window_start_ms = start;
    window.rx_bytes = 100;
    window.quality = kalvera_platform::quality::DataQuality::Measured;
    return window;
}

TEST_F(RuntimeHubsTest, ViewersKeepPollingWantedUntilTheLastOneGoes) {
    TrafficHub hub;
    EXPECT_EQ(hub.status(), (kalvera::traffic::CaptureStatus{false, std::nullopt}));
    // Subscribed before anything changes, so that the change made by refresh_status() below can be
    // noticed.
    auto status = hub.subscribe_status();

    const auto first = hub.add_viewer(7);
    const auto second = hub.add_viewer(7);
    // add_viewer returns a signal that fires when the viewer is replaced or gone. The old holder
    // learns from it that it has to end, and the count stays at one.
    EXPECT_TRUE(first.fired()) << "a second viewer under the same id cancels the first";
    EXPECT_FALSE(second.fired());
    // An unknown id removes nobody and leaves the viewer of id 7 in place.
    EXPECT_FALSE(hub.remove_viewer(8));
    EXPECT_EQ(hub.viewer_count(), 1u);

    hub.polling.store(true);
    // The flag alone does not change the published status; refresh_status() derives it from the
    // flag and passes it on to the subscribers.
    hub.refresh_status();
    EXPECT_EQ(hub.status(), (kalvera::traffic::CaptureStatus{true, kalvera::traffic::TrafficCapability::Proxy}));
    EXPECT_TRUE(status.has_changed());
    (void)status.borrow_and_update();
    // The value was marked as seen just before, so a change reported now could only come from this
    // second refresh.
    hub.refresh_status();
    EXPECT_FALSE(status.has_changed()) << "an unchanged status wakes nobody";

    // The result tells whether the setting changed: true for the switch, false for the repetition.
    EXPECT_TRUE(hub.set_background(true));
    EXPECT_FALSE(hub.set_background(true));
    // Two reasons keep polling on, a viewer or background capture. The last viewer goes here, but
    // the second reason still holds.
    hub.viewer_gone(7);
    EXPECT_TRUE(second.fired());
    EXPECT_TRUE(hub.polling.load()) << "background capture keeps polling";
    (void)hub.add_viewer(9);
    // The reverse case: background capture ends while viewer 9 is still there, so polling goes on
    // until that viewer goes too.
    EXPECT_TRUE(hub.set_background(false));
    EXPECT_TRUE(hub.polling.load()) << "a viewer keeps polling";
    hub.viewer_gone(9);
    EXPECT_FALSE(hub.polling.load());
    // The status has followed although the test called no refresh_status() here: viewer_gone
    // publishes it together with the flag.
    EXPECT_EQ(hub.status(), (kalvera::traffic::CaptureStatus{false, std::nullopt}));
}

TEST_F(RuntimeHubsTest, PublishingNumbersFramesAndTheOverviewListsDevices) {
    TrafficHub hub;
    auto frames = hub.subscribe();
    // An empty list sends no frame and uses up no number, which is why the first real frame below
    // has seq 1.
    hub.publish({}, 1'000);
    EXPECT_EQ(frames.pending(), 0u);
    const auto device = dock.snapshot.devices().front()->stable_id;
    hub.publish({window_of(device, 0)}, 1'000);
    hub.publish({window_of(device, 1'000)}, 2'000);
    auto frame = frames.try_recv();
    ASSERT_TRUE(frame.value);
    EXPECT_EQ(frame.value->seq, 1u);
    EXPECT_EQ(frame.value->sent_at_ms, 1'000);
    // Numbers rise by one with each frame sent, so a receiver can notice a gap.
    EXPECT_EQ(frames.try_recv().value->seq, 2u);

    // Without a snapshot there are no rows, but the capability is filled in all the same, so a
    // page can tell what is possible before the bus is read.
    const auto empty = hub.overview(nullptr);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_FALSE(empty.capturing);
    EXPECT_EQ(
        kalvera_platform::json::to_compact(empty.capability),
        R"({"activeTier":null,"tiers":[{"tier":"pcap","availability":{"available":false,"reason":"platformUnsupported"}},)"
        R"({"tier":"etw","availability":{"available":false,"reason":"platformUnsupported"}},)"
        R"({"tier":"proxy","availability":{"available":true,"reason":null}}],"perfCountersBroken":false})");

    const auto overview = hub.overview(&dock.snapshot);
    std::size_t with_instance = 0;
    // Adds a bool per device, which counts the devices with an instance id; just these get a row.
    for (const auto* d : dock.snapshot.devices()) with_instance += d->instance_id.has_value();
    EXPECT_EQ(overview.rows.size(), with_instance);
    for (const auto& row : overview.rows) {
        // Although windows were published above, no row has a latest one: frames go to the
        // subscribers, while the rows draw on the aggregator, which is still empty.
        EXPECT_FALSE(row.latest);
        EXPECT_EQ(row.session_rx_bytes, 0u);
        EXPECT_FALSE(row.explanation.empty());
    }
    EXPECT_TRUE(overview.top_talkers.empty());

    // Bytes of no device get their own row.
    (void)hub.with_aggregator([](TrafficHub::Aggregator& aggregator) {
        kalvera_core::traffic::aggregate::ProxySample sample;
        // A name that belongs to no device on the bus. Such bytes would otherwise be missing from
        // the overview, so they come as one more row at its end.
        sample.device = "etw-uncorrelated";
        sample.time_ms = 5'000;
        sample.rx = 10;
        return aggregator.ingest_all(std::vector{sample}, 7'000);
    });
    const auto with_uncorrelated = hub.overview(&dock.snapshot);
    ASSERT_EQ(with_uncorrelated.rows.size(), with_instance + 1);
    EXPECT_EQ(with_uncorrelated.rows.back().device_id, "etw-uncorrelated");
    EXPECT_EQ(with_uncorrelated.rows.back().proxy, kalvera_core::traffic::classify::ProxyKind::Uncorrelated);
}

TEST_F(RuntimeHubsTest, HistoryRecordingStopsAtAFullQueueAndWritesDeviceRowsAgainLater) {
    TrafficHub hub;
    // Room for one entry: the device row, which goes first, takes it and the samples find the
    // queue full.
    auto [writer, queue] = kalvera_storage::writer::channel(1);
    kalvera::persist::TrafficSink sink;
    const AppConfig config;
    const auto device = dock.snapshot.devices().front()->stable_id;
    const std::vector<TrafficMetrics> windows{window_of(device, 0)};

    hub.record_history(writer, sink, config, dock.snapshot, windows, 1'000);
    EXPECT_EQ(hub.history_drops.load(), 1u) << "the device row fit, the samples did not";
    // The sink forgets the device row although it was queued. This way the next call writes the
    // row again before its samples instead of relying on a batch that was cut short.
    EXPECT_TRUE(sink.rows_written().empty()) << "device rows are written again next time";
    EXPECT_EQ(log.count("Traffic-Fenster nicht in die Historie geschrieben — Warteschlange voll dropped=1"), 1u);

    std::vector<kalvera_storage::writer::WriteOp> drained;
    queue->drain(drained, 10);
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_TRUE(drained[0].is<kalvera_storage::writer::WriteOp::UpsertDevice>());

    // Roomier queue, same sink. Two entries arrive, the device row and the samples; had the sink
    // kept its memory, the device row would be missing and only one would come.
    auto [roomy, roomy_queue] = kalvera_storage::writer::channel(16);
    hub.record_history(roomy, sink, config, dock.snapshot, windows, 2'000);
    // Emptied so that the size below counts this drain alone.
    drained.clear();
    roomy_queue->drain(drained, 10);
    EXPECT_EQ(drained.size(), 2u);
    EXPECT_EQ(hub.history_drops.load(), 1u);
    // Without a writer there is no history to record, and the call must simply return.
    hub.record_history(std::nullopt, sink, config, dock.snapshot, windows, 3'000);
}

TEST_F(RuntimeHubsTest, TheHelperLinkStaysIdleAndOnlyARunningStateSetsItsFlag) {
    kalvera::helper_client::HelperLink link;
    EXPECT_EQ(kalvera_platform::json::to_compact(link.state_of(kalvera::helper_client::TierMode::TierB)),
              R"({"state":"idle"})");
    EXPECT_FALSE(link.mode());
    // The state says running, but nobody has set a mode. The flag follows the state alone, while
    // state_of() also needs the mode to know which tier is meant.
    link.set_state(kalvera::helper_client::TierRunning{});
    EXPECT_TRUE(link.running());
    EXPECT_TRUE(std::holds_alternative<kalvera::helper_client::TierIdle>(
        link.state_of(kalvera::helper_client::TierMode::TierC)))
        << "no mode is set, so no tier is reported as running";
    // Any later state that is not running has to clear the flag again; a failure stands for these
    // here.
    link.set_state(kalvera::helper_client::TierFailed{"x"});
    EXPECT_FALSE(link.running());
    EXPECT_EQ(kalvera_platform::json::to_compact(kalvera::helper_client::TierBState{kalvera::helper_client::TierBlocked{
                  kalvera_platform::types::capability::CapabilityBlocker::PlatformUnsupported}}),
              R"({"state":"blocked","reason":"platformUnsupported"})");
    EXPECT_EQ(link.pcap_stats(), kalvera_etw::pcap::parser::PcapStats{});
    EXPECT_FALSE(link.pcap_stopped());

    TrafficHub hub;
    // With polling on and no helper mode set, the tier in use is the proxy one.
    hub.polling.store(true);
    EXPECT_EQ(hub.active_tier(), kalvera::traffic::TrafficCapability::Proxy) << "a running helper without a mode";
}

// ---- traffic polling on simulated time ----

struct PollRig {
    // Shared, because the parts handed to a task refer to the same hubs that the test inspects
    // afterwards.
    std::shared_ptr<TrafficHub> hub = std::make_shared<TrafficHub>();
    std::shared_ptr<DiagnosticsHub> diagnostics = std::make_shared<DiagnosticsHub>();
    LatestValue<AppConfig> config{AppConfig{}};
    std::shared_ptr<kalvera_core::snapshot_store::SnapshotStore> snapshots;
    // The time that the poll sees, in milliseconds. It moves only when a test adds to it, so
    // intervals between readings are exact.
    std::int64_t now = 1'000'000;

    explicit PollRig(const Fixture& fixture)
        : snapshots(std::make_shared<kalvera_core::snapshot_store::SnapshotStore>(fixture.snapshot)) {
        sources = {fixture.registry, std::make_shared<kalvera_macos::link_counters::FixtureLinkCounters>(),
                   kalvera_macos::media_system::empty_media_backend()};
    }
    // Builds a new set of parts on each call, with a subscription of its own to the settings and
    // no history writer. The clock reads now through this, so the rig must outlive any task built
    // from it.
    kalvera::traffic::PollParts parts() {
        return {hub, diagnostics, config.subscribe(), std::nullopt, snapshots, sources, [this] { return now; }};
    }
    // Changes a copy of the current settings and sends it, so the other settings keep their values
    // and the subscribers are told. Changing a copy without the send would reach no task.
    void set(const std::function<void(AppConfig&)>& change) {
        auto value = config.get();
        change(value);
        config.send(value);
    }
    // Copied into the parts by parts(), so a test that replaces a source has to do so before that
    // call.
    kalvera::traffic::TrafficSources sources;
};

TEST_F(RuntimeHubsTest, PollIntervalIsClampedToOneToFiveSeconds) {
    for (const auto& [configured, expected] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 1}, {3, 3}, {5, 5}, {9, 5}}) {
        // Checked twice: the function alone, and below the interval that a task takes from its
        // settings. So 0 becomes 1, 3 stays and 9 becomes 5.
        EXPECT_EQ(kalvera::traffic::poll_interval_s(configured), expected) << configured;
        // A new rig per value, so that neither settings nor hub state carry over from the previous
        // one.
        PollRig rig(dock);
        const std::uint32_t seconds = configured;  // clang 14 captures no structured binding
        rig.set([&](AppConfig& c) { c.traffic.proxy_poll_interval_s = seconds; });
        kalvera::traffic::PollTask task(rig.parts(), 1);
        task.cycle();
        EXPECT_EQ(task.interval_s(), expected) << configured;
    }
}

TEST_F(RuntimeHubsTest, AnOffTierReadsNothingAndSwitchesBackWithoutANewTask) {
    PollRig rig(dock);
    rig.hub->polling.store(true);
    // No starter runs here, so the test sets by hand what starting would set. The number must
    // match the one given to the task, or the task would count as replaced.
    rig.hub->generation.store(1);
    rig.hub->refresh_status();
    kalvera::traffic::PollTask task(rig.parts(), 1);
    EXPECT_TRUE(task.current());
    task.cycle();
    EXPECT_EQ(rig.hub->status().tier, kalvera::traffic::TrafficCapability::Proxy);

    // The active profile switches tier A off; the task takes this up in its next cycle.
    rig.set([](AppConfig& c) { c.profiles.active = "quiet"; });
    task.cycle();
    EXPECT_FALSE(rig.hub->tier_a_allowed.load());
    // Capturing stays true while the tier is empty: the task is still alive and polls nothing,
    // which is what lets it resume without a new start.
    EXPECT_EQ(rig.hub->status(), (kalvera::traffic::CaptureStatus{true, std::nullopt}));
    EXPECT_EQ(log.count("Stufe A der Traffic-Erfassung umgeschaltet tier_a_allowed=false"), 1u);
    task.cycle();
    EXPECT_EQ(log.count("Stufe A der Traffic-Erfassung umgeschaltet"), 1u) << "logged at the switch only";

    rig.set([](AppConfig& c) { c.profiles.active = "default"; });
    // Moves the clock on by one interval, so the resumed cycle does not fall on the same instant
    // as the earlier ones.
    rig.now += 1'000;
    task.cycle();
    EXPECT_TRUE(rig.hub->tier_a_allowed.load());
    EXPECT_EQ(rig.hub->status().tier, kalvera::traffic::TrafficCapability::Proxy);
    EXPECT_EQ(log.count("Stufe A der Traffic-Erfassung umgeschaltet tier_a_allowed=true"), 1u);

    // A task compares its own number with the hub's, so raising the hub's is enough to retire it
    // without a stop call.
    rig.hub->generation.store(2);
    EXPECT_FALSE(task.current()) << "a newer task retires this one";
}

TEST_F(RuntimeHubsTest, ReadingsBecomeFramesTrafficWindowsAndHistoryRows) {
    const auto sources = load("traffic_sources.json");
    PollRig rig(sources);
    // Kept by the test as well, so it can change the counters between the cycles. It has to be put
    // in before parts() copies the sources.
    auto links = std::make_shared<kalvera_macos::link_counters::FixtureLinkCounters>();
    rig.sources.links = links;
    auto [writer, queue] = kalvera_storage::writer::channel(256);
    rig.hub->polling.store(true);
    rig.hub->generation.store(1);
    // Before the first cycle, so that no frame is missed.
    auto frames = rig.hub->subscribe();
    auto parts = rig.parts();
    parts.writer = writer;
    kalvera::traffic::PollTask task(std::move(parts), 1);

    std::uint32_t rx = 0;
    // The counters are totals since a start: en7 reads 0, 10'000, 20'000 and 30'000 received
    // bytes, one second apart, and half of that sent. Four readings give three differences of
    // 10'000 each, as the first is only the base.
    for (int second = 0; second < 4; ++second) {
        links->set("en7", rx, rx / 2);
        task.cycle();
        rx += 10'000;
        rig.now += 1'000;
    }
    std::vector<TrafficMetrics> published;
    // An empty value means that no frame is waiting, which ends the loop.
    while (auto frame = frames.try_recv().value) {
        EXPECT_EQ(frame->tier_active, kalvera::traffic::TrafficCapability::Proxy);
        for (auto& window : frame->traffic) published.push_back(window);
    }
    ASSERT_FALSE(published.empty()) << "the interface's windows reach the telemetry";
    // Looks for a window with exactly one difference in it. A window of 20'000 or 30'000 would
    // mean that totals were taken for amounts. How many windows are sealed by now is left open.
    const auto counted =
        std::count_if(published.begin(), published.end(), [](const TrafficMetrics& w) { return w.rx_bytes == 10'000; });
    EXPECT_GE(counted, 1);
    {
        auto window = rig.diagnostics->traffic_window();
        EXPECT_EQ(window->tier(), kalvera::traffic::TrafficCapability::Proxy);
        EXPECT_FALSE(window->empty()) << "the saturation rule gets the sealed windows";
    }
    std::vector<kalvera_storage::writer::WriteOp> drained;
    queue->drain(drained, 256);
    // Other entries such as device rows may stand in the same queue, so the samples may be at any
    // place. The keyword template is required because op has a deduced type.
    EXPECT_TRUE(std::any_of(drained.begin(), drained.end(), [](const auto& op) {
        return op.template is<kalvera_storage::writer::WriteOp::TrafficSamples>();
    }));
    EXPECT_FALSE(rig.hub->perf_counters_broken.load());
}

TEST_F(RuntimeHubsTest, OneStarterWinsAndTheTaskEndsOncePollingIsOff) {
    PollRig rig(dock);
    {
        // Declared after the rig and in a block of its own: the runtime is gone before the rig,
        // whose clock the task reads, and before the last count of messages.
        kalvera::runtime::Runtime runtime(1, 1);
        kalvera::traffic::spawn_poll_task(runtime, rig.parts());
        // The second start finds polling already on and does nothing: the generation stays at 1
        // and the start message comes once.
        kalvera::traffic::spawn_poll_task(runtime, rig.parts());
        EXPECT_EQ(rig.hub->generation.load(), 1u);
        EXPECT_TRUE(rig.hub->status().capturing);
        // The task works on another thread, so its first cycle is awaited; a tier in the diagnosis
        // window shows that it has run.
        EXPECT_TRUE(
            kalvera::testing::wait_until([&] { return rig.diagnostics->traffic_window()->tier().has_value(); }));
        (void)rig.hub->add_viewer(1);
        // The last viewer going switches polling off at once, which the status shows. The task
        // itself notices it later, so its closing message has to be awaited.
        rig.hub->viewer_gone(1);
        EXPECT_FALSE(rig.hub->status().capturing);
        EXPECT_TRUE(kalvera::testing::wait_until([&] { return log.count("Traffic-Erfassung beendet") == 1; }));
    }
    EXPECT_EQ(log.count("Traffic-Erfassung (Stufe A, macOS) gestartet"), 1u);
}

TEST_F(RuntimeHubsTest, BackgroundCaptureFollowsTheSettingAndThePause) {
    PollRig rig(dock);
    // After the rig, so it is destroyed first and no task outlives the clock and hubs it uses.
    kalvera::runtime::Runtime runtime(1, 1);
    auto [writer, queue] = kalvera_storage::writer::channel(64);
    kalvera::traffic::BackgroundParts parts{rig.hub, rig.diagnostics,        rig.snapshots,
                                            writer,  rig.config.subscribe(), rig.sources};
    // True means that the watching goes on, whether or not anything was switched in this step.
    EXPECT_TRUE(kalvera::traffic::background_step(runtime, parts));
    EXPECT_FALSE(rig.hub->polling.load()) << "off by default";

    rig.set([](AppConfig& c) { c.traffic.background_capture = true; });
    EXPECT_TRUE(kalvera::traffic::background_step(runtime, parts));
    EXPECT_TRUE(rig.hub->polling.load());
    EXPECT_EQ(log.count("Traffic-Erfassung im Hintergrund eingeschaltet"), 1u);

    // The setting is still on, so the pause has to win over it, and it switches off capture that
    // is already running.
    kalvera::tray::PAUSED.store(true);
    EXPECT_TRUE(kalvera::traffic::background_step(runtime, parts));
    EXPECT_FALSE(rig.hub->polling.load());
    EXPECT_EQ(log.count("Traffic-Erfassung im Hintergrund ausgeschaltet"), 1u);

    // The parts do not own the hub, so the new one is destroyed at the end of this statement. The
    // step then finds no hub and returns false.
    parts.hub = std::make_shared<TrafficHub>();  // expired at once
    EXPECT_FALSE(kalvera::traffic::background_step(runtime, parts)) << "a hub gone ends the task";
}

// ---- power sampler ----

TEST_F(RuntimeHubsTest, SamplerModeAndPauseFollowViewWindowAndProfile) {
    using kalvera::power_sampler::SamplerMode;
    AppConfig config;
    // The foreground pause follows the setting between 5 and 60 seconds: 3 becomes 5 and 120
    // becomes 60. In the background it is 60 for each of these settings.
    for (const auto& [interval, seconds] :
         std::vector<std::pair<std::uint32_t, long>>{{3, 5}, {5, 5}, {30, 30}, {60, 60}, {120, 60}}) {
        config.power.poll_interval_s = interval;
        EXPECT_EQ(kalvera::power_sampler::pause_of(SamplerMode::Foreground, config), std::chrono::seconds(seconds));
        EXPECT_EQ(kalvera::power_sampler::pause_of(SamplerMode::Background, config), std::chrono::seconds(60));
    }
    // The first flag says that the power view is open, the second that the window is hidden. Only
    // an open view in a visible window counts as foreground.
    EXPECT_EQ(kalvera::power_sampler::mode_of(true, false, config), SamplerMode::Foreground);
    EXPECT_EQ(kalvera::power_sampler::mode_of(true, true, config), SamplerMode::Background);
    EXPECT_EQ(kalvera::power_sampler::mode_of(false, false, config), SamplerMode::Background);
    config.profiles.active = "quiet";
    // The profile wins even over an open, visible view. No pause is given then, meaning there is
    // no next sample to wait for.
    EXPECT_EQ(kalvera::power_sampler::mode_of(true, false, config), SamplerMode::Idle);
    EXPECT_EQ(kalvera::power_sampler::pause_of(SamplerMode::Idle, config), std::nullopt);
}

TEST_F(RuntimeHubsTest, SamplerWakesOnAViewChangeAndSamplesAfterThePause) {
    using kalvera::power_sampler::SamplerMode;
    // The test keeps the sending ends: sending a value wakes the sampler, and closing the view's
    // end finishes it.
    LatestValue<bool> view(false);
    LatestValue<AppConfig> config(AppConfig{});
    auto [writer, queue] = kalvera_storage::writer::channel(256);
    auto diagnostics = std::make_shared<DiagnosticsHub>();
    // A plain bool is enough, as step() calls the lambda on this same thread.
    bool hidden = false;
    kalvera::power_sampler::Sampler sampler({
        .power_view = view.subscribe(),
        .config = config.subscribe(),
        .writer = writer,
        .snapshots = std::make_shared<kalvera_core::snapshot_store::SnapshotStore>(dock.snapshot),
        .diagnostics = diagnostics,
        .system_power = {},
        .hidden = [&] { return hidden; },
        .clock = [] { return std::int64_t{5'000'000}; },
    });
    // Waiting times are counted on the instants passed to step(), while the separate clock
    // supplies the time for the samples and can stand still here.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    (void)sampler.step(t0);
    EXPECT_EQ(sampler.mode(), SamplerMode::Background);
    (void)sampler.step(t0 + std::chrono::seconds(30));
    // Half of the background's 60 s have passed, so nothing is due yet.
    EXPECT_EQ(sampler.samples(), 0u);

    // Switching to the power view ends the minute's wait; the next sample
    // follows one foreground pause (10 s by default) later.
    view.send(true);
    const auto t1 = t0 + std::chrono::seconds(31);
    (void)sampler.step(t1);
    EXPECT_EQ(sampler.mode(), SamplerMode::Foreground);
    (void)sampler.step(t1 + std::chrono::seconds(9));
    EXPECT_EQ(sampler.samples(), 0u);
    hidden = true;  // taken up at the next wake-up, the running wait stays
    (void)sampler.step(t1 + std::chrono::seconds(10));
    // Ten seconds after the switch the foreground pause is over and one sample is taken. The same
    // wake-up reads the hidden flag and goes back to the background.
    EXPECT_EQ(sampler.samples(), 1u);
    EXPECT_EQ(sampler.mode(), SamplerMode::Background);
    EXPECT_EQ(log.count("Energie-Abtaster current=Foreground"), 1u);

    std::vector<kalvera_storage::writer::WriteOp> drained;
    queue->drain(drained, 256);
    ASSERT_FALSE(drained.empty());
    // The batch is the last entry; device rows that it refers to go before it.
    EXPECT_TRUE(drained.back().is<kalvera_storage::writer::WriteOp::PowerSamples>());

    // Paused from the tray: the wake-up passes without a sample.
    kalvera::tray::PAUSED.store(true);
    (void)sampler.step(t1 + std::chrono::seconds(80));
    // The background wait began at 10 s and ended at 70 s, so at 80 s a sample was due. The count
    // stays at one because of the pause, not because it was too early.
    EXPECT_EQ(sampler.samples(), 1u);

    config.send(AppConfig{});
    // A change and the end are both pending now. The first step handles the change and only the
    // second sees the end, which it reports with an empty result.
    view.close();
    (void)sampler.step(t1 + std::chrono::seconds(81));  // the change is taken first
    EXPECT_EQ(sampler.step(t1 + std::chrono::seconds(82)), std::nullopt);
    EXPECT_EQ(log.count("Energie-Abtaster beendet"), 1u);
}

TEST_F(RuntimeHubsTest, SinkWritesUnchangedValuesOncePerMinuteAndForgetsOnAFullQueue) {
    const auto* device = dock.snapshot.devices().front();
    rows::PowerSampleRow row;
    row.device_id = device->stable_id;
    row.declared_max_ma = 500;
    row.quality = "reported";
    row.source = "device_descriptor";
    // Same values under an id that the snapshot does not have, so no device row could be written
    // for it.
    rows::PowerSampleRow ghost = row;
    ghost.device_id = "not-on-the-bus";

    kalvera::power_sampler::PowerSink sink;
    auto ops = sink.write_ops(dock.snapshot, {row, ghost}, 0);
    ASSERT_EQ(ops.size(), 2u) << "device row, then the batch; the unknown device is dropped";
    EXPECT_TRUE(ops[0].is<kalvera_storage::writer::WriteOp::UpsertDevice>());
    EXPECT_EQ(std::get<kalvera_storage::writer::WriteOp::PowerSamples>(ops[1].kind).rows.size(), 1u);
    // Thirty seconds later the value is the same and the minute is not over, so nothing is
    // written, not even an empty batch.
    EXPECT_TRUE(sink.write_ops(dock.snapshot, {row}, 30'000).empty());
    ops = sink.write_ops(dock.snapshot, {row}, 61'000);
    ASSERT_EQ(ops.size(), 2u) << "a minute later the value and the device row are due again";
    auto changed = row;
    changed.declared_max_ma = 900;
    // One second after the last write, so the minute rule would hold it back; the new value goes
    // out at once, without the device row written at 61'000.
    ops = sink.write_ops(dock.snapshot, {changed}, 62'000);
    ASSERT_EQ(ops.size(), 1u) << "a new value without a new device row";
    sink.forget();
    // The same value one second later would normally give nothing. After forget() both the device
    // row and the batch are due again.
    EXPECT_EQ(sink.write_ops(dock.snapshot, {changed}, 63'000).size(), 2u);
}

TEST_F(RuntimeHubsTest, AFullQueueLosesTheSampleOnceAndTheNextWritesDeviceRowsAnew) {
    LatestValue<bool> view(false);
    LatestValue<AppConfig> config(AppConfig{});
    // One entry only, so a device row fits and the batch behind it does not.
    auto [writer, queue] = kalvera_storage::writer::channel(1);
    std::int64_t now = 5'000'000;
    kalvera_platform::types::power::SystemPowerFacts facts;
    // The snapshot below has no devices, so this one fact is the source of the samples, and its
    // device row is the single one to expect.
    facts.charge_rate_mw = kalvera_platform::quality::Qualified<std::int32_t>::of(
        3000, kalvera_platform::quality::DataQuality::Measured, kalvera_platform::quality::DataSource::Computed);
    kalvera::power_sampler::Sampler sampler({
        .power_view = view.subscribe(),
        .config = config.subscribe(),
        .writer = writer,
        .snapshots = std::make_shared<kalvera_core::snapshot_store::SnapshotStore>(BusSnapshot{}),
        .diagnostics = {},
        .system_power = [&]() -> std::expected<kalvera_platform::types::power::SystemPowerFacts, std::string> {
            return facts;
        },
        .hidden = {},
        .clock = [&] { return now; },
    });
    // Called directly, without step(), so neither mode nor pause plays a part.
    sampler.sample();  // the device row fits, the samples do not
    EXPECT_EQ(log.count("Energiewerte nicht eingereiht: Warteschlange voll"), 1u);
    std::vector<kalvera_storage::writer::WriteOp> drained;
    queue->drain(drained, 8);
    ASSERT_EQ(drained.size(), 1u);

    // If the sink still took the value as written, nothing would be queued within the minute and
    // the drain below would find no entry.
    now += 1'000;  // the same value within the minute, yet written: the sink forgot it
    sampler.sample();
    // The queue held one again; the same warning within the minute is only counted.
    EXPECT_EQ(log.count("Energiewerte nicht eingereiht: Warteschlange voll"), 1u);
    drained.clear();
    queue->drain(drained, 8);
    ASSERT_EQ(drained.size(), 1u);
    // The device row is here again, which shows that the sink also forgot the row that did fit the
    // first time.
    EXPECT_TRUE(drained[0].is<kalvera_storage::writer::WriteOp::UpsertDevice>());
}

TEST_F(RuntimeHubsTest, SamplesComeFromDeclaredCurrentDStateAndChargePower) {
    using kalvera_platform::quality::DataQuality;
    using kalvera_platform::quality::DataSource;
    BusSnapshot snapshot = dock.snapshot;
    std::vector<kalvera_platform::types::device::UsbDevice*> devices;
    for (auto* d : snapshot.devices()) devices.push_back(const_cast<kalvera_platform::types::device::UsbDevice*>(d));
    ASSERT_GE(devices.size(), 3u);
    // Clears what the fixture says about power, so that rows can come only from the devices set up
    // below.
    for (auto* d : devices) {
        d->power = {};
        d->configurations.clear();
    }
    // SuperSpeed from the configuration: 112 × 8.
    devices[0]->speed = kalvera_platform::types::device::Speed::SuperSpeedGen1;
    // Has to equal the value in the configuration entry below, which is how the current
    // configuration is found.
    devices[0]->current_configuration_value = 1;
    devices[0]->configurations.resize(1);
    devices[0]->configurations[0].b_configuration_value = 1;
    // USB counts this field in steps of 8 mA at SuperSpeed, hence 112 * 8 = 896 mA, and in steps
    // of 2 mA at High Speed.
    devices[0]->configurations[0].b_max_power_raw = 112;
    // Measured current, estimated D-state: the weaker one's quality and source.
    devices[1]->power.declared_max_ma =
        kalvera_platform::quality::Qualified<std::uint32_t>::of(100, DataQuality::Measured, DataSource::Computed);
    // One row has room for one quality and one source. Estimated is weaker than Measured, so the
    // row takes both from the D-state, although its current was measured.
    devices[1]->power.d_state = kalvera_platform::quality::Qualified<kalvera_platform::types::power::DState>::of(
        kalvera_platform::types::power::DState::D0, DataQuality::Estimated, DataSource::ConfigDescriptor);
    // Only an unknown D-state: no row.
    devices[2]->power.d_state = kalvera_platform::quality::Qualified<kalvera_platform::types::power::DState>::of(
        kalvera_platform::types::power::DState::Unknown, DataQuality::Reported, DataSource::Computed);

    kalvera_platform::types::power::SystemPowerFacts facts;
    facts.charge_rate_mw =
        kalvera_platform::quality::Qualified<std::int32_t>::of(-4200, DataQuality::Measured, DataSource::Computed);
    const auto rows_out = kalvera::power_sampler::collect_samples(snapshot, facts, 7'000);
    // Two devices and the system's charge power. The third device adds nothing, as an unknown
    // D-state is no information.
    ASSERT_EQ(rows_out.size(), 3u);
    EXPECT_EQ(rows_out[0].declared_max_ma, 896u);
    EXPECT_EQ(rows_out[0].quality, "derived");
    EXPECT_EQ(rows_out[0].source, "config_descriptor");
    EXPECT_EQ(rows_out[1].d_state, "d0");
    EXPECT_EQ(rows_out[1].quality, "estimated");
    EXPECT_EQ(rows_out[1].source, "config_descriptor");
    // Charge power belongs to no device, so it gets a row under a fixed id after the devices, and
    // its value keeps its sign.
    EXPECT_EQ(rows_out[2].device_id, "system-power");
    EXPECT_EQ(rows_out[2].system_charge_mw, -4200);

    devices[0]->speed = kalvera_platform::types::device::Speed::HighSpeed;
    // The same device at High Speed: 250 * 2 = 500 mA. Using the SuperSpeed step would give 2000.
    devices[0]->configurations[0].b_max_power_raw = 250;
    EXPECT_EQ(kalvera::power_sampler::collect_samples(snapshot, std::nullopt, 7'000)[0].declared_max_ma, 500u);
}

// ---- notifications ----

class RecordingToaster : public kalvera::notify::Toaster {
public:
    // Notes the message before it fails, so a test can see the attempt as well as the error. The
    // text "no server" appears again in the sentence shown to the user.
    std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
        shown.emplace_back(title, body);
        if (fail) return std::unexpected(std::string("no server"));
        return {};
    }
    std::vector<std::pair<std::string, std::string>> shown;
    // Switched by the test between two calls; until then each message counts as delivered.
    bool fail = false;
};

// Escaped once, by the notifier that talks to a markup-reading server (the
// desktop shell); escaping here too would show "&lt;i&gt;" to the user.
TEST_F(RuntimeHubsTest, ToastBodiesReachTheNotifierAsPlainText) {
    kalvera::notify::NotifyHub hub;
    auto toaster = std::make_shared<RecordingToaster>();
    // The hub shares the toaster, so the test can still read what was shown after the delivery.
    hub.attach(toaster);
    kalvera_core::notify::Notification note;
    note.rule_id = "r";
    note.title = "Gerät";
    note.body = "<i>Evil</i> stick";
    // The channel decides whether the toaster is used at all, so it has to be set for the message
    // to arrive there.
    note.channel = kalvera_core::notify::NotifyChannel::Toast;
    hub.deliver({note});
    ASSERT_EQ(toaster->shown.size(), 1u);
    EXPECT_EQ(toaster->shown[0].second, "<i>Evil</i> stick");
}

TEST_F(RuntimeHubsTest, TheTestNotificationNamesTheFailure) {
    RecordingToaster toaster;
    EXPECT_TRUE(kalvera::notify::send_test(toaster));
    EXPECT_EQ(toaster.shown[0].first, "Kalvera");
    EXPECT_EQ(toaster.shown[0].second, "Probe-Benachrichtigung. Wenn Sie das lesen, kommen Hinweise an.");
    toaster.fail = true;
    // The sentence is built during the call, so English is needed only around it and German can
    // return before the text is compared.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    const auto failed = kalvera::notify::send_test(toaster);
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    ASSERT_FALSE(failed);
    // The notifier's own reason stands in brackets inside the sentence, followed by what the user
    // can do about it.
    EXPECT_EQ(failed.error(),
              "The notification could not be delivered (no server). Check the notification settings in macOS System "
              "Settings.");
}

}  // namespace runtime_hubs_test_cases
}  // namespace
