/*
 * Carries out write requests on the writer's connection. apply_one is the way in: Maintain, Flush
 * and Shutdown succeed there without touching the database, requests that need one statement run
 * directly, and the others run inside the savepoint write_op. apply_kind then picks the handler
 * for the request's variant alternative, and most handlers go through run() or insert_samples(),
 * which use cached statements. A failed request takes back its own changes and reports the error,
 * while the batch's transaction normally stays open for the requests after it.
 */
#include "kalvera_storage/writer/apply.hpp"

#include <limits>
#include <string>

#include "cached.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/overloaded.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "kalvera_storage/tables.hpp"
#include "kalvera_storage/user_meta.hpp"
#include "kalvera_storage/writer/observations.hpp"
#include "kalvera_storage/writer/plain_word.hpp"
#include "log.hpp"

namespace kalvera_storage::writer {

using kalvera_storage::detail::cached;
using tables::Table;

namespace {

// Executes one cached statement with its parameters bound in order, ?1 first. The changed-row
// count is dropped, so an UPDATE or DELETE that matches nothing is a success; only SQLite errors
// are reported, labelled with `step`.
template <class... Args>
WriteResult run(db::Connection& conn, std::string_view sql, std::string_view step, const Args&... args) {
    auto stmt = cached(conn, sql, step);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto done = stmt->execute(args...); !done)
        return std::unexpected(StorageError::from_sqlite(done.error(), step));
    return {};
}

// The answer to a request whose row pointer is empty. Handlers test for it before dereferencing,
// so such a request fails alone instead of bringing down the writer.
WriteResult missing_row() { return std::unexpected(StorageError::write("Schreibauftrag ohne Datenzeile")); }

// ---- The request savepoint ----------------------------------------------------------------------------------------

WriteResult run_statement(db::Connection& conn, std::string_view sql, std::string_view step) {
    // The savepoint statements come back with request after request, so they are taken from the
    // connection's statement cache instead of being compiled anew.
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
    if (auto done = stmt->execute(); !done) return std::unexpected(StorageError::from_sqlite(done.error(), step));
    return {};
}

// Undoes what the request did since its savepoint; the batch's transaction
// stays open for the requests after it.
void roll_back_request(db::Connection& conn) {
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so the RELEASE is
    // needed as well. Without it the next request's SAVEPOINT would nest inside this one.
    auto rolled = run_statement(conn, "ROLLBACK TO write_op", "rollback savepoint");
    if (rolled) rolled = run_statement(conn, "RELEASE write_op", "release savepoint");
    // Reached when either statement fails. SQLite ends a transaction by itself after some errors,
    // such as a full disk, so ROLLBACK is issued only if one is still open. It also discards what
    // earlier requests of the same batch wrote.
    if (!rolled) {
        kLog.error("Sicherungspunkt nicht zurückzurollen",
                   {{"rollback", rolled.error().text(kalvera_i18n::UiLanguage::German)}});
        // The request's changes cannot be taken back alone: give up the whole
        // transaction rather than commit half a request.
        if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    }
}

// Runs `work` so that its changes are kept as a whole or not at all. If the savepoint cannot be
// opened, `work` never runs. The error returned is that of the work or the release; trouble during
// the rollback is only logged.
template <class Work>
WriteResult in_savepoint(db::Connection& conn, Work&& work) {
    if (auto begun = run_statement(conn, "SAVEPOINT write_op", "savepoint"); !begun) return begun;
    WriteResult result = std::forward<Work>(work)();
    if (result) {
        // Success counts only once the savepoint is released. If the release fails, its error
        // replaces the result and control falls through to the rollback.
        result = run_statement(conn, "RELEASE write_op", "release savepoint");
        if (result) return result;
    }
    roll_back_request(conn);
    return result;
}

// ---- The kinds ----------------------------------------------------------------------------------------------------

WriteResult upsert_device(db::Connection& conn, const rows::DeviceRow& row) {
    // A device without a known speed stores NULL instead of a word, so "unknown" stays distinct
    // from every real speed.
    const std::optional<std::string> speed =
        row.last_speed ? std::optional<std::string>(plain_word(*row.last_speed)) : std::nullopt;
    // On conflict the COALESCE columns keep a known value when the new reading lacks it: a stored
    // serial number "A1" survives an incoming NULL but gives way to "B2". Category, hub flag and
    // the last_ columns take the new value even if it is NULL. Columns missing from the UPDATE
    // list, such as vid, pid, class codes and first_seen_ms, keep what the first insert wrote, and
    // the custom name, favorite mark and connection count are not touched. ?23 fills both
    // last_seen_ms and updated_at_ms.
    return run(conn,
               "INSERT INTO devices (device_id, identity_confidence, vid, pid, serial_number, manufacturer, product, "
               "vendor_name, product_name, bcd_usb, bcd_device, class_code, subclass_code, protocol_code, category, "
               "container_id, last_instance_id, last_controller_id, last_port_chain, last_speed, is_hub, "
               "first_seen_ms, last_seen_ms, updated_at_ms) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
               "?21, ?22, ?23, ?23) "
               "ON CONFLICT(device_id) DO UPDATE SET "
               "identity_confidence = excluded.identity_confidence, "
               "serial_number = COALESCE(excluded.serial_number, serial_number), "
               "manufacturer = COALESCE(excluded.manufacturer, manufacturer), "
               "product = COALESCE(excluded.product, product), "
               "vendor_name = COALESCE(excluded.vendor_name, vendor_name), "
               "product_name = COALESCE(excluded.product_name, product_name), "
               "category = excluded.category, "
               "container_id = COALESCE(excluded.container_id, container_id), "
               "last_instance_id = excluded.last_instance_id, "
               "last_controller_id = excluded.last_controller_id, "
               "last_port_chain = excluded.last_port_chain, "
               "last_speed = excluded.last_speed, "
               "is_hub = excluded.is_hub, "
               "last_seen_ms = excluded.last_seen_ms, "
               "updated_at_ms = excluded.updated_at_ms",
               "upsert_device", row.device_id, plain_word(row.identity_confidence), row.vid, row.pid, row.serial_number,
               row.manufacturer, row.product, row.vendor_name, row.product_name, row.bcd_usb, row.bcd_device,
               row.class_code, row.subclass_code, row.protocol_code, plain_word(row.category), row.container_id,
               row.last_instance_id, row.last_controller_id, row.last_port_chain, speed, row.is_hub, row.first_seen_ms,
               row.last_seen_ms);
}

// Closes an observation still open from before, opens a new one and counts the connection, all
// with the same time. The close has to come first so that it meets the old observation and not the
// new one. Any failure ends the sequence, and the savepoint takes back the steps already done.
WriteResult device_connected(db::Connection& conn, const WriteOp::DeviceConnected& op) {
    if (auto done = close_open_observation(conn, op.device_id, op.at_ms); !done) return done;
    if (auto done = open_live_observation(conn, op.device_id, op.controller_id, op.port_chain, op.speed, op.at_ms);
        !done)
        return done;
    return run(conn,
               "UPDATE devices SET total_connections = total_connections + 1, last_seen_ms = ?2, "
               "updated_at_ms = ?2 WHERE device_id = ?1",
               "bump_connections", op.device_id, op.at_ms);
}

// Log rows are deleted by their own statement, ahead of the device row. If the second delete
// fails, the savepoint brings the log rows back.
WriteResult delete_device(db::Connection& conn, const std::string& device_id) {
    if (auto done = run(conn, "DELETE FROM event_log WHERE device_id = ?1", "delete_device_log", device_id); !done)
        return done;
    return run(conn, "DELETE FROM devices WHERE device_id = ?1", "delete_device", device_id);
}

// Empties the recorded data but keeps what the user set up: device_groups is not in the list, so
// groups survive without their members, and settings other than the five keys below stay.
WriteResult wipe_all(db::Connection& conn) {
    // The order matters for foreign keys: tables whose rows refer to a device come before Devices.
    // A new table that refers to devices belongs ahead of it too.
    constexpr Table order[] = {
        Table::TrafficSamples,   Table::TrafficRollup1m,    Table::TrafficRollup1h,
        Table::PowerSamples,     Table::PowerRollup1m,      Table::PowerRollup1h,
        Table::ConnectionEvents, Table::EventLog,           Table::DiagnosticFindings,
        Table::BenchmarkResults, Table::DeviceObservations, Table::DeviceGroupMembers,
        Table::Devices,          Table::AppSessions,
    };
    constexpr std::string_view step = "wipe table";
    for (Table table : order) {
        // SQL cannot bind a table name as a parameter, so it is joined into the text. It comes
        // from the fixed list above, never from a request.
        const std::string sql = "DELETE FROM " + std::string(tables::table_name(table));
        auto stmt = conn.prepare(sql);
        if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
        if (auto done = stmt->execute(); !done) return std::unexpected(StorageError::from_sqlite(done.error(), step));
    }
    constexpr std::string_view watermark_step = "wipe watermarks";
    // The rollup watermarks describe samples that no longer exist, so they go along with the data;
    // so does last_alive.
    auto stmt = conn.prepare("DELETE FROM settings_kv WHERE key IN (?1, ?2, ?3, ?4, ?5)");
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), watermark_step));
    auto done =
        stmt->execute(settings_keys::watermark_traffic_1m, settings_keys::watermark_traffic_1h,
                      settings_keys::watermark_power_1m, settings_keys::watermark_power_1h, settings_keys::last_alive);
    if (!done) return std::unexpected(StorageError::from_sqlite(done.error(), watermark_step));
    return {};
}

