/*
 * Models a decoded Binary Object Store blob and writes it as JSON. parse_bos turns the bytes into
 * a BosDescriptor, whose capabilities are variants: a typed struct for a layout that is decoded,
 * or Unknown with its payload bytes. Callers look a capability up with find by its numeric code
 * and then unpack it with get_if, or pass the whole descriptor to write_json, which goes down
 * through the nested overloads. Declared counts and lengths are stored beside the decoded lists,
 * so what the device claimed can be compared with what was read.
 */
#pragma once

// The Binary Object Store: the BOS descriptor and its device capabilities.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "kalvera_descriptors/error.hpp"
#include "kalvera_descriptors/raw.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_descriptors::bos {

inline constexpr std::uint8_t kBosDescriptorType = 0x0F;
// Descriptor types such as this one tell what kind of descriptor the bytes are; the capability
// codes below are a separate numbering. The value 0x0F therefore occurs in both, as
// kBosDescriptorType and as kBillboardAltModeCode, without a clash.
inline constexpr std::uint8_t kDeviceCapabilityDescriptorType = 0x10;
// One byte each for bLength and bDescriptorType, two for wTotalLength and one for the capability
// count: 1 + 1 + 2 + 1 = 5.
inline constexpr std::uint8_t kBosHeaderLength = 5;
// The declared count is a single byte and can claim up to 255 capabilities, so this limit is what
// bounds the decoded list.
inline constexpr std::size_t kMaxCapabilities = 16;

// bDevCapabilityType codes of the capabilities decoded field by field.
inline constexpr std::uint8_t kUsb2ExtensionCode = 0x02;
// These codes are not the variant positions in BosCapability: SuperSpeedPlus has code 0x0A but
// index 2. Convert with type_code, not with a cast of the index.
inline constexpr std::uint8_t kSuperSpeedCode = 0x03;
inline constexpr std::uint8_t kContainerIdCode = 0x04;
inline constexpr std::uint8_t kPowerDeliveryCode = 0x06;
inline constexpr std::uint8_t kPdConsumerPortCode = 0x08;
inline constexpr std::uint8_t kPdProviderPortCode = 0x09;
inline constexpr std::uint8_t kSuperSpeedPlusCode = 0x0A;
inline constexpr std::uint8_t kBillboardCode = 0x0D;
inline constexpr std::uint8_t kBillboardAltModeCode = 0x0F;

// The state of one alternate mode, from its two bits in the billboard's bmConfigured.
enum class AltModeState : std::uint8_t { NotAttempted = 0, AttemptedFailed = 1, Configured = 2, Reserved = 3 };

// One alternate mode listed by the billboard capability.
struct BillboardAltMode {
    std::uint16_t svid = 0;
    std::uint8_t alternate_mode = 0;
    std::uint8_t alternate_mode_string_index = 0;
    // A record whose state has not been filled in reads as Reserved, so it cannot be mistaken for
    // a mode that was reported as not attempted.
    AltModeState state = AltModeState::Reserved;

    friend bool operator==(const BillboardAltMode&, const BillboardAltMode&) = default;
};

// bmAttributes of the USB Power Delivery capability.
struct PdAttributes {
    // Keeps the complete field, because bits 0, 7 and 15-31 have no member below and would
    // otherwise be lost.
    std::uint32_t raw = 0;
    bool battery_charging = false;    // bit 1
    bool usb_power_delivery = false;  // bit 2
    bool provider = false;            // bit 3
    bool consumer = false;            // bit 4
    bool charging_policy = false;     // bit 5
    bool type_c_current = false;      // bit 6
    bool ac_supply = false;           // bit 8
    bool battery = false;             // bit 9
    bool other = false;               // bit 10
    // Three bits give a range of 0 to 7. A raw value of 0x1800 has bits 11 and 12 set, which makes
    // 3 batteries.
    std::uint8_t num_batteries = 0;   // bits 11-13
    bool uses_vbus = false;           // bit 14

    // Accepts any 32-bit value and has no way to report an error. Build the struct through it so
    // that raw and the flags agree; operator== compares both, so a flag changed by hand makes two
    // values with equal raw differ.
    [[nodiscard]] static PdAttributes from_raw(std::uint32_t raw) noexcept;
    friend bool operator==(const PdAttributes&, const PdAttributes&) = default;
};

