#pragma once

// The configuration descriptor blob as a tree: the configuration, its interfaces
// grouped by number with their alternate settings and endpoints, interface
// associations, SuperSpeed endpoint companions and every other descriptor kept
// undecoded with its position.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kalvera_descriptors/error.hpp"
#include "kalvera_descriptors/raw.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_descriptors::config {

inline constexpr std::uint8_t kConfigurationDescriptorType = 0x02;
inline constexpr std::uint8_t kInterfaceDescriptorType = 0x04;
inline constexpr std::uint8_t kEndpointDescriptorType = 0x05;
inline constexpr std::uint8_t kInterfaceAssociationDescriptorType = 0x0B;
inline constexpr std::uint8_t kSsEndpointCompanionDescriptorType = 0x30;

// Limits of one blob. The descriptor count includes the configuration descriptor.
inline constexpr std::size_t kMaxDescriptors = 512;
inline constexpr std::size_t kMaxInterfaceNumbers = 32;
inline constexpr std::size_t kMaxEndpointsPerAlternate = 32;

// Smallest bLength with which each kind is decoded (2 for any descriptor to be walked).
inline constexpr std::uint8_t kConfigurationMinLength = 9;
inline constexpr std::uint8_t kInterfaceMinLength = 9;
inline constexpr std::uint8_t kEndpointMinLength = 7;
inline constexpr std::uint8_t kInterfaceAssociationMinLength = 8;
inline constexpr std::uint8_t kSsEndpointCompanionMinLength = 6;

// Numbered as the two bits of bmAttributes they come from.
enum class TransferType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

// From bit 7 of bEndpointAddress: set is In.
enum class Direction : std::uint8_t { In = 0, Out = 1 };

struct SsEndpointCompanion {
    std::uint8_t b_max_burst = 0;
    std::uint8_t bm_attributes = 0;
    std::uint16_t w_bytes_per_interval = 0;
    raw::Span span;

    friend bool operator==(const SsEndpointCompanion&, const SsEndpointCompanion&) = default;
};

struct Endpoint {
    std::uint8_t b_endpoint_address = 0;
    std::uint8_t endpoint_number = 0;  // bEndpointAddress & 0x0F
    Direction direction = Direction::Out;
    TransferType transfer_type = TransferType::Control;  // bmAttributes & 0x03
    std::uint16_t w_max_packet_size = 0;
    std::uint16_t max_packet_size = 0;         // wMaxPacketSize & 0x07FF
    std::uint8_t additional_transactions = 0;  // bits 11-12 of wMaxPacketSize
    std::uint8_t b_interval = 0;
    std::optional<SsEndpointCompanion> companion;
    raw::Span span;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// One interface descriptor (one alternate setting) with what followed it.
struct InterfaceAlternate {
    std::uint8_t b_interface_number = 0;
    std::uint8_t b_alternate_setting = 0;
    std::uint8_t b_num_endpoints = 0;  // as declared
    std::uint8_t b_interface_class = 0;
    std::uint8_t b_interface_sub_class = 0;
    std::uint8_t b_interface_protocol = 0;
    std::uint8_t i_interface = 0;
    std::vector<Endpoint> endpoints;        // at most kMaxEndpointsPerAlternate
    std::vector<raw::RawDescriptor> extra;  // class-specific and other descriptors
    raw::Span span;

    friend bool operator==(const InterfaceAlternate&, const InterfaceAlternate&) = default;
};

struct InterfaceGroup {
    std::uint8_t b_interface_number = 0;
    std::vector<InterfaceAlternate> alternates;  // in blob order

    friend bool operator==(const InterfaceGroup&, const InterfaceGroup&) = default;
};

struct InterfaceAssociation {
    std::uint8_t b_first_interface = 0;
    std::uint8_t b_interface_count = 0;
    std::uint8_t b_function_class = 0;
    std::uint8_t b_function_sub_class = 0;
    std::uint8_t b_function_protocol = 0;
    std::uint8_t i_function = 0;
    raw::Span span;

    friend bool operator==(const InterfaceAssociation&, const InterfaceAssociation&) = default;
};

struct ConfigurationTree {
    std::uint8_t b_configuration_value = 0;
    std::uint8_t b_num_interfaces = 0;  // as declared
    std::uint8_t i_configuration = 0;
    std::uint8_t bm_attributes = 0;
    bool is_self_powered = false;         // bit 6 of bmAttributes
    bool supports_remote_wakeup = false;  // bit 5 of bmAttributes
    std::uint8_t b_max_power_raw = 0;     // unscaled
    std::uint16_t declared_total_length = 0;
    std::uint64_t parsed_length = 0;  // offset at which the walk ended
    bool truncated = false;           // the blob is shorter than wTotalLength
    std::optional<DescriptorError> stopped_at;
    std::vector<InterfaceAssociation> associations;
    std::vector<InterfaceGroup> interfaces;  // one per interface number, in order of first appearance
    std::vector<raw::RawDescriptor> extra;   // configuration-level descriptors kept undecoded
    raw::Span span;

