/*
 * Keeps the connection sessions of devices as rows in device_observations, where an open session
 * is one whose disconnected_at_ms is NULL. Beginning a session compares its port with the device's
 * previous live one and records a portChange event when they differ; ending a session adds its
 * length to the device's total. At start, reconciliation ends every session left open and then
 * begins a new one for each present device that has a row in devices. None of these functions
 * begins a transaction, so statements that belong together are atomic only inside one the caller
 * holds. The first failing statement ends a function with its error.
 */
#include "kalvera_storage/writer/observations.hpp"

#include <unordered_set>

#include "cached.hpp"
#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "log.hpp"

namespace kalvera_storage::writer {

using kalvera_storage::detail::cached;

namespace {

// end(o) of an open observation o: the last-alive time (?2), but never before
// the observation began and never after now (?1); its own start without one.
constexpr std::string_view end_of_open = "MAX(connected_at_ms, MIN(?1, COALESCE(?2, connected_at_ms)))";

// Holds only the port the device came from; the new one stands in the event row's own columns.
// Both views are copied into the returned string.
std::string port_change_payload(std::string_view controller_id, std::string_view port_chain) {
    kalvera_platform::json::TextSink sink(kalvera_platform::json::TextSink::Style::Compact);
    sink.begin_object();
    sink.key("fromControllerId");
    sink.string_value(controller_id);
    sink.key("fromPortChain");
    sink.string_value(port_chain);
    sink.end_object();
    return sink.take();
}

// Binds `args` in order to ?1, ?2 and so on, and returns the number of rows the statement changed.
// `step` names the statement in the error of either failure, so each caller passes its own.
template <class... Args>
std::expected<std::int64_t, StorageError> run_counted(db::Connection& conn, std::string_view sql, std::string_view step,
                                                      const Args&... args) {
    auto stmt = cached(conn, sql, step);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto changed = stmt->execute(args...);
    if (!changed) return std::unexpected(StorageError::from_sqlite(changed.error(), step));
    return *changed;
}

}  // namespace

// The newest observation of a device is found by its start: the index on
// (device_id, connected_at_ms) walks it from the newest end and stops at the
// first row, while ordering by observation_id alone would sort every session
// the device ever had, on each connect and disconnect. The starts of one
// device grow with its ids (a session begins after the one before it), so
// both orders name the same row; equal starts fall back to the id.
std::expected<std::optional<std::pair<std::string, std::string>>, StorageError> previous_live_port(
    db::Connection& conn, std::string_view device_id) {
    constexpr std::string_view step = "previous_port";
    // The inner join makes the result empty unless the device's identity rests on a serial.
    // Without one, a different port could just as well mean a different device. Whether the
    // observation is open or closed plays no part, so a port is still compared after a restart.
    auto stmt = cached(conn,
                       "SELECT o.controller_id, o.port_chain FROM device_observations o "
                       "JOIN devices d ON d.device_id = o.device_id "
                       "WHERE o.device_id = ?1 AND o.origin = 'live' AND d.identity_confidence = 'serial' "
                       "ORDER BY o.connected_at_ms DESC, o.observation_id DESC LIMIT 1",
                       step);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto bound = stmt->bind(1, device_id); !bound)
        return std::unexpected(StorageError::from_sqlite(bound.error(), step));
    auto row = stmt->step();
    if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), step));
    // No row is an ordinary answer, not an error: a first live session, or a device without serial
    // identity.
    if (!*row) return std::optional<std::pair<std::string, std::string>>{};
    auto controller = stmt->get_text(0);
    if (!controller) return std::unexpected(StorageError::from_sqlite(controller.error(), step));
    auto chain = stmt->get_text(1);
    if (!chain) return std::unexpected(StorageError::from_sqlite(chain.error(), step));
    return std::optional<std::pair<std::string, std::string>>(std::in_place, std::move(*controller), std::move(*chain));
}