// bmCapabilities of a PD consumer or provider port; a one-byte field is widened.
struct PdPortCapabilities {
    std::uint16_t raw = 0;
    // The positions are one lower than in PdAttributes, where battery charging is bit 1. The two
    // decoders cannot be swapped: raw 0x0002 means USB Power Delivery here and battery charging
    // there.
    bool battery_charging = false;    // bit 0
    bool usb_power_delivery = false;  // bit 1
    bool type_c_current = false;      // bit 2

    [[nodiscard]] static PdPortCapabilities from_raw(std::uint16_t raw) noexcept;
    friend bool operator==(const PdPortCapabilities&, const PdPortCapabilities&) = default;
};

// One sublink speed attribute of the SuperSpeedPlus capability.
struct SublinkSpeedAttribute {
    // Bits 8-13 have no member of their own and survive only here.
    std::uint32_t raw = 0;
    std::uint8_t ssid = 0;                  // bits 0-3
    std::uint8_t lane_speed_exponent = 0;   // bits 4-5
    std::uint8_t sublink_type = 0;          // bits 6-7
    std::uint8_t link_protocol = 0;         // bits 14-15
    // The speed is the mantissa times 1000 to the power of the exponent, in bits per second. For
    // raw 0x000A4030 the exponent is 3, the link protocol 1 and the mantissa 10, which makes 10
    // Gb/s.
    std::uint16_t lane_speed_mantissa = 0;  // bits 16-31

    [[nodiscard]] static SublinkSpeedAttribute from_raw(std::uint32_t raw) noexcept;
    friend bool operator==(const SublinkSpeedAttribute&, const SublinkSpeedAttribute&) = default;
};

