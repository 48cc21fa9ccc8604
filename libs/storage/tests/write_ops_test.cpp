/*
 * Feeds write requests one at a time to writer::apply_one on an in-memory database and inspects
 * the resulting rows with plain SQL. The fixture seeds two devices, and small builders supply rows
 * in which just the values of interest vary. Several tests install a temporary trigger or pass a
 * value the schema refuses, so that a request fails partway and its earlier steps must be undone.
 * Others pin how repeated rows are merged, replaced or ignored, which differs from table to table.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kalvera_storage/writer/apply.hpp"
#include "support.hpp"

namespace {
namespace write_ops_test_cases {

using namespace storage_test;
using kalvera_storage::StorageError;
namespace rows = kalvera_storage::rows;
namespace writer = kalvera_storage::writer;
using writer::WriteOp;
using Speed = kalvera_platform::types::device::Speed;
using Category = kalvera_platform::types::device::DeviceCategory;
using Confidence = kalvera_platform::types::identity::IdentityConfidence;

constexpr const char* dev_a = "00000000000000aa";
constexpr const char* dev_b = "00000000000000bb";

// Gives the descriptive fields recognisable values, so that a later, nearly empty row for the same
// id shows which columns survive the merge. Both seen times start out equal.
rows::DeviceRow full_row(std::string id, std::int64_t seen) {
    rows::DeviceRow row;
    row.device_id = std::move(id);
    row.identity_confidence = Confidence::Serial;
    // The queries return this in decimal: 0x05ac is read back as 1452.
    row.vid = 0x05ac;
    row.pid = 0x12a8;
    row.serial_number = "SN1";
    row.manufacturer = "Maker";
    row.product = "Widget";
    row.vendor_name = "Maker Inc";
    row.product_name = "Widget Pro";
    row.bcd_usb = 0x0210;
    row.bcd_device = 0x0100;
    row.class_code = 8;
    row.subclass_code = 6;
    row.protocol_code = 80;
    row.category = Category::CardReader;
    row.container_id = "c-1";
    row.last_instance_id = "IOUSB:1";
    row.last_controller_id = "ctl";
    row.last_port_chain = "1.2";
    row.last_speed = Speed::HighSpeed;
    row.is_hub = true;
    row.first_seen_ms = seen;
    row.last_seen_ms = seen;
    return row;
}

// The sent bytes are derived as half of the received ones, rounded down, so rx 30 is expected back
// as "30/15".
rows::TrafficSampleRow traffic(std::string device, std::int64_t window, std::uint64_t rx) {
    return {std::move(device), window, rx, rx / 2, "measured", "bsd_interface_counters"};
}

rows::PowerSampleRow power(std::string device, std::int64_t window, std::uint32_t ma) {
    return {std::move(device), window, ma, "d0", std::nullopt, "reported", "config_descriptor"};
}

// Rows always belong to dev_a. Two rows of one run that differ in the pattern are stored side by
// side, and a pattern the table does not accept serves to make a list fail.
rows::BenchmarkResultRow bench_row(std::string run, std::string pattern, std::int64_t started) {
    return {std::move(run),
            dev_a,
            started,
            "/Volumes/Stick",
            std::nullopt,
            std::move(pattern),
            "read",
            4096,
            1000,
            10,
            250,
            100,
            std::nullopt};
}

// Everything except the two times is fixed, so repeated calls describe the same finding and meet
// in one row.
rows::FindingRow finding(std::int64_t first, std::int64_t last) {
    return {"D-003", "warning", "active",     std::nullopt, "high", "diag.rec.d003",
            dev_a,   "ctl",     std::nullopt, first,        last,   "[]"};
}

class WriteOpTest : public ::testing::Test {
protected:
    // The seeded ids satisfy the references of the sample, session and group rows that the tests
    // add.
    WriteOpTest() : conn(open_memory()) {
        add_device(conn, dev_a, "serial");
        add_device(conn, dev_b, "portBound");
    }

    // A failed ASSERT leaves this helper but not the calling test, so the test goes on and its
    // later checks may fail as a consequence.
    void apply(const WriteOp& op) {
        auto done = writer::apply_one(conn, op);
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. If the request
    // succeeds against expectation, a substitute error is returned, so the caller can still ask
    // for its step.
    StorageError apply_failing(const WriteOp& op) {
        auto done = writer::apply_one(conn, op);
        EXPECT_FALSE(done.has_value());
        return done ? StorageError::closed() : done.error();
    }
    // In SQL, joining text with NULL gives NULL. One missing column without COALESCE therefore
    // turns the whole result into "<null>" and fails the comparison.
    std::string row_text(const std::string& sql) { return text_of(conn, sql).value_or("<null>"); }
    // The text is placed right after FROM, so callers may add a WHERE clause to the table name.
    std::int64_t count(std::string_view table) { return scalar(conn, "SELECT COUNT(*) FROM " + std::string(table)); }

    db::Connection conn;
};

TEST_F(WriteOpTest, DeviceUpsertMergesWithoutErasingKnownNames) {
    apply(WriteOp::upsert_device(full_row("00000000000000cc", 1000)));
    EXPECT_EQ(row_text("SELECT identity_confidence || '|' || category || '|' || last_speed || '|' || is_hub || '|' "
                       "|| vid || '|' || class_code || '|' || updated_at_ms FROM devices WHERE device_id = "
                       "'00000000000000cc'"),
              "serial|cardReader|highSpeed|1|1452|8|1000");

    // Names, serial number and container are left unset here, and the merge must keep the stored
    // ones. A plain overwrite would erase what an earlier sighting had found out.
    rows::DeviceRow later;
    later.device_id = "00000000000000cc";
    later.identity_confidence = Confidence::PortBound;
    later.vid = 1;  // ignored on conflict
    later.category = Category::Storage;
    later.first_seen_ms = 5000;
    later.last_seen_ms = 5000;
    apply(WriteOp::upsert_device(later));
    // Confidence, category, last seen time and hub flag follow the newer row, even where that
    // means less certainty or a change from 1 to 0. The vendor id and the first seen time stay as
    // first stored.
    EXPECT_EQ(row_text("SELECT serial_number || '|' || manufacturer || '|' || product || '|' || vendor_name || '|' "
                       "|| product_name || '|' || container_id || '|' || identity_confidence || '|' || category || "
                       "'|' || vid || '|' || first_seen_ms || '|' || last_seen_ms || '|' || updated_at_ms || '|' || "
                       "is_hub FROM devices WHERE device_id = '00000000000000cc'"),
              "SN1|Maker|Widget|Maker Inc|Widget Pro|c-1|portBound|storage|1452|1000|5000|5000|0");
    // Position and speed are overwritten, also with nothing.
    EXPECT_EQ(row_text("SELECT COALESCE(last_speed, 'null') || COALESCE(last_port_chain, 'null') || "
                       "COALESCE(last_instance_id, 'null') FROM devices WHERE device_id = '00000000000000cc'"),
              "nullnullnull");
}

TEST_F(WriteOpTest, ConnectDisconnectAndCloseAllKeepSessions) {
    apply(WriteOp::DeviceConnected{dev_a, "ctl", "1.2", std::nullopt, 1000});
    // A connect while a session is open closes that session at the new connect time and opens
    // another, so both count as connections and no time is lost between them.
    apply(WriteOp::DeviceConnected{dev_a, "ctl", "1.2", std::nullopt, 3000});  // missed disconnect
    EXPECT_EQ(row_text("SELECT group_concat(connected_at_ms || '-' || COALESCE(disconnected_at_ms, 'open'), ' ') "
                       "FROM device_observations WHERE device_id = '00000000000000aa'"),
              "1000-3000 3000-open");
    EXPECT_EQ(scalar(conn, "SELECT total_connections FROM devices WHERE device_id = '00000000000000aa'"), 2);
    apply(WriteOp::DeviceDisconnected{dev_a, 4500});
    apply(WriteOp::DeviceConnected{dev_b, "ctl", "3", std::nullopt, 4000});
    // Closes what is still open, here just dev_b. The session of dev_a already ended at 4500 and
    // must not be stretched to 9000.
    apply(WriteOp::CloseAllObservations{9000});
    EXPECT_EQ(count("device_observations WHERE disconnected_at_ms IS NULL"), 0);
    // For dev_a, 1000 to 3000 gives 2000 ms and 3000 to 4500 gives 1500, together 3500. For dev_b,
    // 4000 to 9000 gives 5000.
    EXPECT_EQ(row_text("SELECT group_concat(device_id || ':' || total_connected_ms, ' ') FROM devices"),
              "00000000000000aa:3500 00000000000000bb:5000");
}

TEST_F(WriteOpTest, AConnectWhoseNewSessionIsRefusedChangesNothing) {
    apply(WriteOp::DeviceConnected{dev_a, "ctl", "1.2", std::nullopt, 1000});
    // Makes the insert of the new session fail. Ending the old one at 2000 would book 1000 ms, so
    // a partial result would be visible in the totals below.
    exec(conn,
         "CREATE TEMP TRIGGER refuse BEFORE INSERT ON device_observations WHEN NEW.connected_at_ms = 2000 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const StorageError error = apply_failing(WriteOp::DeviceConnected{dev_a, "ctl", "1.3", std::nullopt, 2000});
    EXPECT_EQ(error.step(), "begin_observation");
    // The old session is still open and nothing was counted or booked.
    EXPECT_EQ(row_text("SELECT group_concat(connected_at_ms || '-' || COALESCE(disconnected_at_ms, 'open'), ' ') "
                       "FROM device_observations"),
              "1000-open");
    EXPECT_EQ(row_text("SELECT total_connections || '|' || total_connected_ms FROM devices WHERE device_id = "
                       "'00000000000000aa'"),
              "1|0");
    // A failed request must not leave a transaction open, or the writes after it would silently
    // become part of it.
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(WriteOpTest, AReconcileThatFailsHalfwayLeavesThePreviousRunOpen) {
    apply(WriteOp::DeviceConnected{dev_a, "ctl", "1", std::nullopt, 1000});
    exec(conn,
         "CREATE TEMP TRIGGER refuse BEFORE INSERT ON device_observations WHEN NEW.device_id = '00000000000000bb' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The order matters: dev_a can be inserted before the trigger refuses dev_b, so the failure
    // comes after part of the work is done.
    const std::vector<rows::PresentDevice> present = {{dev_a, "ctl", "1", "highSpeed"}, {dev_b, "ctl", "2", {}}};
    apply_failing(WriteOp::ReconcileObservations{5000, present, 9000});
    EXPECT_EQ(row_text("SELECT group_concat(connected_at_ms || '-' || COALESCE(disconnected_at_ms, 'open'), ' ') "
                       "FROM device_observations"),
              "1000-open");

    exec(conn, "DROP TRIGGER refuse");
    // The same request now goes through. The left-over session ends at 5000 and the present
    // devices start new ones at 9000, so the 4000 ms between the two times belong to no session.
    apply(WriteOp::ReconcileObservations{5000, present, 9000});
    EXPECT_EQ(row_text("SELECT group_concat(device_id || '@' || connected_at_ms || '-' || "
                       "COALESCE(disconnected_at_ms, 'open') || ':' || COALESCE(speed, '-'), ' ') FROM "
                       "device_observations"),
              "00000000000000aa@1000-5000:- 00000000000000aa@9000-open:highSpeed 00000000000000bb@9000-open:-");
}

TEST_F(WriteOpTest, DeletingADeviceTakesEverythingOfItButItsGroups) {
    // Puts rows for dev_a into the tables that refer to a device, so that the loop below can't
    // pass merely because a table was empty from the start.
    exec(conn,
         "INSERT INTO device_groups (name, sort_order) VALUES ('Lab', 1);"
         "INSERT INTO device_group_members VALUES (1, '00000000000000aa');"
         "INSERT INTO event_log (ts_ms, kind, severity, device_id, message) VALUES (1, 'x', 'info', "
         "'00000000000000aa', 'm');"
         "INSERT INTO device_observations (device_id, controller_id, port_chain, connected_at_ms) VALUES "
         "('00000000000000aa', 'c', '1', 5);"
         "INSERT INTO traffic_samples VALUES ('00000000000000aa', 1, 1, 1, 'measured', 's');"
         "INSERT INTO power_samples VALUES ('00000000000000aa', 1, 100, 'd0', NULL, 'measured', 's');");
    apply(WriteOp::finding(finding(1, 2)));
    apply(WriteOp::BenchmarkResults{{bench_row("r", "sequential", 1)}});

    apply(WriteOp::DeleteDevice{std::nullopt, dev_a});
    // The devices entry is limited to one id because dev_b has to stay; the other tables held rows
    // of dev_a alone.
    for (std::string_view table :
         {"devices WHERE device_id = '00000000000000aa'", "device_group_members", "event_log", "device_observations",
          "traffic_samples", "power_samples", "diagnostic_findings", "benchmark_results"})
        EXPECT_EQ(count(table), 0) << table;
    // The group outlives its last member.
    EXPECT_EQ(count("device_groups"), 1);
    apply(WriteOp::DeleteDevice{std::nullopt, "ffffffffffffffff"});  // unknown: nothing to do
}

TEST_F(WriteOpTest, WipeKeepsGroupsAndForeignSettingsAndIsAllOrNothing) {
    exec(conn,
         "INSERT INTO device_groups (name, sort_order) VALUES ('Lab', 1);"
         "INSERT INTO device_group_members VALUES (1, '00000000000000aa');"
         "INSERT INTO settings_kv VALUES ('ui.close_to_tray', 'true'), ('notify.rules', '[]'), "
         "('database.lastIntegrityCheckMs', '5'), ('rollup.watermark.1m', '60000'), ('rollup.watermark.1h', '0'), "
         "('rollup.watermark.power.1m', '0'), ('rollup.watermark.power.1h', '0'), ('session.lastAliveMs', '9');"
         "INSERT INTO app_sessions (started_at_ms, app_version) VALUES (1, '1.0');"
         "INSERT INTO traffic_samples VALUES ('00000000000000aa', 1, 1, 1, 'measured', 's');");

    // A device row that refuses to go stops the wipe, and nothing is gone.
    exec(conn,
         "CREATE TEMP TRIGGER keep BEFORE DELETE ON devices WHEN OLD.device_id = '00000000000000bb' "
         "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    // The refused row is dev_b, yet dev_a, the sample and all eight settings must still be there:
    // one table that can't be emptied undoes the entire wipe.
    EXPECT_EQ(apply_failing(WriteOp::WipeAll{}).step(), "wipe table");
    EXPECT_EQ(count("traffic_samples"), 1);
    EXPECT_EQ(count("devices"), 2);
    EXPECT_EQ(count("settings_kv"), 8);

    exec(conn, "DROP TRIGGER keep");
    apply(WriteOp::WipeAll{});
    for (std::string_view table : {"devices", "device_group_members", "traffic_samples", "app_sessions"})
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(count("device_groups"), 1);
    // Of the eight keys, the four rollup watermarks and session.lastAliveMs go along with the data
    // they refer to. The other three stay. Sorting in the inner query keeps the comparison
    // independent of how the rows are stored.
    EXPECT_EQ(row_text("SELECT group_concat(key, ' ') FROM (SELECT key FROM settings_kv ORDER BY key)"),
              "database.lastIntegrityCheckMs notify.rules ui.close_to_tray");
}

TEST_F(WriteOpTest, EventRowsAreInsertedAsGivenAndUnknownKindsRefused) {
    apply(WriteOp::connection_event({dev_a, 10, "deviceConnected", "ctl", "1.2", R"({"connect":{}})"}));
    apply(WriteOp::connection_event({std::nullopt, 11, "portChange", std::nullopt, std::nullopt, std::nullopt}));
    // The refusal comes from the insert itself, and the two events stored before it are
    // unaffected.
    EXPECT_EQ(apply_failing(WriteOp::connection_event({dev_a, 12, "teleported", {}, {}, {}})).step(),
              "insert_connection_event");
    apply(WriteOp::event_log({20, std::nullopt, "eject", "info", dev_b, "Ausgeworfen", R"({"ok":true})"}));
    EXPECT_EQ(row_text("SELECT group_concat(kind, ' ') FROM connection_events"), "deviceConnected portChange");
    // Joined without separators, so the expected text is simply the column values in a row. It
    // would be NULL if one of them had not been stored.
    EXPECT_EQ(row_text("SELECT ts_ms || kind || severity || device_id || message || details_json FROM event_log"),
              R"(20ejectinfo00000000000000bbAusgeworfen{"ok":true})");
}

TEST_F(WriteOpTest, SamplesSkipUnknownDevicesAndResolveRepeatedWindows) {
    LogCapture logs;
    // The unknown device must not make the whole list fail: its row is left out and the others are
    // stored. The second row of dev_a for window 1000 is dropped, so 500 stays and 900 is ignored.
    apply(WriteOp::PowerSamples{{power(dev_a, 1000, 500), power("ffffffffffffffff", 1000, 1), power(dev_b, 1000, 100),
                                 power(dev_a, 1000, 900)}});
    EXPECT_EQ(row_text("SELECT group_concat(device_id || ':' || declared_max_ma, ' ') FROM power_samples"),
              "00000000000000aa:500 00000000000000bb:100");  // the first of a window stays
    EXPECT_EQ(logs.matching("Messwerte ohne bekanntes Gerät übersprungen").size(), 1u);
    // Just the row without a device counts as skipped. The repeated window is not stored either,
    // but it does not raise the number to 2.
    EXPECT_EQ(logs.matching("table=power_samples skipped=1").size(), 1u);

    // Traffic follows the opposite rule to power: a repeated window replaces the stored row.
    apply(WriteOp::TrafficSamples{{traffic(dev_a, 1000, 10), traffic(dev_a, 1000, 30)}});
    EXPECT_EQ(row_text("SELECT rx_bytes || '/' || tx_bytes FROM traffic_samples"), "30/15");  // the last one wins
    EXPECT_EQ(logs.matching("table=traffic_samples").size(), 0u);
}

TEST_F(WriteOpTest, ByteCountsBeyondTheSignedRangeAreRefused) {
    LogCapture logs;
    // SQLite stores integers as signed 64-bit values, so this is the largest count that fits and
    // top + 1 is the first that does not.
    constexpr std::uint64_t top = std::numeric_limits<std::int64_t>::max();
    // The received bytes are fine and just the sent bytes are too large; one such value is enough
    // to refuse the row.
    rows::TrafficSampleRow huge_tx = traffic(dev_a, 2000, 5);
    huge_tx.tx_bytes = std::numeric_limits<std::uint64_t>::max();
    // The valid row stands between two refused ones, which shows that a refusal neither stops the
    // list nor undoes what it stored.
    apply(WriteOp::TrafficSamples{{traffic(dev_a, 1000, top + 1), traffic(dev_b, 1000, top), huge_tx}});
    EXPECT_EQ(
        row_text("SELECT group_concat(device_id || ':' || rx_bytes || '/' || tx_bytes, ' ') FROM traffic_samples"),
        "00000000000000bb:" + std::to_string(top) + "/" + std::to_string(top / 2));
    // Both refusals are reported together in one log line with their number.
    EXPECT_EQ(logs.matching("table=traffic_samples refused=2").size(), 1u);
}

TEST_F(WriteOpTest, FindingUpsertCountsOnlyLaterSightings) {
    apply(WriteOp::finding(finding(100, 200)));
    apply(WriteOp::finding(finding(50, 300)));   // earlier first, later last: +1
    apply(WriteOp::finding(finding(400, 300)));  // same last: no count
    // Older than the stored sighting, so neither the times nor the count move: first stays 50,
    // last 300 and occurrences 2. State and severity are taken over all the same.
    auto resolved = finding(400, 250);
    resolved.state = "resolved";
    resolved.severity = "error";
    apply(WriteOp::finding(resolved));
    // COUNT(*) is part of the text to show that the four requests ended up in a single row.
    EXPECT_EQ(row_text("SELECT first_seen_ms || '|' || last_seen_ms || '|' || occurrences || '|' || state || '|' || "
                       "severity || '|' || COUNT(*) FROM diagnostic_findings"),
              "50|300|2|resolved|error|1");
    auto bad = finding(1, 2);
    bad.severity = "fatal";
    EXPECT_EQ(apply_failing(WriteOp::finding(bad)).step(), "upsert_finding");
}

TEST_F(WriteOpTest, SettingsAndUserDataRequests) {
    apply(WriteOp::SetSetting{"ui.close_to_tray", "false"});
    // Writing an existing key replaces its value instead of failing.
    apply(WriteOp::SetSetting{"ui.close_to_tray", "true"});
    apply(WriteOp::SetCustomName{dev_a, "  Desk  "});
    apply(WriteOp::SetFavorite{dev_a, true});
    apply(WriteOp::CreateGroup{"Lab", "#ff0000"});
    // The database is new for each test, so the first group gets id 1.
    apply(WriteOp::AssignGroup{dev_a, 1, true});
    apply(WriteOp::AssignGroup{dev_b, 1, true});
    apply(WriteOp::AssignGroup{dev_b, 1, false});
    EXPECT_EQ(row_text("SELECT value FROM settings_kv WHERE key = 'ui.close_to_tray'"), "true");
    EXPECT_EQ(row_text("SELECT custom_name || '|' || is_favorite FROM devices WHERE device_id = '00000000000000aa'"),
              "Desk|1");
    EXPECT_EQ(row_text("SELECT group_concat(device_id) FROM device_group_members"), dev_a);
    // Calls apply_one directly because just the failure matters here, not which step reported it.
    EXPECT_FALSE(writer::apply_one(conn, WriteOp::CreateGroup{"   ", std::nullopt}).has_value());
    // dev_a is still a member at this point, so the group has to take its membership along.
    apply(WriteOp::DeleteGroup{1});
    EXPECT_EQ(count("device_groups"), 0);
    EXPECT_EQ(count("device_group_members"), 0);
}

TEST_F(WriteOpTest, ABenchmarkListWithARefusedRowStoresNoneOfIt) {
    // Same run and start time but different patterns: these are two results, not a duplicate.
    apply(WriteOp::BenchmarkResults{{bench_row("r1", "sequential", 1), bench_row("r1", "random", 1)}});
    EXPECT_EQ(count("benchmark_results"), 2);
    // The first row of r2 is acceptable and is refused along with the second. If lists were stored
    // row by row, the count below would be 3.
    EXPECT_EQ(
        apply_failing(WriteOp::BenchmarkResults{{bench_row("r2", "sequential", 2), bench_row("r2", "diagonal", 2)}})
            .step(),
        "insert_benchmark_result");
    EXPECT_EQ(count("benchmark_results"), 2);
}

TEST_F(WriteOpTest, RequestsTheLoopHandlesChangeNothingHere) {
    // Yields the two ends of a reply: the request carries ack, and the test keeps answer to see
    // whether anything was sent.
    auto [ack, answer] = writer::make_reply<writer::WriteResult>();
    const WriteOp flush = WriteOp::Flush{std::move(ack)};
    apply(flush);
    // Like the flush, a maintenance request is accepted here and does no work, so not even a
    // setting is written.
    apply(WriteOp::Maintain{std::nullopt, 0, {}});
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count("settings_kv"), 0);
    EXPECT_FALSE(answer.ready());  // the loop answers, not apply_one
}

TEST_F(WriteOpTest, SavepointsNestInsideTheBatchTransaction) {
    // Stands for the batch that surrounds several requests. SQLite refuses a second BEGIN inside
    // it, so a request made of several steps needs a savepoint of its own.
    exec(conn, "BEGIN");
    apply(WriteOp::SetSetting{"a", "1"});
    // Undoing this must reach back to its own savepoint and no further. A full ROLLBACK would also
    // discard "a" and end the outer transaction, and "b" would then be written outside the batch.
    apply_failing(WriteOp::BenchmarkResults{{bench_row("r", "sequential", 1), bench_row("r", "diagonal", 1)}});
    apply(WriteOp::SetSetting{"b", "2"});
    EXPECT_TRUE(conn.in_transaction());
    exec(conn, "COMMIT");
    // Both settings around the failed request are committed, and the acceptable first benchmark
    // row is gone with its list.
    EXPECT_EQ(count("settings_kv"), 2);
    EXPECT_EQ(count("benchmark_results"), 0);
}

}  // namespace write_ops_test_cases
}  // namespace
