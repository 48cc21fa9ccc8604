/*
 * Brings a database's schema up to the wanted version by running the missing steps from one
 * ordered table of SQL scripts. migrate_to reads the stored user_version, opens one transaction,
 * sends the script of each step above that version through run_statements, then writes the new
 * version and commits. A failure on the way ends in a rollback, so the schema and its version
 * number change together or not at all. Error texts carry a German and an English wording, the
 * step and the start of the statement that failed. The steps build on each other's tables and
 * indexes and must run in ascending order.
 */
#include "kalvera_storage/migrations.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <string>

namespace kalvera_storage::migrations {

namespace {

// Sample and rollup tables are keyed by (device_id, window_start_ms) and stored WITHOUT ROWID, so
// one device's rows lie together in time order; the extra index on window_start_ms serves searches
// by time across devices. Deleting a device takes its samples, observations and connection events
// with it, while event_log rows stay and only lose the device reference. The findings index wraps
// its nullable columns in COALESCE because a unique index in SQLite treats two NULLs as different,
// which would let duplicate findings without a device or port in.
constexpr std::string_view step1_base_schema = R"sql(
CREATE TABLE devices (
    device_id TEXT PRIMARY KEY,
    identity_confidence TEXT NOT NULL CHECK (identity_confidence IN ('serial', 'portBound')),
    vid INTEGER NOT NULL,
    pid INTEGER NOT NULL,
    serial_number TEXT,
    manufacturer TEXT,
    product TEXT,
    vendor_name TEXT,
    product_name TEXT,
    bcd_usb INTEGER,
    bcd_device INTEGER,
    class_code INTEGER,
    subclass_code INTEGER,
    protocol_code INTEGER,
    category TEXT NOT NULL DEFAULT 'other',
    container_id TEXT,
    last_instance_id TEXT,
    last_controller_id TEXT,
    last_port_chain TEXT,
    last_speed TEXT,
    is_hub INTEGER NOT NULL DEFAULT 0,
    custom_name TEXT,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    first_seen_ms INTEGER NOT NULL,
    last_seen_ms INTEGER NOT NULL,
    total_connections INTEGER NOT NULL DEFAULT 0,
    total_connected_ms INTEGER NOT NULL DEFAULT 0,
    updated_at_ms INTEGER NOT NULL
);
CREATE INDEX idx_devices_vidpid ON devices (vid, pid);
CREATE INDEX idx_devices_container ON devices (container_id);
CREATE INDEX idx_devices_last_seen ON devices (last_seen_ms);

CREATE TABLE device_groups (
    group_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    color TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE device_group_members (
    group_id INTEGER NOT NULL REFERENCES device_groups (group_id) ON DELETE CASCADE,
    device_id TEXT NOT NULL REFERENCES devices (device_id) ON DELETE CASCADE,
    PRIMARY KEY (group_id, device_id)
) WITHOUT ROWID;

CREATE TABLE device_observations (
    observation_id INTEGER PRIMARY KEY,
    device_id TEXT NOT NULL REFERENCES devices (device_id) ON DELETE CASCADE,
    controller_id TEXT NOT NULL,
    port_chain TEXT NOT NULL,
    connected_at_ms INTEGER NOT NULL,
    disconnected_at_ms INTEGER,
    speed TEXT,
    origin TEXT NOT NULL DEFAULT 'live' CHECK (origin IN ('live', 'importDevpkey', 'importEventlog'))
);
CREATE INDEX idx_obs_device_time ON device_observations (device_id, connected_at_ms);
CREATE INDEX idx_obs_open ON device_observations (device_id) WHERE disconnected_at_ms IS NULL;
CREATE INDEX idx_obs_port ON device_observations (controller_id, port_chain);

CREATE TABLE connection_events (
    event_id INTEGER PRIMARY KEY,
    device_id TEXT REFERENCES devices (device_id) ON DELETE CASCADE,
    ts_ms INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('deviceConnected', 'deviceDisconnected', 'deviceReconnected',
        'hubConnected', 'hubDisconnected', 'controllerChanged', 'deviceProblem', 'deviceProblemResolved',
        'speedChanged', 'portStatusChanged', 'ejectRequested', 'ejectVetoed')),
    controller_id TEXT,
    port_chain TEXT,
    payload_json TEXT
);
CREATE INDEX idx_connev_ts ON connection_events (ts_ms);
CREATE INDEX idx_connev_device ON connection_events (device_id, ts_ms);

CREATE TABLE traffic_samples (
    device_id TEXT NOT NULL REFERENCES devices (device_id) ON DELETE CASCADE,
    window_start_ms INTEGER NOT NULL,
    rx_bytes INTEGER NOT NULL,
    tx_bytes INTEGER NOT NULL,
    quality TEXT NOT NULL,
    source TEXT NOT NULL,
    PRIMARY KEY (device_id, window_start_ms)
) WITHOUT ROWID;
CREATE INDEX idx_traffic_ts ON traffic_samples (window_start_ms);

CREATE TABLE traffic_rollup_1m (
    device_id TEXT NOT NULL REFERENCES devices (device_id) ON DELETE CASCADE,
    window_start_ms INTEGER NOT NULL,
    rx_bytes INTEGER NOT NULL,
    tx_bytes INTEGER NOT NULL,
    max_rx_bps INTEGER NOT NULL,
    max_tx_bps INTEGER NOT NULL,
    avg_rx_bps INTEGER NOT NULL,
    avg_tx_bps INTEGER NOT NULL,
    sample_count INTEGER NOT NULL,
    source TEXT NOT NULL,
    PRIMARY KEY (device_id, window_start_ms)
) WITHOUT ROWID;
CREATE INDEX idx_tr1m_ts ON traffic_rollup_1m (window_start_ms);

CREATE TABLE traffic_rollup_1h (
    device_id TEXT NOT NULL REFERENCES devices (device_id) ON DELETE CASCADE,
    window_start_ms INTEGER NOT NULL,
    rx_bytes INTEGER NOT NULL,
    tx_bytes INTEGER NOT NULL,
    max_rx_bps INTEGER NOT NULL,
    max_tx_bps INTEGER NOT NULL,
    avg_rx_bps INTEGER NOT NULL,
    avg_tx_bps INTEGER NOT NULL,
    sample_count INTEGER NOT NULL,
    source TEXT NOT NULL,
    PRIMARY KEY (device_id, window_start_ms)
) WITHOUT ROWID;
CREATE INDEX idx_tr1h_ts ON traffic_rollup_1h (window_start_ms);

CREATE TABLE power_samples (
    device_id TEXT NOT NULL REFERENCES devices (device_id) ON DELETE CASCADE,
    window_start_ms INTEGER NOT NULL,
    declared_max_ma INTEGER,
    d_state TEXT,
    system_charge_mw INTEGER,
    quality TEXT NOT NULL,
    source TEXT NOT NULL,
    PRIMARY KEY (device_id, window_start_ms)
) WITHOUT ROWID;
CREATE INDEX idx_power_ts ON power_samples (window_start_ms);

CREATE TABLE power_rollup_1m (
    device_id TEXT NOT NULL REFERENCES devices (device_id) ON DELETE CASCADE,
    window_start_ms INTEGER NOT NULL,
    avg_declared_ma INTEGER,
    max_declared_ma INTEGER,
    min_charge_mw INTEGER,
    max_charge_mw INTEGER,
    avg_charge_mw INTEGER,
    sample_count INTEGER NOT NULL,
    source TEXT NOT NULL,
    PRIMARY KEY (device_id, window_start_ms)
) WITHOUT ROWID;
CREATE INDEX idx_pw1m_ts ON power_rollup_1m (window_start_ms);

CREATE TABLE power_rollup_1h (
    device_id TEXT NOT NULL REFERENCES devices (device_id) ON DELETE CASCADE,
    window_start_ms INTEGER NOT NULL,
    avg_declared_ma INTEGER,
    max_declared_ma INTEGER,
    min_charge_mw INTEGER,
    max_charge_mw INTEGER,
    avg_charge_mw INTEGER,
    sample_count INTEGER NOT NULL,
    source TEXT NOT NULL,
    PRIMARY KEY (device_id, window_start_ms)
) WITHOUT ROWID;
CREATE INDEX idx_pw1h_ts ON power_rollup_1h (window_start_ms);

CREATE TABLE diagnostic_findings (
    finding_id INTEGER PRIMARY KEY,
    rule_id TEXT NOT NULL,
    severity TEXT NOT NULL CHECK (severity IN ('info', 'warning', 'error', 'critical')),
    state TEXT NOT NULL DEFAULT 'active' CHECK (state IN ('active', 'resolved', 'dismissed', 'snoozed')),
    snoozed_until_ms INTEGER,
    confidence TEXT NOT NULL CHECK (confidence IN ('high', 'medium', 'low')),
    recommendation_key TEXT NOT NULL,
    device_id TEXT REFERENCES devices (device_id) ON DELETE CASCADE,
    controller_id TEXT,
    port_chain TEXT,
    first_seen_ms INTEGER NOT NULL,
    last_seen_ms INTEGER NOT NULL,
    occurrences INTEGER NOT NULL DEFAULT 1,
    evidence_json TEXT NOT NULL
);
CREATE UNIQUE INDEX idx_findings_dedupe
    ON diagnostic_findings (rule_id, COALESCE(device_id, ''), COALESCE(port_chain, ''))
    WHERE state = 'active';
CREATE INDEX idx_findings_device ON diagnostic_findings (device_id, last_seen_ms);

CREATE TABLE app_sessions (
    session_id INTEGER PRIMARY KEY,
    started_at_ms INTEGER NOT NULL,
    ended_at_ms INTEGER,
    app_version TEXT NOT NULL
);

CREATE TABLE event_log (
    log_id INTEGER PRIMARY KEY,
    ts_ms INTEGER NOT NULL,
    session_id INTEGER REFERENCES app_sessions (session_id) ON DELETE SET NULL,
    kind TEXT NOT NULL,
    severity TEXT NOT NULL DEFAULT 'info',
    device_id TEXT REFERENCES devices (device_id) ON DELETE SET NULL,
    message TEXT NOT NULL,
    details_json TEXT
);
CREATE INDEX idx_eventlog_ts ON event_log (ts_ms);
CREATE INDEX idx_eventlog_device ON event_log (device_id, ts_ms);
CREATE INDEX idx_eventlog_kind ON event_log (kind, ts_ms);

CREATE TABLE settings_kv (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
)sql";

// Each row is one measured pattern and direction, and the rows of one run share a run_id that is
// indexed but not unique. The CHECKs allow a duration of 0, and bytes_per_s may be NULL, so a
// reader must be ready for a result without a rate.
constexpr std::string_view step2_benchmark_results = R"sql(
CREATE TABLE benchmark_results (
    result_id INTEGER PRIMARY KEY,
    run_id TEXT NOT NULL,
    device_id TEXT NOT NULL REFERENCES devices (device_id) ON DELETE CASCADE,
    started_at_ms INTEGER NOT NULL,
    volume TEXT NOT NULL,
    volume_label TEXT,
    pattern TEXT NOT NULL CHECK (pattern IN ('sequential', 'random')),
    direction TEXT NOT NULL CHECK (direction IN ('read', 'write')),
    block_bytes INTEGER NOT NULL CHECK (block_bytes > 0),
    bytes INTEGER NOT NULL CHECK (bytes >= 0),
    duration_ms INTEGER NOT NULL CHECK (duration_ms >= 0),
    blocks INTEGER NOT NULL CHECK (blocks >= 0),
    bytes_per_s INTEGER,
    link_bits_per_s INTEGER
);
CREATE INDEX idx_benchmark_device ON benchmark_results (device_id, started_at_ms);
CREATE INDEX idx_benchmark_run ON benchmark_results (run_id);
)sql";

// Every finding key keeps one row: the one seen last (the larger id breaking
// ties), carrying the earliest first-seen time of its key.
constexpr std::string_view step3_findings_dedupe = R"sql(
UPDATE diagnostic_findings
SET first_seen_ms = (
    SELECT MIN(other.first_seen_ms) FROM diagnostic_findings AS other
    WHERE other.rule_id = diagnostic_findings.rule_id
      AND COALESCE(other.device_id, '') = COALESCE(diagnostic_findings.device_id, '')
      AND COALESCE(other.port_chain, '') = COALESCE(diagnostic_findings.port_chain, ''));
DELETE FROM diagnostic_findings
WHERE finding_id IN (
    SELECT finding_id FROM (
        SELECT finding_id,
               ROW_NUMBER() OVER (
                   PARTITION BY rule_id, COALESCE(device_id, ''), COALESCE(port_chain, '')
                   ORDER BY last_seen_ms DESC, finding_id DESC) AS position
        FROM diagnostic_findings)
    WHERE position > 1);
DROP INDEX idx_findings_dedupe;
CREATE UNIQUE INDEX idx_findings_dedupe
    ON diagnostic_findings (rule_id, COALESCE(device_id, ''), COALESCE(port_chain, ''));
)sql";

