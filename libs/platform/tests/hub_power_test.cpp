/*
 * Pins the JSON form of hub power reports and the small rules that fill them: which port statuses
 * count as power faults, and how the count of unknown consumers stops at its maximum. Two builder
 * functions supply a report without figures and one with a load above its budget, and the tests
 * write them, alter them or nest them in HubPowerFacts. The figures are set by hand, so what is
 * checked is how they are written and not how a budget is computed.
 */
#include "kalvera_platform/types/hub_power.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kalvera_platform/json/tree.hpp"

namespace {
namespace hub_power_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_platform::types::power;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;
using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::topology::HubKind;

// The four figures are unavailable for the same noted reason. The consumer count and the signal
// list are not assigned, so they show their defaults of 0 and empty.
HubBudgetReport unknown_source_report() {
    HubBudgetReport r;
    // The id itself has single backslashes; they are doubled here for C++ and again in the JSON
    // text, where a backslash must be escaped.
    r.hub_id = "USB\\VID_05E3&PID_0610\\5&1";
    r.per_port_budget_ma = Qualified<std::uint32_t>::unavailable(DataSource::BudgetModel, "hub_power_source_unknown");
    r.total_budget_ma = Qualified<std::uint32_t>::unavailable(DataSource::BudgetModel, "hub_power_source_unknown");
    r.declared_load_ma = Qualified<std::uint32_t>::unavailable(DataSource::BudgetModel, "hub_power_source_unknown");
    r.utilization_pct = Qualified<float>::unavailable(DataSource::BudgetModel, "hub_power_source_unknown");
    return r;
}

// The figures agree with each other: 500 mA of load on a budget of 400 mA is 125 percent. Keep
// that relation when changing one of them.
HubBudgetReport overloaded_report() {
    HubBudgetReport r;
    r.hub_id = "hub-7";
    r.per_port_budget_ma = Qualified<std::uint32_t>::with_note(100u, DataQuality::Estimated, DataSource::BudgetModel,
                                                               "budget_heuristic_assumptions");
    r.total_budget_ma = Qualified<std::uint32_t>::with_note(400u, DataQuality::Estimated, DataSource::BudgetModel,
                                                            "budget_heuristic_assumptions");
    r.declared_load_ma = Qualified<std::uint32_t>::with_note(500u, DataQuality::Derived, DataSource::BudgetModel,
                                                             "budget_partial_unknown_consumers");
    // Built with of instead of with_note, so its note is written as null.
    r.utilization_pct = Qualified<float>::of(125.0f, DataQuality::Derived, DataSource::Computed);
    r.unknown_consumers = 1;
    // The order matters, because the expected texts list the signals in the order they have here.
    r.hard_signals = {PortPowerFault::Overcurrent, PortPowerFault::NotEnoughPower};
    return r;
}

// An unavailable figure keeps its object, with a null value beside the quality, source and note
// that explain it. A reader can therefore show the reason instead of a bare gap.
TEST(HubBudgetReportJson, UnknownPowerSourceWritesFourUnavailableMembers) {
    EXPECT_EQ(
        json::to_compact(unknown_source_report()),
        R"({"hubId":"USB\\VID_05E3&PID_0610\\5&1",)"
        R"("perPortBudgetMa":{"value":null,"quality":"unavailable","source":"budget_model","note":"hub_power_source_unknown"},)"
        R"("totalBudgetMa":{"value":null,"quality":"unavailable","source":"budget_model","note":"hub_power_source_unknown"},)"
        R"("declaredLoadMa":{"value":null,"quality":"unavailable","source":"budget_model","note":"hub_power_source_unknown"},)"
        R"("utilizationPct":{"value":null,"quality":"unavailable","source":"budget_model","note":"hub_power_source_unknown"},)"
        R"("unknownConsumers":0,"hardSignals":[]})");
}

// Utilization above 100 is written as it is, not capped. Being a float it keeps its decimal,
// 125.0, while the milliamp values are plain integers.
TEST(HubBudgetReportJson, LoadAboveBudgetAndHardSignals) {
    const auto r = overloaded_report();
    EXPECT_EQ(
        json::to_compact(r),
        R"({"hubId":"hub-7",)"
        R"("perPortBudgetMa":{"value":100,"quality":"estimated","source":"budget_model","note":"budget_heuristic_assumptions"},)"
        R"("totalBudgetMa":{"value":400,"quality":"estimated","source":"budget_model","note":"budget_heuristic_assumptions"},)"
        R"("declaredLoadMa":{"value":500,"quality":"derived","source":"budget_model","note":"budget_partial_unknown_consumers"},)"
        R"("utilizationPct":{"value":125.0,"quality":"derived","source":"computed","note":null},)"
        R"("unknownConsumers":1,"hardSignals":["overcurrent","notEnoughPower"]})");
    // The tree sorts object keys but leaves arrays alone: "overcurrent" stays ahead of
    // "notEnoughPower", though the alphabet would reverse them.
    EXPECT_EQ(
        json::to_tree(r).dump(),
        R"({"declaredLoadMa":{"note":"budget_partial_unknown_consumers","quality":"derived","source":"budget_model","value":500},)"
        R"("hardSignals":["overcurrent","notEnoughPower"],"hubId":"hub-7",)"
        R"("perPortBudgetMa":{"note":"budget_heuristic_assumptions","quality":"estimated","source":"budget_model","value":100},)"
        R"("totalBudgetMa":{"note":"budget_heuristic_assumptions","quality":"estimated","source":"budget_model","value":400},)"
        R"("unknownConsumers":1,)"
        R"("utilizationPct":{"note":null,"quality":"derived","source":"computed","value":125.0}})");
}

TEST(HubBudgetReportJson, NonFiniteUtilizationIsNull) {
    auto r = overloaded_report();
    // JSON has no infinity, so the value becomes null while the quality stays "derived". A null
    // value alone therefore does not mean that the figure was marked unavailable.
    r.utilization_pct.value = std::numeric_limits<float>::infinity();
    EXPECT_NE(json::to_compact(r).find(R"("utilizationPct":{"value":null,"quality":"derived")"), std::string::npos);
    // The number is written with the digits a float needs. Widened to a double first, it would
    // appear as 33.33333206176758.
    r.utilization_pct.value = 33.333332f;
    EXPECT_NE(json::to_compact(r).find(R"("utilizationPct":{"value":33.333332,)"), std::string::npos);
}

TEST(HubBudgetReport, HardSignalsComeFromFaultyPortStatusesOnly) {
    struct Case {
        ConnectionStatus status;
        PortPowerFault fault;
    };
    // Two of these statuses are power faults. Failures of another kind, such as missing bandwidth,
    // map to None and must not appear as power signals.
    const Case cases[] = {
        {ConnectionStatus::NoDeviceConnected, PortPowerFault::None},
        {ConnectionStatus::DeviceConnected, PortPowerFault::None},
        {ConnectionStatus::DeviceCausedOvercurrent, PortPowerFault::Overcurrent},
        {ConnectionStatus::DeviceNotEnoughPower, PortPowerFault::NotEnoughPower},
        {ConnectionStatus::DeviceNotEnoughBandwidth, PortPowerFault::None},
        {ConnectionStatus::DeviceGeneralFailure, PortPowerFault::None},
    };
    HubBudgetReport r = unknown_source_report();
    for (const auto& c : cases) {
        EXPECT_EQ(port_power_fault(c.status), c.fault) << json::json_word(c.status);
        // The result is passed on without a check, because add_hard_signal drops None itself. Six
        // calls leave two entries, in the order the faults were met.
        r.add_hard_signal(port_power_fault(c.status));
    }
    EXPECT_EQ(r.hard_signals, (std::vector{PortPowerFault::Overcurrent, PortPowerFault::NotEnoughPower}));

    HubBudgetReport quiet = unknown_source_report();
    // Adding None to an empty list must leave it empty, and the list is still written as [].
    quiet.add_hard_signal(PortPowerFault::None);
    EXPECT_NE(json::to_compact(quiet).find(R"("hardSignals":[])"), std::string::npos);
}

// The count stops at 65535, the largest 16-bit value. Wrapping would give 0, which reads as if
// there were no unknown consumers at all.
TEST(HubBudgetReport, UnknownConsumersSaturate) {
    HubBudgetReport r;
    r.unknown_consumers = 65534;
    r.count_unknown_consumer();
    EXPECT_EQ(r.unknown_consumers, 65535);
    r.count_unknown_consumer();
    EXPECT_EQ(r.unknown_consumers, 65535);
    EXPECT_NE(json::to_compact(r).find(R"("unknownConsumers":65535,)"), std::string::npos);
}

// The budget is optional and comes last, so the same facts are compared with a null and then with
// a nested report.
TEST(HubPowerFactsJson, WithAndWithoutBudget) {
    HubPowerFacts f;
    f.hub = "root-1";
    f.is_bus_powered = Qualified<bool>::of(false, DataQuality::Reported, DataSource::IoRegistryUsb);
    f.hub_type = Qualified<HubKind>::of(HubKind::Usb30Hub, DataQuality::Reported, DataSource::HubCapabilitiesEx);
    // The port number is an 8-bit type and must be written as the number 4, not as a character.
    f.highest_port_number = Qualified<std::uint8_t>::of(4, DataQuality::Reported, DataSource::HubNodeInformation);
    // Both expectations share this beginning, since only the budget changes between them.
    const std::string head =
        R"({"hub":"root-1","isBusPowered":{"value":false,"quality":"reported","source":"io_registry_usb","note":null},)"
        R"("hubType":{"value":"usb30Hub","quality":"reported","source":"hub_capabilities_ex","note":null},)"
        R"("highestPortNumber":{"value":4,"quality":"reported","source":"hub_node_information","note":null},)";
    EXPECT_EQ(json::to_compact(f), head + R"("budget":null})");

    f.budget = unknown_source_report();
    // A nested report has exactly the text it has when written alone, so its format is defined in
    // one place.
    EXPECT_EQ(json::to_compact(f), head + R"("budget":)" + json::to_compact(unknown_source_report()) + "}");

    // The command answer is an array in hub order.
    std::vector<HubPowerFacts> answer;
    EXPECT_EQ(json::to_compact(answer), "[]");
    answer.push_back(f);
    answer.push_back(f);
    // The second entry is renamed after copying, so the lookups below can tell whether the order
    // was kept.
    answer[1].hub = "hub-2";
    const auto tree = json::to_tree(answer);
    EXPECT_EQ(tree[0]["hub"], "root-1");
    EXPECT_EQ(tree[1]["hub"], "hub-2");
    EXPECT_EQ(tree[1].begin().key(), "budget");  // sorted keys in the tree
    EXPECT_EQ(nlohmann::json::parse(json::to_pretty(answer)), tree);
}

TEST(PortPowerFault, WordsNamesAndOrder) {
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"none", "None"}, {"overcurrent", "Overcurrent"}, {"notEnoughPower", "NotEnoughPower"}};
    // The casts in the loop turn each index into an enumerator, so the table and the enum must
    // have the same length. Their order is pinned too: None is 0.
    ASSERT_EQ(json::enum_words<PortPowerFault>().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto fault = static_cast<PortPowerFault>(i);
        EXPECT_EQ(json::json_word(fault), expected[i].first);
        EXPECT_EQ(json::enumerator_name(fault), expected[i].second);
    }
}

}  // namespace hub_power_test_cases
}  // namespace
