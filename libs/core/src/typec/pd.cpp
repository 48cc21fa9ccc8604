/*
 * Extracts the USB Power Delivery facts a device declares in its BOS descriptor and turns them
 * into views for display and JSON. pd_declarations walks the capabilities, converts the three
 * types it knows and passes over the others. The consumer figures are wrapped with a quality, a
 * source and a note, so that declared values are not mistaken for measured ones. The negotiated
 * contract is not read from the descriptor and stays marked unavailable.
 */
#include "kalvera_core/typec/pd.hpp"

#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_core::typec::pd {

namespace {

namespace bos = kalvera_descriptors::bos;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;

constexpr std::string_view kDeclared = "declared_not_measured";
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

Qualified<std::uint32_t> declared(std::uint32_t value) {
    return Qualified<std::uint32_t>::with_note(value, DataQuality::Reported, DataSource::BosPdConsumerPort, kDeclared);
}

// Takes 64 bits because the declared milliwatts can exceed what the view holds. 4,294,967,295
// still fits; one more becomes unavailable, where a plain cast would wrap it to 0.
Qualified<std::uint32_t> declared_power(std::uint64_t milliwatts) {
    if (milliwatts > kU32Max) {
        return Qualified<std::uint32_t>::unavailable(DataSource::BosPdConsumerPort, "declared_value_implausible");
    }
    return declared(static_cast<std::uint32_t>(milliwatts));
}

// Shared by the consumer and provider views, so the modes they operate under have the same shape
// in both.
PdPortModes modes(const bos::PdPortCapabilities& c) {
    return PdPortModes{c.battery_charging, c.usb_power_delivery, c.type_c_current};
}

// Thousandths with one truncated decimal: 3350 with " V" gives "3.3 V" ("3,3 V").
std::string decimal_text(std::uint64_t thousandths, std::string_view unit) {
    // The remainder divided by 100 is a single digit from 0 to 9, so it needs no padding: 5040
    // leaves 40, which gives 0 and the text "5.0".
    const char* separator = kalvera_i18n::is_english() ? "." : ",";
    return fmt::format("{}{}{}{}", thousandths / 1000, separator, (thousandths % 1000) / 100, unit);
}

// In English, 5000 and 20000 mV with 100000 mW read "5.0–20.0 V, max. 100.0 W"; equal limits
// shorten to one voltage.
std::string consumer_summary(const bos::BosCapability::PdConsumerPort& c) {
    std::string voltage;
    if (c.min_voltage_mv == c.max_voltage_mv) {
        voltage = decimal_text(c.min_voltage_mv, " V");
    } else {
        voltage = decimal_text(c.min_voltage_mv, "") + "\u2013" + decimal_text(c.max_voltage_mv, " V");
    }
    // Uses the same limit as declared_power, so the text leaves out a power that the facts mark
    // unavailable.
    if (c.max_operating_power_mw > kU32Max) return voltage;
    return fmt::format("{}, max. {}", voltage, decimal_text(c.max_operating_power_mw, " W"));
}

PdCapabilityView capability_view(const bos::BosCapability::PowerDelivery& c) {
    const bos::PdAttributes& a = c.attributes;
    // Designated initializers must follow the order in which PdCapabilityView declares its
    // members, so reordering one side alone breaks the build.
    return PdCapabilityView{
        .raw_attributes = a.raw,
        .supports_battery_charging = a.battery_charging,
        .supports_power_delivery = a.usb_power_delivery,
        .supports_charging_policy = a.charging_policy,
        .supports_type_c_current = a.type_c_current,
        .is_provider = a.provider,
        .is_consumer = a.consumer,
        .powered_by_ac = a.ac_supply,
        .powered_by_battery = a.battery,
        .powered_by_other = a.other,
        .battery_count = a.num_batteries,
        .uses_vbus = a.uses_vbus,
        .provider_ports = c.bm_provider_ports,
        .consumer_ports = c.bm_consumer_ports,
        .battery_charging_version = version_text(c.bcd_bc_version),
        .power_delivery_version = version_text(c.bcd_pd_version),
        .type_c_version = version_text(c.bcd_usb_type_c_version),
    };
}

PdConsumerView consumer_view(const bos::BosCapability::PdConsumerPort& c) {
    PdConsumerView view;
    view.facts.min_voltage_mv = declared(c.min_voltage_mv);
    view.facts.max_voltage_mv = declared(c.max_voltage_mv);
    view.facts.max_operating_power_mw = declared_power(c.max_operating_power_mw);
    view.facts.peak_operating_power_mw = declared_power(c.peak_operating_power_mw);
    view.operates_under = modes(c.capabilities);
    // The presence test must come first, as the value is dereferenced right after it. An absent
    // time and one above 32 bits both end as unavailable.
    if (c.peak_power_time_ms && *c.peak_power_time_ms <= kU32Max) {
        view.peak_power_time_ms = declared(static_cast<std::uint32_t>(*c.peak_power_time_ms));
    } else {
        view.peak_power_time_ms =
            Qualified<std::uint32_t>::unavailable(DataSource::BosPdConsumerPort, "bos_capability_not_declared");
    }
    view.summary = consumer_summary(c);
    return view;
}

}  // namespace

