#pragma once

// Summary of the device capabilities in a device's BOS descriptor set, with the
// Power Delivery, billboard and VCONN facts nested in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"

namespace kalvera_platform::types::bos {

// How far a device got with one alternate mode. Written in snake_case.
enum class AltModeState : std::uint8_t { NotAttempted, AttemptedFailed, Configured, Reserved };

// The Power Delivery device capability, bmAttributes undecoded.
struct BosPdCapability {
    std::uint32_t bm_attributes = 0;

    friend bool operator==(const BosPdCapability&, const BosPdCapability&) = default;
};

// The PD Consumer Port capability in physical units; declarations of the
// device, never measurements.
struct BosPdConsumer {
    quality::Qualified<std::uint32_t> min_voltage_mv;
    quality::Qualified<std::uint32_t> max_voltage_mv;
    quality::Qualified<std::uint32_t> max_operating_power_mw;
    quality::Qualified<std::uint32_t> peak_operating_power_mw;

    friend bool operator==(const BosPdConsumer&, const BosPdConsumer&) = default;
};

// The billboard's VCONN power field.
struct VconnPower {
    std::uint16_t raw = 0;
    std::optional<std::uint32_t> milliwatts;  // empty when the field names no power

    friend bool operator==(const VconnPower&, const VconnPower&) = default;
};

// One alternate mode of a billboard.
struct BillboardAltMode {
    std::uint16_t svid = 0;
    std::uint8_t alternate_mode_index = 0;
    std::optional<std::string> svid_name;
    AltModeState state = AltModeState::NotAttempted;

    friend bool operator==(const BillboardAltMode&, const BillboardAltMode&) = default;
};

// The billboard capability with its alternate modes in the capability's order.
struct BillboardInfo {
    std::uint8_t number_of_alternate_modes = 0;
    std::uint8_t preferred_alternate_mode = 0;
    std::optional<VconnPower> vconn_power;
    std::vector<BillboardAltMode> modes;

    friend bool operator==(const BillboardInfo&, const BillboardInfo&) = default;
};

// The summary of one device's BOS. An optional member is empty when the BOS
// lacks the capability it comes from.
struct BosInfo {
    std::optional<bool> usb2_lpm_capable;
    std::optional<std::uint8_t> ss_speeds_supported;
    std::optional<std::uint32_t> ssp_max_lane_speed_gbps;
    std::optional<std::uint8_t> ssp_max_lane_count;
    std::optional<BosPdCapability> pd;
    std::optional<BosPdConsumer> pd_consumer;
    std::optional<BillboardInfo> billboard;
    std::vector<std::uint8_t> raw;

    friend bool operator==(const BosInfo&, const BosInfo&) = default;
};

template <class Sink>
void write_json(Sink& sink, const BosPdCapability& value);
template <class Sink>
void write_json(Sink& sink, const BosPdConsumer& value);
template <class Sink>
void write_json(Sink& sink, const VconnPower& value);
template <class Sink>
void write_json(Sink& sink, const BillboardAltMode& value);
template <class Sink>
void write_json(Sink& sink, const BillboardInfo& value);
template <class Sink>
void write_json(Sink& sink, const BosInfo& value);

}  // namespace kalvera_platform::types::bos

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::bos::AltModeState> {
    using E = kalvera_platform::types::bos::AltModeState;
    static constexpr std::string_view type_name = "AltModeState";
    static constexpr EnumWord<E> words[] = {
        {E::NotAttempted, "not_attempted", "NotAttempted"},
        {E::AttemptedFailed, "attempted_failed", "AttemptedFailed"},
        {E::Configured, "configured", "Configured"},
        {E::Reserved, "reserved", "Reserved"},
    };
};
