/*
 * Runs the schema migrations against real databases and checks the tables, indexes, constraints
 * and rows that result. Upgrade cases open a database at an older version, plant rows that fit
 * that schema, migrate and read the rows back. Others present a file from a newer version, or a
 * table that makes a step fail, and check that nothing changed. The column map describes the
 * finished schema, so a new migration step means updating it together with the version, table and
 * index expectations.
 */
#include "kalvera_storage/migrations.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "kalvera_storage/tables.hpp"
#include "support.hpp"

namespace {
namespace migrations_test_cases {

using namespace storage_test;
using kalvera_storage::StorageError;
namespace migrations = kalvera_storage::migrations;
namespace tables = kalvera_storage::tables;

std::vector<std::string> columns_of(db::Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind(1, table).has_value());
    std::vector<std::string> out;
    while (stmt->step().value()) out.emplace_back(stmt->text_at(0));
    return out;
}

// Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE are named sqlite_autoindex_..., so
// the pattern leaves them out. The set makes the order of creation irrelevant.
std::set<std::string> index_names(db::Connection& conn) {
    auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'");
    std::set<std::string> out;
    while (stmt->step().value()) out.emplace(stmt->text_at(0));
    return out;
}

// Reads the whole file unchanged. A file that cannot be opened gives an empty string, so a caller
// comparing two results should first check that one is not empty.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The order within each list counts. Columns that arrive in a later step, such as port_changed and
// quality_min, stand last in their tables.
const std::map<std::string, std::vector<std::string>> expected_columns = {
    {"devices",
     {"device_id",
      "identity_confidence",
      "vid",
      "pid",
      "serial_number",
      "manufacturer",
      "product",
      "vendor_name",
      "product_name",
      "bcd_usb",
      "bcd_device",
      "class_code",
      "subclass_code",
      "protocol_code",
      "category",
      "container_id",
      "last_instance_id",
      "last_controller_id",
      "last_port_chain",
      "last_speed",
      "is_hub",
      "custom_name",
      "is_favorite",
      "first_seen_ms",
      "last_seen_ms",
      "total_connections",
      "total_connected_ms",
      "updated_at_ms"}},
    {"device_groups", {"group_id", "name", "color", "sort_order"}},
    {"device_group_members", {"group_id", "device_id"}},
    {"device_observations",
     {"observation_id", "device_id", "controller_id", "port_chain", "connected_at_ms", "disconnected_at_ms", "speed",
      "origin", "port_changed"}},
    {"connection_events", {"event_id", "device_id", "ts_ms", "kind", "controller_id", "port_chain", "payload_json"}},
    {"traffic_samples", {"device_id", "window_start_ms", "rx_bytes", "tx_bytes", "quality", "source"}},
    {"traffic_rollup_1m",
     {"device_id", "window_start_ms", "rx_bytes", "tx_bytes", "max_rx_bps", "max_tx_bps", "avg_rx_bps", "avg_tx_bps",
      "sample_count", "source", "quality_min"}},
    {"traffic_rollup_1h",
     {"device_id", "window_start_ms", "rx_bytes", "tx_bytes", "max_rx_bps", "max_tx_bps", "avg_rx_bps", "avg_tx_bps",
      "sample_count", "source", "quality_min"}},
    {"power_samples",
     {"device_id", "window_start_ms", "declared_max_ma", "d_state", "system_charge_mw", "quality", "source"}},
    {"power_rollup_1m",
     {"device_id", "window_start_ms", "avg_declared_ma", "max_declared_ma", "min_charge_mw", "max_charge_mw",
      "avg_charge_mw", "sample_count", "source", "quality_min"}},
    {"power_rollup_1h",
     {"device_id", "window_start_ms", "avg_declared_ma", "max_declared_ma", "min_charge_mw", "max_charge_mw",
      "avg_charge_mw", "sample_count", "source", "quality_min"}},
    {"diagnostic_findings",
     {"finding_id", "rule_id", "severity", "state", "snoozed_until_ms", "confidence", "recommendation_key", "device_id",
      "controller_id", "port_chain", "first_seen_ms", "last_seen_ms", "occurrences", "evidence_json"}},
    {"app_sessions", {"session_id", "started_at_ms", "ended_at_ms", "app_version"}},
    {"event_log", {"log_id", "ts_ms", "session_id", "kind", "severity", "device_id", "message", "details_json"}},
    {"settings_kv", {"key", "value"}},
    {"benchmark_results",
     {"result_id", "run_id", "device_id", "started_at_ms", "volume", "volume_label", "pattern", "direction",
      "block_bytes", "bytes", "duration_ms", "blocks", "bytes_per_s", "link_bits_per_s"}},
};

TEST(Migrations, ANewFileEndsAtVersionSixWithTheWholeSchema) {
    TempDir dir;
    // open_writer creates the file without any tables, which leaves the whole schema to migrate().
    auto conn = db::open_writer(dir.file("kalvera.db")).value();
    auto outcome = migrations::migrate(conn);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    // SQLite gives a new file user_version 0, so this run starts before step 1.
    EXPECT_EQ(outcome->from, 0);
    EXPECT_EQ(outcome->to, 6);
    EXPECT_EQ(migrations::user_version(conn).value(), 6);

    // The loop below visits just the tables listed in all_tables; the count catches an extra one,
    // including the sqlite_sequence table that an AUTOINCREMENT column would bring.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 16);
    for (tables::Table table : tables::all_tables) {
        const std::string name(tables::table_name(table));
        ASSERT_TRUE(expected_columns.contains(name)) << name;
        EXPECT_EQ(columns_of(conn, name), expected_columns.at(name)) << name;
        // SQLite keeps the CREATE text in sqlite_master, so searching it shows how the table was
        // really built. That is compared with what the tables module claims.
        const bool plain =
            text_of(conn, "SELECT sql FROM sqlite_master WHERE name = '" + name + "'")->find("WITHOUT ROWID") ==
            std::string::npos;
        EXPECT_EQ(!plain, tables::without_rowid(table)) << name;
    }
    EXPECT_EQ(index_names(conn),
              (std::set<std::string>{"idx_devices_vidpid",  "idx_devices_container", "idx_devices_last_seen",
                                     "idx_obs_device_time", "idx_obs_open",          "idx_obs_port",
                                     "idx_connev_ts",       "idx_connev_device",     "idx_traffic_ts",
                                     "idx_tr1m_ts",         "idx_tr1h_ts",           "idx_power_ts",
                                     "idx_pw1m_ts",         "idx_pw1h_ts",           "idx_findings_dedupe",
                                     "idx_findings_device", "idx_eventlog_ts",       "idx_eventlog_device",
                                     "idx_eventlog_kind",   "idx_benchmark_device",  "idx_benchmark_run"}));
    EXPECT_EQ(scalar(conn, "SELECT partial FROM pragma_index_list('device_observations') WHERE name = 'idx_obs_open'"),
              1);
    // The index must be unique and, by the next check, not partial: a partial one would let
    // findings outside its condition repeat a key.
    EXPECT_EQ(scalar(conn,
                     "SELECT \"unique\" FROM pragma_index_list('diagnostic_findings') "
                     "WHERE name = 'idx_findings_dedupe'"),
              1);
    EXPECT_EQ(scalar(conn,
                     "SELECT partial FROM pragma_index_list('diagnostic_findings') "
                     "WHERE name = 'idx_findings_dedupe'"),
              0);

    // A second run changes nothing.
    auto again = migrations::migrate(conn);
    ASSERT_TRUE(again.has_value());
    // Starting and ending at 6 means that no step was run again.
    EXPECT_EQ(again->from, 6);
    EXPECT_EQ(again->to, 6);
}

TEST(Migrations, ConstraintsAndDefaultsHold) {
    auto conn = open_memory();
    add_device(conn, "00000000000000aa");
    EXPECT_EQ(text_of(conn, "SELECT category FROM devices"), "other");
    // Adding NULL gives NULL, so a sum of 0 also shows that none of the four columns is NULL.
    EXPECT_EQ(scalar(conn, "SELECT is_hub + is_favorite + total_connections + total_connected_ms FROM devices"), 0);
    struct Case {
        const char* sql;
        bool ok;
    };
    // Some cases come in pairs that differ in one value, such as origin 'importEventlog' and
    // 'imported', or block_bytes 4096 and 0. The accepted twin shows that the rest of the row is
    // valid and the refusal comes from that value. The unknown device is refused only while
    // foreign_keys is on.
    const Case cases[] = {
        {"INSERT INTO devices (device_id, identity_confidence, vid, pid, first_seen_ms, last_seen_ms, updated_at_ms) "
         "VALUES ('b', 'guess', 1, 2, 0, 0, 0)",
         false},
        {"INSERT INTO device_observations (device_id, controller_id, port_chain, connected_at_ms, origin) "
         "VALUES ('00000000000000aa', 'c', '1', 0, 'importEventlog')",
         true},
        {"INSERT INTO device_observations (device_id, controller_id, port_chain, connected_at_ms, origin) "
         "VALUES ('00000000000000aa', 'c', '1', 0, 'imported')",
         false},
        {"INSERT INTO device_observations (device_id, controller_id, port_chain, connected_at_ms, port_changed) "
         "VALUES ('00000000000000aa', 'c', '1', 0, 2)",
         false},
        {"INSERT INTO device_observations (device_id, controller_id, port_chain, connected_at_ms) "
         "VALUES ('ffffffffffffffff', 'c', '1', 0)",
         false},
        {"INSERT INTO connection_events (ts_ms, kind) VALUES (1, 'portChange')", true},
        {"INSERT INTO connection_events (ts_ms, kind) VALUES (1, 'portMoved')", false},
        {"INSERT INTO traffic_rollup_1m (device_id, window_start_ms, rx_bytes, tx_bytes, max_rx_bps, max_tx_bps, "
         "avg_rx_bps, avg_tx_bps, sample_count, source, quality_min) "
         "VALUES ('00000000000000aa', 0, 0, 0, 0, 0, 0, 0, 1, 's', 5)",
         false},
        {"INSERT INTO diagnostic_findings (rule_id, severity, confidence, recommendation_key, first_seen_ms, "
         "last_seen_ms, evidence_json) VALUES ('D-001', 'fatal', 'high', 'k', 0, 0, '{}')",
         false},
        {"INSERT INTO benchmark_results (run_id, device_id, started_at_ms, volume, pattern, direction, block_bytes, "
         "bytes, duration_ms, blocks) VALUES ('r', '00000000000000aa', 0, 'v', 'random', 'read', 0, 0, 0, 0)",
         false},
        {"INSERT INTO benchmark_results (run_id, device_id, started_at_ms, volume, pattern, direction, block_bytes, "
         "bytes, duration_ms, blocks) VALUES ('r', '00000000000000aa', 0, 'v', 'random', 'read', 4096, 0, 0, 0)",
         true},
    };
    // The cases share one connection and run in order, so rows that were accepted stay in place
    // for the later ones.
    for (const auto& c : cases) EXPECT_EQ(conn.execute_batch(c.sql).has_value(), c.ok) << c.sql;
}

TEST(Migrations, DeletingADeviceCascadesExceptInTheEventLog) {
    auto conn = open_memory();
    add_device(conn, "00000000000000aa");
    // The group is the first row of an empty table and gets id 1, which the membership row relies
    // on. The DELETE is in the same batch, so the counts below show the state after the cascade.
    exec(conn,
         "INSERT INTO device_groups (name) VALUES ('g');"
         "INSERT INTO device_group_members VALUES (1, '00000000000000aa');"
         "INSERT INTO traffic_samples VALUES ('00000000000000aa', 0, 1, 1, 'measured', 's');"
         "INSERT INTO event_log (ts_ms, kind, device_id, message) VALUES (0, 'k', '00000000000000aa', 'm');"
         "DELETE FROM devices;");
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM device_group_members"), 0);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM traffic_samples"), 0);
    // The log row stays and only loses its device link, so the history outlives the device.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM event_log WHERE device_id IS NULL"), 1);
}