// In BCD each hex digit stands for a decimal digit, so printing in hex gives the version: 0x0120
// becomes "1.20" and 0x0300 becomes "3.00". The low byte is padded to two digits, the high byte is
// not.
std::string version_text(std::uint16_t bcd) { return fmt::format("{:x}.{:02x}", bcd >> 8, bcd & 0xFF); }

PdDeclarations pd_declarations(const BosDescriptor* bos_descriptor) {
    PdDeclarations result;
    // Set before the null check, so the contract carries its reason even without a descriptor;
    // capability, consumer and provider then stay as PdDeclarations initialises them.
    result.contract = PdContract::unavailable(DataSource::BosPdCapability, "pd_contract_not_exposed_by_windows");
    if (!bos_descriptor) return result;
    for (const auto& capability : bos_descriptor->capabilities) {
        // The three types exclude each other within one capability, so at most one branch applies.
        // If a type occurs repeatedly, the last one wins, as each assignment replaces the earlier
        // result.
        if (const auto* power_delivery = capability.get_if<bos::BosCapability::PowerDelivery>()) {
            result.capability = capability_view(*power_delivery);
        } else if (const auto* consumer = capability.get_if<bos::BosCapability::PdConsumerPort>()) {
            result.consumer = consumer_view(*consumer);
        } else if (const auto* provider = capability.get_if<bos::BosCapability::PdProviderPort>()) {
            // The declared count is copied from its own field rather than taken from the size of
            // the object list, so both reach the output as they were parsed.
            result.provider = PdProviderView{modes(provider->capabilities), provider->declared_pdo_count,
                                             provider->power_data_objects};
        }
    }
    return result;
}

namespace json = kalvera_platform::json;

template <class Sink>
void write_json(Sink& sink, const PdCapabilityView& v) {
    sink.begin_object();
    json::field(sink, "rawAttributes", v.raw_attributes);
    json::field(sink, "supportsBatteryCharging", v.supports_battery_charging);
    json::field(sink, "supportsPowerDelivery", v.supports_power_delivery);
    json::field(sink, "supportsChargingPolicy", v.supports_charging_policy);
    json::field(sink, "supportsTypeCCurrent", v.supports_type_c_current);
    json::field(sink, "isProvider", v.is_provider);
    json::field(sink, "isConsumer", v.is_consumer);
    json::field(sink, "poweredByAc", v.powered_by_ac);
    json::field(sink, "poweredByBattery", v.powered_by_battery);
    json::field(sink, "poweredByOther", v.powered_by_other);
    json::field(sink, "batteryCount", v.battery_count);
    json::field(sink, "usesVbus", v.uses_vbus);
    json::field(sink, "providerPorts", v.provider_ports);
    json::field(sink, "consumerPorts", v.consumer_ports);
    json::field(sink, "batteryChargingVersion", v.battery_charging_version);
    json::field(sink, "powerDeliveryVersion", v.power_delivery_version);
    json::field(sink, "typeCVersion", v.type_c_version);
    sink.end_object();
}

// Writes the object for the modes that consumer and provider both place under operatesUnder, so a
// change here alters both.
template <class Sink>
void write_json(Sink& sink, const PdPortModes& v) {
    sink.begin_object();
    json::field(sink, "batteryCharging", v.battery_charging);
    json::field(sink, "usbPowerDelivery", v.usb_power_delivery);
    json::field(sink, "typeCCurrent", v.type_c_current);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const PdConsumerView& v) {
    sink.begin_object();
    json::field(sink, "facts", v.facts);
    json::field(sink, "operatesUnder", v.operates_under);
    json::field(sink, "peakPowerTimeMs", v.peak_power_time_ms);
    json::field(sink, "summary", v.summary);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const PdProviderView& v) {
    sink.begin_object();
    json::field(sink, "operatesUnder", v.operates_under);
    json::field(sink, "declaredPdoCount", v.declared_pdo_count);
    json::field(sink, "powerDataObjects", v.power_data_objects);
    sink.end_object();
}

// The contract is written beside the declared parts, which lets a reader tell what the device
// claims from what was negotiated.
template <class Sink>
void write_json(Sink& sink, const PdDeclarations& v) {
    sink.begin_object();
    json::field(sink, "capability", v.capability);
    json::field(sink, "consumer", v.consumer);
    json::field(sink, "provider", v.provider);
    json::field(sink, "contract", v.contract);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(PdCapabilityView);
KALVERA_JSON_INSTANTIATE(PdPortModes);
KALVERA_JSON_INSTANTIATE(PdConsumerView);
KALVERA_JSON_INSTANTIATE(PdProviderView);
KALVERA_JSON_INSTANTIATE(PdDeclarations);

}  // namespace kalvera_core::typec::pd
