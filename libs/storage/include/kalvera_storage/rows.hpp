#pragma once

// The records in which rows travel between the rest of the system and the
// history database, and the two pseudo devices.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/identity.hpp"

namespace kalvera_storage::rows {

namespace device = kalvera_platform::types::device;
namespace identity = kalvera_platform::types::identity;

// The ids of the two pseudo devices: the system's charge (battery and power
// adapter) and the traffic that could not be matched to a device.
inline constexpr std::string_view system_power_id = "system-power";
inline constexpr std::string_view uncorrelated_id = "etw-uncorrelated";

// The dotted text of a port chain: "1.4.2"; empty for an empty chain.
[[nodiscard]] std::string port_chain_text(const identity::PortKey& key);

// A devices row as the device upsert writes it.
struct DeviceRow {
    std::string device_id;
    identity::IdentityConfidence identity_confidence = identity::IdentityConfidence::PortBound;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> vendor_name;
    std::optional<std::string> product_name;
    std::uint16_t bcd_usb = 0;
    std::uint16_t bcd_device = 0;
    std::uint8_t class_code = 0;
    std::uint8_t subclass_code = 0;
    std::uint8_t protocol_code = 0;
    device::DeviceCategory category = device::DeviceCategory::Unknown;
    std::optional<std::string> container_id;
    std::optional<std::string> last_instance_id;
    std::optional<std::string> last_controller_id;
    std::optional<std::string> last_port_chain;
    std::optional<device::Speed> last_speed;
    bool is_hub = false;
    std::int64_t first_seen_ms = 0;
    std::int64_t last_seen_ms = 0;

    // The row of a device on the bus, seen at `now_ms` on the port `port`.
    [[nodiscard]] static DeviceRow from_device(const device::UsbDevice& dev, const identity::PortKey& port,
                                               std::int64_t now_ms);
    [[nodiscard]] static DeviceRow system_power(std::int64_t now_ms);
    [[nodiscard]] static DeviceRow uncorrelated(std::int64_t now_ms);

    friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

// A device present on the bus at start, for reconciling open observations.
struct PresentDevice {
    std::string device_id;
    std::string controller_id;
    std::string port_chain;            // dotted
    std::optional<std::string> speed;  // the plain Speed word
    friend bool operator==(const PresentDevice&, const PresentDevice&) = default;
};

struct ConnectionEventRow {
    std::optional<std::string> device_id;
    std::int64_t ts_ms = 0;
    std::string kind;  // a DeviceEventKind word or "portChange"
    std::optional<std::string> controller_id;
    std::optional<std::string> port_chain;
    std::optional<std::string> payload_json;
    friend bool operator==(const ConnectionEventRow&, const ConnectionEventRow&) = default;
};

struct EventLogRow {
    std::int64_t ts_ms = 0;
    std::optional<std::int64_t> session_id;
    std::string kind;
    std::string severity;
    std::optional<std::string> device_id;
    std::string message;
    std::optional<std::string> details_json;
    friend bool operator==(const EventLogRow&, const EventLogRow&) = default;
};

struct PowerSampleRow {
    std::string device_id;
    std::int64_t window_start_ms = 0;
    std::optional<std::uint32_t> declared_max_ma;
    std::optional<std::string> d_state;
    std::optional<std::int64_t> system_charge_mw;
    std::string quality;  // a DataQuality word
    std::string source;   // a DataSource word
    friend bool operator==(const PowerSampleRow&, const PowerSampleRow&) = default;
};

struct TrafficSampleRow {
    std::string device_id;
    std::int64_t window_start_ms = 0;
    std::uint64_t rx_bytes = 0;
    std::uint64_t tx_bytes = 0;
    std::string quality;
    std::string source;
    friend bool operator==(const TrafficSampleRow&, const TrafficSampleRow&) = default;
};

// A finding as the finding upsert writes it; the upsert counts occurrences.
struct FindingRow {
    std::string rule_id;
    std::string severity;
    std::string state;
    std::optional<std::int64_t> snoozed_until_ms;
    std::string confidence;
    std::string recommendation_key;
    std::optional<std::string> device_id;
    std::optional<std::string> controller_id;
    std::optional<std::string> port_chain;
    std::int64_t first_seen_ms = 0;
    std::int64_t last_seen_ms = 0;
    std::string evidence_json;
    friend bool operator==(const FindingRow&, const FindingRow&) = default;
};

struct BenchmarkResultRow {
    std::string run_id;
    std::string device_id;
    std::int64_t started_at_ms = 0;
    std::string volume;
    std::optional<std::string> volume_label;
    std::string pattern;    // "sequential" or "random"
    std::string direction;  // "read" or "write"
    std::int64_t block_bytes = 0;
    std::int64_t bytes = 0;
    std::int64_t duration_ms = 0;
    std::int64_t blocks = 0;
    std::optional<std::int64_t> bytes_per_s;      // absent when the duration was 0
    std::optional<std::int64_t> link_bits_per_s;  // absent when the link speed is not known
    friend bool operator==(const BenchmarkResultRow&, const BenchmarkResultRow&) = default;
};

// A stored finding that is not active, read back at start.
struct StoredFindingState {
    std::string rule_id;
    std::optional<std::string> device_id;
    std::optional<std::string> port_chain;
    std::string state;
    std::optional<std::int64_t> snoozed_until_ms;
    std::string severity;
    std::string confidence;
    std::string recommendation_key;
    std::optional<std::string> controller_id;
    std::int64_t first_seen_ms = 0;
    std::int64_t last_seen_ms = 0;
    std::int64_t occurrences = 0;
    std::string evidence_json;