TEST(Migrations, StepThreeKeepsTheLastSeenRowOfEachFindingKey) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    // The second argument stops the schema at version 2, where several findings with the same key
    // are still allowed.
    auto conn = open_at(path, 2);
    // Rows 7 to 9 share one key and have no device. A plain unique index treats NULLs as different
    // from each other, so merging these rows, and refusing the last insert of this test, requires
    // a missing device to count as equal. Row 10 has a key of its own.
    exec(conn,
         "INSERT INTO diagnostic_findings (finding_id, rule_id, severity, state, confidence, recommendation_key, "
         "device_id, first_seen_ms, last_seen_ms, occurrences, evidence_json) VALUES "
         "(7, 'D-003', 'warning', 'resolved', 'high', 'k', NULL, 50, 100, 1, '{}'),"
         "(8, 'D-003', 'warning', 'dismissed', 'high', 'k', NULL, 20, 300, 2, '{}'),"
         "(9, 'D-003', 'warning', 'active', 'high', 'k', NULL, 40, 300, 3, '{}'),"
         "(10, 'D-004', 'info', 'active', 'low', 'k', NULL, 5, 6, 1, '{}')");
    auto outcome = migrations::migrate(conn);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->from, 2);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM diagnostic_findings WHERE rule_id = 'D-003'"), 1);
    // Rows 8 and 9 tie at last_seen_ms 300, and 9 is the one that must remain; row 7 is out with
    // 100.
    EXPECT_EQ(scalar(conn, "SELECT finding_id FROM diagnostic_findings WHERE rule_id = 'D-003'"), 9);
    // The survivor takes the earliest first_seen_ms of the group: the smallest of 50, 20 and 40 is
    // 20, from row 8.
    EXPECT_EQ(scalar(conn, "SELECT first_seen_ms FROM diagnostic_findings WHERE finding_id = 9"), 20);
    // Occurrences are not added up: row 9 keeps its own 3, where a sum would give 6.
    EXPECT_EQ(scalar(conn, "SELECT occurrences FROM diagnostic_findings WHERE finding_id = 9"), 3);
    // A finding without duplicates passes through the merge unchanged.
    EXPECT_EQ(scalar(conn, "SELECT first_seen_ms FROM diagnostic_findings WHERE finding_id = 10"), 5);
    // Resolved rows now take part in the uniqueness.
    EXPECT_FALSE(conn.execute_batch("INSERT INTO diagnostic_findings (rule_id, severity, state, confidence, "
                                    "recommendation_key, first_seen_ms, last_seen_ms, evidence_json) VALUES "
                                    "('D-003', 'warning', 'resolved', 'high', 'k', 1, 1, '{}')")
                     .has_value());
}

