/*
 * Reads stored devices, sessions, benchmark results, connection events and findings out of SQLite
 * and hands them back as typed rows or a StorageError. A query function builds its SQL text, then
 * runs it on a connection lent by the ReadPool. Most go through list_query, which prepares the
 * statement, binds the parameters and turns each result row into a struct with a map_* function;
 * phantom_counts steps through its rows itself. The SELECT lists and the map_* functions are tied
 * together by column position alone, so a change to one needs the same change in the other.
 */
#include "kalvera_storage/repo/queries.hpp"

#include <sqlite3.h>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_storage/repo/collect.hpp"
#include "log.hpp"
#include "row_reading.hpp"

namespace kalvera_storage::repo {

namespace json = kalvera_platform::json;
using read_pool::ReadPool;

// ---- Shared helpers -----------------------------------------------------------------------------------------------

std::string not_a_pseudo_device(provenance::SqlName column) {
    // The column name becomes part of the SQL text, because SQLite can bind values but not
    // identifiers. For "d.device_id" the result is "d.device_id NOT IN ('etw-uncorrelated',
    // 'system-power')", a bare condition, so the caller has to put WHERE or AND in front of it. A
    // NULL column makes the condition NULL, which also drops the row.
    std::string out(column.text());
    out += " NOT IN ('etw-uncorrelated', 'system-power')";
    return out;
}

namespace detail {

// Binds the parameters by position: the first element goes to ?1, the second to ?2, and so on. An
// empty list is valid for a statement without placeholders. The first value that fails to bind
// ends the loop, and its error is returned under the step "query".
std::expected<void, StorageError> bind_params(db::Statement& stmt, std::span<const QueryParam> params) {
    constexpr std::string_view step = "query";
    // Checked before any binding, since SQLite treats a placeholder left unbound as NULL; a
    // missing value would then change the result without raising an error.
    if (stmt.parameter_count() != static_cast<int>(params.size()))
        return std::unexpected(
            StorageError::from_sqlite(SqliteError::from_code(SQLITE_RANGE, "parameter count does not match"), step));
    int index = 0;
    for (const QueryParam& param : params) {
        // The index is raised before use because SQLite numbers parameters from 1. The visit picks
        // the bind overload that fits the type held in the variant.
        auto bound = std::visit([&](const auto& value) { return stmt.bind(++index, value); }, param);
        if (!bound) return std::unexpected(StorageError::from_sqlite(bound.error(), step));
    }
    return {};
}

void note_capped() { kLog.warn("Abfrage an der Obergrenze gekappt", {{"limit", max_rows}}); }

}  // namespace detail

namespace {

using detail::ColumnReader;

template <class T>
using Expected = std::expected<T, SqliteError>;

// A stored enumeration word back as its value; a word the type does not accept
// gives none.
template <class E>
std::optional<E> word_of(std::string_view text) {
    return json::from_json_word<E>(text);
}

// The statement from the reader's cache, its preparation failure classified
// with `prepare_step`.
std::expected<db::Statement, StorageError> prepared(db::Connection& conn, std::string_view sql,
                                                    std::string_view prepare_step) {
    // Preparation gets its own step name, so a failure here can be told apart from one in binding,
    // which reports "query".
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), prepare_step));
    return std::move(*stmt);
}

// The reads carry no column index, so their order has to follow the SELECT list in
// recorded_devices exactly. Swapping two reads of the same type would still compile and would put
// values in the wrong fields.
Expected<rows::RecordedDeviceRow> map_recorded_device(const db::Statement& s) {
    rows::RecordedDeviceRow row;
    ColumnReader c(s);
    row.device_id = c.text();
    // A stored word the enumeration doesn't know falls back to PortBound here, and to Unknown for
    // the category below, so one unfamiliar word doesn't fail the whole list.
    row.identity_confidence =
        word_of<rows::identity::IdentityConfidence>(c.text()).value_or(rows::identity::IdentityConfidence::PortBound);
    row.vid = static_cast<std::uint16_t>(c.i64());
    row.pid = static_cast<std::uint16_t>(c.i64());
    row.serial_number = c.opt_text();
    row.manufacturer = c.opt_text();
    row.product = c.opt_text();
    row.vendor_name = c.opt_text();
    row.product_name = c.opt_text();
    row.category = word_of<rows::device::DeviceCategory>(c.text()).value_or(rows::device::DeviceCategory::Unknown);
    row.custom_name = c.opt_text();
    row.is_hub = c.flag();
    row.last_controller_id = c.opt_text();
    row.last_port_chain = c.opt_text();
    const std::optional<std::string> speed = c.opt_text();
    // The speed ends up empty in two cases: the column is NULL, or it holds a word that Speed does
    // not accept. Callers can't tell the two apart.
    if (speed) row.last_speed = word_of<rows::device::Speed>(*speed);
    row.first_seen_ms = c.i64();
    row.last_seen_ms = c.i64();
    row.total_connections = c.i64();
    row.total_connected_ms = c.i64();
    row.observation_count = c.i64();
    row.open_since_ms = c.opt_i64();
    // The reads above return plain values, so this is the one place where the mapper can return an
    // error instead of a row.
    return c.finish(std::move(row));
}

