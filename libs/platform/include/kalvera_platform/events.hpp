#pragma once

// What happens on the bus over time: the monitor's device events and the
// operating system's raw hot-plug notices.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/management.hpp"

namespace kalvera_platform::events {

enum class DeviceEventKind : std::uint8_t {
    DeviceConnected,
    DeviceDisconnected,
    DeviceReconnected,
    HubConnected,
    HubDisconnected,
    ControllerChanged,
    DeviceProblem,
    DeviceProblemResolved,
    SpeedChanged,
    PortStatusChanged,
    EjectRequested,
    EjectVetoed,
};

// The kind-specific facts of an event, one record per variant.
struct ConnectDetail {
    types::device::DeviceCategory category = types::device::DeviceCategory::Unknown;
    types::device::Speed speed = types::device::Speed::Unknown;
    friend bool operator==(const ConnectDetail&, const ConnectDetail&) = default;
};

struct DisconnectDetail {
    std::optional<std::int64_t> session_duration_ms;  // absent when not determined
    friend bool operator==(const DisconnectDetail&, const DisconnectDetail&) = default;
};

struct ReconnectDetail {
    bool same_port = false;
    std::int64_t gap_ms = 0;  // 0 for a move between two consecutive scans
    types::identity::PortKey old_port;
    types::identity::PortKey new_port;
    friend bool operator==(const ReconnectDetail&, const ReconnectDetail&) = default;
};

struct ProblemDetail {
    std::uint32_t code = 0;
    std::optional<std::int32_t> status_ntstatus;  // never set on this system
    types::device::ConnectionStatus connection_status = types::device::ConnectionStatus::NoDeviceConnected;
    friend bool operator==(const ProblemDetail&, const ProblemDetail&) = default;
};

struct ProblemResolvedDetail {
    std::uint32_t previous_code = 0;
    friend bool operator==(const ProblemResolvedDetail&, const ProblemResolvedDetail&) = default;
};

struct SpeedChangeDetail {
    types::device::Speed old_speed = types::device::Speed::Unknown;
    types::device::Speed new_speed = types::device::Speed::Unknown;
    friend bool operator==(const SpeedChangeDetail&, const SpeedChangeDetail&) = default;
};

struct PortStatusDetail {
    types::device::ConnectionStatus old_status = types::device::ConnectionStatus::NoDeviceConnected;
    types::device::ConnectionStatus new_status = types::device::ConnectionStatus::NoDeviceConnected;
    friend bool operator==(const PortStatusDetail&, const PortStatusDetail&) = default;
};

struct EjectDetail {
    types::management::EjectOutcome outcome;
    friend bool operator==(const EjectDetail&, const EjectDetail&) = default;
};

struct ControllerChangeDetail {
    bool arrived = false;
    friend bool operator==(const ControllerChangeDetail&, const ControllerChangeDetail&) = default;
};

struct NoDetail {
    friend bool operator==(const NoDetail&, const NoDetail&) = default;
};

// Written as {"<variant>":{…}}, the variant without fields as the bare string "none".
using EventDetail = std::variant<ConnectDetail, DisconnectDetail, ReconnectDetail, ProblemDetail, ProblemResolvedDetail,
                                 SpeedChangeDetail, PortStatusDetail, EjectDetail, ControllerChangeDetail, NoDetail>;

// One change the monitor found between two snapshots.
struct DeviceEvent {
    std::uint64_t id = 0;  // from 1 within a run; 0 when rebuilt from a stored row
    std::int64_t timestamp_utc_ms = 0;
    DeviceEventKind kind = DeviceEventKind::DeviceConnected;
    std::optional<types::identity::StableDeviceId> stable_id;
    std::optional<std::string> instance_id;
    std::string display_name;
    std::optional<types::identity::PortKey> port_key;
    EventDetail detail = NoDetail{};

    friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;
};

// The display name of an event about a port alone: "Port 1.4".
[[nodiscard]] std::string port_display_name(const types::identity::PortKey& port);

enum class RawDeviceEventKind : std::uint8_t { Arrival, Removal };

// One operating-system hot-plug notice. Never JSON; handed on by moving.
struct RawDeviceEvent {
    std::string path;  // registry path, else the entry name, else empty
    std::int64_t timestamp_ms = 0;
    RawDeviceEventKind kind = RawDeviceEventKind::Arrival;
    std::optional<bool> is_hub;  // true for a hub, else absent (never false)

    friend bool operator==(const RawDeviceEvent&, const RawDeviceEvent&) = default;
};

// A notice's time stamp: milliseconds since the Unix epoch, 0 before the
// epoch, the largest i64 when it does not fit.
[[nodiscard]] std::int64_t notice_time_ms(std::chrono::system_clock::time_point now) noexcept;

template <class Sink>
void write_json(Sink& sink, const EventDetail& detail);
template <class Sink>
void write_json(Sink& sink, const DeviceEvent& event);

}  // namespace kalvera_platform::events

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::events::DeviceEventKind> {
    using E = kalvera_platform::events::DeviceEventKind;
    static constexpr std::string_view type_name = "DeviceEventKind";
    static constexpr EnumWord<E> words[] = {
        {E::DeviceConnected, "deviceConnected", "DeviceConnected"},
        {E::DeviceDisconnected, "deviceDisconnected", "DeviceDisconnected"},
        {E::DeviceReconnected, "deviceReconnected", "DeviceReconnected"},
        {E::HubConnected, "hubConnected", "HubConnected"},
        {E::HubDisconnected, "hubDisconnected", "HubDisconnected"},
        {E::ControllerChanged, "controllerChanged", "ControllerChanged"},
        {E::DeviceProblem, "deviceProblem", "DeviceProblem"},
        {E::DeviceProblemResolved, "deviceProblemResolved", "DeviceProblemResolved"},
        {E::SpeedChanged, "speedChanged", "SpeedChanged"},
        {E::PortStatusChanged, "portStatusChanged", "PortStatusChanged"},
        {E::EjectRequested, "ejectRequested", "EjectRequested"},
        {E::EjectVetoed, "ejectVetoed", "EjectVetoed"},
    };
};