TEST(Migrations, StepFiveKeepsEveryConnectionEventAndAdmitsPortChanges) {
    TempDir dir;
    auto conn = open_at(dir.file("kalvera.db"), 4);
    add_device(conn, "00000000000000aa");
    // The ids 3 and 17 leave a gap on purpose: a copy that renumbered the rows would show up
    // below. The second row has NULLs in its optional columns, which must survive too.
    exec(conn,
         "INSERT INTO connection_events (event_id, device_id, ts_ms, kind, controller_id, port_chain, payload_json) "
         "VALUES (3, '00000000000000aa', 10, 'deviceConnected', 'c', '1.2', '{}'),"
         "(17, NULL, 20, 'controllerChanged', NULL, NULL, NULL)");
    // Version 4 still refuses this kind, so its acceptance after the migration is due to the steps
    // just run.
    EXPECT_FALSE(
        conn.execute_batch("INSERT INTO connection_events (ts_ms, kind) VALUES (1, 'portChange')").has_value());
    ASSERT_TRUE(migrations::migrate(conn).has_value());
    // Joining a NULL with || makes the whole piece NULL, and group_concat would skip that row, so
    // COALESCE puts in '-'. The inner query fixes the order, and the comparison yields 1 when ids,
    // kinds and ports all match.
    EXPECT_EQ(scalar(conn,
                     "SELECT group_concat(event_id || ':' || kind || ':' || COALESCE(port_chain, '-'), ' ') = "
                     "'3:deviceConnected:1.2 17:controllerChanged:-' FROM "
                     "(SELECT * FROM connection_events ORDER BY event_id)"),
              1);
    EXPECT_TRUE(conn.execute_batch("INSERT INTO connection_events (ts_ms, kind) VALUES (1, 'portChange')").has_value());
    // Dropping a table drops its indexes with it, so a rebuild has to create both again.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM pragma_index_list('connection_events')"), 2);
    // The device link survived the rebuild.
    exec(conn, "DELETE FROM devices");
    // Three rows were there before: 3, 17 and the portChange just added. Row 3 goes with its
    // device and two remain; with a lost foreign key it would still be three.
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM connection_events"), 2);
}

