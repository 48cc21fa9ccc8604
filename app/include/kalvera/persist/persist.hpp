#pragma once

// What the application observes, turned into write requests for the history
// database. Every builder is pure: it returns the requests and the caller
// sends them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_core/config/model.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/types/topology.hpp"
#include "kalvera_platform/types/traffic.hpp"
#include "kalvera_storage/writer/write_op.hpp"

namespace kalvera::persist {

using kalvera_storage::writer::WriteOp;
using Ops = std::vector<WriteOp>;

// The stored text of an event kind: its JSON word ("deviceConnected").
[[nodiscard]] std::string_view kind_text(kalvera_platform::events::DeviceEventKind kind);
// The event-log severity of an event kind: "warning" for a device problem and
// a vetoed eject, "info" otherwise.
[[nodiscard]] std::string_view severity_text(kalvera_platform::events::DeviceEventKind kind);

// The heartbeat: "session.lastAliveMs" = the decimal text of `now_ms`.
[[nodiscard]] WriteOp heartbeat_op(std::int64_t now_ms);

// Written when the database opens: a device row per attached device (hub
// and port order), the reconciliation of open observations with the devices
// present now, then the heartbeat.
[[nodiscard]] Ops startup_ops(const kalvera_platform::types::topology::BusSnapshot& snapshot,
                              std::optional<std::int64_t> last_alive_ms, std::int64_t now_ms);

// The end of a session: every open observation closes, then the heartbeat.
[[nodiscard]] Ops shutdown_ops(std::int64_t now_ms);

// The requests for one batch of monitor events: per event its device row (when
// the device is on the bus), the observation start or end, the connection
// event and the event-log row; an event without stable id only its event-log
// row.
[[nodiscard]] Ops write_ops(const kalvera_platform::types::topology::BusSnapshot& snapshot,
                            const std::vector<kalvera_platform::events::DeviceEvent>& events);

// The traffic-history state of one traffic poll task: when a device row was
// last written for each device id.
class TrafficSink {
public:
    static constexpr std::int64_t kDeviceRowRefreshMs = 60'000;

    // The rows of the sealed windows of one poll; nothing (and the memory of
    // written device rows forgotten) while sample persistence is off.
    [[nodiscard]] Ops write_ops_if_enabled(const kalvera_core::config::TrafficConfig& traffic,
                                           const kalvera_platform::types::topology::BusSnapshot& snapshot,
                                           const std::vector<kalvera_platform::types::traffic::TrafficMetrics>& windows,
                                           std::int64_t now_ms);

    // Forgets the device rows written, so that the next poll writes them again.
    void forget_rows() noexcept { rows_written_.clear(); }

    [[nodiscard]] const std::map<std::string, std::int64_t, std::less<>>& rows_written() const noexcept {
        return rows_written_;
    }

private:
    std::map<std::string, std::int64_t, std::less<>> rows_written_;
};

}  // namespace kalvera::persist
