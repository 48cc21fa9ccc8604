/*
 * Pins the JSON form of the power records and the arithmetic behind their derived values. Two
 * builders supply baseline records, a device with no readings and a machine without a battery, and
 * the tests overwrite single fields before writing them out. Compact text is compared literally,
 * so it fixes key order and spacing, while the value tree and the pretty text are compared by
 * content. The later tests feed tables of boundary inputs to the percent, charge rate and contract
 * power functions and check the word lists of the enumerations.
 */
#include "kalvera_platform/types/power.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/tree.hpp"

namespace {
namespace power_records_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_platform::types::power;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;

// Leaves pd_capability unset on purpose of the expected text: it is a plain optional and writes a
// bare null, whereas the five qualified fields write an object with value, quality, source and
// note even when nothing was read.
PowerInformation unread_device() {
    PowerInformation p;
    p.declared_max_ma = Qualified<std::uint32_t>::unavailable(DataSource::IoRegistryUsb, "not_read_on_macos");
    p.is_bus_powered = Qualified<bool>::unavailable(DataSource::IoRegistryUsb, "not_read_on_macos");
    p.is_self_powered = Qualified<bool>::unavailable(DataSource::ConfigDescriptor, "not_read_on_macos");
    p.d_state = Qualified<DState>::unavailable(DataSource::IoRegistryUsb, "not_read_on_macos");
    p.system_charge_rate_mw = Qualified<std::int32_t>::unavailable(DataSource::IoRegistryBattery, "not_read_on_macos");
    return p;
}

// Baseline for the system tests. Having no battery is itself a known fact, so battery_status
// carries NotPresent with quality Reported, while the numeric battery readings are unavailable and
// say why in their note.
SystemPowerFacts desktop_without_battery() {
    SystemPowerFacts f;
    f.taken_at_ms = 1700000000123;
    f.battery_present = false;
    f.charge_rate_mw = Qualified<std::int32_t>::unavailable(DataSource::IoRegistryBattery, "no_battery_present");
    f.battery_voltage_mv = Qualified<std::uint32_t>::unavailable(DataSource::IoRegistryBattery, "no_battery_present");
    f.battery_percent = Qualified<std::uint8_t>::unavailable(DataSource::IoRegistryBattery, "no_battery_present");
    f.battery_status =
        Qualified<BatteryStatus>::of(BatteryStatus::NotPresent, DataQuality::Reported, DataSource::IoRegistryBattery);
    f.power_supply_status = Qualified<PowerSupplyStatus>::of(PowerSupplyStatus::Adequate, DataQuality::Reported,
                                                             DataSource::IoRegistryBattery);
    f.ac_online = Qualified<bool>::of(true, DataQuality::Reported, DataSource::IoRegistryBattery);
    // One call marks the five contract fields unavailable with the same source and note, as the
    // expected text in MachineWithoutBattery shows.
    f.power_adapter = PdContract::unavailable(DataSource::IoPortPowerSource, "no_pd_power_source");
    return f;
}

// Adjacent raw strings are joined without a separator, so each piece carries its own trailing
// comma. The pair test parses this same text, so a change to unread_device() has to be repeated
// here.
constexpr const char* kUnreadDevice =
    R"({"declaredMaxMa":{"value":null,"quality":"unavailable","source":"io_registry_usb","note":"not_read_on_macos"},)"
    R"("isBusPowered":{"value":null,"quality":"unavailable","source":"io_registry_usb","note":"not_read_on_macos"},)"
    R"("isSelfPowered":{"value":null,"quality":"unavailable","source":"config_descriptor","note":"not_read_on_macos"},)"
    R"("dState":{"value":null,"quality":"unavailable","source":"io_registry_usb","note":"not_read_on_macos"},)"
    R"("pdCapability":null,)"
    R"("systemChargeRateMw":{"value":null,"quality":"unavailable","source":"io_registry_battery","note":"not_read_on_macos"}})";

TEST(PowerInformationJson, DeviceWithoutReadingsWritesAllSixKeys) {
    EXPECT_EQ(json::to_compact(unread_device()), kUnreadDevice);
}

TEST(PowerInformationJson, KnownValuesCapabilityAndTreeOrder) {
    PowerInformation p = unread_device();
    // A note can accompany a known value: this one qualifies the 500 rather than explaining a gap.
    // Values made with of() write a null note.
    p.declared_max_ma = Qualified<std::uint32_t>::with_note(500u, DataQuality::Reported, DataSource::IoRegistryUsb,
                                                            "declared_not_measured");
    p.is_bus_powered = Qualified<bool>::of(true, DataQuality::Derived, DataSource::ConfigDescriptor);
    p.is_self_powered = Qualified<bool>::of(false, DataQuality::Reported, DataSource::ConfigDescriptor);
    p.d_state = Qualified<DState>::of(DState::D3, DataQuality::Reported, DataSource::DevicePowerData);
    // The capability writes its raw attribute word as a decimal number, here 6, without the four
    // quality keys.
    p.pd_capability = kalvera_platform::types::bos::BosPdCapability{0x00000006u};
    p.system_charge_rate_mw = Qualified<std::int32_t>::of(-2500, DataQuality::Reported, DataSource::DevicePowerData);

    EXPECT_EQ(
        json::to_compact(p),
        R"({"declaredMaxMa":{"value":500,"quality":"reported","source":"io_registry_usb","note":"declared_not_measured"},)"
        R"("isBusPowered":{"value":true,"quality":"derived","source":"config_descriptor","note":null},)"
        R"("isSelfPowered":{"value":false,"quality":"reported","source":"config_descriptor","note":null},)"
        R"("dState":{"value":"d3","quality":"reported","source":"device_power_data","note":null},)"
        R"("pdCapability":{"bmAttributes":6},)"
        R"("systemChargeRateMw":{"value":-2500,"quality":"reported","source":"device_power_data","note":null}})");

    // The value tree lists keys in byte order; its content equals the text's.
    const auto tree = json::to_tree(p);
    EXPECT_EQ(
        tree.dump(),
        R"({"dState":{"note":null,"quality":"reported","source":"device_power_data","value":"d3"},)"
        R"("declaredMaxMa":{"note":"declared_not_measured","quality":"reported","source":"io_registry_usb","value":500},)"
        R"("isBusPowered":{"note":null,"quality":"derived","source":"config_descriptor","value":true},)"
        R"("isSelfPowered":{"note":null,"quality":"reported","source":"config_descriptor","value":false},)"
        R"("pdCapability":{"bmAttributes":6},)"
        R"("systemChargeRateMw":{"note":null,"quality":"reported","source":"device_power_data","value":-2500}})");
    // Parsing drops whitespace and key order, so the pretty form is held to the same content
    // without fixing its indentation.
    EXPECT_EQ(nlohmann::json::parse(json::to_pretty(p)), tree);
}

TEST(PowerInformationJson, DevicePowerPairsAreTwoElementArrays) {
    std::vector<DevicePower> pairs;
    // An empty list has to come out as an empty array, not as null.
    EXPECT_EQ(json::to_compact(pairs), "[]");
    pairs.emplace_back("00ab00cd00ef0011", unread_device());
    pairs.emplace_back("ffffffffffffffff", unread_device());
    // Changing just the second entry lets the checks below tell the two apart: the first must
    // still equal the unread text, and the second must show d0.
    pairs[1].second.d_state = Qualified<DState>::of(DState::D0, DataQuality::Reported, DataSource::IoRegistryUsb);
    const std::string text = json::to_compact(pairs);
    // Each pair becomes a two-element array of id and record, not an object keyed by id. The
    // prefix check covers the nesting, and the parsed checks below cover the content.
    EXPECT_TRUE(text.starts_with(R"([["00ab00cd00ef0011",{"declaredMaxMa":)")) << text;
    const auto parsed = nlohmann::json::parse(text);
    // Has to be an ASSERT, because indexing a constant JSON array past its end is undefined.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].size(), 2u);
    EXPECT_EQ(parsed[1][0], "ffffffffffffffff");
    EXPECT_EQ(parsed[1][1]["dState"]["value"], "d0");
    EXPECT_EQ(parsed[0][1], nlohmann::json::parse(kUnreadDevice));
}

TEST(SystemPowerFactsJson, MachineWithoutBattery) {
    // Facts that need no quality, the time and the battery flag, are written as bare values. The
    // adapter has no quality of its own either; it is an object whose five fields are each
    // qualified.
    EXPECT_EQ(
        json::to_compact(desktop_without_battery()),
        R"({"takenAtMs":1700000000123,"batteryPresent":false,)"
        R"("chargeRateMw":{"value":null,"quality":"unavailable","source":"io_registry_battery","note":"no_battery_present"},)"
        R"("batteryVoltageMv":{"value":null,"quality":"unavailable","source":"io_registry_battery","note":"no_battery_present"},)"
        R"("batteryPercent":{"value":null,"quality":"unavailable","source":"io_registry_battery","note":"no_battery_present"},)"
        R"("batteryStatus":{"value":"notPresent","quality":"reported","source":"io_registry_battery","note":null},)"
        R"("powerSupplyStatus":{"value":"adequate","quality":"reported","source":"io_registry_battery","note":null},)"
        R"("acOnline":{"value":true,"quality":"reported","source":"io_registry_battery","note":null},)"
        R"("powerAdapter":{)"
        R"("voltageMv":{"value":null,"quality":"unavailable","source":"io_port_power_source","note":"no_pd_power_source"},)"
        R"("currentMa":{"value":null,"quality":"unavailable","source":"io_port_power_source","note":"no_pd_power_source"},)"
        R"("powerMw":{"value":null,"quality":"unavailable","source":"io_port_power_source","note":"no_pd_power_source"},)"
        R"("selectedPdoIndex":{"value":null,"quality":"unavailable","source":"io_port_power_source","note":"no_pd_power_source"},)"
        R"("sourcePdos":{"value":null,"quality":"unavailable","source":"io_port_power_source","note":"no_pd_power_source"}}})");
}

TEST(SystemPowerFactsJson, DischargingBatteryAndAdapterContract) {
    SystemPowerFacts f = desktop_without_battery();
    f.battery_present = true;
    // Millivolts times milliamperes gives microwatts, so the product is divided by 1000: 12000 x
    // -1500 = -18000000, which becomes -18000 mW. The negative sign marks discharging and has to
    // survive into the JSON.
    f.charge_rate_mw = battery_charge_rate_mw(12000, -1500);
    f.battery_voltage_mv = Qualified<std::uint32_t>::of(12000, DataQuality::Measured, DataSource::IoRegistryBattery);
    // 4321 x 100 / 5000 is 86.42, and the fraction is dropped, hence the 86 below.
    f.battery_percent = battery_percent(4321, 5000);
    f.battery_status =
        Qualified<BatteryStatus>::of(BatteryStatus::Discharging, DataQuality::Reported, DataSource::IoRegistryBattery);
    // The fields are written independently of one another. No supply and ac_online false do not
    // suppress the adapter contract set below, which still appears in full.
    f.power_supply_status = Qualified<PowerSupplyStatus>::of(PowerSupplyStatus::NotPresent, DataQuality::Reported,
                                                             DataSource::IoRegistryBattery);
    f.ac_online = Qualified<bool>::of(false, DataQuality::Reported, DataSource::IoRegistryBattery);
    f.power_adapter.voltage_mv =
        Qualified<std::uint32_t>::of(20000, DataQuality::Reported, DataSource::IoPortPowerSource);
    f.power_adapter.current_ma =
        Qualified<std::uint32_t>::of(3250, DataQuality::Reported, DataSource::IoPortPowerSource);
    // 20000 mV x 3250 mA / 1000 = 65000 mW. Its quality is Derived, because it is calculated from
    // the two reported values above.
    f.power_adapter.power_mw = Qualified<std::uint32_t>::of(contract_power_mw(20000, 3250), DataQuality::Derived,
                                                            DataSource::IoPortPowerSource);
    f.power_adapter.selected_pdo_index =
        Qualified<std::uint8_t>::of(1, DataQuality::Derived, DataSource::IoPortPowerSource);
    // Written as plain decimal integers: 0x0001912C reads 102700 and 0x0002D12C reads 184620 in
    // the text below.
    f.power_adapter.source_pdos = Qualified<std::vector<std::uint32_t>>::of(
        {0x0001912Cu, 0x0002D12Cu}, DataQuality::Derived, DataSource::IoPortPowerSource);

    const auto tree = json::to_tree(f);
    EXPECT_EQ(
        tree.dump(),
        R"({"acOnline":{"note":null,"quality":"reported","source":"io_registry_battery","value":false},)"
        R"("batteryPercent":{"note":null,"quality":"measured","source":"io_registry_battery","value":86},)"
        R"("batteryPresent":true,)"
        R"("batteryStatus":{"note":null,"quality":"reported","source":"io_registry_battery","value":"discharging"},)"
        R"("batteryVoltageMv":{"note":null,"quality":"measured","source":"io_registry_battery","value":12000},)"
        R"("chargeRateMw":{"note":null,"quality":"derived","source":"io_registry_battery","value":-18000},)"
        R"("powerAdapter":{"currentMa":{"note":null,"quality":"reported","source":"io_port_power_source","value":3250},)"
        R"("powerMw":{"note":null,"quality":"derived","source":"io_port_power_source","value":65000},)"
        R"("selectedPdoIndex":{"note":null,"quality":"derived","source":"io_port_power_source","value":1},)"
        R"("sourcePdos":{"note":null,"quality":"derived","source":"io_port_power_source","value":[102700,184620]},)"
        R"("voltageMv":{"note":null,"quality":"reported","source":"io_port_power_source","value":20000}},)"
        R"("powerSupplyStatus":{"note":null,"quality":"reported","source":"io_registry_battery","value":"notPresent"},)"
        R"("takenAtMs":1700000000123})");
    // Compact text carries the same content in declaration order.
    const std::string compact = json::to_compact(f);
    // The first 50 characters end at the opening quote of the third key, so they show the time
    // ahead of the battery flag. In the tree above, byte order puts acOnline first and takenAtMs
    // last.
    EXPECT_EQ(compact.substr(0, 50), R"({"takenAtMs":1700000000123,"batteryPresent":true,")");
    EXPECT_EQ(nlohmann::json::parse(compact), tree);
    EXPECT_EQ(nlohmann::json::parse(json::to_pretty(f)), tree);
}

TEST(SystemPowerFactsJson, NegativeTimeIsAnInteger) {
    SystemPowerFacts f = desktop_without_battery();
    // The smallest 64-bit value has to keep all its digits; a detour through a floating-point
    // number would round or reformat it. The 35 characters compared below reach the opening quote
    // of the next key.
    f.taken_at_ms = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(json::to_compact(f).substr(0, 35), R"({"takenAtMs":-9223372036854775808,")");
}

// The percentage is current x 100 / maximum with the fraction dropped, so 2 of 3 gives 66 and 4999
// of 5000 gives 99, not 100. A current above the maximum is capped: 7000 of 5000 would be 140 and
// gives 100. A maximum of zero or less, or a negative current, yields no value, whereas 0 of 5000
// is a valid 0.
TEST(BatteryPercent, TruncatesCapsAndRefusesImpossibleCapacities) {
    constexpr auto max64 = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t current;
        std::int64_t maximum;
        std::optional<std::uint8_t> expected;
    };
    const Case cases[] = {
        {50, 100, 50},
        {1, 3, 33},
        {2, 3, 66},
        {0, 5000, 0},
        {4999, 5000, 99},
        {5000, 5000, 100},
        {7000, 5000, 100},
        {max64 - 1, max64, 99},  // the product exceeds 64 bits
        {max64 / 2, max64, 49},
        {max64, max64, 100},
        {max64, 1, 100},
        {100, 0, std::nullopt},  // no maximum: no division
        {0, 0, std::nullopt},
        {100, -5, std::nullopt},
        {-1, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto q = battery_percent(c.current, c.maximum);
        // Adds the inputs to a failure message, since the loop reports the same source line for
        // each case.
        SCOPED_TRACE(testing::Message() << c.current << " / " << c.maximum);
        EXPECT_EQ(q.value, c.expected);
        EXPECT_EQ(q.source, DataSource::IoRegistryBattery);
        // A value and its note exclude each other here: a usable result has no note, and a refused
        // one has the note and quality Unavailable. The source stays the same in both cases.
        if (c.expected) {
            EXPECT_EQ(q.quality, DataQuality::Measured);
            EXPECT_EQ(q.note, std::nullopt);
        } else {
            EXPECT_EQ(q.quality, DataQuality::Unavailable);
            EXPECT_EQ(q.note, "battery_value_not_reported");
        }
    }
    EXPECT_EQ(
        json::to_compact(battery_percent(10, 0)),
        R"({"value":null,"quality":"unavailable","source":"io_registry_battery","note":"battery_value_not_reported"})");
}

// Division by 1000 cuts toward zero, so 1999 x -1 gives -1, where rounding down would give -2. The
// limits are tested on the quotient: 2147483647999 still yields 2147483647, the largest 32-bit
// value, and one more yields 2147483648 and is refused. On the negative side -2147483648999 still
// fits, and -2147483649000 does not. Results out of range give no value instead of a clamped one,
// so a false reading cannot pass for a real one.
TEST(BatteryChargeRate, TruncatesTowardZeroAndRefusesWhatDoesNotFit) {
    constexpr auto max64 = std::numeric_limits<std::int64_t>::max();
    constexpr auto min64 = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t voltage;
        std::int64_t amperage;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {12000, -1500, -18000},
        {12000, 1500, 18000},
        {12000, 0, 0},
        {1999, 1, 1},
        {1999, -1, -1},
        {2147483647999, 1, 2147483647},
        {2147483648000, 1, std::nullopt},
        {-2147483648999, 1, -2147483648},
        {-2147483649000, 1, std::nullopt},
        {max64, 2, std::nullopt},  // the product saturates, no overflow
        {max64, -2, std::nullopt},
        {min64, -1, std::nullopt},
    };
    // The cases with 64-bit limits cover both signs of the product. The smallest value times -1
    // belongs to them because its positive counterpart lies one above the 64-bit maximum.
    for (const auto& c : cases) {
        const auto q = battery_charge_rate_mw(c.voltage, c.amperage);
        SCOPED_TRACE(testing::Message() << c.voltage << " x " << c.amperage);
        EXPECT_EQ(q.value, c.expected);
        EXPECT_EQ(q.quality, c.expected ? DataQuality::Derived : DataQuality::Unavailable);
        EXPECT_EQ(q.note, c.expected ? std::nullopt : std::optional<std::string>("battery_value_not_reported"));
    }
}