// Inserts the rows one by one with one statement; rows that name a device
// without a devices row fail the foreign key and are skipped and counted.
template <class Row, class Bind>
WriteResult insert_samples(db::Connection& conn, const std::vector<Row>& rows, std::string_view sql,
                           std::string_view step, std::string_view table, Bind&& bind) {
    // One statement serves all rows. An empty list only prepares it and succeeds.
    auto stmt = cached(conn, sql, step);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::uint64_t skipped = 0;
    for (const Row& row : rows) {
        auto done = bind(*stmt, row);
        if (done) continue;
        // SQLite undoes just the failing INSERT on a constraint error, so the rows before it stay
        // and the loop can go on. Any other error ends the request, and the savepoint then removes
        // the earlier rows of the batch.
        if (done.error().is_constraint()) {
            ++skipped;
            continue;
        }
        return std::unexpected(StorageError::from_sqlite(done.error(), step));
    }
    // Reported once per batch, so a device missing from the table does not produce one log line
    // per sample.
    note_skipped_samples(table, skipped);
    return {};
}

// The first sample for a device and window wins: a second one with the same window_start_ms is
// ignored without an error. Traffic samples do the opposite and replace the stored row.
WriteResult power_samples(db::Connection& conn, const std::vector<rows::PowerSampleRow>& rows) {
    return insert_samples(conn, rows,
                          "INSERT INTO power_samples (device_id, window_start_ms, declared_max_ma, d_state, "
                          "system_charge_mw, quality, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                          "ON CONFLICT(device_id, window_start_ms) DO NOTHING",
                          "insert_power_sample", "power_samples", [](db::Statement& stmt, const auto& row) {
                              return stmt.execute(row.device_id, row.window_start_ms, row.declared_max_ma, row.d_state,
                                                  row.system_charge_mw, row.quality, row.source);
                          });
}