// The column holds the quality rank as a number from 0 to 4, where a higher number is a weaker
// quality. Rows that exist already get 3, which the word list in provenance.cpp maps to
// 'estimated'; SQLite needs such a non-null default to add a NOT NULL column. The range check also
// keeps the rank to one digit, which the keys of the form rank, ':' and source rely on.
constexpr std::string_view step4_traffic_quality = R"sql(
ALTER TABLE traffic_rollup_1m ADD COLUMN quality_min INTEGER NOT NULL DEFAULT 3 CHECK (quality_min BETWEEN 0 AND 4);
ALTER TABLE traffic_rollup_1h ADD COLUMN quality_min INTEGER NOT NULL DEFAULT 3 CHECK (quality_min BETWEEN 0 AND 4);
)sql";

// SQLite cannot change a CHECK in place, so allowing the kind 'portChange' means building a new
// table, copying the rows with their event_id, dropping the old table and renaming the new one.
// The indexes come last: their names are unique within the database and become free only when the
// old table is dropped. No other table in these steps refers to connection_events, so dropping it
// cascades to nothing. A later new kind needs the same rebuild.
constexpr std::string_view step5_port_changes = R"sql(
ALTER TABLE device_observations ADD COLUMN port_changed INTEGER NOT NULL DEFAULT 0 CHECK (port_changed IN (0, 1));
CREATE TABLE connection_events_v5 (
    event_id INTEGER PRIMARY KEY,
    device_id TEXT REFERENCES devices (device_id) ON DELETE CASCADE,
    ts_ms INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('deviceConnected', 'deviceDisconnected', 'deviceReconnected',
        'hubConnected', 'hubDisconnected', 'controllerChanged', 'deviceProblem', 'deviceProblemResolved',
        'speedChanged', 'portStatusChanged', 'ejectRequested', 'ejectVetoed', 'portChange')),
    controller_id TEXT,
    port_chain TEXT,
    payload_json TEXT
);
INSERT INTO connection_events_v5 (event_id, device_id, ts_ms, kind, controller_id, port_chain, payload_json)
    SELECT event_id, device_id, ts_ms, kind, controller_id, port_chain, payload_json FROM connection_events;
