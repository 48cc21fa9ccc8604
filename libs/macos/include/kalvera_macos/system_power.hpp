#pragma once

// The machine's battery and power-adapter facts, read from the registry: the
// battery from the first "AppleSmartBattery" service, the adapter and its USB
// Power Delivery contract from the "IOPortFeaturePowerSource" services. Every
// value carries its provenance; what cannot be given is null and unavailable,
// with a note saying why. Keeps no state between calls.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_macos/iokit.hpp"
#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_platform/clock.hpp"
#include "kalvera_platform/error.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/traits.hpp"
#include "kalvera_platform/types/power.hpp"

namespace kalvera_macos::system_power {

// The battery properties this source reads.
inline constexpr std::string_view kBatteryKeys[] = {
    "BatteryInstalled", "ExternalConnected", "IsCharging", "CurrentCapacity", "MaxCapacity", "Voltage", "Amperage"};

// One "IOPortFeaturePowerSource" service as read.
struct PowerSourceNode {
    // "WinningPowerSourceOption", present only when it has at least one entry.
    std::optional<iokit::PropertyMap> winning_option;
    // "PowerSourceOptions", in registry order.
    std::vector<iokit::PropertyMap> options;
    // "PowerSourceName" and "Priority".
    iokit::PropertyMap properties;
};

// The facts from the battery properties (absent without a battery service) at
// `taken_at_ms`, the adapter contract still unread.
[[nodiscard]] kalvera_platform::types::power::SystemPowerFacts facts_from(
    const std::optional<iokit::PropertyMap>& battery, std::int64_t taken_at_ms);

// The facts of a machine without a battery.
[[nodiscard]] kalvera_platform::types::power::SystemPowerFacts without_battery(
    std::int64_t taken_at_ms, kalvera_platform::quality::Qualified<bool> ac_online);

// The contract of the winning USB-PD source, with its source options as PDO words.
[[nodiscard]] kalvera_platform::types::power::PdContract adapter_contract(const std::vector<PowerSourceNode>& nodes,
                                                                          std::optional<bool> ac_online);

// The text of a key; none when missing or not a text.
[[nodiscard]] std::optional<std::string> text(const iokit::PropertyMap& map, std::string_view key);

// The fixed-supply PDO word of a voltage (mV) and a current (mA).
[[nodiscard]] constexpr std::uint32_t fixed_pdo(std::uint32_t voltage_mv, std::uint32_t current_ma) noexcept {
    return ((voltage_mv / 50) << 10) | (current_ma / 10);
}

class MacSystemPowerSource final : public kalvera_platform::traits::SystemPowerSource {
public:
    // `clock` gives the taken-at time; it must outlive the source.
    explicit MacSystemPowerSource(std::shared_ptr<registry::Registry> registry,
                                  const kalvera_platform::Clock& clock = kalvera_platform::system_clock());

    // Fails only when the battery services cannot be matched.
    [[nodiscard]] std::expected<kalvera_platform::types::power::SystemPowerFacts,
                                kalvera_platform::error::PlatformError>
    snapshot() override;

private:
    std::shared_ptr<registry::Registry> registry_;
    const kalvera_platform::Clock* clock_;
};

}  // namespace kalvera_macos::system_power