    // "rule|device|port", an absent part as the empty text.
    [[nodiscard]] std::string key() const;

    friend bool operator==(const StoredFindingState&, const StoredFindingState&) = default;
};

// One connection session of a device, as the user interface gets it.
struct ObservationRow {
    std::int64_t observation_id = 0;
    std::string device_id;
    std::string controller_id;
    std::string port_chain;
    std::int64_t connected_at_ms = 0;
    std::optional<std::int64_t> disconnected_at_ms;
    std::optional<device::Speed> speed;
    std::string origin;
    bool port_changed = false;
    std::optional<std::string> previous_controller_id;
    std::optional<std::string> previous_port_chain;
    friend bool operator==(const ObservationRow&, const ObservationRow&) = default;
};

// A device with its history counters, as the user interface gets it.
struct RecordedDeviceRow {
    std::string device_id;
    identity::IdentityConfidence identity_confidence = identity::IdentityConfidence::PortBound;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> vendor_name;
    std::optional<std::string> product_name;
    device::DeviceCategory category = device::DeviceCategory::Unknown;
    std::optional<std::string> custom_name;
    bool is_hub = false;
    std::optional<std::string> last_controller_id;
    std::optional<std::string> last_port_chain;
    std::optional<device::Speed> last_speed;
    std::int64_t first_seen_ms = 0;
    std::int64_t last_seen_ms = 0;
    std::int64_t total_connections = 0;
    std::int64_t total_connected_ms = 0;
    std::int64_t observation_count = 0;
    std::optional<std::int64_t> open_since_ms;
    friend bool operator==(const RecordedDeviceRow&, const RecordedDeviceRow&) = default;
};

template <class Sink>
void write_json(Sink& sink, const ObservationRow& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "observationId", value.observation_id);
    json::field(sink, "deviceId", value.device_id);
    json::field(sink, "controllerId", value.controller_id);
    json::field(sink, "portChain", value.port_chain);
    json::field(sink, "connectedAtMs", value.connected_at_ms);
    json::field(sink, "disconnectedAtMs", value.disconnected_at_ms);
    json::field(sink, "speed", value.speed);
    json::field(sink, "origin", value.origin);
    json::field(sink, "portChanged", value.port_changed);
    json::field(sink, "previousControllerId", value.previous_controller_id);
    json::field(sink, "previousPortChain", value.previous_port_chain);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const RecordedDeviceRow& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "deviceId", value.device_id);
    json::field(sink, "identityConfidence", value.identity_confidence);
    json::field(sink, "vid", value.vid);
    json::field(sink, "pid", value.pid);
    json::field(sink, "serialNumber", value.serial_number);
    json::field(sink, "manufacturer", value.manufacturer);
    json::field(sink, "product", value.product);
    json::field(sink, "vendorName", value.vendor_name);
    json::field(sink, "productName", value.product_name);
    json::field(sink, "category", value.category);
    json::field(sink, "customName", value.custom_name);
    json::field(sink, "isHub", value.is_hub);
    json::field(sink, "lastControllerId", value.last_controller_id);
    json::field(sink, "lastPortChain", value.last_port_chain);
    json::field(sink, "lastSpeed", value.last_speed);
    json::field(sink, "firstSeenMs", value.first_seen_ms);
    json::field(sink, "lastSeenMs", value.last_seen_ms);
    json::field(sink, "totalConnections", value.total_connections);
    json::field(sink, "totalConnectedMs", value.total_connected_ms);
    json::field(sink, "observationCount", value.observation_count);
    json::field(sink, "openSinceMs", value.open_since_ms);
    sink.end_object();
}

}  // namespace kalvera_storage::rows