// Byte counts are stored as signed 64-bit integers; a larger count is no
// measurement, and stored it would turn negative.
bool storable(const rows::TrafficSampleRow& row) {
    // The limit is 9,223,372,036,854,775,807. A count one above it would come out of the cast to
    // int64 as -9,223,372,036,854,775,808.
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return row.rx_bytes <= top && row.tx_bytes <= top;
}

// Goes over the rows twice: first to count the unstorable ones for a single warning, then to
// insert the rest. One bad row does not fail the batch.
WriteResult traffic_samples(db::Connection& conn, const std::vector<rows::TrafficSampleRow>& rows) {
    std::uint64_t refused = 0;
    for (const auto& row : rows) refused += storable(row) ? 0 : 1;
    if (refused > 0) {
        kLog.warn("Verkehrsmesswerte mit unmöglicher Bytezahl verworfen",
                  {{"table", "traffic_samples"}, {"refused", refused}});
    }
    // A later sample for the same device and window replaces the stored counts and does not add to
    // them: 100 bytes followed by 150 leaves 150. Repeating a batch therefore cannot count traffic
    // twice.
    return insert_samples(conn, rows,
                          "INSERT INTO traffic_samples (device_id, window_start_ms, rx_bytes, tx_bytes, quality, "
                          "source) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                          "ON CONFLICT(device_id, window_start_ms) DO UPDATE SET rx_bytes = excluded.rx_bytes, "
                          "tx_bytes = excluded.tx_bytes, quality = excluded.quality, source = excluded.source",
                          "insert_traffic_sample", "traffic_samples",
                          [](db::Statement& stmt, const auto& row) -> std::expected<std::int64_t, SqliteError> {
                              // Returning 0 looks like a success to insert_samples, so the row is
                              // passed over without being counted as skipped; it is already part
                              // of `refused`.
                              if (!storable(row)) return 0;
                              return stmt.execute(row.device_id, row.window_start_ms,
                                                  static_cast<std::int64_t>(row.rx_bytes),
                                                  static_cast<std::int64_t>(row.tx_bytes), row.quality, row.source);
                          });
}

