/*
 * Runs the storage library's read queries against a small history in a temporary database and pins
 * their filters, order, limits and NULL handling. The fixture fills the file through a writing
 * connection, and the tests read it back through a ReadPool on the same path, so rows travel
 * through a real file. Tests that need other data insert it through the writer first and then
 * query. Two tests compare whole compact JSON texts, so a renamed or reordered field fails just
 * like a wrong value.
 */
#include "kalvera_storage/repo/queries.hpp"

#include <gtest/gtest.h>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/repo/collect.hpp"
#include "support.hpp"

namespace {
namespace queries_test_cases {

using namespace storage_test;
using kalvera_storage::read_pool::ReadPool;
namespace repo = kalvera_storage::repo;
namespace json = kalvera_platform::json;

// A small history: three real devices, the two pseudo devices, sessions,
// events, findings and benchmark results.
class QueryTest : public ::testing::Test {
protected:
    // The writer has to come first: ReadPool::open returns an error while the file does not exist,
    // and calling value() on that would throw.
    QueryTest() : writer(open_at(dir.file("kalvera.db"))), pool(ReadPool::open(dir.file("kalvera.db")).value()) {
        // Several rows are chosen to catch a missing rule. The pseudo devices have the highest
        // last_seen_ms (99999), so they would head the device list if they were not filtered.
        // 'gadget' and 'warp' are stored texts that the queries must turn into "unknown" and null.
        // Session 2 is an import lying between the live sessions 1 and 3, and sessions 3 and 4 of
        // the same device are both open.
        exec(writer, R"sql(
INSERT INTO devices (device_id, identity_confidence, vid, pid, serial_number, manufacturer, product, vendor_name,
  product_name, category, custom_name, is_hub, last_controller_id, last_port_chain, last_speed, first_seen_ms,
  last_seen_ms, total_connections, total_connected_ms, updated_at_ms) VALUES
 ('00000000000000aa', 'serial', 1452, 4776, 'S1', 'Maker', 'Dock', NULL, 'USB Dock', 'hub', 'Desk', 1, 'ctl', '1.2',
  'superSpeedGen1', 1000, 9000, 2, 5000, 9000),
 ('00000000000000bb', 'portBound', 4660, 1, NULL, NULL, NULL, NULL, NULL, 'gadget', NULL, 0, NULL, NULL, 'warp',
  500, 9000, 1, 500, 9000),
 ('00000000000000cc', 'portBound', 4660, 1, NULL, NULL, NULL, NULL, NULL, 'storage', NULL, 0, NULL, NULL, NULL,
  50, 100, 0, 0, 100),
 ('system-power', 'portBound', 0, 0, NULL, NULL, NULL, NULL, NULL, 'unknown', NULL, 0, NULL, NULL, NULL,
  1, 99999, 0, 0, 1),
 ('etw-uncorrelated', 'portBound', 0, 0, NULL, NULL, NULL, NULL, NULL, 'unknown', NULL, 0, NULL, NULL, NULL,
  1, 99999, 0, 0, 1);
INSERT INTO device_observations (observation_id, device_id, controller_id, port_chain, connected_at_ms,
  disconnected_at_ms, speed, origin, port_changed) VALUES
 (1, '00000000000000aa', 'ctl', '1.1', 1000, 3000, 'highSpeed', 'live', 0),
 (2, '00000000000000aa', 'old', '9.9', 3500, 3600, NULL, 'importDevpkey', 0),
 (3, '00000000000000aa', 'ctl', '1.2', 4000, NULL, 'warp', 'live', 1),
 (4, '00000000000000aa', 'ctl', '1.2', 5000, NULL, NULL, 'live', 0),
 (5, '00000000000000bb', 'imp', '7', 100, 200, NULL, 'importEventlog', 0),
 (6, '00000000000000bb', 'ctl', '1.3', 500, 1000, NULL, 'live', 1);
)sql");
    }