DROP TABLE connection_events;
ALTER TABLE connection_events_v5 RENAME TO connection_events;
CREATE INDEX idx_connev_ts ON connection_events (ts_ms);
CREATE INDEX idx_connev_device ON connection_events (device_id, ts_ms);
)sql";

// Gives the power rollups the same rank column as step 4 gave the traffic rollups, with the same
// default for rows written before it existed. The charge query reads it to name the weakest
// quality of a bucket.
constexpr std::string_view step6_power_quality = R"sql(
ALTER TABLE power_rollup_1m ADD COLUMN quality_min INTEGER NOT NULL DEFAULT 3 CHECK (quality_min BETWEEN 0 AND 4);
ALTER TABLE power_rollup_1h ADD COLUMN quality_min INTEGER NOT NULL DEFAULT 3 CHECK (quality_min BETWEEN 0 AND 4);
)sql";

// The array is sized by latest_version, so an entry too many does not compile, and a new step
// needs that constant raised with it. Entries must stay in ascending order, as migrate_to runs
// them in array order. A database that has passed a step does not run it again, so editing an old
// script reaches only databases still below it; a change for the others needs a new step.
constexpr std::array<Step, latest_version> steps = {{
    {1, "Grundschema", "base schema", step1_base_schema},
    {2, "Benchmark-Ergebnisse", "benchmark results", step2_benchmark_results},
    {3, "Befunde entdoppeln", "findings de-duplication", step3_findings_dedupe},
    {4, "Verkehrsqualität", "traffic quality", step4_traffic_quality},
    {5, "Portwechsel", "port changes", step5_port_changes},
    {6, "Leistungsqualität", "power quality", step6_power_quality},
}};

