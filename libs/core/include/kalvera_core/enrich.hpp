#pragma once

// The device details view: everything the detail pane shows about one device,
// built from its record, the port it sits on and the descriptors read from it.
// A descriptor that does not parse is shown as its error text beside its raw
// bytes; the view itself never fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_core/typec/billboard.hpp"
#include "kalvera_core/typec/pd.hpp"
#include "kalvera_descriptors/bos.hpp"
#include "kalvera_descriptors/config.hpp"
#include "kalvera_descriptors/device.hpp"
#include "kalvera_descriptors/hid.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/descriptor.hpp"
#include "kalvera_platform/types/device.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::enrich {

using kalvera_platform::quality::Qualified;
using kalvera_platform::types::descriptor::DescriptorReadNote;
using kalvera_platform::types::descriptor::RawDescriptors;
using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::device::DeviceCategory;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::device::UsbDevice;
using kalvera_platform::types::identity::PortKey;
using kalvera_platform::types::topology::UsbPort;

// Why a string descriptor was read.
enum class StringRole : std::uint8_t { LanguageIds, Manufacturer, Product, SerialNumber, Configuration, Interface };

struct ConnectionFacts {
    ConnectionStatus status = ConnectionStatus::NoDeviceConnected;
    PortKey port_key;
    std::string port_path;  // "C1 › P2 › P4"
    std::uint8_t device_address = 0;
    std::uint8_t current_configuration_value = 0;
    std::optional<std::string> container_id;
    std::optional<std::string> instance_id;
    bool is_hub = false;
    std::optional<std::uint32_t> problem_code;

    friend bool operator==(const ConnectionFacts&, const ConnectionFacts&) = default;
};

// One configuration block as read.
struct ConfigurationView {
    std::uint8_t index = 0;  // position in read order, at most 255
    std::optional<kalvera_descriptors::config::ConfigurationTree> tree;
    std::optional<std::string> error;
    bool is_active = false;
    Qualified<std::uint32_t> max_power_ma;
    std::vector<std::uint8_t> raw;

    friend bool operator==(const ConfigurationView&, const ConfigurationView&) = default;
};

// One string descriptor as read.
struct DeviceString {
    std::uint8_t index = 0;
    std::uint16_t language_id = 0;
    std::optional<std::string> text;
    std::optional<std::string> error;
    std::optional<StringRole> role;
    std::vector<std::uint8_t> raw;

    friend bool operator==(const DeviceString&, const DeviceString&) = default;
};

// The HID class descriptor of one interface alternate setting.
struct HidInterfaceView {
    std::uint8_t interface_number = 0;
    std::uint8_t alternate_setting = 0;
    std::optional<kalvera_descriptors::hid::HidClassDescriptor> class_descriptor;
    std::optional<std::string> class_descriptor_error;
    std::optional<std::uint16_t> report_descriptor_length;
    std::vector<kalvera_descriptors::hid::HidReportItem> report_items;  // report descriptors are not decoded here

    friend bool operator==(const HidInterfaceView&, const HidInterfaceView&) = default;
};

struct ParsedDescriptors {
    std::optional<kalvera_descriptors::device::DeviceDescriptor> device;
    std::optional<std::string> device_error;
    std::vector<std::uint8_t> device_raw;
    std::vector<ConfigurationView> configurations;
    std::uint8_t declared_configuration_count = 0;
    std::optional<kalvera_descriptors::bos::BosDescriptor> bos;
    std::optional<std::string> bos_error;
    std::optional<std::vector<std::uint8_t>> bos_raw;
    bool bos_expected = false;  // bcdUSB 0x0201 or higher
    std::vector<std::uint16_t> language_ids;
    std::vector<DeviceString> strings;
    std::vector<HidInterfaceView> hid;
    std::vector<DescriptorReadNote> notes;

    friend bool operator==(const ParsedDescriptors&, const ParsedDescriptors&) = default;
};

struct ConnectorFacts {
    std::optional<bool> is_type_c;
    std::optional<bool> is_user_connectable;
    std::optional<std::string> companion_port_path;

    friend bool operator==(const ConnectorFacts&, const ConnectorFacts&) = default;
};

struct TypeCFacts {
    ConnectorFacts connector;
    typec::pd::PdDeclarations pd;
    std::optional<typec::billboard::BillboardDiagnosis> billboard;

    friend bool operator==(const TypeCFacts&, const TypeCFacts&) = default;
};

// The whole view. It owns all its parts and can be copied as a whole.
struct DeviceDetails {
    std::string stable_id;
    std::string display_name;
    std::optional<std::string> manufacturer;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    DeviceCategory category = DeviceCategory::Unknown;
    bool is_composite = false;
    Speed speed = Speed::Unknown;
    Speed capable_speed = Speed::Unknown;
    ConnectionFacts connection;
    ParsedDescriptors descriptors;
    TypeCFacts type_c;

    friend bool operator==(const DeviceDetails&, const DeviceDetails&) = default;
};

// Builds the view; error texts are in the UI language of the moment.
[[nodiscard]] DeviceDetails enrich_device_details(const UsbDevice& device, const UsbPort& port,
                                                  const RawDescriptors& raw);

// One configuration block at `position` (counted from 0; stored as at most 255).
[[nodiscard]] ConfigurationView configuration_view(std::size_t position, std::span<const std::uint8_t> block,
                                                   const UsbDevice& device);

// "C1", then " › P" and each port number of the chain from the root hub down.
[[nodiscard]] std::string port_path(std::span<const std::uint8_t> port_chain);

// (string index, role) pairs: the device descriptor's string indexes from the
// raw bytes, then each parsed configuration's iConfiguration and its
// alternates' iInterface. Index 0 never appears; the first role of an index wins.
[[nodiscard]] std::vector<std::pair<std::uint8_t, StringRole>> string_roles(const RawDescriptors& raw);

// The raw string descriptors decoded, each with the role of its index.
[[nodiscard]] std::vector<DeviceString> strings(const RawDescriptors& raw,
                                                std::span<const std::pair<std::uint8_t, StringRole>> roles);

template <class Sink>
void write_json(Sink& sink, const ConnectionFacts& value);
template <class Sink>
void write_json(Sink& sink, const ConfigurationView& value);
template <class Sink>
void write_json(Sink& sink, const DeviceString& value);
template <class Sink>
void write_json(Sink& sink, const HidInterfaceView& value);
template <class Sink>
void write_json(Sink& sink, const ParsedDescriptors& value);
template <class Sink>
void write_json(Sink& sink, const ConnectorFacts& value);
template <class Sink>
void write_json(Sink& sink, const TypeCFacts& value);
template <class Sink>
void write_json(Sink& sink, const DeviceDetails& value);

// The view as the compact JSON of the device-details commands.
[[nodiscard]] std::string to_compact_json(const DeviceDetails& details);

}  // namespace kalvera_core::enrich

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::enrich::StringRole> {
    using E = kalvera_core::enrich::StringRole;
    static constexpr std::string_view type_name = "StringRole";
    static constexpr EnumWord<E> words[] = {
        {E::LanguageIds, "languageIds", "LanguageIds"},
        {E::Manufacturer, "manufacturer", "Manufacturer"},
        {E::Product, "product", "Product"},
        {E::SerialNumber, "serialNumber", "SerialNumber"},
        {E::Configuration, "configuration", "Configuration"},
        {E::Interface, "interface", "Interface"},
    };
};