WriteResult upsert_finding(db::Connection& conn, const rows::FindingRow& row) {
    // SQLite treats NULLs in a unique index as different from each other, so the conflict target
    // folds them with COALESCE; otherwise a finding without a device or port would add a new row
    // each time. The right-hand sides see the old row: with last_seen_ms 2000 and 3 occurrences, a
    // report at 3000 gives 4, while one at 2000 or 1500 leaves 3. MIN and MAX keep the time span
    // right when reports arrive out of order.
    return run(conn,
               "INSERT INTO diagnostic_findings (rule_id, severity, state, snoozed_until_ms, confidence, "
               "recommendation_key, device_id, controller_id, port_chain, first_seen_ms, last_seen_ms, occurrences, "
               "evidence_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, ?12) "
               "ON CONFLICT(rule_id, COALESCE(device_id, ''), COALESCE(port_chain, '')) DO UPDATE SET "
               "state = excluded.state, snoozed_until_ms = excluded.snoozed_until_ms, severity = excluded.severity, "
               "confidence = excluded.confidence, recommendation_key = excluded.recommendation_key, "
               "controller_id = excluded.controller_id, evidence_json = excluded.evidence_json, "
               "first_seen_ms = MIN(first_seen_ms, excluded.first_seen_ms), "
               "last_seen_ms = MAX(last_seen_ms, excluded.last_seen_ms), "
               "occurrences = occurrences + CASE WHEN excluded.last_seen_ms > last_seen_ms THEN 1 ELSE 0 END",
               "upsert_finding", row.rule_id, row.severity, row.state, row.snoozed_until_ms, row.confidence,
               row.recommendation_key, row.device_id, row.controller_id, row.port_chain, row.first_seen_ms,
               row.last_seen_ms, row.evidence_json);
}

