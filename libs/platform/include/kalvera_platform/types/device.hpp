#pragma once

// The record of one device attached to a port, and the enumerations the whole
// system uses to talk about devices and ports.
//
// A device record and the hub records of the bus snapshot contain each other
// (a hub device holds its own hub under child_hub), so this header and
// topology.hpp are one unit: including either gives both.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kalvera_platform/box.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/bos.hpp"
#include "kalvera_platform/types/descriptor.hpp"
#include "kalvera_platform/types/identity.hpp"
#include "kalvera_platform/types/power.hpp"

namespace kalvera_platform::json {
struct ReadError;
}

namespace kalvera_platform::types::topology {
struct UsbHub;
}

namespace kalvera_platform::types::device {

// The speed of a device or a link; Low to SuperSpeedPlusGen2x2 run from the
// slowest to the fastest (Gen1x2 and Gen2x1 have the same rate).
enum class Speed : std::uint8_t {
    Unknown,
    LowSpeed,
    FullSpeed,
    HighSpeed,
    SuperSpeedGen1,
    SuperSpeedGen1x2,
    SuperSpeedPlusGen2x1,
    SuperSpeedPlusGen2x2,
};

// What kind of device it is. Values compare in declaration order, so a set of
// categories iterates in that order.
enum class DeviceCategory : std::uint8_t {
    Storage,
    CardReader,
    Audio,
    Video,
    Camera,
    Hid,
    Keyboard,
    Mouse,
    Network,
    Serial,
    Printer,
    Bluetooth,
    Hub,
    Billboard,
    Vendor,
    Other,
    Unknown,
};

// The status of a hub's downstream port, numbered like the connection status
// values of the Windows USB hub interface (0 to 10).
enum class ConnectionStatus : std::uint8_t {
    NoDeviceConnected,
    DeviceConnected,
    DeviceFailedEnumeration,
    DeviceGeneralFailure,
    DeviceCausedOvercurrent,
    DeviceNotEnoughPower,
    DeviceNotEnoughBandwidth,
    DeviceHubNestedTooDeeply,
    DeviceInLegacyHub,
    DeviceEnumerating,
    DeviceReset,
};

// One device attached to a port. It owns everything below it: copying a device
// copies its descriptors, power facts and the child hub's whole subtree.
//
// Invariants kept by the producers: is_hub exactly when class_triple[0] is 9,
// then category is Hub and is_composite false; child_hub only for a hub;
// container_id and the three device strings are either empty or hold a
// character that is not white space, stored unchanged.
struct UsbDevice {
    identity::StableDeviceId stable_id;
    identity::IdentityConfidence identity_confidence = identity::IdentityConfidence::PortBound;
    std::optional<std::string> instance_id;
    std::optional<std::string> container_id;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::uint16_t bcd_usb = 0;
    std::uint16_t bcd_device = 0;
    std::array<std::uint8_t, 3> class_triple{};  // bDeviceClass, bDeviceSubClass, bDeviceProtocol
    DeviceCategory category = DeviceCategory::Unknown;
    bool is_composite = false;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    std::optional<std::string> vendor_name;   // from the public USB ID list
    std::optional<std::string> product_name;  // from the public USB ID list
    Speed speed = Speed::Unknown;
    Speed capable_speed = Speed::Unknown;
    bool usb4_tunneled = false;
    bool is_hub = false;
    std::uint8_t device_address = 0;
    std::uint8_t current_configuration_value = 0;
    std::optional<std::uint32_t> problem_code;  // non-zero names a problem
    descriptor::DeviceDescriptorInfo descriptor;
    std::vector<descriptor::ConfigurationInfo> configurations;
    std::optional<bos::BosInfo> bos;
    power::PowerInformation power;
    Box<topology::UsbHub> child_hub;

    friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

template <class Sink>
void write_json(Sink& sink, const UsbDevice& value);

// Strict readers of the JSON words: a JSON string holding exactly one of the
// type's words, byte for byte and case-sensitive; anything else fails with the
// reader's message naming the expected words. Include json/read.hpp to use the
// error.
[[nodiscard]] std::expected<Speed, json::ReadError> read_speed(const nlohmann::json& value);
// The same from JSON text (white space around the string allowed).
[[nodiscard]] std::expected<Speed, json::ReadError> read_speed_text(std::string_view text);
[[nodiscard]] std::expected<DeviceCategory, json::ReadError> read_device_category(const nlohmann::json& value);

}  // namespace kalvera_platform::types::device

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::device::Speed> {
    using E = kalvera_platform::types::device::Speed;
    static constexpr std::string_view type_name = "Speed";
    static constexpr EnumWord<E> words[] = {
        {E::Unknown, "unknown", "Unknown"},
        {E::LowSpeed, "lowSpeed", "LowSpeed"},
        {E::FullSpeed, "fullSpeed", "FullSpeed"},
        {E::HighSpeed, "highSpeed", "HighSpeed"},
        {E::SuperSpeedGen1, "superSpeedGen1", "SuperSpeedGen1"},
        {E::SuperSpeedGen1x2, "superSpeedGen1x2", "SuperSpeedGen1x2"},
        {E::SuperSpeedPlusGen2x1, "superSpeedPlusGen2x1", "SuperSpeedPlusGen2x1"},
        {E::SuperSpeedPlusGen2x2, "superSpeedPlusGen2x2", "SuperSpeedPlusGen2x2"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::device::DeviceCategory> {
    using E = kalvera_platform::types::device::DeviceCategory;
    static constexpr std::string_view type_name = "DeviceCategory";
    static constexpr EnumWord<E> words[] = {
        {E::Storage, "storage", "Storage"},
        {E::CardReader, "cardReader", "CardReader"},
        {E::Audio, "audio", "Audio"},
        {E::Video, "video", "Video"},
        {E::Camera, "camera", "Camera"},
        {E::Hid, "hid", "Hid"},
        {E::Keyboard, "keyboard", "Keyboard"},
        {E::Mouse, "mouse", "Mouse"},
        {E::Network, "network", "Network"},
        {E::Serial, "serial", "Serial"},
        {E::Printer, "printer", "Printer"},
        {E::Bluetooth, "bluetooth", "Bluetooth"},
        {E::Hub, "hub", "Hub"},
        {E::Billboard, "billboard", "Billboard"},
        {E::Vendor, "vendor", "Vendor"},
        {E::Other, "other", "Other"},
        {E::Unknown, "unknown", "Unknown"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::device::ConnectionStatus> {
    using E = kalvera_platform::types::device::ConnectionStatus;
    static constexpr std::string_view type_name = "ConnectionStatus";
    static constexpr EnumWord<E> words[] = {
        {E::NoDeviceConnected, "noDeviceConnected", "NoDeviceConnected"},
        {E::DeviceConnected, "deviceConnected", "DeviceConnected"},
        {E::DeviceFailedEnumeration, "deviceFailedEnumeration", "DeviceFailedEnumeration"},
        {E::DeviceGeneralFailure, "deviceGeneralFailure", "DeviceGeneralFailure"},
        {E::DeviceCausedOvercurrent, "deviceCausedOvercurrent", "DeviceCausedOvercurrent"},
        {E::DeviceNotEnoughPower, "deviceNotEnoughPower", "DeviceNotEnoughPower"},
        {E::DeviceNotEnoughBandwidth, "deviceNotEnoughBandwidth", "DeviceNotEnoughBandwidth"},
        {E::DeviceHubNestedTooDeeply, "deviceHubNestedTooDeeply", "DeviceHubNestedTooDeeply"},
        {E::DeviceInLegacyHub, "deviceInLegacyHub", "DeviceInLegacyHub"},
        {E::DeviceEnumerating, "deviceEnumerating", "DeviceEnumerating"},
        {E::DeviceReset, "deviceReset", "DeviceReset"},
    };
};

// The hub records complete the device record.
#include "kalvera_platform/types/topology.hpp"  // IWYU pragma: export