TEST(Migrations, RollupRowsFromBeforeTheQualityColumnReadAsEstimated) {
    TempDir dir;
    auto conn = open_at(dir.file("kalvera.db"), 3);
    add_device(conn, "00000000000000aa");
    // An INSERT without a column list needs a value for each column. The 10 values for traffic and
    // 9 for power fit only while quality_min is absent, so these lines also prove the starting
    // schema.
    exec(conn,
         "INSERT INTO traffic_rollup_1m VALUES ('00000000000000aa', 0, 1, 1, 1, 1, 1, 1, 1, 's');"
         "INSERT INTO traffic_rollup_1h VALUES ('00000000000000aa', 0, 1, 1, 1, 1, 1, 1, 1, 's');"
         "INSERT INTO power_rollup_1m VALUES ('00000000000000aa', 0, 1, 1, 1, 1, 1, 1, 's');"
         "INSERT INTO power_rollup_1h VALUES ('00000000000000aa', 0, 1, 1, 1, 1, 1, 1, 's');");
    ASSERT_TRUE(migrations::migrate(conn).has_value());
    for (const char* table : {"traffic_rollup_1m", "traffic_rollup_1h", "power_rollup_1m", "power_rollup_1h"}) {
        // Each table holds just the one old row, so the value read is what the migration gave it,
        // not what a new insert would get.
        EXPECT_EQ(scalar(conn, std::string("SELECT quality_min FROM ") + table), 3) << table;
    }
}

