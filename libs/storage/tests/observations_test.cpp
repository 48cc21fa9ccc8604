/*
 * Drives the writer functions that open, close and reconcile rows in device_observations, then
 * reads the effect back with SQL from the same connection. The fixture supplies an in-memory
 * database with two known devices, and the tests pass plain numbers as times, so every duration
 * can be worked out by hand. A session starts with a close followed by an open; the close books
 * the elapsed time on the devices row, and the open compares the new port with the previous
 * session's. The last test makes SQLite refuse a statement and checks which step the returned
 * error names.
 */
#include "kalvera_storage/writer/observations.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace {
namespace observations_test_cases {

using namespace storage_test;
using kalvera_storage::StorageError;
using kalvera_storage::rows::PresentDevice;
namespace writer = kalvera_storage::writer;

// The two devices differ in the identity confidence they are added with, serial against portBound.
// The port change tests depend on that difference: the same move counts for the first device and
// not for the second.
constexpr const char* serial_dev = "00000000000000aa";
constexpr const char* bound_dev = "00000000000000bb";

class ObservationTest : public ::testing::Test {
protected:
    // The devices rows must exist before a session is opened, because the tests read the booked
    // totals from them and reconciling skips a device that has no row.
    ObservationTest() : conn(open_memory()) {
        add_device(conn, serial_dev, "serial");
        add_device(conn, bound_dev, "portBound");
    }

    // Renders the device's sessions as one text in the order they were inserted:
    // controller#chain@start-end, with "open" for a missing end and a trailing "*" for a port
    // change. A session on A, port 1.3, from 3000, still running after a move, reads
    // "A#1.3@3000-open*". group_concat over no rows is NULL, hence the fallback to an empty
    // string.
    std::string sessions(std::string_view device) {
        return text_of(conn,
                       "SELECT group_concat(s, ' ') FROM (SELECT controller_id || '#' || port_chain || '@' || "
                       "connected_at_ms || '-' || COALESCE(disconnected_at_ms, 'open') || "
                       "CASE port_changed WHEN 1 THEN '*' ELSE '' END AS s FROM device_observations "
                       "WHERE device_id = '" +
                           std::string(device) + "' ORDER BY observation_id)")
            .value_or("");
    }
    // The column name is spliced into the statement because SQL cannot bind an identifier as a
    // parameter.
    std::int64_t device_value(std::string_view device, std::string_view column) {
        return scalar(
            conn, "SELECT " + std::string(column) + " FROM devices WHERE device_id = '" + std::string(device) + "'");
    }
    // Plugs the device in at the given time. The close comes first so that a session still open
    // ends at the moment the new one begins. ASSERT_TRUE requires a void function, and a failure
    // leaves this helper without ending the calling test.
    void connect(std::string_view device, std::string_view controller, std::string_view chain, std::int64_t at) {
        ASSERT_TRUE(writer::close_open_observation(conn, device, at).has_value());
        ASSERT_TRUE(writer::open_live_observation(conn, device, controller, chain, std::nullopt, at).has_value());
    }

    db::Connection conn;
};

TEST_F(ObservationTest, ConnectAndDisconnectBookTheConnectedTime) {
    // Closing with no open session is a success and must not touch the row, so last_seen_ms stays
    // at its initial 0.
    ASSERT_TRUE(writer::close_open_observation(conn, serial_dev, 10).has_value());  // nothing open
    EXPECT_EQ(device_value(serial_dev, "last_seen_ms"), 0);

    connect(serial_dev, "A", "1.2", 1000);
    ASSERT_TRUE(writer::close_open_observation(conn, serial_dev, 5000).has_value());
    EXPECT_EQ(sessions(serial_dev), "A#1.2@1000-5000");
    // 5000 - 1000 = 4000 ms are added when the session closes, not when it opens.
    EXPECT_EQ(device_value(serial_dev, "total_connected_ms"), 4000);
    EXPECT_EQ(device_value(serial_dev, "last_seen_ms"), 5000);
    EXPECT_EQ(device_value(serial_dev, "updated_at_ms"), 5000);

    // A disconnect stamped before the connect books nothing and still closes.
    connect(serial_dev, "A", "1.2", 10000);
    // Subtracting would give 9500 - 10000 = -500. The total must stay at 4000 instead of
    // shrinking, while last_seen_ms still moves to the time of the disconnect.
    ASSERT_TRUE(writer::close_open_observation(conn, serial_dev, 9500).has_value());
    EXPECT_EQ(device_value(serial_dev, "total_connected_ms"), 4000);
    EXPECT_EQ(device_value(serial_dev, "last_seen_ms"), 9500);
}

TEST_F(ObservationTest, ASecondConnectClosesTheFirstSession) {
    connect(bound_dev, "A", "3", 1000);
    // No disconnect was reported between the two connects. The close inside connect ends the first
    // session at 4000 and books 4000 - 1000 = 3000 ms, and since the port is the same, no event is
    // written.
    connect(bound_dev, "A", "3", 4000);
    EXPECT_EQ(sessions(bound_dev), "A#3@1000-4000 A#3@4000-open");
    EXPECT_EQ(device_value(bound_dev, "total_connected_ms"), 3000);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM connection_events"), 0);
}

// The comparison uses the last session even after it has been closed, so unplugging at 2000 and
// returning on another port at 3000 still counts as a move.
TEST_F(ObservationTest, ASerialDeviceOnAnotherPortIsAPortChange) {
    connect(serial_dev, "A", "1.2", 1000);
    ASSERT_TRUE(writer::close_open_observation(conn, serial_dev, 2000).has_value());
    connect(serial_dev, "A", "1.3", 3000);
    EXPECT_EQ(sessions(serial_dev), "A#1.2@1000-2000 A#1.3@3000-open*");
    // The event's own columns hold the new place and its JSON payload holds the old one, so a
    // single row describes the whole move.
    EXPECT_EQ(text_of(conn,
                      "SELECT device_id || ' ' || ts_ms || ' ' || kind || ' ' || controller_id || ' ' || "
                      "port_chain || ' ' || payload_json FROM connection_events"),
              std::string(serial_dev) + R"( 3000 portChange A 1.3 {"fromControllerId":"A","fromPortChain":"1.2"})");
    // The session just opened is now the latest live one, so its port becomes the reference for
    // the next comparison.
    const auto previous = writer::previous_live_port(conn, serial_dev).value();
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->first, "A");
    EXPECT_EQ(previous->second, "1.3");
}