    // Members are built in this order and destroyed in reverse, so the pool and the writer are
    // closed before the directory object goes.
    TempDir dir;
    db::Connection writer;
    ReadPool pool;
};

// The stored totals and the counted sessions are separate values: aa keeps total_connections 2
// from its row, while observationCount is 4 because the imported session and both open ones count
// too. Of the open sessions starting at 4000 and 5000, openSinceMs takes the later, 5000.
TEST_F(QueryTest, RecordedDevicesAsTheUserInterfaceGetsThem) {
    const auto devices = repo::recorded_devices(pool, 5000).value();
    // aa and bb share last_seen_ms 9000, so this text also fixes how the tie is resolved. cc has
    // no sessions and must still appear, with observationCount 0 and openSinceMs null; a plain
    // inner join on the sessions would lose it.
    EXPECT_EQ(
        json::to_compact(devices),
        R"([{"deviceId":"00000000000000aa","identityConfidence":"serial","vid":1452,"pid":4776,"serialNumber":"S1",)"
        R"("manufacturer":"Maker","product":"Dock","vendorName":null,"productName":"USB Dock","category":"hub",)"
        R"("customName":"Desk","isHub":true,"lastControllerId":"ctl","lastPortChain":"1.2",)"
        R"("lastSpeed":"superSpeedGen1","firstSeenMs":1000,"lastSeenMs":9000,"totalConnections":2,)"
        R"("totalConnectedMs":5000,"observationCount":4,"openSinceMs":5000},)"
        R"({"deviceId":"00000000000000bb","identityConfidence":"portBound","vid":4660,"pid":1,"serialNumber":null,)"
        R"("manufacturer":null,"product":null,"vendorName":null,"productName":null,"category":"unknown",)"
        R"("customName":null,"isHub":false,"lastControllerId":null,"lastPortChain":null,"lastSpeed":null,)"
        R"("firstSeenMs":500,"lastSeenMs":9000,"totalConnections":1,"totalConnectedMs":500,"observationCount":2,)"
        R"("openSinceMs":null},)"
        R"({"deviceId":"00000000000000cc","identityConfidence":"portBound","vid":4660,"pid":1,"serialNumber":null,)"
        R"("manufacturer":null,"product":null,"vendorName":null,"productName":null,"category":"storage",)"
        R"("customName":null,"isHub":false,"lastControllerId":null,"lastPortChain":null,"lastSpeed":null,)"
        R"("firstSeenMs":50,"lastSeenMs":100,"totalConnections":0,"totalConnectedMs":0,"observationCount":0,)"
        R"("openSinceMs":null}])");
    // A limit of zero means no rows, not "no limit".
    EXPECT_TRUE(repo::recorded_devices(pool, 0).value().empty());
    EXPECT_EQ(repo::recorded_devices(pool, 1).value().size(), 1u);
    // Requests above the ceiling are cut to 10000 rather than refused, so a caller asking for
    // 500000 rows gets a shorter list and no error.
    EXPECT_EQ(repo::capped_limit(500'000), 10'000);
}

// A previous port is named only for a row with port_changed set, and it comes from the nearest
// earlier live session. Session 3 therefore names ctl 1.1 from session 1 and skips the import at
// old 9.9, though that one is more recent. Session 4 has a live predecessor but no port change, so
// both of its fields stay null.
TEST_F(QueryTest, SessionsOfADeviceNameThePreviousLivePortAfterAPortChange) {
    const auto sessions = repo::device_observations(pool, "00000000000000aa", 500).value();
    EXPECT_EQ(
        json::to_compact(sessions),
        R"([{"observationId":4,"deviceId":"00000000000000aa","controllerId":"ctl","portChain":"1.2",)"
        R"("connectedAtMs":5000,"disconnectedAtMs":null,"speed":null,"origin":"live","portChanged":false,)"
        R"("previousControllerId":null,"previousPortChain":null},)"
        R"({"observationId":3,"deviceId":"00000000000000aa","controllerId":"ctl","portChain":"1.2",)"
        R"("connectedAtMs":4000,"disconnectedAtMs":null,"speed":null,"origin":"live","portChanged":true,)"
        R"("previousControllerId":"ctl","previousPortChain":"1.1"},)"
        R"({"observationId":2,"deviceId":"00000000000000aa","controllerId":"old","portChain":"9.9",)"
        R"("connectedAtMs":3500,"disconnectedAtMs":3600,"speed":null,"origin":"importDevpkey","portChanged":false,)"
        R"("previousControllerId":null,"previousPortChain":null},)"
        R"({"observationId":1,"deviceId":"00000000000000aa","controllerId":"ctl","portChain":"1.1",)"
        R"("connectedAtMs":1000,"disconnectedAtMs":3000,"speed":"highSpeed","origin":"live","portChanged":false,)"
        R"("previousControllerId":null,"previousPortChain":null}])");
    // Only imported sessions before it: nothing to name.
    const auto bb = repo::device_observations(pool, "00000000000000bb", 500).value();
    // Stops the test here if the count is wrong, because the indexing below would otherwise read
    // past the end.
    ASSERT_EQ(bb.size(), 2u);
    // Newest first puts session 6 at index 0. Its port_changed flag stays true even though no
    // previous port can be given, so readers must accept the flag without a port.
    EXPECT_TRUE(bb[0].port_changed);
    EXPECT_FALSE(bb[0].previous_controller_id.has_value());
    // An unknown device id is an empty list, not an error.
    EXPECT_TRUE(repo::device_observations(pool, "ffffffffffffffff", 500).value().empty());
    // The device has four sessions, so a result of two shows that the limit is applied.
    EXPECT_EQ(repo::device_observations(pool, "00000000000000aa", 2).value().size(), 2u);
}

// The range is half open at its end. With 1000 to 2000, session 10 ends exactly at 1000 and
// counts, session 11 starts at 1999 and counts, and session 13 starts at 2000 and does not.
// Session 14 ends at 999 and session 15 at 600, both too early. A session without an end counts as
// still running, which is why session 12, started at 0, is included.
TEST_F(QueryTest, SessionsInARangeOverlapIt) {
    // The fixture's sessions have to go first: session 1 (1000 to 3000) and session 6 (500 to
    // 1000) would also overlap the range and add their ids to the result.
    exec(writer, R"sql(
DELETE FROM device_observations;
INSERT INTO device_observations (observation_id, device_id, controller_id, port_chain, connected_at_ms,
  disconnected_at_ms) VALUES
 (10, '00000000000000aa', 'c', '1', 500, 1000),
 (11, '00000000000000aa', 'c', '1', 1999, NULL),
 (12, '00000000000000bb', 'c', '2', 0, NULL),
 (13, '00000000000000bb', 'c', '2', 2000, NULL),
 (14, '00000000000000cc', 'c', '3', 0, 999),
 (15, '00000000000000cc', 'c', '3', 500, 600);
)sql");
    const auto rows = repo::observations_in_range(pool, 1000, 2000, 10'000).value();
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.observation_id);
    // The order is by start time, newest first: 1999, 500, 0. It is not the id order, so comparing
    // the vectors checks both the selection and the sorting.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{11, 10, 12}));
}

// The three queries share the newest-first rule but break ties differently, so the rows contain
// equal times on purpose. Events and finding states put the higher id first, benchmark results the
// lower one.
TEST_F(QueryTest, EventsBenchmarksAndFindingStatesComeNewestFirst) {
    exec(writer, R"sql(
INSERT INTO connection_events (event_id, device_id, ts_ms, kind, controller_id, port_chain, payload_json) VALUES
 (1, '00000000000000aa', 100, 'deviceConnected', 'ctl', '1.2', '{}'),
 (2, NULL, 100, 'controllerChanged', NULL, NULL, NULL),
 (3, '00000000000000aa', 50, 'deviceDisconnected', 'ctl', '1.2', NULL);
INSERT INTO benchmark_results (result_id, run_id, device_id, started_at_ms, volume, volume_label, pattern, direction,
  block_bytes, bytes, duration_ms, blocks, bytes_per_s, link_bits_per_s) VALUES
 (1, 'old', '00000000000000aa', 10, '/Volumes/A', NULL, 'sequential', 'read', 4096, 100, 0, 1, NULL, NULL),
 (2, 'new', '00000000000000aa', 20, '/Volumes/A', 'Stick', 'sequential', 'write', 4096, 100, 10, 1, 10000, 480000000),
 (3, 'new', '00000000000000aa', 20, '/Volumes/A', 'Stick', 'random', 'read', 4096, 100, 10, 1, 10000, NULL);
INSERT INTO diagnostic_findings (finding_id, rule_id, severity, state, snoozed_until_ms, confidence,
  recommendation_key, device_id, controller_id, port_chain, first_seen_ms, last_seen_ms, occurrences, evidence_json)
VALUES
 (1, 'D-001', 'info', 'active', NULL, 'high', 'diag.rec.d001', NULL, NULL, NULL, 1, 500, 1, '[]'),
 (2, 'D-003', 'warning', 'snoozed', 900, 'low', 'diag.rec.d003', '00000000000000aa', 'ctl', NULL, 1, 300, 2, '[]'),
 (3, 'D-010', 'error', 'resolved', NULL, 'medium', 'diag.rec.d010', NULL, NULL, '1.2', 1, 300, 1, '[1]');
)sql");
    const auto events = repo::recent_connection_events(pool, 100).value();
    ASSERT_EQ(events.size(), 3u);
    // Events 1 and 2 both have ts_ms 100, and the higher id, 2, leads. It also has no device,
    // which must come back as an empty optional rather than as an empty id.
    EXPECT_EQ(events[0].kind, "controllerChanged");
    EXPECT_FALSE(events[0].device_id.has_value());
    EXPECT_EQ(events[1].payload_json, "{}");
    EXPECT_EQ(events[2].ts_ms, 50);

    const auto results = repo::benchmark_history(pool, "00000000000000aa", 100).value();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].direction, "write");  // equal start: lower result id first
    EXPECT_EQ(results[0].link_bits_per_s, 480000000);
    EXPECT_EQ(results[1].pattern, "random");
    EXPECT_EQ(results[2].run_id, "old");
    // A NULL rate stays absent. Turning it into 0 would make an unmeasured run look like a stalled
    // one.
    EXPECT_FALSE(results[2].bytes_per_s.has_value());

