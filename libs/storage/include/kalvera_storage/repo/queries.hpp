#pragma once

// The read side of the history for everything but power and traffic: recorded
// devices, connection sessions, benchmark results, connection events, stored
// finding states and the counts of serial-less devices. Each query is one
// statement on a pooled read-only connection on the caller's thread.

#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include "kalvera_storage/error.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/rows.hpp"

namespace kalvera_storage::repo {

// Devices with their history counters, newest last sighting first; the pseudo
// devices left out. The limit is capped at 10 000.
[[nodiscard]] std::expected<std::vector<rows::RecordedDeviceRow>, StorageError> recorded_devices(
    const read_pool::ReadPool& pool, std::uint64_t limit);

// One device's sessions, newest first.
[[nodiscard]] std::expected<std::vector<rows::ObservationRow>, StorageError> device_observations(
    const read_pool::ReadPool& pool, const std::string& device_id, std::uint64_t limit);

// Sessions that began before to_ms and had not ended before from_ms, newest
// first.
[[nodiscard]] std::expected<std::vector<rows::ObservationRow>, StorageError> observations_in_range(
    const read_pool::ReadPool& pool, std::int64_t from_ms, std::int64_t to_ms, std::uint64_t limit);

// One device's benchmark measurements, newest run first.
[[nodiscard]] std::expected<std::vector<rows::BenchmarkResultRow>, StorageError> benchmark_history(
    const read_pool::ReadPool& pool, const std::string& device_id, std::uint64_t limit);

// The newest connection events.
[[nodiscard]] std::expected<std::vector<rows::ConnectionEventRow>, StorageError> recent_connection_events(
    const read_pool::ReadPool& pool, std::uint64_t limit);

// Findings that are not active (resolved, dismissed, snoozed), latest first.
[[nodiscard]] std::expected<std::vector<rows::StoredFindingState>, StorageError> stored_finding_states(
    const read_pool::ReadPool& pool);

// Per (vendor id, product id) of serial-less devices: how many devices and how
// many port chains were seen.
using PhantomCount = std::tuple<std::uint16_t, std::uint16_t, std::uint32_t, std::uint32_t>;
[[nodiscard]] std::expected<std::vector<PhantomCount>, StorageError> phantom_counts(const read_pool::ReadPool& pool);

}  // namespace kalvera_storage::repo