// One device capability. The alternatives are numbered as the JSON "type" words
// in kTypeWords; each ends with the span of its capability descriptor.
struct BosCapability {
    struct Usb2Extension {
        std::uint32_t bm_attributes = 0;
        // Derived from bm_attributes, so 0x00000002 gives true. The other attribute bits can be
        // read only from the raw field.
        bool lpm_capable = false;  // bit 1 of bmAttributes
        raw::Span span;
        friend bool operator==(const Usb2Extension&, const Usb2Extension&) = default;
    };
    struct SuperSpeed {
        std::uint8_t bm_attributes = 0;
        std::uint16_t w_speeds_supported = 0;
        std::uint8_t b_functionality_support = 0;
        std::uint8_t b_u1_dev_exit_lat = 0;
        std::uint16_t w_u2_dev_exit_lat = 0;
        raw::Span span;
        friend bool operator==(const SuperSpeed&, const SuperSpeed&) = default;
    };
    struct SuperSpeedPlus {
        std::uint32_t bm_attributes = 0;
        std::uint16_t w_functionality_support = 0;
        // No declared count is stored beside this list, unlike the lists of PdProviderPort and
        // Billboard.
        std::vector<SublinkSpeedAttribute> sublinks;
        raw::Span span;
        friend bool operator==(const SuperSpeedPlus&, const SuperSpeedPlus&) = default;
    };
    struct ContainerId {
        // Sixteen bytes from offset 4 end at offset 19, so the capability must be at least 20
        // bytes long to fill the array.
        std::array<std::uint8_t, 16> uuid{};  // bytes 4-19 in blob order
        raw::Span span;
        friend bool operator==(const ContainerId&, const ContainerId&) = default;
    };
    struct PowerDelivery {
        PdAttributes attributes;
        std::uint16_t bm_provider_ports = 0;
        std::uint16_t bm_consumer_ports = 0;
        // The three version fields are raw BCD: 0x0120 stands for 1.20, not for 288.
        std::uint16_t bcd_bc_version = 0;
        std::uint16_t bcd_pd_version = 0;
        std::uint16_t bcd_usb_type_c_version = 0;
        raw::Span span;
        friend bool operator==(const PowerDelivery&, const PowerDelivery&) = default;
    };
    struct PdConsumerPort {
        PdPortCapabilities capabilities;
        std::uint32_t min_voltage_mv = 0;
        std::uint32_t max_voltage_mv = 0;
        std::uint64_t max_operating_power_mw = 0;
        std::uint64_t peak_operating_power_mw = 0;
        // An absent value differs from a present 0, so test the optional before using it.
        std::optional<std::uint64_t> peak_power_time_ms;  // absent when the device gives 0xFFFF
        raw::Span span;
        friend bool operator==(const PdConsumerPort&, const PdConsumerPort&) = default;
    };
    struct PdProviderPort {
        PdPortCapabilities capabilities;
        // The device's own claim. Loop over power_data_objects by its size, not by this number.
        std::uint8_t declared_pdo_count = 0;
        std::vector<std::uint32_t> power_data_objects;  // undecoded
        raw::Span span;
        friend bool operator==(const PdProviderPort&, const PdProviderPort&) = default;
    };
    struct Billboard {
        std::uint8_t additional_info_url_index = 0;
        std::uint8_t declared_alternate_mode_count = 0;
        // An index as the device declares it; compare it with modes.size() before using it on the
        // list.
        std::uint8_t preferred_alternate_mode = 0;
        std::uint16_t vconn_power_raw = 0;
        std::uint16_t bcd_version = 0;
        std::uint8_t additional_failure_info = 0;
        // The bos:: is needed because the nested BillboardAltMode declared below has the same
        // name. Unqualified, the name would mean one type at this point and another in the
        // completed class, which the language does not allow.
        std::vector<bos::BillboardAltMode> modes;
        raw::Span span;
        friend bool operator==(const Billboard&, const Billboard&) = default;
    };
    // The billboard alternate mode capability (not the mode record of the billboard).
    struct BillboardAltMode {
        std::uint8_t index = 0;
        std::uint32_t alternate_mode_vdo = 0;
        raw::Span span;
        friend bool operator==(const BillboardAltMode&, const BillboardAltMode&) = default;
    };
    // Any other capability, and a known one whose length does not fit its layout.
    struct Unknown {
        // type_code reports this value, so find can return an Unknown for a familiar code. A
        // container ID with an unfitting length is found under 0x04, yet get_if<ContainerId> on it
        // gives nullptr; check the pointer after each find.
        std::uint8_t cap_type = 0;
        std::vector<std::uint8_t> payload;
        raw::Span span;
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    using Variant = std::variant<Usb2Extension, SuperSpeed, SuperSpeedPlus, ContainerId, PowerDelivery, PdConsumerPort,
                                 PdProviderPort, Billboard, BillboardAltMode, Unknown>;

    // Indexed by value.index(), so the order must match Variant exactly: ContainerId is
    // alternative 3 and takes "containerId". A new alternative needs its word at the same
    // position, or the words after it shift.
    static constexpr std::string_view kTypeWords[] = {
        "usb2Extension",  "superSpeed",     "superSpeedPlus", "containerId",      "powerDelivery",
        "pdConsumerPort", "pdProviderPort", "billboard",      "billboardAltMode", "unknown"};

    // A default-constructed capability holds the first alternative, an all-zero Usb2Extension, and
    // not Unknown.
    Variant value;

    // The JSON "type" word of the alternative.
    [[nodiscard]] std::string_view type_word() const noexcept { return kTypeWords[value.index()]; }
    // The code `BosDescriptor::find` matches: the decoded type's code, or an unknown capability's capType.
    [[nodiscard]] std::uint8_t type_code() const noexcept;
    // Gives the position without the caller knowing the alternative, which requires a span member
    // in each of them.
    [[nodiscard]] raw::Span span() const noexcept;

    // Gives nullptr when another alternative is held. T must be one of the types in Variant,
    // otherwise the call does not compile. The pointer refers into this object and must not be
    // used after value is reassigned or the capability destroyed.
    template <class T>
    [[nodiscard]] const T* get_if() const noexcept {
        return std::get_if<T>(&value);
    }