// Matches the column order of observation_select, whose last two columns come from
// previous_port_columns. Both of those are NULL unless port_changed is 1, hence the optional
// reads.
Expected<rows::ObservationRow> map_observation(const db::Statement& s) {
    rows::ObservationRow row;
    ColumnReader c(s);
    row.observation_id = c.i64();
    row.device_id = c.text();
    row.controller_id = c.text();
    row.port_chain = c.text();
    row.connected_at_ms = c.i64();
    row.disconnected_at_ms = c.opt_i64();
    const std::optional<std::string> speed = c.opt_text();
    if (speed) row.speed = word_of<rows::device::Speed>(*speed);
    row.origin = c.text();
    row.port_changed = c.flag();
    row.previous_controller_id = c.opt_text();
    row.previous_port_chain = c.opt_text();
    return c.finish(std::move(row));
}

Expected<rows::BenchmarkResultRow> map_benchmark(const db::Statement& s) {
    rows::BenchmarkResultRow row;
    ColumnReader c(s);
    row.run_id = c.text();
    row.device_id = c.text();
    row.started_at_ms = c.i64();
    row.volume = c.text();
    row.volume_label = c.opt_text();
    row.pattern = c.text();
    row.direction = c.text();
    row.block_bytes = c.i64();
    row.bytes = c.i64();
    row.duration_ms = c.i64();
    row.blocks = c.i64();
    row.bytes_per_s = c.opt_i64();
    row.link_bits_per_s = c.opt_i64();
    return c.finish(std::move(row));
}

// The device, the place and the payload may each be absent for an event; only the time and the
// kind are read as required columns.
Expected<rows::ConnectionEventRow> map_connection_event(const db::Statement& s) {
    rows::ConnectionEventRow row;
    ColumnReader c(s);
    row.device_id = c.opt_text();
    row.ts_ms = c.i64();
    row.kind = c.text();
    row.controller_id = c.opt_text();
    row.port_chain = c.opt_text();
    row.payload_json = c.opt_text();
    return c.finish(std::move(row));
}

// State, severity and confidence stay as the stored text, unlike the device enumerations, so an
// unfamiliar word reaches the caller unchanged.
Expected<rows::StoredFindingState> map_finding_state(const db::Statement& s) {
    rows::StoredFindingState row;
    ColumnReader c(s);
    row.rule_id = c.text();
    row.device_id = c.opt_text();
    row.port_chain = c.opt_text();
    row.state = c.text();
    row.snoozed_until_ms = c.opt_i64();
    row.severity = c.text();
    row.confidence = c.text();
    row.recommendation_key = c.text();
    row.controller_id = c.opt_text();
    row.first_seen_ms = c.i64();
    row.last_seen_ms = c.i64();
    row.occurrences = c.i64();
    row.evidence_json = c.text();
    return c.finish(std::move(row));
}

// Runs one list query on a pooled reader.
template <class Row, class Map>
std::expected<std::vector<Row>, StorageError> list_query(const ReadPool& pool, std::string_view pool_step,
                                                         const std::string& sql, std::string_view prepare_step,
                                                         std::vector<QueryParam> params, Map map) {
    // The statement is prepared and read to the end inside the callback, while the connection is
    // on loan; only the finished rows leave it.
    return pool.with(pool_step, [&](db::Connection& conn) -> std::expected<std::vector<Row>, StorageError> {
        auto stmt = prepared(conn, sql, prepare_step);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        return collect<Row>(*stmt, params, map);
    });
}