TEST_F(ObservationTest, PortChangesNeedASerialNumberAndNonEmptyChains) {
    struct Case {
        const char* device;
        const char* first_chain;
        const char* second_controller;
        const char* second_chain;
        bool changed;
    };
    const Case cases[] = {
        {serial_dev, "1.2", "A", "1.2", false},  // same place
        {serial_dev, "1.2", "B", "1.2", true},   // another controller
        {bound_dev, "1.2", "A", "1.3", false},   // port-bound identity
        {serial_dev, "", "A", "1.3", false},     // empty previous chain
        {serial_dev, "1.2", "A", "", false},     // empty new chain
    };
    for (const auto& c : cases) {
        // Without this reset the first connect of a case would be compared with the port left
        // behind by the case before it, and could add an event of its own.
        exec(conn, "DELETE FROM device_observations; DELETE FROM connection_events;");
        connect(c.device, "A", c.first_chain, 1000);
        connect(c.device, c.second_controller, c.second_chain, 2000);
        // The start time 2000 picks out the second session, the one whose flag depends on the
        // comparison.
        EXPECT_EQ(scalar(conn, "SELECT port_changed FROM device_observations WHERE connected_at_ms = 2000"),
                  c.changed ? 1 : 0)
            << c.device << " " << c.first_chain << " -> " << c.second_chain;
        EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM connection_events"), c.changed ? 1 : 0);
    }
    // Imported history is no previous live port.
    exec(conn,
         "DELETE FROM device_observations; INSERT INTO device_observations (device_id, controller_id, port_chain, "
         "connected_at_ms, disconnected_at_ms, origin) VALUES ('00000000000000aa', 'Z', '9', 1, 2, 'importEventlog')");
    EXPECT_EQ(writer::previous_live_port(conn, serial_dev).value(), std::nullopt);
}

// The first time argument is the current time and the second the last time the program was known
// to be alive. Each session ends at the later of its own start and that last alive time: max(4000,
// 10000) = 10000 for one device, max(12000, 10000) = 12000 for the other.
TEST_F(ObservationTest, CloseAllEndsAtTheLastAliveTimeClampedToEachSession) {
    connect(serial_dev, "A", "1", 4000);
    connect(bound_dev, "A", "2", 12000);
    EXPECT_EQ(writer::close_all_open_observations(conn, 50000, 10000).value(), 2u);
    EXPECT_EQ(sessions(serial_dev), "A#1@4000-10000");
    EXPECT_EQ(sessions(bound_dev), "A#2@12000-12000");
    EXPECT_EQ(device_value(serial_dev, "total_connected_ms"), 6000);
    EXPECT_EQ(device_value(bound_dev, "total_connected_ms"), 0);
    EXPECT_EQ(device_value(serial_dev, "last_seen_ms"), 10000);
    EXPECT_EQ(device_value(bound_dev, "last_seen_ms"), 12000);
    // updated_at_ms records when the row was written, 50000, and so differs from the session's
    // end.
    EXPECT_EQ(device_value(bound_dev, "updated_at_ms"), 50000);
    // The first call left nothing open, so a repeated call closes zero sessions and still
    // succeeds.
    EXPECT_EQ(writer::close_all_open_observations(conn, 60000, 60000).value(), 0u);
}

