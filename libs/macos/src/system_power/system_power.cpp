/*
 * Builds one set of power facts from registry properties: the battery first, then the USB-PD
 * contract of the connected supply. snapshot() reads the properties and hands them to facts_from()
 * and adapter_contract(), which work on plain maps without registry access. The order matters,
 * because the external power flag found with the battery decides whether a contract is looked for.
 * A value that is missing, of the wrong type or out of range becomes an unavailable field with a
 * reason instead of failing the snapshot.
 */
#include "kalvera_macos/system_power.hpp"

#include <algorithm>
#include <limits>

namespace kalvera_macos::system_power {

namespace {

using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;
using kalvera_platform::types::power::BatteryStatus;
using kalvera_platform::types::power::PdContract;
using kalvera_platform::types::power::PowerSupplyStatus;
using kalvera_platform::types::power::SystemPowerFacts;

constexpr std::string_view kNotReported = "battery_value_not_reported";
constexpr std::string_view kNoBattery = "no_battery_present";
constexpr std::string_view kNoPdSource = "no_pd_power_source";
constexpr std::string_view kNotRead = "not_read_on_macos";

constexpr std::string_view kFixedOption = "IOPortFeaturePowerSourceOptionFixed";

// The integer of a key; nullopt when missing or of another type. There is no range check, so
// "Amperage" keeps a negative sign.
std::optional<std::int64_t> integer(const iokit::PropertyMap& map, std::string_view key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    const auto* i = it->second.as_int();
    return i ? std::optional<std::int64_t>(*i) : std::nullopt;
}

// The boolean of a key; null when missing or not a boolean.
const bool* boolean(const iokit::PropertyMap& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.as_bool();
}

// An integer of the map within [1, max].
std::optional<std::uint32_t> in_range(const iokit::PropertyMap& map, std::string_view key, std::int64_t max) {
    const auto value = integer(map, key);
    // Zero counts as not reported. The check against max also keeps the cast lossless, as long as
    // max is at most kU32Max.
    if (!value || *value < 1 || *value > max) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// A missing value becomes unavailable with kNotReported, and the quality is then ignored. Callers
// passing nullopt must name T, since it cannot be deduced.
template <class T>
Qualified<T> battery_value(std::optional<T> value, DataQuality quality) {
    if (!value) return Qualified<T>::unavailable(DataSource::IoRegistryBattery, kNotReported);
    return Qualified<T>::of(std::move(*value), quality, DataSource::IoRegistryBattery);
}

template <class T>
Qualified<T> adapter_value(std::optional<T> value, DataQuality quality) {
    if (!value) return Qualified<T>::unavailable(DataSource::IoPortPowerSource, kNotReported);
    return Qualified<T>::of(std::move(*value), quality, DataSource::IoPortPowerSource);
}

// Null means the external power flag is unknown and gives an unavailable status; false gives a
// reported NotPresent.
Qualified<PowerSupplyStatus> supply_status(const bool* ac_online) {
    if (!ac_online) return battery_value<PowerSupplyStatus>(std::nullopt, DataQuality::Reported);
    return battery_value(std::optional(*ac_online ? PowerSupplyStatus::Adequate : PowerSupplyStatus::NotPresent),
                         DataQuality::Reported);
}

struct SourceOption {
    std::uint32_t voltage_mv = 0;
    std::uint32_t pdo = 0;
    std::optional<std::string> uuid;
};

// Every option must be a fixed supply within the PDO's ranges; otherwise there
// are none at all.
std::vector<SourceOption> source_options(const std::vector<iokit::PropertyMap>& options) {
    std::vector<SourceOption> out;
    for (const auto& option : options) {
        const auto cls = text(option, "Class");
        // A fixed PDO holds voltage in 50 mV steps and current in 10 mA steps, ten bits each.
        // 51199 / 50 and 10239 / 10 both give 1023, the largest ten-bit value.
        const auto voltage = in_range(option, "Voltage (mV)", 51'199);
        const auto current = in_range(option, "Max Current (mA)", 10'239);
        // Skipping just the bad option would shift the positions after it and make the selected
        // index wrong. A missing class also fails this test.
        if (cls != kFixedOption || !voltage || !current) return {};
        out.push_back(SourceOption{*voltage, fixed_pdo(*voltage, *current), text(option, "UUID")});
    }
    // PD sources list fixed supplies by rising voltage, so sorting gives an option its position in
    // that list. Options of equal voltage keep the order in which they were read.
    std::stable_sort(out.begin(), out.end(),
                     [](const SourceOption& a, const SourceOption& b) { return a.voltage_mv < b.voltage_mv; });
    return out;
}

iokit::PropertyMap to_map(const iokit::PropertyPairs& pairs) {
    iokit::PropertyMap map;
    for (const auto& [key, value] : pairs) map.insert_or_assign(key, value);
    return map;
}

}  // namespace

std::optional<std::string> text(const iokit::PropertyMap& map, std::string_view key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    const auto* s = it->second.as_string();
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// External power can be known without a battery, so it is passed in and kept while the battery
// numbers become unavailable.
SystemPowerFacts without_battery(std::int64_t taken_at_ms, Qualified<bool> ac_online) {
    SystemPowerFacts facts;
    facts.taken_at_ms = taken_at_ms;
    facts.battery_present = false;
    facts.charge_rate_mw = Qualified<std::int32_t>::unavailable(DataSource::IoRegistryBattery, kNoBattery);
    facts.battery_voltage_mv = Qualified<std::uint32_t>::unavailable(DataSource::IoRegistryBattery, kNoBattery);
    facts.battery_percent = Qualified<std::uint8_t>::unavailable(DataSource::IoRegistryBattery, kNoBattery);
    facts.battery_status =
        Qualified<BatteryStatus>::of(BatteryStatus::NotPresent, DataQuality::Reported, DataSource::IoRegistryBattery);
    // supply_status() reads through a pointer into ac_online, so this has to come before the move
    // below.
    facts.power_supply_status = supply_status(ac_online.value ? &*ac_online.value : nullptr);
    facts.ac_online = std::move(ac_online);
    facts.power_adapter = PdContract::unavailable(DataSource::IoPortPowerSource, kNotRead);
    return facts;
}

// Works from the battery's properties alone. power_adapter is left as not read, for snapshot() to
// replace after querying the ports.
SystemPowerFacts facts_from(const std::optional<iokit::PropertyMap>& battery, std::int64_t taken_at_ms) {
    const bool* external = battery ? boolean(*battery, "ExternalConnected") : nullptr;
    Qualified<bool> ac_online =
        battery_value(external ? std::optional<bool>(*external) : std::nullopt, DataQuality::Reported);
    const bool* installed = battery ? boolean(*battery, "BatteryInstalled") : nullptr;
    // No battery service, a missing flag and a false flag all count as no battery. After this line
    // the map is known to exist.
    if (!installed || !*installed) return without_battery(taken_at_ms, ac_online);
    const auto& map = *battery;

    SystemPowerFacts facts;
    facts.taken_at_ms = taken_at_ms;
    facts.battery_present = true;

    const auto voltage = in_range(map, "Voltage", kU32Max);
    facts.battery_voltage_mv = battery_value(voltage, DataQuality::Measured);

    const auto amperage = integer(map, "Amperage");
    facts.charge_rate_mw = voltage && amperage
                               ? kalvera_platform::types::power::battery_charge_rate_mw(*voltage, *amperage)
                               : battery_value<std::int32_t>(std::nullopt, DataQuality::Derived);

    const auto current = integer(map, "CurrentCapacity");
    const auto maximum = integer(map, "MaxCapacity");
    facts.battery_percent = current && maximum ? kalvera_platform::types::power::battery_percent(*current, *maximum)
                                               : battery_value<std::uint8_t>(std::nullopt, DataQuality::Measured);

    // Charging wins whatever the external flag says. Not charging means Idle with external power
    // and Discharging without it; with the flag unknown the status stays unset and becomes
    // unavailable.
    std::optional<BatteryStatus> status;
    if (const bool* charging = boolean(map, "IsCharging")) {
        if (*charging) {
            status = BatteryStatus::Charging;
        } else if (external) {
            status = *external ? BatteryStatus::Idle : BatteryStatus::Discharging;
        }
    }
    facts.battery_status = battery_value(status, DataQuality::Reported);
    facts.power_supply_status = supply_status(external);
    facts.ac_online = std::move(ac_online);
    facts.power_adapter = PdContract::unavailable(DataSource::IoPortPowerSource, kNotRead);
    return facts;
}

// Only a known false for external power ends the search early; with an unknown state the nodes
// decide.
PdContract adapter_contract(const std::vector<PowerSourceNode>& nodes, std::optional<bool> ac_online) {
    if (ac_online == false) return PdContract::unavailable(DataSource::IoPortPowerSource, kNoPdSource);

    const PowerSourceNode* chosen = nullptr;
    std::int64_t chosen_priority = std::numeric_limits<std::int64_t>::min();
    for (const auto& node : nodes) {
        if (text(node.properties, "PowerSourceName") != "USB-PD" || !node.winning_option) continue;
        // A node without a priority gets the lowest one and loses to nodes that report a higher
        // one. With priorities 1, 3, 3 and 2 the third node is chosen.
        const std::int64_t priority =
            integer(node.properties, "Priority").value_or(std::numeric_limits<std::int64_t>::min());
        // Among equal priorities the later node wins.
        if (!chosen || priority >= chosen_priority) {
            chosen = &node;
            chosen_priority = priority;
        }
    }
    if (!chosen) return PdContract::unavailable(DataSource::IoPortPowerSource, kNoPdSource);

    const auto& winning = *chosen->winning_option;
    const auto voltage = in_range(winning, "Voltage (mV)", kU32Max);
    const auto current = in_range(winning, "Max Current (mA)", kU32Max);
    const auto max_power = in_range(winning, "Max Power (mW)", kU32Max);

    PdContract contract;
    contract.voltage_mv = adapter_value(voltage, DataQuality::Reported);
    contract.current_ma = adapter_value(current, DataQuality::Reported);
    // The reported power is preferred; the value computed from voltage and current is a fallback
    // and is marked Derived.
    if (max_power) {
        contract.power_mw = adapter_value(max_power, DataQuality::Reported);
    } else if (current && voltage) {
        contract.power_mw = adapter_value(
            std::optional(kalvera_platform::types::power::contract_power_mw(*voltage, *current)), DataQuality::Derived);
    } else {
        contract.power_mw = adapter_value<std::uint32_t>(std::nullopt, DataQuality::Reported);
    }

    const auto options = source_options(chosen->options);
    // Stays unset without usable options, so the list is reported as unavailable and not as empty.
    std::optional<std::vector<std::uint32_t>> pdos;
    std::optional<std::uint8_t> selected;
    if (!options.empty()) {
        pdos.emplace();
        for (const auto& option : options) pdos->push_back(option.pdo);
        if (const auto uuid = text(winning, "UUID")) {
            // Positions count from 1: with options at 5000, 9000 and 20000 mV and the last one
            // winning, the index is 3. The bound keeps i + 1 within 8 bits. Without a match the
            // index stays unavailable.
            for (std::size_t i = 0; i < options.size(); ++i) {
                if (options[i].uuid != uuid) continue;
                if (i < 255) selected = static_cast<std::uint8_t>(i + 1);
                break;
            }
        }
    }
    contract.source_pdos = adapter_value(std::move(pdos), DataQuality::Derived);
    contract.selected_pdo_index = adapter_value(selected, DataQuality::Derived);
    return contract;
}

// Keeps only the address of the clock, so the clock must outlive this object.
MacSystemPowerSource::MacSystemPowerSource(std::shared_ptr<registry::Registry> registry,
                                           const kalvera_platform::Clock& clock)
    : registry_(std::move(registry)), clock_(&clock) {}

// Fails only when the battery query fails. If the port query fails, power_adapter keeps its
// not-read reason, which differs from a completed query that found no PD source.
std::expected<SystemPowerFacts, kalvera_platform::error::PlatformError> MacSystemPowerSource::snapshot() {
    auto batteries = iokit::matching_services(*registry_, "AppleSmartBattery");
    if (!batteries) return std::unexpected(error::to_platform_error(std::move(batteries.error())));
    std::optional<iokit::PropertyMap> battery;
    if (!batteries->empty()) {
        battery = batteries->front().properties(std::span<const std::string_view>(kBatteryKeys));
    }
    batteries->clear();

    const std::int64_t taken_at = std::max<std::int64_t>(0, clock_->now_ms());
    SystemPowerFacts facts = facts_from(battery, taken_at);

    if (auto sources = iokit::matching_services(*registry_, "IOPortFeaturePowerSource")) {
        std::vector<PowerSourceNode> nodes;
        nodes.reserve(sources->size());
        for (const auto& service : *sources) {
            PowerSourceNode node;
            auto winning = service.dictionary_property("WinningPowerSourceOption");
            // An empty dictionary counts as no winning option, so adapter_contract() skips the
            // node.
            if (!winning.empty()) node.winning_option = to_map(winning);
            for (const auto& option : service.dictionary_list_property("PowerSourceOptions"))
                node.options.push_back(to_map(option));
            node.properties = service.properties({"PowerSourceName", "Priority"});
            nodes.push_back(std::move(node));
        }
        sources->clear();
        facts.power_adapter = adapter_contract(nodes, facts.ac_online.value);
    }
    return facts;
}

}  // namespace kalvera_macos::system_power
