/*
 * Turns bus snapshots, device events and traffic windows into ordered lists of storage writes,
 * without running any of them. Where the snapshot still knows a device, its row is queued ahead of
 * the rows that name it, so a list is meant to run from front to back. The functions keep nothing
 * between calls except for the traffic sink, which remembers when it last wrote a device's row.
 */
#include "kalvera/persist/persist.hpp"

#include <utility>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/rows.hpp"
#include "kalvera_storage/settings_keys.hpp"

namespace kalvera::persist {

namespace events = kalvera_platform::events;
namespace rows = kalvera_storage::rows;
using events::DeviceEventKind;
using kalvera_platform::types::topology::BusSnapshot;

namespace {

// The detail as stored JSON; empty when it cannot be written.
std::string detail_json(const events::EventDetail& detail) {
    // A failure here costs only the detail: the event still gets its rows in write_ops.
    try {
        return kalvera_platform::json::to_compact(detail);
    } catch (...) {
        return {};
    }
}

std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

bool opens_observation(DeviceEventKind kind) {
    return kind == DeviceEventKind::DeviceConnected || kind == DeviceEventKind::DeviceReconnected ||
           kind == DeviceEventKind::HubConnected;
}

bool closes_observation(DeviceEventKind kind) {
    return kind == DeviceEventKind::DeviceDisconnected || kind == DeviceEventKind::HubDisconnected;
}

// The details come from the caller because only events without a stable id keep them in this row;
// the others carry them in their connection event.
rows::EventLogRow event_log_row(const events::DeviceEvent& event, std::optional<std::string> details) {
    rows::EventLogRow row;
    row.ts_ms = event.timestamp_utc_ms;
    row.kind = std::string(kind_text(event.kind));
    row.severity = std::string(severity_text(event.kind));
    row.device_id = event.stable_id;
    row.message = event.display_name;
    row.details_json = std::move(details);
    return row;
}

}  // namespace

std::string_view kind_text(DeviceEventKind kind) { return kalvera_platform::json::json_word(kind); }

std::string_view severity_text(DeviceEventKind kind) {
    return kind == DeviceEventKind::DeviceProblem || kind == DeviceEventKind::EjectVetoed ? "warning" : "info";
}

WriteOp heartbeat_op(std::int64_t now_ms) {
    return WriteOp::SetSetting{std::string(kalvera_storage::settings_keys::last_alive), std::to_string(now_ms)};
}

// Three occupied ports give five operations: three device rows, one reconciliation and one
// heartbeat. With no device the last two remain, and the reconciliation receives an empty list.
Ops startup_ops(const BusSnapshot& snapshot, std::optional<std::int64_t> last_alive_ms, std::int64_t now_ms) {
    Ops ops;
    std::vector<rows::PresentDevice> present;
    for (const auto* hub : snapshot.hubs()) {
        for (const auto& port : hub->ports) {
            if (!port.device) continue;
            const auto& device = *port.device;
            ops.push_back(WriteOp::upsert_device(rows::DeviceRow::from_device(device, port.port_key, now_ms)));
            present.push_back(rows::PresentDevice{
                .device_id = device.stable_id,
                .controller_id = port.port_key.controller_id,
                .port_chain = rows::port_chain_text(port.port_key),
                .speed = std::string(kalvera_platform::json::json_word(device.speed)),
            });
        }
    }
    ops.push_back(WriteOp::ReconcileObservations{last_alive_ms, std::move(present), now_ms});
    ops.push_back(heartbeat_op(now_ms));
    return ops;
}

Ops shutdown_ops(std::int64_t now_ms) {
    Ops ops;
    ops.push_back(WriteOp::CloseAllObservations{now_ms});
    ops.push_back(heartbeat_op(now_ms));
    return ops;
}

Ops write_ops(const BusSnapshot& snapshot, const std::vector<events::DeviceEvent>& batch) {
    Ops ops;
    // An event with a stable id yields two to four operations and one without yields one, so three
    // each is an estimate; the vector grows if it falls short.
    ops.reserve(batch.size() * 3);
    for (const auto& event : batch) {
        if (!event.stable_id) {
            ops.push_back(WriteOp::event_log(event_log_row(event, non_empty(detail_json(event.detail)))));
            continue;
        }
        const std::string& id = *event.stable_id;
        // A device that has left the snapshot gets no fresh row here; its event is recorded all
        // the same.
        if (const auto* port = snapshot.find_device_port(id); port && port->device) {
            ops.push_back(WriteOp::upsert_device(
                rows::DeviceRow::from_device(*port->device, port->port_key, event.timestamp_utc_ms)));
        }
        // An opening event without a port key matches neither branch, so it opens no observation
        // but still reaches the two rows below.
        if (opens_observation(event.kind) && event.port_key) {
            ops.push_back(WriteOp::DeviceConnected{id, event.port_key->controller_id,
                                                   rows::port_chain_text(*event.port_key), std::nullopt,
                                                   event.timestamp_utc_ms});
        } else if (closes_observation(event.kind)) {
            ops.push_back(WriteOp::DeviceDisconnected{id, event.timestamp_utc_ms});
        }
        rows::ConnectionEventRow connection;
        connection.device_id = id;
        connection.ts_ms = event.timestamp_utc_ms;
        connection.kind = std::string(kind_text(event.kind));
        connection.controller_id = event.port_key ? event.port_key->controller_id : std::string();
        connection.port_chain = event.port_key ? rows::port_chain_text(*event.port_key) : std::string();
        connection.payload_json = detail_json(event.detail);
        ops.push_back(WriteOp::connection_event(std::move(connection)));
        ops.push_back(WriteOp::event_log(event_log_row(event, std::nullopt)));
    }
    return ops;
}

Ops TrafficSink::write_ops_if_enabled(const kalvera_core::config::TrafficConfig& traffic, const BusSnapshot& snapshot,
                                      const std::vector<kalvera_platform::types::traffic::TrafficMetrics>& windows,
                                      std::int64_t now_ms) {
    Ops ops;
    if (!traffic.persist_samples) {
        // Forgetting the times makes the first call after persistence is switched on again write
        // the device rows anew before their samples.
        rows_written_.clear();
        return ops;
    }
    std::vector<rows::TrafficSampleRow> samples;
    for (const auto& metric : windows) {
        if (metric.quality == kalvera_platform::quality::DataQuality::Unavailable) continue;
        const auto known = rows_written_.find(metric.device_id);
        // sat_sub keeps the age from overflowing at extreme times. An age equal to
        // kDeviceRowRefreshMs already counts as stale.
        const bool fresh =
            known != rows_written_.end() && kalvera_platform::sat_sub(now_ms, known->second) < kDeviceRowRefreshMs;
        if (!fresh) {
            // This id gets a row built without the snapshot, so its samples are kept although no
            // port is looked up for it.
            if (metric.device_id == rows::uncorrelated_id) {
                ops.push_back(WriteOp::upsert_device(rows::DeviceRow::uncorrelated(now_ms)));
                rows_written_[metric.device_id] = now_ms;
            } else if (const auto* port = snapshot.find_device_port(metric.device_id); port && port->device) {
                ops.push_back(
                    WriteOp::upsert_device(rows::DeviceRow::from_device(*port->device, port->port_key, now_ms)));
                rows_written_[metric.device_id] = now_ms;
            } else if (known == rows_written_.end()) {
                // No row was written for this device and the snapshot cannot supply one, so the
                // sample is dropped. A device with a stale entry that has left the snapshot keeps
                // its samples; its time is not renewed, so the next window looks it up again.
                continue;
            }
        }
        samples.push_back(rows::TrafficSampleRow{
            .device_id = metric.device_id,
            .window_start_ms = metric.window_start_ms,
            .rx_bytes = metric.rx_bytes,
            .tx_bytes = metric.tx_bytes,
            .quality = std::string(kalvera_platform::json::json_word(metric.quality)),
            .source = std::string(kalvera_platform::json::json_word(metric.source)),
        });
    }
    // The samples travel in one operation behind the device rows queued above; without samples
    // there is no such operation.
    if (!samples.empty()) ops.push_back(WriteOp::TrafficSamples{std::move(samples)});
    return ops;
}

}  // namespace kalvera::persist