// For a session that began on another port: the same device's previous live
// session's controller or port chain.
constexpr std::string_view previous_port_columns =
    "CASE WHEN o.port_changed = 1 THEN (SELECT p.controller_id FROM device_observations p "
    "WHERE p.device_id = o.device_id AND p.origin = 'live' AND p.observation_id < o.observation_id "
    "ORDER BY p.observation_id DESC LIMIT 1) END, "
    "CASE WHEN o.port_changed = 1 THEN (SELECT p.port_chain FROM device_observations p "
    "WHERE p.device_id = o.device_id AND p.origin = 'live' AND p.observation_id < o.observation_id "
    "ORDER BY p.observation_id DESC LIMIT 1) END";

// Ends after the column list, so the caller appends the FROM clause with a leading space. That
// clause must name device_observations as "o", because the subqueries for the previous port refer
// to this alias. With live sessions 3 and 8 and a session 5 of another origin, session 8 with
// port_changed = 1 gets its previous port from session 3.
std::string observation_select() {
    std::string sql =
        "SELECT o.observation_id, o.device_id, o.controller_id, o.port_chain, o.connected_at_ms, "
        "o.disconnected_at_ms, o.speed, o.origin, o.port_changed, ";
    sql += previous_port_columns;
    return sql;
}

}  // namespace

// ---- The queries --------------------------------------------------------------------------------------------------

std::expected<std::vector<rows::RecordedDeviceRow>, StorageError> recorded_devices(const ReadPool& pool,
                                                                                   std::uint64_t limit) {
    // Sessions are grouped per device before the join, so each device stays a single row. The LEFT
    // JOIN keeps devices without sessions, and COALESCE turns their missing count into 0. For
    // sessions starting at 100 (closed), 200 (open) and 300 (open), the count is 3 and
    // open_since_ms is 300; with none open it is NULL.
    std::string sql =
        "SELECT d.device_id, d.identity_confidence, d.vid, d.pid, d.serial_number, d.manufacturer, d.product, "
        "d.vendor_name, d.product_name, d.category, d.custom_name, d.is_hub, d.last_controller_id, "
        "d.last_port_chain, d.last_speed, d.first_seen_ms, d.last_seen_ms, d.total_connections, "
        "d.total_connected_ms, COALESCE(o.observation_count, 0), o.open_since_ms "
        "FROM devices d LEFT JOIN (SELECT device_id, COUNT(*) AS observation_count, "
        "MAX(CASE WHEN disconnected_at_ms IS NULL THEN connected_at_ms END) AS open_since_ms "
        "FROM device_observations GROUP BY device_id) o ON o.device_id = d.device_id WHERE ";
    sql += not_a_pseudo_device("d.device_id");
    // The device_id breaks ties between equal last_seen_ms values, which keeps the order, and the
    // cut made by LIMIT, the same from call to call.
    sql += " ORDER BY d.last_seen_ms DESC, d.device_id LIMIT ?1";
    return list_query<rows::RecordedDeviceRow>(pool, "recorded_devices", sql, "prepare recorded_devices",
                                               {capped_limit(limit)}, map_recorded_device);
}

std::expected<std::vector<rows::ObservationRow>, StorageError> device_observations(const ReadPool& pool,
                                                                                   const std::string& device_id,
                                                                                   std::uint64_t limit) {
    std::string sql = observation_select();
    sql += " FROM device_observations o WHERE o.device_id = ?1 ORDER BY o.connected_at_ms DESC LIMIT ?2";
    return list_query<rows::ObservationRow>(pool, "device_observations", sql, "prepare observations",
                                            {device_id, capped_limit(limit)}, map_observation);
}

std::expected<std::vector<rows::ObservationRow>, StorageError> observations_in_range(const ReadPool& pool,
                                                                                     std::int64_t from_ms,
                                                                                     std::int64_t to_ms,
                                                                                     std::uint64_t limit) {
    std::string sql = observation_select();
    // Selects sessions that overlap the range, not just those that start in it. For 1000 to 2000,
    // a session from 500 to 1000 is included, one starting at 2000 is not, and one open since 500
    // is. The inner join leaves out sessions whose device has no row in devices. The placeholders
    // are numbered, so ?2 appearing before ?1 doesn't affect the binding order.
    sql +=
        " FROM device_observations o JOIN devices d ON d.device_id = o.device_id "
        "WHERE o.connected_at_ms < ?2 AND (o.disconnected_at_ms IS NULL OR o.disconnected_at_ms >= ?1) "
        "ORDER BY o.connected_at_ms DESC, o.observation_id DESC LIMIT ?3";
    return list_query<rows::ObservationRow>(pool, "observations_in_range", sql, "prepare observations_in_range",
                                            {from_ms, to_ms, capped_limit(limit)}, map_observation);
}