std::expected<void, StorageError> open_live_observation(db::Connection& conn, std::string_view device_id,
                                                        std::string_view controller_id, std::string_view port_chain,
                                                        const std::optional<std::string>& speed, std::int64_t at_ms) {
    // Has to be read before the INSERT below; afterwards the newest live row would be the new
    // session itself and no change would ever show.
    auto previous = previous_live_port(conn, device_id);
    if (!previous) return std::unexpected(std::move(previous.error()));
    // An empty port chain on either side means the port is unknown and never counts as a change.
    // From controller A, chain 1-2, to A, 1-3 gives true; so does the same chain 1-2 on controller
    // B.
    const bool port_changed = !port_chain.empty() && previous->has_value() && !(*previous)->second.empty() &&
                              ((*previous)->first != controller_id || (*previous)->second != port_chain);

    auto inserted = run_counted(
        conn,
        "INSERT INTO device_observations (device_id, controller_id, port_chain, connected_at_ms, "
        "speed, origin, port_changed) VALUES (?1, ?2, ?3, ?4, ?5, 'live', ?6)",
        "begin_observation", device_id, controller_id, port_chain, at_ms, speed, std::int64_t{port_changed ? 1 : 0});
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (!port_changed) return {};

    const std::string payload = port_change_payload((*previous)->first, (*previous)->second);
    // Carries the same at_ms as the observation, so event and session start line up in time.
    auto event =
        run_counted(conn,
                    "INSERT INTO connection_events (device_id, ts_ms, kind, controller_id, port_chain, payload_json) "
                    "VALUES (?1, ?2, 'portChange', ?3, ?4, ?5)",
                    "port_change", device_id, at_ms, controller_id, port_chain, payload);
    if (!event) return std::unexpected(std::move(event.error()));
    return {};
}

std::expected<void, StorageError> close_open_observation(db::Connection& conn, std::string_view device_id,
                                                         std::int64_t at_ms) {
    auto closed = run_counted(conn,
                              "UPDATE device_observations SET disconnected_at_ms = ?2 "
                              "WHERE device_id = ?1 AND disconnected_at_ms IS NULL",
                              "close_observation", device_id, at_ms);
    if (!closed) return std::unexpected(std::move(closed.error()));
    // Nothing was open, for instance on a second disconnect: returning here keeps the device's
    // total and last_seen_ms as they are.
    if (*closed == 0) return {};
    // Finds the session by the end time the UPDATE above has just written, so the two cannot swap
    // places. A start of 1000 and an end of 4000 add 3000; if the clock was set back and the end
    // is 900, MAX adds 0 instead of taking 100 away.
    auto booked = run_counted(conn,
                              "UPDATE devices SET total_connected_ms = total_connected_ms + MAX(0, ?2 - ("
                              "SELECT connected_at_ms FROM device_observations "
                              "WHERE device_id = ?1 AND disconnected_at_ms = ?2 "
                              "ORDER BY connected_at_ms DESC, observation_id DESC LIMIT 1)), "
                              "last_seen_ms = ?2, updated_at_ms = ?2 WHERE device_id = ?1",
                              "bump_duration", device_id, at_ms);
    if (!booked) return std::unexpected(std::move(booked.error()));
    return {};
}

