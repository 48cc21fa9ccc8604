#pragma once

// The identity types that name controllers, ports and devices.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_platform::types::identity {

// The text identifier of a host controller; written as a plain JSON string.
using ControllerId = std::string;

// A device's identity across rescans, reconnects and runs: 16 lower-case hex
// digits. Written as a plain JSON string; compares and orders as its text.
using StableDeviceId = std::string;

// The physical position of a port: the controller and the port numbers from the
// root hub down to and including the port.
struct PortKey {
    ControllerId controller_id;
    std::vector<std::uint8_t> port_chain;

    // "1.12.3"; empty for an empty chain.
    [[nodiscard]] std::string port_chain_dotted() const;
    // "C#1.12.3"; "C#" for an empty chain.
    [[nodiscard]] std::string text() const;

    friend bool operator==(const PortKey&, const PortKey&) = default;
    friend auto operator<=>(const PortKey&, const PortKey&) = default;
};

enum class IdentityConfidence : std::uint8_t { Serial, PortBound };

// A reference to one attached device, handed to the descriptor read. Never JSON.
struct DeviceRef {
    StableDeviceId stable_id;
    PortKey port_key;
    std::optional<std::string> instance_id;
    friend bool operator==(const DeviceRef&, const DeviceRef&) = default;
};

template <class Sink>
void write_json(Sink& sink, const PortKey& key) {
    sink.begin_object();
    json::field(sink, "controllerId", key.controller_id);
    json::field(sink, "portChain", key.port_chain);
    sink.end_object();
}

}  // namespace kalvera_platform::types::identity

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::identity::IdentityConfidence> {
    using E = kalvera_platform::types::identity::IdentityConfidence;
    static constexpr std::string_view type_name = "IdentityConfidence";
    static constexpr EnumWord<E> words[] = {
        {E::Serial, "serial", "Serial"},
        {E::PortBound, "portBound", "PortBound"},
    };
};

template <>
struct std::hash<kalvera_platform::types::identity::PortKey> {
    std::size_t operator()(const kalvera_platform::types::identity::PortKey& key) const noexcept;
};
