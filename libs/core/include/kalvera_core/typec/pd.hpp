#pragma once

// What a USB-C device declares in its BOS descriptor about USB Power Delivery:
// the Power Delivery capability and the PD consumer and provider port
// capabilities. Every number is a declaration, never a measurement.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_descriptors/bos.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/types/bos.hpp"
#include "kalvera_platform/types/power.hpp"

namespace kalvera_core::typec::pd {

using kalvera_descriptors::bos::BosDescriptor;
using kalvera_platform::quality::Qualified;
using kalvera_platform::types::bos::BosPdConsumer;
using kalvera_platform::types::power::PdContract;

// The Power Delivery capability (type 0x06) with its attributes decoded.
struct PdCapabilityView {
    std::uint32_t raw_attributes = 0;
    bool supports_battery_charging = false;
    bool supports_power_delivery = false;
    bool supports_charging_policy = false;
    bool supports_type_c_current = false;
    bool is_provider = false;
    bool is_consumer = false;
    bool powered_by_ac = false;
    bool powered_by_battery = false;
    bool powered_by_other = false;
    std::uint8_t battery_count = 0;
    bool uses_vbus = false;
    std::uint16_t provider_ports = 0;
    std::uint16_t consumer_ports = 0;
    std::string battery_charging_version;  // "1.20"
    std::string power_delivery_version;
    std::string type_c_version;

    friend bool operator==(const PdCapabilityView&, const PdCapabilityView&) = default;
};

// The charging modes a PD port operates under.
struct PdPortModes {
    bool battery_charging = false;
    bool usb_power_delivery = false;
    bool type_c_current = false;

    friend bool operator==(const PdPortModes&, const PdPortModes&) = default;
};

// The PD consumer port capability (type 0x08).
struct PdConsumerView {
    BosPdConsumer facts;
    PdPortModes operates_under;
    Qualified<std::uint32_t> peak_power_time_ms;
    std::string summary;  // "5.0–20.0 V, max. 15.0 W" in the UI language

    friend bool operator==(const PdConsumerView&, const PdConsumerView&) = default;
};

// The PD provider port capability (type 0x09); the power data objects undecoded.
struct PdProviderView {
    PdPortModes operates_under;
    std::uint8_t declared_pdo_count = 0;
    std::vector<std::uint32_t> power_data_objects;

    friend bool operator==(const PdProviderView&, const PdProviderView&) = default;
};

struct PdDeclarations {
    std::optional<PdCapabilityView> capability;
    std::optional<PdConsumerView> consumer;
    std::optional<PdProviderView> provider;
    PdContract contract;  // always unavailable: no contract is exposed

    friend bool operator==(const PdDeclarations&, const PdDeclarations&) = default;
};

// The declarations of a parsed BOS descriptor, or of none (`bos` null). When a
// BOS lists one capability several times, the last one counts. Never fails.
[[nodiscard]] PdDeclarations pd_declarations(const BosDescriptor* bos);

// A BCD version as text: high byte in hex without leading zeros, ".", low byte
// in two hex digits (0x0300 gives "3.00").
[[nodiscard]] std::string version_text(std::uint16_t bcd);

template <class Sink>
void write_json(Sink& sink, const PdCapabilityView& value);
template <class Sink>
void write_json(Sink& sink, const PdPortModes& value);
template <class Sink>
void write_json(Sink& sink, const PdConsumerView& value);
template <class Sink>
void write_json(Sink& sink, const PdProviderView& value);
template <class Sink>
void write_json(Sink& sink, const PdDeclarations& value);

}  // namespace kalvera_core::typec::pd
