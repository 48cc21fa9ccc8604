/*
 * Checks how power facts are built from registry properties, at three depths. Snapshot tests load
 * a recorded registry, alter or break it, and read it through MacSystemPowerSource with a
 * ManualClock, so the expected time is known. The battery test skips the registry and passes
 * property maps to facts_from; the adapter test passes hand-built nodes to adapter_contract. Small
 * helpers spell out the expected JSON, in which a value carries its quality, source and note, so a
 * missing value must also be missing for the stated reason.
 */
#include <gtest/gtest.h>

#include "kalvera_macos/system_power.hpp"
#include "kalvera_platform/json/write.hpp"
#include "test_support.hpp"

namespace {
namespace power_source_test_cases {

using namespace kalvera_macos::system_power;
using kalvera_macos::iokit::PropertyMap;
using kalvera_macos::iokit::PropValue;
using kalvera_macos::registry::CfValue;
using kalvera_macos::testing::load_fixture;
using kalvera_platform::ManualClock;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::power::BatteryStatus;
using kalvera_platform::types::power::PdContract;
using kalvera_platform::types::power::PowerSupplyStatus;
using kalvera_platform::types::power::SystemPowerFacts;

constexpr std::int64_t kNow = 1'700'000'000'000;

// Value and note are pasted in as raw JSON, while quality and source get their quotes here. A
// string value has to bring its own quotes, and the default note is the JSON literal null.
std::string q(std::string_view value, std::string_view quality, std::string_view source,
              std::string_view note = "null") {
    return fmt::format(R"({{"value":{},"quality":"{}","source":"{}","note":{}}})", value, quality, source, note);
}

std::string battery(std::string_view value, std::string_view quality) {
    return q(value, quality, "io_registry_battery");
}
std::string adapter(std::string_view value, std::string_view quality) {
    return q(value, quality, "io_port_power_source");
}
// Takes the note as bare text and quotes it here, unlike q; the same unavailable value fills all
// five fields.
std::string adapter_null(std::string_view note) {
    const auto n = fmt::format("\"{}\"", note);
    const auto u = q("null", "unavailable", "io_port_power_source", n);
    return fmt::format(R"({{"voltageMv":{},"currentMa":{},"powerMw":{},"selectedPdoIndex":{},"sourcePdos":{}}})", u, u,
                       u, u, u);
}

// The tests compare this output as one string, so a changed field order fails them just as a
// changed value does.
std::string facts_json(const SystemPowerFacts& facts) { return kalvera_platform::json::to_compact(facts); }

// The contract the fixture's winning 20 V option gives.
const std::string kContract =
    fmt::format(R"({{"voltageMv":{},"currentMa":{},"powerMw":{},"selectedPdoIndex":{},"sourcePdos":{}}})",
                adapter("20000", "reported"), adapter("3250", "reported"), adapter("65000", "derived"),
                adapter("3", "derived"), adapter("[102700,184620,409925]", "derived"));

// The PDO numbers hold voltage / 50 shifted left by 10 bits, plus current / 10: 5000 mV and 3000
// mA give 100 * 1024 + 300 = 102700, and 20000 mV with 3250 mA gives 400 * 1024 + 325 = 409925.
// The latter is the winning option and third in the list, hence index 3: the index counts from
// one. Power is 20000 * 3250 / 1000 = 65000 mW.
TEST(PowerSource, BatteryAndUsbPdAdapter) {
    auto reg = load_fixture("power_sources.json");
    ASSERT_TRUE(reg);
    ManualClock clock(kNow);
    MacSystemPowerSource source(reg, clock);
    const auto facts = source.snapshot();
    ASSERT_TRUE(facts.has_value()) << facts.error().text(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(facts_json(*facts),
              fmt::format(R"({{"takenAtMs":{},"batteryPresent":true,"chargeRateMw":{},"batteryVoltageMv":{},)"
                          R"("batteryPercent":{},"batteryStatus":{},"powerSupplyStatus":{},"acOnline":{},)"
                          R"("powerAdapter":{}}})",
                          kNow, battery("31500", "derived"), battery("12600", "measured"), battery("84", "measured"),
                          battery(R"("charging")", "reported"), battery(R"("adequate")", "reported"),
                          battery("true", "reported"), kContract));
    // Checked while source is still in scope, so neither the snapshot nor the source may keep a
    // registry handle open.
    EXPECT_EQ(kalvera_macos::iokit::IoObject::live_handles(), 0);
}

TEST(PowerSource, DesktopWithoutBatteryStillReadsTheAdapter) {
    auto reg = load_fixture("power_sources.json");
    ASSERT_TRUE(reg);
    // Takes the manager's whole subtree away. The battery match then finds nothing, which is a
    // valid state, unlike a match call that fails.
    ASSERT_TRUE(reg->remove_subtree(reg->find("AppleSmartBatteryManager")));
    ManualClock clock(-5);  // before the epoch: taken at 0
    const auto facts = MacSystemPowerSource(reg, clock).snapshot();
    ASSERT_TRUE(facts.has_value());
    const auto no_battery = q("null", "unavailable", "io_registry_battery", R"("no_battery_present")");
    // AC and supply state come from the battery's properties, so here they are unknown, not false.
    // An unknown AC state leaves the adapter contract in place; a known false hides it, as the
    // next test shows.
    const auto not_reported = q("null", "unavailable", "io_registry_battery", R"("battery_value_not_reported")");
    EXPECT_EQ(facts_json(*facts),
              fmt::format(R"({{"takenAtMs":0,"batteryPresent":false,"chargeRateMw":{},"batteryVoltageMv":{},)"
                          R"("batteryPercent":{},"batteryStatus":{},"powerSupplyStatus":{},"acOnline":{},)"
                          R"("powerAdapter":{}}})",
                          no_battery, no_battery, no_battery, battery(R"("notPresent")", "reported"), not_reported,
                          not_reported, kContract));
}

TEST(PowerSource, AdapterUnpluggedHidesTheListedSource) {
    auto reg = load_fixture("power_sources.json");
    ASSERT_TRUE(reg);
    const auto battery_entry = reg->find("AppleSmartBattery");
    // A copy: the edits reach the registry when set_properties stores them, and keys not named
    // here keep their recorded values.
    auto table = *battery_entry->properties();
    table.insert_or_assign("ExternalConnected", CfValue::boolean(false));
    table.insert_or_assign("IsCharging", CfValue::boolean(false));
    table.insert_or_assign("Amperage", CfValue::integer(-1500));
    table.insert_or_assign("Voltage", CfValue::integer(12000));
    reg->set_properties(battery_entry, table);
    ManualClock clock(kNow);
    const auto facts = MacSystemPowerSource(reg, clock).snapshot();
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->ac_online.value, false);
    // Negative means the battery drains: 12000 mV * -1500 mA / 1000 = -18000 mW.
    EXPECT_EQ(facts->charge_rate_mw.value, -18'000);
    EXPECT_EQ(facts->battery_status.value, BatteryStatus::Discharging);
    EXPECT_EQ(facts->power_supply_status.value, PowerSupplyStatus::NotPresent);
    // 15 is the length of the searched key with its quotes and colon. The rest runs to the end of
    // the document, hence the extra closing brace; powerAdapter has to stay the last field.
    EXPECT_EQ(facts_json(*facts).substr(facts_json(*facts).find("\"powerAdapter\":") + 15),
              adapter_null("no_pd_power_source") + "}");
}

TEST(PowerSource, MatchingFailures) {
    auto reg = load_fixture("power_sources.json");
    ASSERT_TRUE(reg);
    ManualClock clock(kNow);
    MacSystemPowerSource source(reg, clock);

    // A failed adapter match costs just the adapter. Its note differs from no_pd_power_source,
    // which means that the search worked but gave no contract.
    reg->fail_matching("IOPortFeaturePowerSource", kalvera_macos::registry::kReturnNoDevice);
    auto facts = source.snapshot();
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->power_adapter, PdContract::unavailable(DataSource::IoPortPowerSource, "not_read_on_macos"));

    // A failed battery match fails the whole snapshot; the error holds the return code as an
    // unsigned number and the name of the call.
    reg->fail_matching("AppleSmartBattery", kalvera_macos::registry::kReturnNoDevice);
    facts = source.snapshot();
    ASSERT_FALSE(facts.has_value());
    EXPECT_EQ(facts.error(), (kalvera_platform::error::PlatformError{kalvera_platform::error::PlatformError::Os{
                                 0xe00002c0U, "IOServiceGetMatchingServices"}}));

    // The earlier switches have to go first, or they could cause the error instead.
    // IOServiceMatching returns no status code, just a null result, so 0xffffffff stands in the
    // code's place.
    reg->clear_failures();
    reg->fail_matching_description("AppleSmartBattery");
    facts = source.snapshot();
    ASSERT_FALSE(facts.has_value());
    EXPECT_EQ(facts.error(), (kalvera_platform::error::PlatformError{
                                 kalvera_platform::error::PlatformError::Os{0xffffffffU, "IOServiceMatching"}}));
}

PropertyMap props(std::initializer_list<std::pair<const std::string, PropValue>> entries) {
    return PropertyMap(entries);
}
// These wrappers choose the stored type, and the readers check it: MaxCapacity as s("100") or
// IsCharging as i(1) counts as not reported and is not converted.
PropValue i(std::int64_t v) { return PropValue{PropValue::Int{v}}; }
PropValue b(bool v) { return PropValue{PropValue::Bool{v}}; }
PropValue s(std::string v) { return PropValue{PropValue::String{std::move(v)}}; }

TEST(PowerSource, BatteryValuesFromTheirProperties) {
    const PropertyMap base = props({{"BatteryInstalled", b(true)},
                                    {"ExternalConnected", b(true)},
                                    {"IsCharging", b(false)},
                                    {"CurrentCapacity", i(50)},
                                    {"MaxCapacity", i(100)},
                                    {"Voltage", i(12'000)},
                                    {"Amperage", i(100)}});
    // Each call edits its own copy of base, so cases do not affect one another. An empty optional
    // erases the key, to test an absent property apart from an unusable value.
    auto with = [&](std::initializer_list<std::pair<const std::string, std::optional<PropValue>>> changes) {
        PropertyMap map = base;
        for (const auto& [key, value] : changes) {
            if (value) {
                map.insert_or_assign(key, *value);
            } else {
                map.erase(key);
            }
        }
        return facts_from(map, kNow);
    };

    EXPECT_EQ(with({}).battery_status.value, BatteryStatus::Idle);
    EXPECT_EQ(with({{"Amperage", i(-1500)}}).charge_rate_mw.value, -18'000);
    // A voltage of 0 counts as not reported, and the charge rate goes with it, being voltage times
    // current.
    const auto no_voltage = with({{"Voltage", i(0)}});
    EXPECT_FALSE(no_voltage.battery_voltage_mv.value);
    EXPECT_FALSE(no_voltage.charge_rate_mw.value);
    EXPECT_EQ(no_voltage.charge_rate_mw.note, "battery_value_not_reported");
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold; it has to be dropped, not
    // wrapped to 0.
    EXPECT_FALSE(with({{"Voltage", i(4'294'967'296)}}).battery_voltage_mv.value);
    EXPECT_EQ(with({{"Voltage", i(4'294'967'295)}}).battery_voltage_mv.value, 4'294'967'295u);
    EXPECT_FALSE(with({{"Amperage", std::nullopt}}).charge_rate_mw.value);
    // 120 of 100 is capped at 100 percent; a maximum of 0 gives no percentage, as it cannot be a
    // divisor.
    EXPECT_EQ(with({{"CurrentCapacity", i(120)}}).battery_percent.value, 100);
    EXPECT_FALSE(with({{"MaxCapacity", i(0)}}).battery_percent.value);
    EXPECT_FALSE(with({{"MaxCapacity", s("100")}}).battery_percent.value);
    EXPECT_FALSE(with({{"IsCharging", std::nullopt}}).battery_status.value);
    EXPECT_FALSE(with({{"IsCharging", i(1)}}).battery_status.value);
    // IsCharging true settles the status by itself. When it is false, ExternalConnected has to
    // tell Idle from Discharging, so the next case has no status.
    EXPECT_EQ(with({{"IsCharging", b(true)}, {"ExternalConnected", std::nullopt}}).battery_status.value,
              BatteryStatus::Charging);
    const auto unknown_ac = with({{"ExternalConnected", std::nullopt}});
    EXPECT_FALSE(unknown_ac.battery_status.value);
    EXPECT_FALSE(unknown_ac.power_supply_status.value);
    EXPECT_EQ(unknown_ac.ac_online.note, "battery_value_not_reported");

    // Absent, false and the integer 1 all mean no battery: the flag has to be a true boolean. The
    // AC state is still taken from the same table.
    for (const auto& installed : {std::optional<PropValue>{}, std::optional(b(false)), std::optional(i(1))}) {
        const auto facts = with({{"BatteryInstalled", installed}});
        EXPECT_FALSE(facts.battery_present);
        EXPECT_EQ(facts.battery_status.value, BatteryStatus::NotPresent);
        EXPECT_EQ(facts.ac_online.value, true);
        EXPECT_EQ(facts.power_supply_status.value, PowerSupplyStatus::Adequate);
    }
    // An unreadable property table: an empty map, no battery.
    EXPECT_FALSE(facts_from(PropertyMap{}, kNow).battery_present);
    EXPECT_EQ(facts_from(std::nullopt, kNow).ac_online.note, "battery_value_not_reported");
}

// The winning option has no UUID, so no index can be selected unless a test inserts one.
PowerSourceNode pd_node(std::int64_t priority, std::int64_t voltage, std::vector<PropertyMap> options = {}) {
    PowerSourceNode node;
    node.properties = props({{"PowerSourceName", s("USB-PD")}, {"Priority", i(priority)}});
    node.winning_option = props({{"Voltage (mV)", i(voltage)}, {"Max Current (mA)", i(3000)}});
    node.options = std::move(options);
    return node;
}

PropertyMap fixed(std::int64_t voltage, std::int64_t current, std::string uuid = "",
                  std::string cls = "IOPortFeaturePowerSourceOptionFixed") {
    PropertyMap map =
        props({{"Class", s(std::move(cls))}, {"Voltage (mV)", i(voltage)}, {"Max Current (mA)", i(current)}});
    if (!uuid.empty()) map.insert_or_assign("UUID", s(std::move(uuid)));
    return map;
}

TEST(PowerSource, AdapterContractRules) {
    // Equal priorities: the later node wins; a higher priority wins over order.
    EXPECT_EQ(adapter_contract({pd_node(1, 9'000), pd_node(1, 15'000)}, true).voltage_mv.value, 15'000u);
    EXPECT_EQ(adapter_contract({pd_node(3, 9'000), pd_node(1, 15'000)}, std::nullopt).voltage_mv.value, 9'000u);
    // With its key erased this node ranks below priority -4. Were a missing priority read as 0,
    // the 5000 mV node would win.
    PowerSourceNode no_priority = pd_node(0, 5'000);
    no_priority.properties.erase("Priority");
    EXPECT_EQ(adapter_contract({pd_node(-4, 9'000), no_priority}, true).voltage_mv.value, 9'000u);

    // Without a USB-PD source with a winning option there is no contract.
    PowerSourceNode no_winner = pd_node(1, 5'000);
    no_winner.winning_option.reset();
    EXPECT_EQ(adapter_contract({no_winner}, true),
              PdContract::unavailable(DataSource::IoPortPowerSource, "no_pd_power_source"));
    EXPECT_EQ(adapter_contract({}, true), PdContract::unavailable(DataSource::IoPortPowerSource, "no_pd_power_source"));

    // One odd option drops all options, not the winning option's values.
    for (const auto& odd : {fixed(51'200, 3'000), fixed(5'000, 10'240), fixed(5'000, 0),
                            fixed(5'000, 3'000, "", "IOPortFeaturePowerSourceOptionPPS")}) {
        // The first option is valid and shares the winner's UUID, so alone it would give a list
        // and an index. The odd one spoils both: 51200 / 50 and 10240 / 10 are 1024, too large for
        // ten bits; a current of 0 and another class are refused too.
        PowerSourceNode node = pd_node(1, 20'000, {fixed(5'000, 3'000, "a"), odd});
        node.winning_option->insert_or_assign("UUID", s("a"));
        const auto contract = adapter_contract({node}, true);
        EXPECT_FALSE(contract.source_pdos.value);
        EXPECT_EQ(contract.source_pdos.note, "battery_value_not_reported");
        EXPECT_FALSE(contract.selected_pdo_index.value);
        EXPECT_EQ(contract.voltage_mv.value, 20'000u);
        EXPECT_EQ(contract.power_mw.value, 60'000u);
    }

    // The largest fixed option still fits the PDO's fields.
    PowerSourceNode top = pd_node(1, 20'000, {fixed(51'199, 10'239, "x")});
    // 51199 / 50 and 10239 / 10 both round down to 1023, which fills ten bits: voltage sits in
    // bits 10 to 19, current in bits 0 to 9.
    EXPECT_EQ(adapter_contract({top}, true).source_pdos.value, (std::vector<std::uint32_t>{(1023u << 10) | 1023u}));
    EXPECT_FALSE(adapter_contract({top}, true).selected_pdo_index.value);  // the winner has no UUID

    // Power: reported when given, derived from voltage × current otherwise.
    PowerSourceNode reported = pd_node(1, 20'000);
    // Differs from the derivable 20000 * 3000 / 1000 = 60000, so a derived figure cannot pass for
    // the reported one.
    reported.winning_option->insert_or_assign("Max Power (mW)", i(61'000));
    EXPECT_EQ(adapter_contract({reported}, true).power_mw,
              (kalvera_platform::quality::Qualified<std::uint32_t>::of(61'000, DataQuality::Reported,
                                                                       DataSource::IoPortPowerSource)));
    reported.winning_option->erase("Max Current (mA)");
    const auto power_only = adapter_contract({reported}, true);
    EXPECT_FALSE(power_only.current_ma.value);
    EXPECT_EQ(power_only.power_mw.value, 61'000u);
    reported.winning_option->erase("Max Power (mW)");
    EXPECT_FALSE(adapter_contract({reported}, true).power_mw.value);
}

}  // namespace power_source_test_cases
}  // namespace