    // The spans take part in the comparison, so equal contents at different offsets compare
    // unequal.
    friend bool operator==(const BosCapability&, const BosCapability&) = default;
};

struct BosDescriptor {
    std::uint16_t declared_total_length = 0;
    std::uint8_t declared_capability_count = 0;  // as declared
    std::uint64_t parsed_length = 0;             // offset at which the walk ended
    bool truncated = false;                      // the blob is shorter than wTotalLength
    // A successful result of parse_bos can still carry an error here, so testing the std::expected
    // alone does not show that the walk was complete.
    std::optional<DescriptorError> stopped_at;
    std::vector<BosCapability> capabilities;  // in blob order, at most kMaxCapabilities
    raw::Span span;

    // The first capability whose code equals `code`; nullptr when there is none.
    [[nodiscard]] const BosCapability* find(std::uint8_t code) const noexcept;

    friend bool operator==(const BosDescriptor&, const BosDescriptor&) = default;
};

// Decodes a BOS blob: the BOS descriptor followed by its device capability descriptors.
[[nodiscard]] std::expected<BosDescriptor, DescriptorError> parse_bos(std::span<const std::uint8_t> bytes);

// The overloads for the nested records take any sink with begin_object and end_object, and field
// is handed the members in a fixed order.
template <class Sink>
void write_json(Sink& sink, const BillboardAltMode& m) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "svid", m.svid);
    field(sink, "alternateMode", m.alternate_mode);
    field(sink, "alternateModeStringIndex", m.alternate_mode_string_index);
    field(sink, "state", m.state);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const PdAttributes& a) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "raw", a.raw);
    field(sink, "batteryCharging", a.battery_charging);
    field(sink, "usbPowerDelivery", a.usb_power_delivery);
    field(sink, "provider", a.provider);
    field(sink, "consumer", a.consumer);
    field(sink, "chargingPolicy", a.charging_policy);
    field(sink, "typeCCurrent", a.type_c_current);
    field(sink, "acSupply", a.ac_supply);
    field(sink, "battery", a.battery);
    field(sink, "other", a.other);
    field(sink, "numBatteries", a.num_batteries);
    field(sink, "usesVbus", a.uses_vbus);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const PdPortCapabilities& c) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "raw", c.raw);
    field(sink, "batteryCharging", c.battery_charging);
    field(sink, "usbPowerDelivery", c.usb_power_delivery);
    field(sink, "typeCCurrent", c.type_c_current);
    sink.end_object();
}

// Exponent and mantissa are written separately; the reader of the JSON has to combine them into a
// speed.
template <class Sink>
void write_json(Sink& sink, const SublinkSpeedAttribute& s) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "raw", s.raw);
    field(sink, "ssid", s.ssid);
    field(sink, "laneSpeedExponent", s.lane_speed_exponent);
    field(sink, "sublinkType", s.sublink_type);
    field(sink, "linkProtocol", s.link_protocol);
    field(sink, "laneSpeedMantissa", s.lane_speed_mantissa);
    sink.end_object();
}