// Contract power is voltage times current over 1000, cut to whole milliwatts. Unlike the charge
// rate, a result that is too large is limited to the 32-bit maximum rather than refused: the last
// case would come to about 1.8e16. The function returns a bare number, so it has no way to report
// a missing value.
TEST(ContractPower, DerivesAndLimits) {
    EXPECT_EQ(contract_power_mw(20000, 3250), 65000u);
    EXPECT_EQ(contract_power_mw(5000, 999), 4995u);
    EXPECT_EQ(contract_power_mw(0, 3000), 0u);
    EXPECT_EQ(contract_power_mw(4294967295u, 4294967295u), 4294967295u);
}

// Each pair holds the JSON word and the enumerator name, listed in declaration order. Position
// matters: NotPresent comes last for the battery and first for the power supply.
TEST(PowerEnumerations, WordsNamesAndOrder) {
    const std::vector<std::pair<std::string_view, std::string_view>> dstate = {
        {"d0", "D0"}, {"d1", "D1"}, {"d2", "D2"}, {"d3", "D3"}, {"unknown", "Unknown"}};
    const std::vector<std::pair<std::string_view, std::string_view>> battery = {
        {"charging", "Charging"}, {"discharging", "Discharging"}, {"idle", "Idle"}, {"notPresent", "NotPresent"}};
    const std::vector<std::pair<std::string_view, std::string_view>> supply = {
        {"notPresent", "NotPresent"}, {"inadequate", "Inadequate"}, {"adequate", "Adequate"}};
    // The first argument is there for its type alone; decltype turns it into the enumeration to
    // check, and its value is not used.
    auto check = [](auto e_tag, const auto& expected) {
        using E = decltype(e_tag);
        // Comparing the sizes first catches an added or removed enumerator. On a mismatch ASSERT
        // returns from the lambda alone, so the remaining enumerations are still checked.
        ASSERT_EQ(json::enum_words<E>().size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto value = static_cast<E>(i);  // discriminant is the position
            EXPECT_EQ(json::json_word(value), expected[i].first);
            EXPECT_EQ(json::enumerator_name(value), expected[i].second);
        }
    };
    check(DState{}, dstate);
    check(BatteryStatus{}, battery);
    check(PowerSupplyStatus{}, supply);

    // The power-sample rows keep the plain state word; it reads back exactly.
    for (const auto& w : json::enum_words<DState>()) EXPECT_EQ(json::from_json_word<DState>(w.json), w.value);
    // Reading is exact: upper case, an unlisted state and an empty string are refused. "Unknown"
    // fails too, because it is the enumerator name and the JSON word is "unknown".
    for (const char* bad : {"D0", "d4", "", "Unknown"}) EXPECT_EQ(json::from_json_word<DState>(bad), std::nullopt);
}

}  // namespace power_records_test_cases
}  // namespace
