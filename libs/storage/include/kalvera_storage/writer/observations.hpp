#pragma once

// Connection sessions of devices (device_observations): opened on connect,
// closed on disconnect, at shutdown or at the next start, with the connected
// time booked into the device's totals and port changes of serial-numbered
// devices flagged. Writer thread only, inside the batch transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"
#include "kalvera_storage/rows.hpp"

namespace kalvera_storage::writer {

// The (controller id, port chain) of the device's newest live observation;
// only serial-numbered devices have one.
[[nodiscard]] std::expected<std::optional<std::pair<std::string, std::string>>, StorageError> previous_live_port(
    db::Connection& conn, std::string_view device_id);

// Opens a live observation at `at_ms`; a serial-numbered device that comes back
// on another port gets port_changed 1 and a 'portChange' connection event.
[[nodiscard]] std::expected<void, StorageError> open_live_observation(db::Connection& conn, std::string_view device_id,
                                                                      std::string_view controller_id,
                                                                      std::string_view port_chain,
                                                                      const std::optional<std::string>& speed,
                                                                      std::int64_t at_ms);

// Ends the device's open observation at `at_ms` and books its duration (a
// negative one as 0). Nothing open is no error.
[[nodiscard]] std::expected<void, StorageError> close_open_observation(db::Connection& conn, std::string_view device_id,
                                                                       std::int64_t at_ms);

// Ends every open observation at the last-alive time, clamped to the
// observation's start and to `now_ms` (at its own start without a last-alive
// time), booking the durations first. The result is the number ended.
[[nodiscard]] std::expected<std::uint64_t, StorageError> close_all_open_observations(
    db::Connection& conn, std::int64_t now_ms, std::optional<std::int64_t> last_alive_ms);

// At start: ends what the previous run left open, then opens one observation
// for each present device that has a devices row (the first entry of an id
// wins) and marks it seen. The caller's savepoint makes it all or nothing.
[[nodiscard]] std::expected<void, StorageError> reconcile_observations(db::Connection& conn,
                                                                       std::span<const rows::PresentDevice> present,
                                                                       std::int64_t now_ms,
                                                                       std::optional<std::int64_t> last_alive_ms);

}  // namespace kalvera_storage::writer