// With no known end, each session ends at its own start, so no unproven connected time is counted.
TEST_F(ObservationTest, CloseAllWithoutALastAliveTimeBooksNothing) {
    connect(serial_dev, "A", "1", 4000);
    ASSERT_TRUE(writer::close_all_open_observations(conn, 50000, std::nullopt).has_value());
    EXPECT_EQ(sessions(serial_dev), "A#1@4000-4000");
    EXPECT_EQ(device_value(serial_dev, "total_connected_ms"), 0);
}

TEST_F(ObservationTest, CloseAllAtShutdownNeverEndsBeforeTheStart) {
    connect(serial_dev, "A", "1", 20500);
    // Both times are 20000 here, yet the session began at 20500. The end is raised to the start,
    // which gives a length of zero instead of -500.
    ASSERT_TRUE(writer::close_all_open_observations(conn, 20000, 20000).has_value());
    EXPECT_EQ(sessions(serial_dev), "A#1@20500-20500");
    EXPECT_EQ(device_value(serial_dev, "last_seen_ms"), 20500);
}

TEST_F(ObservationTest, ReconcileClosesTheOldRunAndOpensThePresentDevices) {
    // The capture has to exist before the reconcile call, whose messages are checked at the end.
    LogCapture log;
    connect(serial_dev, "A", "1.2", 4000);
    connect(bound_dev, "A", "3", 5000);
    // The counters start at different values to show both outcomes: 0 is raised to 1 for a device
    // that is present, while 4 stays at 4 because reconciling is not counted as another
    // connection.
    exec(conn,
         "UPDATE devices SET total_connections = 0 WHERE device_id = '00000000000000bb';"
         "UPDATE devices SET total_connections = 4 WHERE device_id = '00000000000000aa';");
    const std::vector<PresentDevice> present = {
        {serial_dev, "A", "1.4", "highSpeed"},         // moved while the program was not running
        {"ffffffffffffffff", "A", "5", std::nullopt},  // no devices row
        {bound_dev, "A", "3", std::nullopt},
        {serial_dev, "B", "9", std::nullopt},  // the first entry wins
    };
    // Old sessions end at the last alive time 10000 and new ones start at 30000, so the time
    // between them is not booked as connected.
    ASSERT_TRUE(writer::reconcile_observations(conn, present, 30000, 10000).has_value());
    EXPECT_EQ(sessions(serial_dev), "A#1.2@4000-10000 A#1.4@30000-open*");
    EXPECT_EQ(sessions(bound_dev), "A#3@5000-10000 A#3@30000-open");
    EXPECT_EQ(text_of(conn,
                      "SELECT speed FROM device_observations WHERE device_id = '00000000000000aa' "
                      "AND disconnected_at_ms IS NULL"),
              "highSpeed");
    EXPECT_EQ(device_value(serial_dev, "total_connections"), 4);
    EXPECT_EQ(device_value(bound_dev, "total_connections"), 1);
    EXPECT_EQ(device_value(bound_dev, "last_seen_ms"), 30000);
    // One event is expected: the serial device moved from 1.2 to 1.4, the port-bound one came back
    // on the same port.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM connection_events WHERE ts_ms = 30000 AND kind = 'portChange'"), 1);
    EXPECT_EQ(log.matching("ohne Gerätezeile"),
              std::vector<std::string>{
                  "debug angestecktes Gerät ohne Gerätezeile — keine Beobachtung begonnen device=ffffffffffffffff"});
    // The unknown device and the repeated entry are not counted, so four present entries lead to
    // two opened sessions.
    EXPECT_EQ(log.matching("abgeglichen"),
              std::vector<std::string>{"info Beobachtungen beim Start abgeglichen closed=2 opened=2"});
}

TEST_F(ObservationTest, ReconcileWithoutAHeartbeatClosesAtEachStart) {
    connect(serial_dev, "A", "1", 4000);
    // The empty list opens nothing, which leaves just the closing half to check.
    ASSERT_TRUE(writer::reconcile_observations(conn, {}, 30000, std::nullopt).has_value());
    EXPECT_EQ(sessions(serial_dev), "A#1@4000-4000");
    EXPECT_EQ(device_value(serial_dev, "total_connected_ms"), 0);
}

TEST_F(ObservationTest, FailuresNameTheirStep) {
    // The trigger aborts each insert into device_observations, so the failure comes from running
    // the statement, and the error must name that step.
    exec(conn,
         "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.device_observations "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto opened = writer::open_live_observation(conn, serial_dev, "A", "1", std::nullopt, 1);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), StorageError::Kind::Sqlite);
    EXPECT_EQ(opened.error().step(), "begin_observation");

    // The trigger goes first so that the next connect can store a session. That first session has
    // no previous port and does not need connection_events; the move to port 2 does, and fails
    // while its insert is being prepared.
    exec(conn, "DROP TRIGGER refuse; DROP TABLE connection_events;");
    connect(serial_dev, "A", "1", 1);
    auto moved = writer::open_live_observation(conn, serial_dev, "A", "2", std::nullopt, 2);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().step(), "prepare port_change");
}

}  // namespace observations_test_cases
}  // namespace