// Unlike the samples, no row may be skipped here: the first failure of any sort fails the request,
// and for several rows the savepoint removes those already inserted. There is no conflict clause
// either, so nothing is merged silently.
WriteResult benchmark_results(db::Connection& conn, const std::vector<rows::BenchmarkResultRow>& rows) {
    constexpr std::string_view step = "insert_benchmark_result";
    auto stmt = cached(conn,
                       "INSERT INTO benchmark_results (run_id, device_id, started_at_ms, volume, volume_label, "
                       "pattern, direction, block_bytes, bytes, duration_ms, blocks, bytes_per_s, link_bits_per_s) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                       step);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    for (const auto& row : rows) {
        auto done = stmt->execute(row.run_id, row.device_id, row.started_at_ms, row.volume, row.volume_label,
                                  row.pattern, row.direction, row.block_bytes, row.bytes, row.duration_ms, row.blocks,
                                  row.bytes_per_s, row.link_bits_per_s);
        if (!done) return std::unexpected(StorageError::from_sqlite(done.error(), step));
    }
    return {};
}

WriteResult apply_kind(db::Connection& conn, const WriteOp& op) {
    using Op = WriteOp;
    // There is no catch-all lambda, so adding a kind without a handler does not compile. The
    // lambdas must all return WriteResult, which is why some spell out the type.
    return std::visit(
        kalvera_platform::Overloaded{
            [&](const Op::UpsertDevice& k) { return k.row ? upsert_device(conn, *k.row) : missing_row(); },
            [&](const Op::DeviceConnected& k) { return device_connected(conn, k); },
            [&](const Op::DeviceDisconnected& k) { return close_open_observation(conn, k.device_id, k.at_ms); },
            [&](const Op::CloseAllObservations& k) -> WriteResult {
                // The number of closed observations is dropped, since a write request reports only
                // success or failure.
                auto closed = close_all_open_observations(conn, k.now_ms, k.now_ms);
                if (!closed) return std::unexpected(std::move(closed.error()));
                return {};
            },
            [&](const Op::ReconcileObservations& k) {
                return reconcile_observations(conn, k.present, k.now_ms, k.last_alive_ms);
            },
            [&](const Op::DeleteDevice& k) { return delete_device(conn, k.device_id); },
            [&](const Op::WipeAll&) { return wipe_all(conn); },
            [&](const Op::InsertConnectionEvent& k) -> WriteResult {
                // A plain INSERT without a conflict clause: applying the same event twice asks for
                // a second row.
                if (!k.row) return missing_row();
                const auto& r = *k.row;
                return run(conn,
                           "INSERT INTO connection_events (device_id, ts_ms, kind, controller_id, port_chain, "
                           "payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           "insert_connection_event", r.device_id, r.ts_ms, r.kind, r.controller_id, r.port_chain,
                           r.payload_json);
            },
            [&](const Op::InsertEventLog& k) -> WriteResult {
                if (!k.row) return missing_row();
                const auto& r = *k.row;
                return run(conn,
                           "INSERT INTO event_log (ts_ms, session_id, kind, severity, device_id, message, "
                           "details_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           "insert_event_log", r.ts_ms, r.session_id, r.kind, r.severity, r.device_id, r.message,
                           r.details_json);
            },
            [&](const Op::PowerSamples& k) { return power_samples(conn, k.rows); },
            [&](const Op::TrafficSamples& k) { return traffic_samples(conn, k.rows); },
            [&](const Op::UpsertFinding& k) { return k.row ? upsert_finding(conn, *k.row) : missing_row(); },
            [&](const Op::SetSetting& k) {
                // A setting that already exists is overwritten, so the last request for a key
                // wins.
                return run(conn,
                           "INSERT INTO settings_kv (key, value) VALUES (?1, ?2) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           "set_setting", k.key, k.value);
            },
            [&](const Op::SetCustomName& k) { return user_meta::set_custom_name(conn, k.device_id, k.name); },
            [&](const Op::SetFavorite& k) { return user_meta::set_favorite(conn, k.device_id, k.favorite); },
            [&](const Op::CreateGroup& k) -> WriteResult {
                // The new group's id is not passed on; whoever sent the request learns only
                // whether it worked.
                auto id = user_meta::create_group(conn, k.name, k.color);
                if (!id) return std::unexpected(std::move(id.error()));
                return {};
            },
            [&](const Op::DeleteGroup& k) { return user_meta::delete_group(conn, k.group_id); },
            [&](const Op::AssignGroup& k) { return user_meta::assign_group(conn, k.group_id, k.device_id, k.member); },
            [&](const Op::BenchmarkResults& k) { return benchmark_results(conn, k.rows); },
            [&](const Op::Maintain&) -> WriteResult { return {}; },
            [&](const Op::Flush&) -> WriteResult { return {}; },
            [&](const Op::Shutdown&) -> WriteResult { return {}; },
        },
        op.kind);
}

// True for the requests that change data with exactly one statement.
bool single_statement(const WriteOp& op) {
    using Op = WriteOp;
    // A batch of one row needs one INSERT and no savepoint; with two rows the first could remain
    // after the second fails. Kinds not named here fall to the last lambda and get a savepoint, so
    // forgetting a new kind costs a little time but no atomicity. Answering true for a handler
    // with two writes would allow half a request to be committed.
    return std::visit(kalvera_platform::Overloaded{
                          [](const Op::PowerSamples& k) { return k.rows.size() <= 1; },
                          [](const Op::TrafficSamples& k) { return k.rows.size() <= 1; },
                          [](const Op::BenchmarkResults& k) { return k.rows.size() <= 1; },
                          [](const Op::UpsertDevice&) { return true; },
                          [](const Op::InsertConnectionEvent&) { return true; },
                          [](const Op::InsertEventLog&) { return true; },
                          [](const Op::UpsertFinding&) { return true; },
                          [](const Op::SetSetting&) { return true; },
                          [](const Op::SetCustomName&) { return true; },
                          [](const Op::SetFavorite&) { return true; },
                          [](const Op::DeleteGroup&) { return true; },
                          [](const Op::AssignGroup&) { return true; },
                          [](const auto&) { return false; },
                      },
                      op.kind);
}

}  // namespace