std::expected<std::vector<rows::BenchmarkResultRow>, StorageError> benchmark_history(const ReadPool& pool,
                                                                                     const std::string& device_id,
                                                                                     std::uint64_t limit) {
    // Results that share a start time come in ascending result_id, while the start times
    // themselves run from newest to oldest.
    return list_query<rows::BenchmarkResultRow>(
        pool, "benchmark_history",
        "SELECT run_id, device_id, started_at_ms, volume, volume_label, pattern, direction, block_bytes, bytes, "
        "duration_ms, blocks, bytes_per_s, link_bits_per_s FROM benchmark_results WHERE device_id = ?1 "
        "ORDER BY started_at_ms DESC, result_id ASC LIMIT ?2",
        "prepare benchmark_history", {device_id, capped_limit(limit)}, map_benchmark);
}

std::expected<std::vector<rows::ConnectionEventRow>, StorageError> recent_connection_events(const ReadPool& pool,
                                                                                            std::uint64_t limit) {
    return list_query<rows::ConnectionEventRow>(
        pool, "recent_connection_events",
        "SELECT device_id, ts_ms, kind, controller_id, port_chain, payload_json FROM connection_events "
        "ORDER BY ts_ms DESC, event_id DESC LIMIT ?1",
        "prepare recent_connection_events", {capped_limit(limit)}, map_connection_event);
}

std::expected<std::vector<rows::StoredFindingState>, StorageError> stored_finding_states(const ReadPool& pool) {
    // Takes no limit from the caller, and the empty parameter list fits a statement without
    // placeholders. Findings in the state 'active' are left out.
    return list_query<rows::StoredFindingState>(
        pool, "stored_finding_states",
        "SELECT rule_id, device_id, port_chain, state, snoozed_until_ms, severity, confidence, recommendation_key, "
        "controller_id, first_seen_ms, last_seen_ms, occurrences, evidence_json FROM diagnostic_findings "
        "WHERE state <> 'active' ORDER BY last_seen_ms DESC, finding_id DESC",
        "prepare finding_states", {}, map_finding_state);
}

std::expected<std::vector<PhantomCount>, StorageError> phantom_counts(const ReadPool& pool) {
    // The join repeats a device once per session, so both counts need DISTINCT: one device with
    // three sessions on two port chains counts as 1 device and 2 ports. A device without sessions
    // still counts as a device but adds no port, because COUNT skips NULL. Only devices stored
    // without a serial number take part.
    std::string sql =
        "SELECT d.vid, d.pid, COUNT(DISTINCT d.device_id), COUNT(DISTINCT o.port_chain) FROM devices d "
        "LEFT JOIN device_observations o ON o.device_id = d.device_id WHERE d.serial_number IS NULL AND ";
    sql += not_a_pseudo_device("d.device_id");
    sql += " GROUP BY d.vid, d.pid";
    return pool.with(
        "phantom counts", [&](db::Connection& conn) -> std::expected<std::vector<PhantomCount>, StorageError> {
            auto stmt = prepared(conn, sql, "prepare phantom counts");
            if (!stmt) return std::unexpected(std::move(stmt.error()));
            // This query doesn't pass through list_query, so it checks for itself that nothing is
            // left to bind; a placeholder added to the text later would otherwise be read as NULL.
            if (stmt->parameter_count() != 0)
                return std::unexpected(StorageError::from_sqlite(
                    SqliteError::from_code(SQLITE_RANGE, "unexpected placeholder"), "phantom counts"));
            constexpr std::string_view row_step = "phantom counts row";
            std::vector<PhantomCount> out;
            for (;;) {
                auto more = stmt->step();
                // A failed step or column read discards the groups gathered so far, so the caller
                // gets the complete list or an error.
                if (!more) return std::unexpected(StorageError::from_sqlite(more.error(), row_step));
                if (!*more) break;
                std::int64_t values[4] = {};
                for (int column = 0; column < 4; ++column) {
                    auto value = stmt->get_i64(column);
                    if (!value) return std::unexpected(StorageError::from_sqlite(value.error(), row_step));
                    values[column] = *value;
                }
                // The values follow the SELECT order: vid, pid, devices, ports.
                out.emplace_back(static_cast<std::uint16_t>(values[0]), static_cast<std::uint16_t>(values[1]),
                                 static_cast<std::uint32_t>(values[2]), static_cast<std::uint32_t>(values[3]));
            }
            return out;
        });
}

}  // namespace kalvera_storage::repo
