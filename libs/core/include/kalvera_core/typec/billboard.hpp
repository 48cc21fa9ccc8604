#pragma once

// Diagnosis of USB-C alternate modes from the Billboard capability of a
// device's BOS descriptor: a device that fails to enter an alternate mode
// enumerates as a Billboard device (class 0x11) and lists its modes there.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kalvera_descriptors/bos.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"

namespace kalvera_core::typec::billboard {

using kalvera_descriptors::bos::AltModeState;
using kalvera_descriptors::bos::BosDescriptor;

inline constexpr std::uint8_t kBillboardDeviceClass = 0x11;

// One declared alternate mode.
struct AltModeView {
    std::uint16_t svid = 0;
    std::optional<std::string> svid_name;  // for a known SVID
    std::string label;                     // the known name, else "0x" and four upper-case hex digits
    std::uint8_t alternate_mode = 0;
    AltModeState state = AltModeState::NotAttempted;

    friend bool operator==(const AltModeView&, const AltModeView&) = default;
};

struct BillboardDiagnosis {
    bool enumerated_as_billboard = false;
    std::vector<AltModeView> failed_modes;      // state "attempted_failed"
    std::vector<AltModeView> configured_modes;  // state "configured"
    std::vector<AltModeView> all_modes;         // in declaration order
    std::string summary;                        // one sentence in the UI language
    std::vector<std::string> recommendation_keys;
    kalvera_platform::quality::DataQuality quality = kalvera_platform::quality::DataQuality::Derived;
    kalvera_platform::quality::DataSource source = kalvera_platform::quality::DataSource::BosBillboard;

    friend bool operator==(const BillboardDiagnosis&, const BillboardDiagnosis&) = default;
};

// The advice keys given with every diagnosis of a failure, in this order.
inline constexpr std::string_view kRecommendationKeys[] = {
    "typec.rec.cable_without_alt_mode",
    "typec.rec.port_without_alt_mode",
    "typec.rec.dock_firmware",
};

[[nodiscard]] AltModeView view(std::uint16_t svid, std::uint8_t alternate_mode, AltModeState state);

// The Billboard capability's modes through `view`, in order.
[[nodiscard]] std::vector<AltModeView> alternate_modes(
    std::span<const kalvera_descriptors::bos::BillboardAltMode> modes);

// The labels joined by ", ".
[[nodiscard]] std::string summarise(std::span<const AltModeView> modes);

// The diagnosis of a device class (none when the device descriptor did not
// parse) and a parsed BOS descriptor (null when there is none); none when the
// device is no Billboard device and declares no alternate modes.
[[nodiscard]] std::optional<BillboardDiagnosis> diagnose(std::optional<std::uint8_t> device_class,
                                                         const BosDescriptor* bos);

template <class Sink>
void write_json(Sink& sink, const AltModeView& value);
template <class Sink>
void write_json(Sink& sink, const BillboardDiagnosis& value);

}  // namespace kalvera_core::typec::billboard