    friend bool operator==(const ConfigurationTree&, const ConfigurationTree&) = default;
};

// Decodes one configuration blob: the configuration descriptor and everything up
// to wTotalLength. A structural fault after the first descriptor keeps what was
// decoded before it and is reported in `stopped_at`.
[[nodiscard]] std::expected<ConfigurationTree, DescriptorError> parse_configuration(
    std::span<const std::uint8_t> bytes);

// Files a finished alternate setting into the group of its interface number,
// opening a new group when the number is new. Fails with tooManyDescriptors when
// a new group would exceed kMaxInterfaceNumbers.
[[nodiscard]] std::expected<void, DescriptorError> push_alternate(ConfigurationTree& tree,
                                                                  std::optional<InterfaceAlternate> alternate);

template <class Sink>
void write_json(Sink& sink, const SsEndpointCompanion& c) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "bMaxBurst", c.b_max_burst);
    field(sink, "bmAttributes", c.bm_attributes);
    field(sink, "wBytesPerInterval", c.w_bytes_per_interval);
    field(sink, "span", c.span);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const Endpoint& e) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "bEndpointAddress", e.b_endpoint_address);
    field(sink, "endpointNumber", e.endpoint_number);
    field(sink, "direction", e.direction);
    field(sink, "transferType", e.transfer_type);
    field(sink, "wMaxPacketSize", e.w_max_packet_size);
    field(sink, "maxPacketSize", e.max_packet_size);
    field(sink, "additionalTransactions", e.additional_transactions);
    field(sink, "bInterval", e.b_interval);
    field(sink, "companion", e.companion);
    field(sink, "span", e.span);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const InterfaceAlternate& a) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "bInterfaceNumber", a.b_interface_number);
    field(sink, "bAlternateSetting", a.b_alternate_setting);
    field(sink, "bNumEndpoints", a.b_num_endpoints);
    field(sink, "bInterfaceClass", a.b_interface_class);
    field(sink, "bInterfaceSubClass", a.b_interface_sub_class);
    field(sink, "bInterfaceProtocol", a.b_interface_protocol);
    field(sink, "iInterface", a.i_interface);
    field(sink, "endpoints", a.endpoints);
    field(sink, "extra", a.extra);
    field(sink, "span", a.span);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const InterfaceGroup& g) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "bInterfaceNumber", g.b_interface_number);
    field(sink, "alternates", g.alternates);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const InterfaceAssociation& a) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "bFirstInterface", a.b_first_interface);
    field(sink, "bInterfaceCount", a.b_interface_count);
    field(sink, "bFunctionClass", a.b_function_class);
    field(sink, "bFunctionSubClass", a.b_function_sub_class);
    field(sink, "bFunctionProtocol", a.b_function_protocol);
    field(sink, "iFunction", a.i_function);
    field(sink, "span", a.span);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const ConfigurationTree& t) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "bConfigurationValue", t.b_configuration_value);
    field(sink, "bNumInterfaces", t.b_num_interfaces);
    field(sink, "iConfiguration", t.i_configuration);
    field(sink, "bmAttributes", t.bm_attributes);
    field(sink, "isSelfPowered", t.is_self_powered);
    field(sink, "supportsRemoteWakeup", t.supports_remote_wakeup);
    field(sink, "bMaxPowerRaw", t.b_max_power_raw);
    field(sink, "declaredTotalLength", t.declared_total_length);
    field(sink, "parsedLength", t.parsed_length);
    field(sink, "truncated", t.truncated);
    field(sink, "stoppedAt", t.stopped_at);
    field(sink, "associations", t.associations);
    field(sink, "interfaces", t.interfaces);
    field(sink, "extra", t.extra);
    field(sink, "span", t.span);
    sink.end_object();
}

}  // namespace kalvera_descriptors::config

template <>
struct kalvera_platform::json::EnumTable<kalvera_descriptors::config::TransferType> {
    using E = kalvera_descriptors::config::TransferType;
    static constexpr std::string_view type_name = "TransferType";
    static constexpr EnumWord<E> words[] = {
        {E::Control, "control", "Control"},
        {E::Isochronous, "isochronous", "Isochronous"},
        {E::Bulk, "bulk", "Bulk"},
        {E::Interrupt, "interrupt", "Interrupt"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_descriptors::config::Direction> {
    using E = kalvera_descriptors::config::Direction;
    static constexpr std::string_view type_name = "Direction";
    static constexpr EnumWord<E> words[] = {
        {E::In, "in", "In"},
        {E::Out, "out", "Out"},
    };
};
