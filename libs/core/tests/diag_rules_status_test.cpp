/*
 * Checks the rule catalogue as a whole, the label and port-walking helpers the rules share, and
 * the rules that turn a port's connection status into a finding. The status rules all behave
 * alike, so a table pairs each rule with its triggering status and its expected texts, and one
 * test runs through that table. Snapshots are built by hand and handed to a rule, and the returned
 * drafts are compared field by field. Texts are expected in German until a LanguageGuard switches
 * to English for the rest of its scope, so the order of the checks within a test matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diag_test_support.hpp"
#include "kalvera_core/diagnostics/rules/all.hpp"
#include "kalvera_core/diagnostics/rules/common.hpp"
#include "kalvera_core/diagnostics/rules/d005_overcurrent.hpp"
#include "kalvera_core/diagnostics/rules/d006_not_enough_power.hpp"
#include "kalvera_core/diagnostics/rules/d012_legacy_hub.hpp"
#include "kalvera_core/diagnostics/rules/d015_bandwidth.hpp"
#include "kalvera_core/diagnostics/rules/d016_nesting.hpp"

namespace {
namespace diag_rules_status_test_cases {

using namespace diag_test;
using namespace kalvera_core::diagnostics;
using kalvera_i18n::UiLanguage;
using kalvera_platform::types::diagnostics::Confidence;
using kalvera_platform::types::diagnostics::FindingSeverity;
using Status = dev::ConnectionStatus;

// The catalogue numbers its rules without a gap, from D-001 on.
TEST(DiagRuleCatalogue, RulesInOrderWithTheirInputs) {
    const auto rules = rules::all();
    // Without this check an empty catalogue would pass, because the loop below would never run.
    ASSERT_FALSE(rules.empty());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // The position fixes the id: index 0 must be D-001 and index 16 D-017. A rule inserted in
        // the middle or left out makes every later id fail.
        const std::string expected = fmt::format("D-{:03}", i + 1);
        EXPECT_EQ(rules[i]->id(), expected);
        const rule::RequiredInputs needs = rules[i]->required_inputs();
        EXPECT_TRUE(needs.snapshot) << expected;
        // The comparisons work in both directions: the listed rules must ask for the input, and
        // all others must not. A new rule that reads events, budgets, traffic or history therefore
        // has to be added here too.
        EXPECT_EQ(needs.events, expected == "D-008" || expected == "D-011" || expected == "D-017") << expected;
        EXPECT_EQ(needs.power, expected == "D-007") << expected;
        EXPECT_EQ(needs.traffic, expected == "D-013") << expected;
        EXPECT_EQ(needs.history, expected == "D-010") << expected;
    }
}

TEST(DiagRuleCatalogue, TitlesFollowTheLanguageAtEachCall) {
    // The rules are created once and asked for their names in both languages, so a title must be
    // looked up at each call; one stored at construction would stay German. Index 4 is D-005,
    // index 16 is D-017.
    const auto rules = rules::all();
    EXPECT_EQ(rules[4]->name(), "Überstrom am Port");
    EXPECT_EQ(rules[16]->name(), "Suche nach einem funktionierenden Port");
    LanguageGuard english(UiLanguage::English);
    EXPECT_EQ(rules[4]->name(), "Overcurrent on port");
    EXPECT_EQ(rules[0]->name(), "Speed mismatch: SuperSpeed-capable device runs at USB 2.0");
}

TEST(DiagRuleCommon, Labels) {
    // The label is made from the port chain alone; the second argument of key() does not show up
    // in it.
    EXPECT_EQ(rules::port_label(key({1, 4, 2}, "any")), "Port 1.4.2");

    // The label falls back in steps: product_name, then product, then the ids as four upper-case
    // hex digits, so 0x1a becomes 001A. The test fills the fields from the weakest to the
    // strongest, and each one must displace the one before.
    auto d = device("d", 0x1a, 0xff);
    EXPECT_EQ(rules::device_label(d), "VID_001A&PID_00FF");
    d.product = "Hub";
    EXPECT_EQ(rules::device_label(d), "Hub");
    d.product_name = "USB2.0 Hub";
    EXPECT_EQ(rules::device_label(d), "USB2.0 Hub");

    // The decimal sign follows the language as well: 1,5 in German, 1.5 in English.
    EXPECT_EQ(rules::speed_label(dev::Speed::LowSpeed), "Low-Speed (1,5 Mbit/s)");
    EXPECT_EQ(rules::speed_label(dev::Speed::Unknown), "unbekannt");
    EXPECT_EQ(rules::speed_label(dev::Speed::SuperSpeedPlusGen2x2), "SuperSpeed+ Gen 2x2 (20 Gbit/s)");
    LanguageGuard english(UiLanguage::English);
    EXPECT_EQ(rules::speed_label(dev::Speed::LowSpeed), "Low-Speed (1.5 Mbit/s)");
    EXPECT_EQ(rules::speed_label(dev::Speed::Unknown), "unknown");
}

TEST(DiagRuleCommon, PortsWalkHubsInOrder) {
    std::vector<topo::UsbPort> child_ports;
    child_ports.push_back(port(key({2, 1})));
    child_ports.push_back(port(key({2, 2}), Status::DeviceConnected, device("c")));
    std::vector<topo::UsbPort> root_ports;
    root_ports.push_back(port(key({1}), Status::DeviceConnected, device("a")));
    // Port 2 carries a hub with two ports of its own, which makes the tree two levels deep and the
    // order of the walk visible.
    root_ports.push_back(
        port(key({2}), Status::DeviceConnected, hub_device("h", hub("child", topo::HubKind::Usb20Hub, child_ports))));
    root_ports.push_back(port(key({3})));
    const auto s = snapshot_with(std::move(root_ports));

    std::vector<std::string> walked;
    for (const auto& [h, p] : rules::ports(s)) walked.push_back(p->port_key.port_chain_dotted());
    // All ports of one hub come before those of the hubs below it. A depth-first walk would put
    // 2.1 and 2.2 ahead of 3.
    EXPECT_EQ(walked, (std::vector<std::string>{"1", "2", "3", "2.1", "2.2"}));
    std::vector<std::string> devices;
    // Skips the empty ports 3 and 2.1 but keeps the order of the walk. The hub "h" is listed too,
    // since it is a device on port 2.
    for (const auto& [h, p, d] : rules::occupied(s)) devices.push_back(d->stable_id);
    EXPECT_EQ(devices, (std::vector<std::string>{"a", "h", "c"}));
}

// One row of the status table. Owning the rule through a unique_ptr makes the row movable but not
// copyable.
struct StatusRuleCase {
    std::unique_ptr<rule::DiagnosticRule> rule;
    Status status;
    FindingSeverity severity;
    const char* key;
    const char* german;
    const char* english;
};

// The rows are pushed one by one because an initializer list would have to copy them. The expected
// texts contain port 2, so a test using them must put the status on that port. Without a device
// the brackets repeat the port label, hence "Port 2 (Port 2)".
std::vector<StatusRuleCase> status_rules() {
    std::vector<StatusRuleCase> cases;
    cases.push_back({std::make_unique<rules::Overcurrent>(), Status::DeviceCausedOvercurrent, FindingSeverity::Critical,
                     "diag.rec.d005",
                     "ConnectionStatus = DeviceCausedOvercurrent an Port 2 (Port 2): Der Hub hat den Port wegen "
                     "Überstrom abgeschaltet",
                     "ConnectionStatus = DeviceCausedOvercurrent at Port 2 (Port 2): The hub shut the port down "
                     "because of overcurrent"});
    cases.push_back({std::make_unique<rules::NotEnoughPower>(), Status::DeviceNotEnoughPower, FindingSeverity::Error,
                     "diag.rec.d006",
                     "ConnectionStatus = DeviceNotEnoughPower an Port 2 (Port 2): Der Hub kann dieses Gerät nicht "
                     "versorgen",
                     "ConnectionStatus = DeviceNotEnoughPower at Port 2 (Port 2): The hub cannot supply this device "
                     "with power"});
    cases.push_back({std::make_unique<rules::LegacyHub>(), Status::DeviceInLegacyHub, FindingSeverity::Warning,
                     "diag.rec.d012",
                     "ConnectionStatus = DeviceInLegacyHub an Port 2 (Port 2): Das Gerät hängt an einem USB-1.x-Hub",
                     "ConnectionStatus = DeviceInLegacyHub at Port 2 (Port 2): The device is connected to a USB 1.x "
                     "hub"});
    cases.push_back({std::make_unique<rules::IsoBandwidth>(), Status::DeviceNotEnoughBandwidth, FindingSeverity::Error,
                     "diag.rec.d015",
                     "ConnectionStatus = DeviceNotEnoughBandwidth an Port 2 (Port 2): Die isochrone Bandbreite des "
                     "Controllers ist aufgebraucht",
                     "ConnectionStatus = DeviceNotEnoughBandwidth at Port 2 (Port 2): The controller's isochronous "
                     "bandwidth is used up"});
    cases.push_back({std::make_unique<rules::NestedTooDeeply>(), Status::DeviceHubNestedTooDeeply,
                     FindingSeverity::Error, "diag.rec.d016",
                     "ConnectionStatus = DeviceHubNestedTooDeeply an Port 2 (Port 2): Mehr als fünf Hub-Ebenen in der "
                     "Kette",
                     "ConnectionStatus = DeviceHubNestedTooDeeply at Port 2 (Port 2): More than five hub levels in "
                     "the chain"});
    return cases;
}

TEST(DiagStatusRules, PortWithoutDeviceInBothLanguages) {
    for (const auto& c : status_rules()) {
        // Port 1 has no matching status and must stay silent, so exactly one draft is expected,
        // and its port key shows that it came from port 2.
        const auto s = snapshot_with({port(key({1})), port(key({2}), c.status)});
        const auto drafts = evaluate(*c.rule, s);
        ASSERT_EQ(drafts.size(), 1u) << c.key;
        const auto& d = drafts[0];
        EXPECT_EQ(d.rule_id, c.rule->id());
        EXPECT_EQ(d.severity, c.severity) << c.key;
        EXPECT_EQ(d.confidence, Confidence::High);
        EXPECT_EQ(d.recommendation_key, c.key);
        // With nothing known about the device, the port key is all that ties the finding to a
        // place.
        EXPECT_EQ(d.device_id, std::nullopt);
        EXPECT_EQ(d.port_key, key({2}));
        ASSERT_EQ(d.evidence.size(), 1u);
        EXPECT_EQ(d.evidence[0], (rule::Evidence{c.german, DataQuality::Reported, DataSource::ConnectionStatus}));

        LanguageGuard english(UiLanguage::English);
        const auto en = evaluate(*c.rule, s);
        EXPECT_EQ(en[0].evidence[0].description, c.english);
        // The key must be the same in both languages, so it cannot contain the translated text.
        // Otherwise a change of language would turn a known finding into a new one.
        EXPECT_EQ(en[0].dedup_key(), d.dedup_key());
    }
}

TEST(DiagStatusRules, DeviceOnThePortNamesItself) {
    const rules::Overcurrent rule;
    // A device on the port changes two things: the draft carries its id, and its label takes the
    // place of the repeated port label in the brackets. It has no name yet, so the ids appear, 0x2
    // padded to 0002.
    auto d = device("0123456789abcdef", 0x1a, 0x2);
    auto s = snapshot_with({port(key({3}), Status::DeviceCausedOvercurrent, d)});
    auto drafts = evaluate(rule, s);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].device_id, "0123456789abcdef");
    EXPECT_EQ(drafts[0].evidence[0].description,
              "ConnectionStatus = DeviceCausedOvercurrent an Port 3 (VID_001A&PID_0002): Der Hub hat den Port wegen "
              "Überstrom abgeschaltet");
    d.product = "Hub";
    s = snapshot_with({port(key({3}), Status::DeviceCausedOvercurrent, d)});
    // Once a product name is set, it replaces the ids in the brackets.
    EXPECT_NE(evaluate(rule, s)[0].evidence[0].description.find("(Hub)"), std::string::npos);
}

TEST(DiagStatusRules, OneDraftPerMatchingPortInPortOrder) {
    const rules::LegacyHub rule;
    // Two matching ports with an ordinary one between them: the rule must go on after its first
    // hit and must not merge the two. Port 1 has no device and port 3 has one, so both kinds of
    // match appear together.
    const auto s =
        snapshot_with({port(key({1}), Status::DeviceInLegacyHub), port(key({2}), Status::DeviceConnected, device("x")),
                       port(key({3}), Status::DeviceInLegacyHub, device("y"))});
    const auto drafts = evaluate(rule, s);
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_EQ(drafts[0].port_key, key({1}));
    EXPECT_EQ(drafts[1].port_key, key({3}));
    EXPECT_EQ(drafts[1].device_id, "y");

    // A snapshot without any hubs gives an empty result.
    EXPECT_TRUE(evaluate(rule, topo::BusSnapshot{}).empty());
}

}  // namespace diag_rules_status_test_cases
}  // namespace
