/*
 * Checks how device events, bus snapshots and traffic measurements become ordered lists of write
 * requests; the requests are built and inspected, but not carried out. The fixture loads a bus of
 * three devices for each test and makes events for the first of them. The tests compare the kinds
 * of the requests by name and in order, then open single requests to check their fields. The
 * event, startup, shutdown and heartbeat builders are called with the snapshot or times they need,
 * while the traffic sink remembers earlier calls, so the steps of its test depend on their order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "kalvera/persist/persist.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_storage/rows.hpp"

namespace {
namespace persist_test_cases {

namespace fs = std::filesystem;
namespace events = kalvera_platform::events;
namespace rows = kalvera_storage::rows;
using events::DeviceEventKind;
using kalvera::persist::WriteOp;
using kalvera_platform::types::topology::BusSnapshot;

// Runs the macOS enumerator on a registry loaded from a file, so the ids, ports and speeds the
// tests expect are those the enumerator derives from laptop.json.
BusSnapshot laptop_snapshot() {
    auto registry = kalvera_macos::registry::FixtureRegistry::load_file(fs::path(KALVERA_FIXTURES_DIR) / "laptop.json");
    kalvera_macos::enumerator::MacDeviceEnumerator enumerator(kalvera_macos::fixture_backend(*registry));
    return *enumerator.snapshot();
}

// The kinds of a list of requests, by name.
std::vector<std::string> names(const kalvera::persist::Ops& ops) {
    std::vector<std::string> out;
    for (const auto& op : ops) out.emplace_back(op.name());
    return out;
}

// std::get throws if the request is of another kind, which fails the test instead of reading a
// wrong row. The reference points into the request, so the list holding it must stay alive while
// it is used.
template <class K>
const K& as(const WriteOp& op) {
    return std::get<K>(op.kind);
}

class PersistBuilders : public ::testing::Test {
protected:
    void SetUp() override {
        snapshot = laptop_snapshot();
        const auto devices = snapshot.devices();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // three devices and on a keyboard id.
        ASSERT_EQ(devices.size(), 3u);
        keyboard = devices.front()->stable_id;
    }

    // The id and time are fixed so that rows can be compared exactly. Passing std::nullopt makes
    // an event that belongs to no device, and with_port = false leaves out the place; the port
    // path {1} appears in the rows as "1".
    events::DeviceEvent event(DeviceEventKind kind, std::optional<std::string> id, bool with_port = true) const {
        events::DeviceEvent e;
        e.id = 7;
        e.timestamp_utc_ms = 1'700'000'000'123;
        e.kind = kind;
        e.stable_id = std::move(id);
        e.display_name = "USB Keyboard";
        if (with_port) e.port_key = kalvera_platform::types::identity::PortKey{"XHC1", {1}};
        return e;
    }

    BusSnapshot snapshot;
    std::string keyboard;
};

// Connecting and disconnecting kinds add a request for the observation, but a connection without a
// port does not. Problems, vetoes and speed changes leave observations alone. Only the problem and
// the veto are logged as warnings.
TEST_F(PersistBuilders, EachEventKindYieldsItsRequestsInOrder) {
    struct Case {
        DeviceEventKind kind;
        bool with_port;
        std::vector<std::string> expected;
        std::string severity;
    };
    const Case cases[] = {
        {DeviceEventKind::DeviceConnected,
         true,
         {"UpsertDevice", "DeviceConnected", "InsertConnectionEvent", "InsertEventLog"},
         "info"},
        {DeviceEventKind::DeviceReconnected,
         true,
         {"UpsertDevice", "DeviceConnected", "InsertConnectionEvent", "InsertEventLog"},
         "info"},
        {DeviceEventKind::HubConnected,
         true,
         {"UpsertDevice", "DeviceConnected", "InsertConnectionEvent", "InsertEventLog"},
         "info"},
        {DeviceEventKind::DeviceConnected, false, {"UpsertDevice", "InsertConnectionEvent", "InsertEventLog"}, "info"},
        {DeviceEventKind::DeviceDisconnected,
         true,
         {"UpsertDevice", "DeviceDisconnected", "InsertConnectionEvent", "InsertEventLog"},
         "info"},
        {DeviceEventKind::HubDisconnected,
         true,
         {"UpsertDevice", "DeviceDisconnected", "InsertConnectionEvent", "InsertEventLog"},
         "info"},
        {DeviceEventKind::DeviceProblem, true, {"UpsertDevice", "InsertConnectionEvent", "InsertEventLog"}, "warning"},
        {DeviceEventKind::EjectVetoed, true, {"UpsertDevice", "InsertConnectionEvent", "InsertEventLog"}, "warning"},
        {DeviceEventKind::SpeedChanged, true, {"UpsertDevice", "InsertConnectionEvent", "InsertEventLog"}, "info"},
    };
    for (const Case& c : cases) {
        // The keyboard is still in the snapshot, so even the disconnecting kinds expect an
        // UpsertDevice first; the test with an unplugged device covers the other case.
        const auto ops = kalvera::persist::write_ops(snapshot, {event(c.kind, keyboard, c.with_port)});
        EXPECT_EQ(names(ops), c.expected) << kalvera::persist::kind_text(c.kind);
        // The log row is the last request of an event, whatever comes before it.
        const auto& log = *as<WriteOp::InsertEventLog>(ops.back()).row;
        EXPECT_EQ(log.severity, c.severity);
        EXPECT_EQ(log.kind, kalvera::persist::kind_text(c.kind));
        EXPECT_EQ(log.device_id, keyboard);
        EXPECT_EQ(log.message, "USB Keyboard");
        EXPECT_FALSE(log.details_json) << "the details live in the connection event";
    }
}

TEST_F(PersistBuilders, RowsCarryTheEventsPlaceTimeAndDetail) {
    auto connected = event(DeviceEventKind::DeviceConnected, keyboard);
    connected.detail = events::ConnectDetail{};
    const auto ops = kalvera::persist::write_ops(snapshot, {connected});
    ASSERT_EQ(ops.size(), 4u);
    const auto& device = *as<WriteOp::UpsertDevice>(ops[0]).row;
    EXPECT_EQ(device.device_id, keyboard);
    const auto& observation = as<WriteOp::DeviceConnected>(ops[1]);
    EXPECT_EQ(observation.device_id, keyboard);
    EXPECT_EQ(observation.controller_id, "XHC1");
    EXPECT_EQ(observation.port_chain, "1");
    // A default ConnectDetail has an unknown speed. The observation leaves it empty, whereas the
    // payload of the connection event spells out "unknown".
    EXPECT_FALSE(observation.speed);
    EXPECT_EQ(observation.at_ms, connected.timestamp_utc_ms);
    const auto& connection = *as<WriteOp::InsertConnectionEvent>(ops[2]).row;
    EXPECT_EQ(connection.kind, "deviceConnected");
    EXPECT_EQ(connection.ts_ms, connected.timestamp_utc_ms);
    EXPECT_EQ(connection.controller_id, "XHC1");
    EXPECT_EQ(connection.port_chain, "1");
    EXPECT_EQ(connection.payload_json, R"({"connect":{"category":"unknown","speed":"unknown"}})");

    // Without a port the connection event has empty place texts.
    const auto portless =
        kalvera::persist::write_ops(snapshot, {event(DeviceEventKind::DeviceConnected, keyboard, false)});
    // Index 1, not 2: without a port there is no DeviceConnected request between the device row
    // and the connection event.
    const auto& bare = *as<WriteOp::InsertConnectionEvent>(portless[1]).row;
    EXPECT_EQ(bare.controller_id, "");
    EXPECT_EQ(bare.port_chain, "");
}

TEST_F(PersistBuilders, UnpluggedDevicesGetNoRowAndEventsWithoutIdOnlyTheirLogRow) {
    // This id is not in the snapshot, so there is nothing to fill a device row from. The
    // disconnection is still requested, by id alone.
    const auto gone =
        kalvera::persist::write_ops(snapshot, {event(DeviceEventKind::DeviceDisconnected, "ffffffffffffffff")});
    EXPECT_EQ(names(gone), (std::vector<std::string>{"DeviceDisconnected", "InsertConnectionEvent", "InsertEventLog"}));

    auto anonymous = event(DeviceEventKind::PortStatusChanged, std::nullopt);
    anonymous.display_name = "Port 1.4";
    const auto ops = kalvera::persist::write_ops(snapshot, {anonymous});
    ASSERT_EQ(names(ops), (std::vector<std::string>{"InsertEventLog"}));
    const auto& log = *as<WriteOp::InsertEventLog>(ops.front()).row;
    EXPECT_FALSE(log.device_id);
    // With no connection event to hold the detail, the log row carries it. The value is JSON, so
    // the quotes belong to the text.
    EXPECT_EQ(log.details_json, "\"none\"");
    EXPECT_EQ(log.message, "Port 1.4");

    EXPECT_TRUE(kalvera::persist::write_ops(snapshot, {}).empty());
    // A batch keeps the order of its events.
    const auto two =
        kalvera::persist::write_ops(snapshot, {anonymous, event(DeviceEventKind::DeviceConnected, keyboard)});
    EXPECT_EQ(names(two).front(), "InsertEventLog");
    // One request for the anonymous event plus four for the connected keyboard.
    EXPECT_EQ(names(two).size(), 5u);
}

// Startup writes the device rows before the request that reconciles observations of the same
// devices, and the setting last. Shutdown likewise closes the observations before its setting.
TEST_F(PersistBuilders, StartupShutdownAndHeartbeat) {
    const auto start = kalvera::persist::startup_ops(snapshot, 1'699'999'000'000, 1'700'000'000'000);
    EXPECT_EQ(names(start), (std::vector<std::string>{"UpsertDevice", "UpsertDevice", "UpsertDevice",
                                                      "ReconcileObservations", "SetSetting"}));
    const auto& reconcile = as<WriteOp::ReconcileObservations>(start[3]);
    EXPECT_EQ(reconcile.last_alive_ms, 1'699'999'000'000);
    EXPECT_EQ(reconcile.now_ms, 1'700'000'000'000);
    // Every device of the snapshot is listed as present, in snapshot order, so index 0 is the
    // keyboard.
    ASSERT_EQ(reconcile.present.size(), 3u);
    EXPECT_EQ(reconcile.present[0].device_id, keyboard);
    EXPECT_EQ(reconcile.present[0].port_chain, "1");
    EXPECT_EQ(reconcile.present[0].speed, "lowSpeed");
    EXPECT_EQ(reconcile.present[2].speed, "superSpeedGen1");

    // An empty bus and no known last time still give a reconcile request; only the device rows
    // fall away.
    const auto empty = kalvera::persist::startup_ops(BusSnapshot{}, std::nullopt, 5);
    EXPECT_EQ(names(empty), (std::vector<std::string>{"ReconcileObservations", "SetSetting"}));

    const auto stop = kalvera::persist::shutdown_ops(42);
    ASSERT_EQ(names(stop), (std::vector<std::string>{"CloseAllObservations", "SetSetting"}));
    EXPECT_EQ(as<WriteOp::CloseAllObservations>(stop[0]).now_ms, 42);

    // Settings hold text, so the time is written as plain decimal digits; zero and negative values
    // get no special treatment.
    for (const auto& [now, text] : std::vector<std::pair<std::int64_t, std::string>>{
             {1'700'000'000'000, "1700000000000"}, {0, "0"}, {-5, "-5"}}) {
        const auto op = kalvera::persist::heartbeat_op(now);
        EXPECT_EQ(as<WriteOp::SetSetting>(op).key, "session.lastAliveMs");
        EXPECT_EQ(as<WriteOp::SetSetting>(op).value, text);
    }
}

TEST_F(PersistBuilders, TrafficRowsFollowTheSinksSixtySecondRule) {
    using kalvera_platform::quality::DataQuality;
    using kalvera_platform::types::traffic::TrafficMetrics;
    // The defaults must have persist_samples switched on, since the first calls expect rows before
    // the test touches it.
    kalvera_core::config::TrafficConfig traffic;
    kalvera::persist::TrafficSink sink;
    // Only the id and quality vary. The received and sent counts differ (10 and 20), so swapping
    // them would show in the row comparison.
    const auto metric = [](std::string id, DataQuality quality) {
        TrafficMetrics m;
        m.device_id = std::move(id);
        m.window_start_ms = 1000;
        m.rx_bytes = 10;
        m.tx_bytes = 20;
        m.quality = quality;
        return m;
    };

    // Two of the four metrics are dropped: one whose id is not on the bus, and the keyboard's
    // second one because its quality is Unavailable. "etw-uncorrelated" is kept although it is no
    // device of the snapshot.
    auto ops = sink.write_ops_if_enabled(
        traffic, snapshot,
        {metric(keyboard, DataQuality::Measured), metric("etw-uncorrelated", DataQuality::Estimated),
         metric("0000000000000000", DataQuality::Measured), metric(keyboard, DataQuality::Unavailable)},
        100'000);
    ASSERT_EQ(names(ops), (std::vector<std::string>{"UpsertDevice", "UpsertDevice", "TrafficSamples"}));
    const auto& samples = as<WriteOp::TrafficSamples>(ops[2]).rows;
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], (rows::TrafficSampleRow{keyboard, 1000, 10, 20, "measured", "computed"}));
    EXPECT_EQ(samples[1].device_id, "etw-uncorrelated");

    // Within 60 s no device row again; a known device that left the bus keeps its samples.
    ops = sink.write_ops_if_enabled(traffic, BusSnapshot{}, {metric(keyboard, DataQuality::Measured)}, 159'999);
    EXPECT_EQ(names(ops), (std::vector<std::string>{"TrafficSamples"}));
    // The last device row was written at 100'000. The call at 159'999 came after 59'999 ms and got
    // none; this one comes after exactly 60'000 ms, which is enough.
    ops = sink.write_ops_if_enabled(traffic, snapshot, {metric(keyboard, DataQuality::Measured)}, 160'000);
    EXPECT_EQ(names(ops), (std::vector<std::string>{"UpsertDevice", "TrafficSamples"}));

    // Switched off: nothing, and every device forgotten.
    traffic.persist_samples = false;
    EXPECT_TRUE(
        sink.write_ops_if_enabled(traffic, snapshot, {metric(keyboard, DataQuality::Measured)}, 170'000).empty());
    EXPECT_TRUE(sink.rows_written().empty());
    traffic.persist_samples = true;
    // Only 11 s have passed since the device row of 160'000, so the sixty-second rule alone would
    // hold it back. It is written again because switching off cleared what the sink remembered.
    ops = sink.write_ops_if_enabled(traffic, snapshot, {metric(keyboard, DataQuality::Measured)}, 171'000);
    EXPECT_EQ(names(ops), (std::vector<std::string>{"UpsertDevice", "TrafficSamples"}));
}

}  // namespace persist_test_cases
}  // namespace