// Gives the kind's name by its index in the variant, so the list must follow the order of the
// alternatives in Kind.
std::string_view WriteOp::name() const noexcept {
    constexpr std::string_view names[] = {
        "UpsertDevice",
        "DeviceConnected",
        "DeviceDisconnected",
        "CloseAllObservations",
        "ReconcileObservations",
        "DeleteDevice",
        "WipeAll",
        "InsertConnectionEvent",
        "InsertEventLog",
        "PowerSamples",
        "TrafficSamples",
        "UpsertFinding",
        "SetSetting",
        "SetCustomName",
        "SetFavorite",
        "CreateGroup",
        "DeleteGroup",
        "AssignGroup",
        "BenchmarkResults",
        "Maintain",
        "Flush",
        "Shutdown",
    };
    // Checks only the number of names. Two swapped entries would still compile and mislabel
    // requests.
    static_assert(std::size(names) == std::variant_size_v<Kind>);
    // A variant left without a value by an exception has the index variant_npos, which is beyond
    // the list and yields "?".
    return kind.index() < std::size(names) ? names[kind.index()] : std::string_view("?");
}

// Meant to run inside the transaction of the batch: it neither begins nor commits one. The caller
// may go on with the next request after an error.
WriteResult apply_one(db::Connection& conn, const WriteOp& op) {
    if (op.is<WriteOp::Maintain>() || op.is<WriteOp::Flush>() || op.is<WriteOp::Shutdown>()) return {};
    // A request of a single statement is all or nothing by itself (SQLite
    // undoes a failing statement); every other one gets a savepoint.
    if (single_statement(op)) return apply_kind(conn, op);
    // The savepoint also covers the handlers that call other functions for their writes, such as
    // the observation and group requests.
    return in_savepoint(conn, [&] { return apply_kind(conn, op); });
}

// Says nothing for a count of zero, so callers can pass their counter on without testing it.
void note_skipped_samples(std::string_view table, std::uint64_t skipped) {
    if (skipped == 0) return;
    kLog.debug("Messwerte ohne bekanntes Gerät übersprungen", {{"table", table}, {"skipped", skipped}});
}

}  // namespace kalvera_storage::writer