std::expected<std::uint64_t, StorageError> close_all_open_observations(db::Connection& conn, std::int64_t now_ms,
                                                                       std::optional<std::int64_t> last_alive_ms) {
    // With now 500 and last alive 300, open sessions begun at 100 and 200 add 200 + 100 to their
    // device, and last_seen_ms rises to at least 300. The final WHERE is needed for more than
    // speed: for a device without open sessions the inner MAX is NULL, and SQLite's two-argument
    // MAX would then set last_seen_ms to NULL.
    static const std::string book_sql =
        "UPDATE devices SET "
        "total_connected_ms = total_connected_ms + COALESCE((SELECT SUM(" +
        std::string(end_of_open) +
        " - connected_at_ms) FROM device_observations o "
        "WHERE o.device_id = devices.device_id AND o.disconnected_at_ms IS NULL), 0), "
        "last_seen_ms = MAX(last_seen_ms, (SELECT MAX(" +
        std::string(end_of_open) +
        ") FROM device_observations o WHERE o.device_id = devices.device_id AND o.disconnected_at_ms IS NULL)), "
        "updated_at_ms = ?1 "
        "WHERE device_id IN (SELECT device_id FROM device_observations WHERE disconnected_at_ms IS NULL)";
    // Uses the same end expression as the booking, so the stored end and the booked length agree.
    static const std::string close_sql =
        "UPDATE device_observations SET disconnected_at_ms = " + std::string(end_of_open) +
        " WHERE disconnected_at_ms IS NULL";

    // Booking comes before closing because it picks its rows by the missing end; once they are
    // closed it would find none and the time would be lost.
    auto booked = run_counted(conn, book_sql, "book_open_durations", now_ms, last_alive_ms);
    if (!booked) return std::unexpected(std::move(booked.error()));
    auto closed = run_counted(conn, close_sql, "close_all_observations", now_ms, last_alive_ms);
    if (!closed) return std::unexpected(std::move(closed.error()));
    // Counts observations, not devices.
    return static_cast<std::uint64_t>(*closed);
}

std::expected<void, StorageError> reconcile_observations(db::Connection& conn,
                                                         std::span<const rows::PresentDevice> present,
                                                         std::int64_t now_ms,
                                                         std::optional<std::int64_t> last_alive_ms) {
    // Must come before the loop, or the sessions begun there would be closed at once. Sessions of
    // devices still plugged in end too: last alive at 300 and started again at 500, the 200 in
    // between are not counted as connected.
    auto closed = close_all_open_observations(conn, now_ms, last_alive_ms);
    if (!closed) return std::unexpected(std::move(closed.error()));

    std::uint64_t opened = 0;
    // Holds views into `present`, which has to stay unchanged while the loop runs.
    std::unordered_set<std::string_view> handled;
    for (const rows::PresentDevice& dev : present) {
        // The first entry of a device wins; a repeated one would leave it with two open sessions.
        if (!handled.insert(dev.device_id).second) continue;

        constexpr std::string_view known_step = "known_device";
        auto known = cached(conn, "SELECT 1 FROM devices WHERE device_id = ?1", known_step);
        if (!known) return std::unexpected(std::move(known.error()));
        if (auto bound = known->bind(1, dev.device_id); !bound)
            return std::unexpected(StorageError::from_sqlite(bound.error(), known_step));
        auto row = known->step();
        if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), known_step));
        if (!*row) {
            kLog.debug("angestecktes Gerät ohne Gerätezeile — keine Beobachtung begonnen", {{"device", dev.device_id}});
            continue;
        }
        // The SELECT has delivered a row but not run to its end. Resetting it finishes the read
        // before the writes below touch the same table.
        known->reset();

        // The previous port is still found although its session was closed above, so a device
        // moved to another port in the meantime gets its portChange event here.
        if (auto done =
                open_live_observation(conn, dev.device_id, dev.controller_id, dev.port_chain, dev.speed, now_ms);
            !done)
            return done;
        // A device already present at start is not counted as a new connection: a total of 7 stays
        // 7, and only 0 becomes 1.
        auto seen = run_counted(conn,
                                "UPDATE devices SET total_connections = MAX(total_connections, 1), "
                                "last_seen_ms = MAX(last_seen_ms, ?2), updated_at_ms = ?2 WHERE device_id = ?1",
                                "session_seen", dev.device_id, now_ms);
        if (!seen) return std::unexpected(std::move(seen.error()));
        ++opened;
    }
    kLog.info("Beobachtungen beim Start abgeglichen", {{"closed", *closed}, {"opened", opened}});
    return {};
}

}  // namespace kalvera_storage::writer