TEST(Migrations, AFileFromANewerProgramIsLeftUntouched) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    {
        // The block closes the connection before the bytes are read. Closing the last connection
        // moves the WAL content into the main file, so the snapshot is complete.
        auto conn = open_at(path, 1);
        exec(conn, "PRAGMA user_version = 9");
    }
    const std::string before = file_bytes(path);
    // Without this, two failed reads would compare as equal and the test would pass for nothing.
    ASSERT_FALSE(before.empty());
    {
        auto conn = db::open_writer(path).value();
        auto outcome = migrations::migrate(conn);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind(), StorageError::Kind::Migration);
        // The refusal comes from comparing versions, not from a failed statement, so there is no
        // SQLite cause to carry.
        EXPECT_FALSE(outcome.error().cause().has_value());
        EXPECT_EQ(outcome.error().text(kalvera_i18n::UiLanguage::English),
                  "Migration failed: the database has schema version 9, this program knows versions 0 to 6 only");
        EXPECT_EQ(migrations::user_version(conn).value(), 9);
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two whole database files.
    EXPECT_TRUE(file_bytes(path) == before);
    // A change could also sit in the WAL without touching the main file. The WAL may exist, but it
    // must be empty.
    EXPECT_FALSE(fs::exists(path + "-wal") && fs::file_size(path + "-wal") > 0);
}

TEST(Migrations, AFailingStepUndoesEveryStepOfTheRun) {
    TempDir dir;
    const std::string path = dir.file("kalvera.db");
    auto conn = open_at(path, 3);
    // Step 5 creates this table; finding it already there makes the step fail
    // after step 4 has run in the same transaction.
    exec(conn, "CREATE TABLE connection_events_v5 (x)");
    auto outcome = migrations::migrate(conn);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), StorageError::Kind::Migration);
    // Here a statement failed, so the SQLite error travels along, unlike the refusal of a newer
    // version.
    ASSERT_TRUE(outcome.error().cause().has_value());
    const std::string text = outcome.error().text(kalvera_i18n::UiLanguage::English);
    // The text leads from the step's number and title to the statement, and ends with SQLite's own
    // message, so the failing place can be found from the log alone.
    EXPECT_TRUE(
        text.starts_with("Migration failed: step 5 (port changes), statement \"CREATE TABLE "
                         "connection_events_v5 ( event_id"))
        << text;
    EXPECT_TRUE(text.ends_with("\": table connection_events_v5 already exists")) << text;
    EXPECT_TRUE(outcome.error()
                    .text(kalvera_i18n::UiLanguage::German)
                    .starts_with("Migration fehlgeschlagen: Schritt 5 (Portwechsel), Anweisung „CREATE TABLE"));
    // The rollback must be finished when migrate() returns; otherwise the caller would go on
    // inside a dead transaction and the reads below would prove little.
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(migrations::user_version(conn).value(), 3);
    // Had the steps that add them stuck, quality_min and port_changed would be the last columns
    // here. Finding the version 3 columns shows that the tables went back along with user_version.
    EXPECT_EQ(columns_of(conn, "traffic_rollup_1m").back(), "source");
    EXPECT_EQ(columns_of(conn, "device_observations").back(), "origin");
}

TEST(Migrations, StepsAreSixInOrder) {
    const auto steps = migrations::migrations();
    ASSERT_EQ(steps.size(), 6u);
    // The version is the position plus one, so steps[4] is step 5. A gap or a swap would make
    // user_version disagree with the steps that were really applied.
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].version, static_cast<int>(i + 1));
}

}  // namespace migrations_test_cases
}  // namespace