    const auto states = repo::stored_finding_states(pool).value();
    // Finding 1 is active and is left out, although its last_seen_ms of 500 is the newest of the
    // three. The snoozed and the resolved finding remain.
    ASSERT_EQ(states.size(), 2u);
    // The key joins rule, device and port chain with '|', and a NULL part becomes an empty piece
    // between the separators. The controller is not part of it: finding 2 has controller 'ctl',
    // yet its key ends after the device id.
    EXPECT_EQ(states[0].key(), "D-010||1.2");  // equal last seen: higher id first
    EXPECT_EQ(states[1].key(), "D-003|00000000000000aa|");
    EXPECT_EQ(states[1].snoozed_until_ms, 900);
    EXPECT_EQ(states[1].occurrences, 2);
}

// Going over the limit is not an error: the newest 10000 rows come back and the cut is logged
// once, not once per dropped row.
TEST_F(QueryTest, FindingStatesStopAt10000RowsWithOneWarning) {
    constexpr int kStored = 12'000;
    std::vector<std::tuple<std::string, std::int64_t>> rows;
    rows.reserve(kStored);
    // The loop index serves as rule number and as last_seen_ms, so the expected ends can be worked
    // out: of 0 to 11999, the newest 10000 run from 11999 down to 2000.
    for (int i = 0; i < kStored; ++i) rows.emplace_back("D-" + std::to_string(i), i);
    insert_rows(writer,
                "INSERT INTO diagnostic_findings (rule_id, severity, state, confidence, recommendation_key, "
                "first_seen_ms, last_seen_ms, evidence_json) VALUES (?1, 'info', 'resolved', 'low', 'k', 0, ?2, '[]')",
                rows);
    // The capture starts after the inserts and before the query, so the query's own warning falls
    // inside it.
    LogCapture logs;
    const auto states = repo::stored_finding_states(pool).value();
    ASSERT_EQ(states.size(), 10'000u);
    EXPECT_EQ(states.front().last_seen_ms, 11'999);
    EXPECT_EQ(states.back().last_seen_ms, 2'000);
    EXPECT_EQ(logs.matching("Abfrage an der Obergrenze gekappt limit=10000").size(), 1u);
}

// Devices are grouped by vendor and product id. For 4660 and 1, which is 0x1234 and 0x0001, the
// devices without a serial are bb, cc and ee, and their ports are 7, 1.3 and 1.2, so both numbers
// are 3. cc adds a device but no port, and port 4 of dd must not count.
TEST_F(QueryTest, PhantomCountsCountSerialLessDevicesAndTheirPorts) {
    exec(writer,
         "INSERT INTO devices (device_id, identity_confidence, vid, pid, serial_number, first_seen_ms, last_seen_ms, "
         "updated_at_ms) VALUES ('00000000000000dd', 'serial', 4660, 1, 'S2', 0, 0, 0), "
         "('00000000000000ee', 'portBound', 4660, 1, NULL, 0, 0, 0);"
         "INSERT INTO device_observations (device_id, controller_id, port_chain, connected_at_ms) VALUES "
         "('00000000000000ee', 'ctl', '1.2', 0), ('00000000000000dd', 'ctl', '4', 0);");
    // bb was seen on 7 and 1.3, ee on 1.2, cc never; dd has a serial; the pseudo devices never count.
    const auto counts = repo::phantom_counts(pool).value();
    // One group also proves the pseudo device filter: both pseudo devices have ids 0 and 0 and no
    // serial, so they would otherwise form a second group.
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0], (repo::PhantomCount{0x1234, 0x0001, 3, 3}));
}

// The helper returns an SQL fragment with the given column text placed in it unchanged, so a
// caller can pass a qualified name such as d.device_id. The exact text is pinned, including the
// order of the ids.
TEST_F(QueryTest, ThePseudoDeviceConditionNamesBothIds) {
    EXPECT_EQ(repo::not_a_pseudo_device("d.device_id"), "d.device_id NOT IN ('etw-uncorrelated', 'system-power')");
}

}  // namespace queries_test_cases
}  // namespace