// {"type":"billboardAltMode","index":0,"alternateModeVdo":1029,"span":{"start":52,"len":8}}
template <class Sink>
void write_json(Sink& sink, const BosCapability& capability) {
    using kalvera_platform::json::field;
    using C = BosCapability;
    sink.begin_object();
    field(sink, "type", capability.type_word());
    // Exactly one branch matches the held alternative. A new alternative without a branch still
    // compiles, but its JSON would show only the type and the span.
    if (const auto* usb2 = capability.get_if<C::Usb2Extension>()) {
        field(sink, "bmAttributes", usb2->bm_attributes);
        field(sink, "lpmCapable", usb2->lpm_capable);
    } else if (const auto* super_speed = capability.get_if<C::SuperSpeed>()) {
        field(sink, "bmAttributes", super_speed->bm_attributes);
        field(sink, "wSpeedsSupported", super_speed->w_speeds_supported);
        field(sink, "bFunctionalitySupport", super_speed->b_functionality_support);
        field(sink, "bU1DevExitLat", super_speed->b_u1_dev_exit_lat);
        field(sink, "wU2DevExitLat", super_speed->w_u2_dev_exit_lat);
    } else if (const auto* super_speed_plus = capability.get_if<C::SuperSpeedPlus>()) {
        field(sink, "bmAttributes", super_speed_plus->bm_attributes);
        field(sink, "wFunctionalitySupport", super_speed_plus->w_functionality_support);
        field(sink, "sublinks", super_speed_plus->sublinks);
    } else if (const auto* container_id = capability.get_if<C::ContainerId>()) {
        field(sink, "uuid", container_id->uuid);
    } else if (const auto* power_delivery = capability.get_if<C::PowerDelivery>()) {
        field(sink, "attributes", power_delivery->attributes);
        field(sink, "bmProviderPorts", power_delivery->bm_provider_ports);
        field(sink, "bmConsumerPorts", power_delivery->bm_consumer_ports);
        field(sink, "bcdBcVersion", power_delivery->bcd_bc_version);
        field(sink, "bcdPdVersion", power_delivery->bcd_pd_version);
        field(sink, "bcdUsbTypeCVersion", power_delivery->bcd_usb_type_c_version);
    } else if (const auto* consumer = capability.get_if<C::PdConsumerPort>()) {
        field(sink, "capabilities", consumer->capabilities);
        field(sink, "minVoltageMv", consumer->min_voltage_mv);
        field(sink, "maxVoltageMv", consumer->max_voltage_mv);
        field(sink, "maxOperatingPowerMw", consumer->max_operating_power_mw);
        field(sink, "peakOperatingPowerMw", consumer->peak_operating_power_mw);
        field(sink, "peakPowerTimeMs", consumer->peak_power_time_ms);
    } else if (const auto* provider = capability.get_if<C::PdProviderPort>()) {
        field(sink, "capabilities", provider->capabilities);
        field(sink, "declaredPdoCount", provider->declared_pdo_count);
        field(sink, "powerDataObjects", provider->power_data_objects);
    } else if (const auto* billboard = capability.get_if<C::Billboard>()) {
        field(sink, "additionalInfoUrlIndex", billboard->additional_info_url_index);
        field(sink, "declaredAlternateModeCount", billboard->declared_alternate_mode_count);
        field(sink, "preferredAlternateMode", billboard->preferred_alternate_mode);
        field(sink, "vconnPowerRaw", billboard->vconn_power_raw);
        field(sink, "bcdVersion", billboard->bcd_version);
        field(sink, "additionalFailureInfo", billboard->additional_failure_info);
        // The elements are the namespace-level mode records, written by the first overload in this
        // header; the nested type of the same name has its own branch below.
        field(sink, "modes", billboard->modes);
    } else if (const auto* alt_mode = capability.get_if<C::BillboardAltMode>()) {
        field(sink, "index", alt_mode->index);
        field(sink, "alternateModeVdo", alt_mode->alternate_mode_vdo);
    } else if (const auto* unknown = capability.get_if<C::Unknown>()) {
        // Only this branch writes the numeric code, since the type word "unknown" does not
        // identify the capability.
        field(sink, "capType", unknown->cap_type);
        field(sink, "payload", unknown->payload);
    }
    // Stands outside the chain because it applies to each alternative.
    field(sink, "span", capability.span());
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const BosDescriptor& d) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "declaredTotalLength", d.declared_total_length);
    field(sink, "declaredCapabilityCount", d.declared_capability_count);
    field(sink, "parsedLength", d.parsed_length);
    field(sink, "truncated", d.truncated);
    field(sink, "stoppedAt", d.stopped_at);
    // Each element goes through the BosCapability overload above, in blob order.
    field(sink, "capabilities", d.capabilities);
    field(sink, "span", d.span);
    sink.end_object();
}

}  // namespace kalvera_descriptors::bos

// Placed after the namespace is closed, because a template of kalvera_platform::json cannot be
// specialised inside kalvera_descriptors::bos. The table lists all four values two bits can take,
// so a state read from bmConfigured has a word.
template <>
struct kalvera_platform::json::EnumTable<kalvera_descriptors::bos::AltModeState> {
    using E = kalvera_descriptors::bos::AltModeState;
    static constexpr std::string_view type_name = "AltModeState";
    static constexpr EnumWord<E> words[] = {
        {E::NotAttempted, "not_attempted", "NotAttempted"},
        {E::AttemptedFailed, "attempted_failed", "AttemptedFailed"},
        {E::Configured, "configured", "Configured"},
        {E::Reserved, "reserved", "Reserved"},
    };
};
