#pragma once

// One write request for the storage writer thread. Producers build it and hand
// it to a StorageWriter; the writer applies it inside its batch transaction.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kalvera_storage/error.hpp"
#include "kalvera_storage/retention.hpp"
#include "kalvera_storage/rows.hpp"
#include "kalvera_storage/writer/reply.hpp"

namespace kalvera_storage::writer {

// What a waiting caller gets back: success, or the reason its request (or the
// batch that held it) was not stored.
using WriteResult = std::expected<void, StorageError>;
using Reply = ReplySender<WriteResult>;

struct WriteOp {
    // A devices row (inserted, or merged into the stored one).
    struct UpsertDevice {
        std::unique_ptr<rows::DeviceRow> row;
    };
    // A device seen connected: ends its open observation, opens a new one and
    // counts the connection.
    struct DeviceConnected {
        std::string device_id;
        std::string controller_id;
        std::string port_chain;  // dotted
        std::optional<std::string> speed;
        std::int64_t at_ms = 0;
    };
    struct DeviceDisconnected {
        std::string device_id;
        std::int64_t at_ms = 0;
    };
    // At shutdown: every open observation ends at now_ms.
    struct CloseAllObservations {
        std::int64_t now_ms = 0;
    };
    // At start: ends what the previous run left open and opens observations
    // for the devices present now.
    struct ReconcileObservations {
        std::optional<std::int64_t> last_alive_ms;
        std::vector<rows::PresentDevice> present;
        std::int64_t now_ms = 0;
    };
    // Forgets a device with everything that belongs to it.
    struct DeleteDevice {
        std::optional<Reply> reply;
        std::string device_id;
    };
    // Deletes the whole history; groups and settings other than the watermarks
    // and the heartbeat stay.
    struct WipeAll {
        std::optional<Reply> reply;
    };
    struct InsertConnectionEvent {
        std::unique_ptr<rows::ConnectionEventRow> row;
    };
    struct InsertEventLog {
        std::unique_ptr<rows::EventLogRow> row;
    };
    struct PowerSamples {
        std::vector<rows::PowerSampleRow> rows;
    };
    struct TrafficSamples {
        std::vector<rows::TrafficSampleRow> rows;
    };
    struct UpsertFinding {
        std::unique_ptr<rows::FindingRow> row;
    };
    struct SetSetting {
        std::string key;
        std::string value;
        // Answered once the batch holding it is committed (or lost), for a
        // caller that must know the value is stored.
        std::optional<Reply> reply = std::nullopt;
    };
    struct SetCustomName {
        std::string device_id;
        std::optional<std::string> name;
    };
    struct SetFavorite {
        std::string device_id;
        bool favorite = false;
    };
    struct CreateGroup {
        std::string name;
        std::optional<std::string> color;
    };
    struct DeleteGroup {
        std::int64_t group_id = 0;
    };
    struct AssignGroup {
        std::string device_id;
        std::int64_t group_id = 0;
        bool member = false;  // true adds, false removes
    };
    struct BenchmarkResults {
        std::vector<rows::BenchmarkResultRow> rows;
    };
    // Rollups, retention and size cap, run after the batch that carries it.
    struct Maintain {
        std::optional<std::uint64_t> size_cap_bytes;
        std::int64_t now_ms = 0;
        retention::RetentionConfig retention;
    };
    // Answered once everything queued before it has been committed; the
    // answer is an error when some of it could not be (the first failure since
    // the previous flush, carrying how many requests failed).
    struct Flush {
        Reply ack;
    };
    // Like Flush; the writer ends after this batch.
    struct Shutdown {
        Reply ack;
    };

    using Kind = std::variant<UpsertDevice, DeviceConnected, DeviceDisconnected, CloseAllObservations,
                              ReconcileObservations, DeleteDevice, WipeAll, InsertConnectionEvent, InsertEventLog,
                              PowerSamples, TrafficSamples, UpsertFinding, SetSetting, SetCustomName, SetFavorite,
                              CreateGroup, DeleteGroup, AssignGroup, BenchmarkResults, Maintain, Flush, Shutdown>;

    // From any kind; never from an operation itself, so that moves keep their own constructor.
    template <class K,
              std::enable_if_t<!std::is_same_v<std::remove_cvref_t<K>, WriteOp> && std::is_constructible_v<Kind, K&&>,
                               int> = 0>
    WriteOp(K&& k) : kind(std::forward<K>(k)) {}

    // Shorthands for the kinds whose row lives in its own allocation.
    [[nodiscard]] static WriteOp upsert_device(rows::DeviceRow row) {
        return UpsertDevice{std::make_unique<rows::DeviceRow>(std::move(row))};
    }
    [[nodiscard]] static WriteOp connection_event(rows::ConnectionEventRow row) {
        return InsertConnectionEvent{std::make_unique<rows::ConnectionEventRow>(std::move(row))};
    }
    [[nodiscard]] static WriteOp event_log(rows::EventLogRow row) {
        return InsertEventLog{std::make_unique<rows::EventLogRow>(std::move(row))};
    }
    [[nodiscard]] static WriteOp finding(rows::FindingRow row) {
        return UpsertFinding{std::make_unique<rows::FindingRow>(std::move(row))};
    }

    template <class K>
    [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<K>(kind);
    }
    // The kind's name, for log records ("UpsertDevice").
    [[nodiscard]] std::string_view name() const noexcept;

    Kind kind;
};

}  // namespace kalvera_storage::writer