// The start of a statement, on one line, for error texts.
std::string statement_head(std::string_view sql) {
    std::string head;
    // Remembers white space that is still to be written, so that a run of blanks and line breaks
    // becomes one space.
    bool blank = false;
    for (char c : sql) {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (space) {
            // White space before the first character is dropped, because head is still empty then.
            // White space at the end is dropped too, as the space is only written once another
            // character follows: "\nDROP  TABLE x\n" becomes "DROP TABLE x".
            blank = !head.empty();
            continue;
        }
        if (blank) head.push_back(' ');
        blank = false;
        head.push_back(c);
        // The limit counts bytes of the shortened text, not of the source, so indentation does not
        // use it up.
        if (head.size() >= 60) {
            head += " …";
            break;
        }
    }
    return head;
}

// Carries a failed statement out of run_statements without a step number, which that function does
// not know; migrate_to adds the number and the step's name.
struct StepFailure {
    std::string head;  // the failing statement, empty when it could not be told
    SqliteError cause;
};

// Runs the statements of one step in order; the first failure names its statement.
std::expected<void, StepFailure> run_statements(db::Connection& conn, std::string_view sql) {
    // Each pass compiles and runs one statement and cuts it off the front of sql. Statements
    // before a failing one have already taken effect, so the caller must hold a transaction it can
    // roll back.
    while (!sql.empty()) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        // SQLite compiles only the first statement and points tail at the text after it. The
        // length is passed because a string_view need not end in a zero byte.
        const int rc = sqlite3_prepare_v2(conn.raw(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
        // Without a tail the whole rest counts as used, which ends the loop after this pass.
        const std::size_t used = tail ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
        const std::string_view text = sql.substr(0, used);
        if (rc != SQLITE_OK) {
            // The tail of a statement that failed to prepare may stop where the
            // parser gave up, so the head is taken from the whole rest.
            sqlite3_finalize(stmt);
            // A failed prepare leaves stmt null and finalizing null does nothing, so the
            // connection still holds the code and message of the prepare when they are read here.
            return std::unexpected(
                StepFailure{statement_head(sql),
                            SqliteError::from_code(sqlite3_extended_errcode(conn.raw()), sqlite3_errmsg(conn.raw()))});
        }
        // The text is cut off before the null check below. The line break after a script's last
        // semicolon yields no statement, and skipping it without advancing would loop forever.
        sql.remove_prefix(used);
        if (!stmt) continue;  // white space or a comment
        int step_rc;
        // Rows a statement may return are thrown away; it still has to be stepped until it is done
        // to take full effect.
        while ((step_rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (step_rc != SQLITE_DONE) {
            // The code and message are read before the statement is finalized, since the message
            // belongs to the connection and a later SQLite call may replace it.
            StepFailure failure{statement_head(text), SqliteError::from_code(sqlite3_extended_errcode(conn.raw()),
                                                                             sqlite3_errmsg(conn.raw()))};
            sqlite3_finalize(stmt);
            return std::unexpected(std::move(failure));
        }
        sqlite3_finalize(stmt);
    }
    return {};
}

// Appends the same SQLite text to both wordings and also passes the cause on as a value, so a
// caller can look at the code without parsing text.
StorageError failure(std::string de, std::string en, const SqliteError& cause) {
    return StorageError::migration(fmt::format("{}: {}", de, cause.text()), fmt::format("{}: {}", en, cause.text()),
                                   cause);
}

}  // namespace

std::span<const Step> migrations() { return steps; }

// SQLite reports 0 for a database whose version was never set, so a new database reads as version
// 0.
std::expected<std::int64_t, StorageError> user_version(db::Connection& conn) {
    return db::query_i64(conn, "PRAGMA user_version", "user_version");
}

// Accepts 0 to target, both included. With a target of 6, version 0 passes as a database without
// any step, while 7, written by a newer program, and -1 are turned down.
std::expected<void, StorageError> check_version(std::int64_t version, int target) {
    if (version <= target && version >= 0) return {};
    return std::unexpected(StorageError::migration(
        fmt::format("die Datenbank hat die Schema-Version {}, dieses Programm kennt nur die Versionen 0 bis {}",
                    version, target),
        fmt::format("the database has schema version {}, this program knows versions 0 to {} only", version, target)));
}

std::expected<Outcome, StorageError> migrate(db::Connection& conn) { return migrate_to(conn, latest_version); }

// Runs the steps above the stored version up to and including target. From version 2 to target 5
// it runs steps 3, 4 and 5, stores 5 and returns the pair 2 and 5. There are no steps downwards,
// so a database above the target is an error and stays untouched. The connection must not be
// inside a transaction already, because SQLite does not nest BEGIN.
std::expected<Outcome, StorageError> migrate_to(db::Connection& conn, int target) {
    if (target < 0 || target > latest_version) {
        return std::unexpected(StorageError::migration(fmt::format("unbekannte Ziel-Version {}", target),
                                                       fmt::format("unknown target version {}", target)));
    }
    auto stmt = conn.prepare("PRAGMA user_version");
    std::int64_t version = 0;
    if (stmt) {
        auto row = stmt->step();
        if (!row)
            return std::unexpected(failure("Schema-Version nicht lesbar", "schema version unreadable", row.error()));
        if (*row) version = stmt->int64_at(0);
        // The statement object lives until the function returns, so it is reset to end its read
        // before the transaction begins; a statement left open midway can block the DROP
        // statements of the steps.
        stmt->reset();
    } else {
        return std::unexpected(failure("Schema-Version nicht lesbar", "schema version unreadable", stmt.error()));
    }

    // An up-to-date database returns here without a transaction or a write.
    if (version == target) return Outcome{version, version};
    if (auto known = check_version(version, target); !known) return std::unexpected(std::move(known.error()));

    // DEFERRED takes no lock yet; the write lock is taken at the first statement that writes, so a
    // busy database may show up as the failure of a step rather than here.
    if (auto begun = conn.execute_batch("BEGIN DEFERRED"); !begun)
        return std::unexpected(failure("Transaktion nicht zu beginnen", "cannot begin the transaction", begun.error()));

    // After some errors, such as a full disk, SQLite has rolled back by itself, and another
    // ROLLBACK would fail; hence the check. The result of the rollback is dropped so that the
    // caller gets the error that caused it.
    auto abandon = [&](StorageError error) -> std::expected<Outcome, StorageError> {
        if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
        return std::unexpected(std::move(error));
    };

    for (const Step& step : steps) {
        // A step at the stored version has run already, so the lower bound is exclusive and the
        // upper one inclusive.
        if (step.version <= version || step.version > target) continue;
        if (auto done = run_statements(conn, step.sql); !done) {
            const StepFailure& f = done.error();
            return abandon(failure(fmt::format("Schritt {} ({}), Anweisung „{}“", step.version, step.name_de, f.head),
                                   fmt::format("step {} ({}), statement \"{}\"", step.version, step.name_en, f.head),
                                   f.cause));
        }
    }
    if (auto done = conn.execute_batch(fmt::format("PRAGMA user_version = {}", target)); !done)
        return abandon(failure("Schema-Version nicht zu setzen", "cannot set the schema version", done.error()));
    // A COMMIT that fails, for example because the database is busy, can leave the transaction
    // open, so this path rolls back as well.
    if (auto done = conn.execute_batch("COMMIT"); !done)
        return abandon(failure("Transaktion nicht zu bestätigen", "cannot commit the transaction", done.error()));
    return Outcome{version, target};
}

}  // namespace kalvera_storage::migrations
