/*
 * Pins the JSON form of notification rules: the text that is written, the input that is accepted
 * and the message for input that is not. A rule list goes out through rules_text and comes back
 * either through read_rules_text, which takes raw text, or through read_rules_value, which takes a
 * parsed tree. Both readers are held to the same results, except for repeated keys, which the
 * parser has already merged before the tree reader sees them. The last test covers the trigger
 * labels in German and English.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kalvera_core/notify/rules.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/read.hpp"

namespace {
namespace notify_rules_test_cases {

using namespace kalvera_core::notify;
using kalvera_i18n::UiLanguage;
using kalvera_platform::types::diagnostics::FindingSeverity;

// Puts raw JSON into a list with one rule, so a test spells out only the part it is about. The
// doubled braces are how fmt writes a literal brace. The text goes in unchecked, which lets the
// rejection cases pass wrong types and repeated keys.
std::string rule_json(std::string_view trigger, std::string_view rest = R"("channel":"toast","enabled":true)") {
    return fmt::format(R"([{{"id":"r","trigger":{},{}}}])", trigger, rest);
}

// Covers each trigger kind, both channels, both enabled states, and a filter that is absent, empty
// or filled. The id "a" appears twice because the list may hold equal ids. The last threshold is
// the largest 64-bit unsigned value, which a detour through a signed or floating type would
// change.
RuleList every_kind() {
    return {
        {"a", {RuleTrigger::DeviceConnected{}}, std::nullopt, NotifyChannel::Toast, true},
        {"b", {RuleTrigger::DeviceDisconnected{}}, DeviceFilter{}, NotifyChannel::LogOnly, false},
        {"c",
         {RuleTrigger::SpecificDeviceSeen{"0123456789abcdef"}},
         DeviceFilter{{"x", "y"}},
         NotifyChannel::Toast,
         true},
        {"d", {RuleTrigger::DiagnosticFinding{FindingSeverity::Error}}, std::nullopt, NotifyChannel::LogOnly, true},
        {"e", {RuleTrigger::PowerAlert{}}, std::nullopt, NotifyChannel::Toast, true},
        {"a", {RuleTrigger::TrafficThreshold{18446744073709551615ULL}}, std::nullopt, NotifyChannel::Toast, true},
    };
}

TEST(NotifyRules, WrittenFormHasEveryKeyInOrder) {
    EXPECT_EQ(rules_text({}), "[]");
    // The literals join into one string that is compared character by character, so a change in
    // key order or spacing fails. A rule without a filter writes null, while an empty filter
    // writes an empty deviceIds list; the two stay distinct.
    EXPECT_EQ(
        rules_text(every_kind()),
        R"([{"id":"a","trigger":{"kind":"deviceConnected"},"deviceFilter":null,"channel":"toast","enabled":true},)"
        R"({"id":"b","trigger":{"kind":"deviceDisconnected"},"deviceFilter":{"deviceIds":[]},"channel":"logOnly",)"
        R"("enabled":false},{"id":"c","trigger":{"kind":"specificDeviceSeen","deviceId":"0123456789abcdef"},)"
        R"("deviceFilter":{"deviceIds":["x","y"]},"channel":"toast","enabled":true},{"id":"d","trigger":)"
        R"({"kind":"diagnosticFinding","minSeverity":"error"},"deviceFilter":null,"channel":"logOnly",)"
        R"("enabled":true},{"id":"e","trigger":{"kind":"powerAlert"},"deviceFilter":null,"channel":"toast",)"
        R"("enabled":true},{"id":"a","trigger":{"kind":"trafficThreshold","bytesPerS":18446744073709551615},)"
        R"("deviceFilter":null,"channel":"toast","enabled":true}])");
}

TEST(NotifyRules, WrittenListReadsBackEqualThroughBothReaders) {
    const RuleList rules = every_kind();
    const std::string text = rules_text(rules);
    const auto from_text = read_rules_text(text);
    // The fatal check has to come first, as the next line dereferences the result, which is valid
    // only when it holds a value.
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
    EXPECT_EQ(*from_text, rules);
    // The parser keeps large positive integers as unsigned 64-bit numbers, so the highest
    // threshold survives this way as well.
    const auto from_tree = read_rules_value(nlohmann::json::parse(text));
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message;
    EXPECT_EQ(*from_tree, rules);
}

TEST(NotifyRules, LenientWhereTheFormAllows) {
    // "kind" after the payload, extra keys skipped (and dropped when written
    // back), payload keys of other variants ignored, white space around.
    const auto rules = read_rules_text(
        " \n[{\"extra\":[1,{\"x\":2}],\"enabled\":false,\"channel\":\"logOnly\",\"id\":\"r\","
        "\"trigger\":{\"deviceId\":\"d\",\"kind\":\"specificDeviceSeen\",\"note\":1}},"
        "{\"id\":\"s\",\"trigger\":{\"kind\":\"deviceConnected\",\"deviceId\":\"d\",\"minSeverity\":5},"
        "\"deviceFilter\":{\"deviceIds\":[\"q\"],\"other\":true},\"channel\":\"toast\",\"enabled\":true}]\t ");
    ASSERT_TRUE(rules.has_value()) << rules.error().message;
    ASSERT_EQ(rules->size(), 2u);
    // "deviceId" comes before "kind" in this trigger, so the reader must keep the payload until it
    // knows which variant it belongs to.
    EXPECT_EQ(
        (*rules)[0],
        (NotificationRule{"r", {RuleTrigger::SpecificDeviceSeen{"d"}}, std::nullopt, NotifyChannel::LogOnly, false}));
    // The 5 given for minSeverity would be rejected under a diagnosticFinding trigger. Here the
    // key belongs to another variant, so its type is not checked.
    EXPECT_EQ(
        (*rules)[1],
        (NotificationRule{"s", {RuleTrigger::DeviceConnected{}}, DeviceFilter{{"q"}}, NotifyChannel::Toast, true}));
    // Writing restores the fixed key order and turns the absent filter into an explicit null.
    EXPECT_EQ(rules_text({(*rules)[0]}),
              R"([{"id":"r","trigger":{"kind":"specificDeviceSeen","deviceId":"d"},"deviceFilter":null,)"
              R"("channel":"logOnly","enabled":false}])");

    // An absent and a null filter both mean none; an empty list is kept as written.
    const auto absent = read_rules_text(rule_json(R"({"kind":"powerAlert"})"));
    const auto null = read_rules_text(
        rule_json(R"({"kind":"powerAlert"})", R"("deviceFilter":null,"channel":"toast","enabled":true)"));
    ASSERT_TRUE(absent && null);
    EXPECT_FALSE((*absent)[0].device_filter);
    EXPECT_EQ(*absent, *null);

    // An empty list is a valid set of rules and not an error.
    EXPECT_EQ(read_rules_text("[]").value(), RuleList{});
}

// An input and the full message expected for it. Changing the wording in the reader means changing
// it here too.
struct Rejection {
    std::string text;
    std::string message;
};

TEST(NotifyRules, EveryRejectionNamesItsFault) {
    // A valid trigger for the cases whose fault lies in another field, so that no trigger error
    // gets in first.
    const std::string ok_trigger = R"({"kind":"deviceConnected"})";
    // The cases go from the shape of the list through the rule's fields and the trigger to the
    // filter. Names are compared with case, so "Toast", "DeviceConnected" and "Warning" are
    // unknown variants. For bytesPerS, -1 is an invalid value because it is an integer out of
    // range, while 1.5 is an invalid type because it is no integer at all.
    const std::vector<Rejection> cases = {
        {R"({"id":"r"})", "invalid type: map, expected a sequence"},
        {R"("rules")", R"(invalid type: string "rules", expected a sequence)"},
        {"[1]", "invalid type: integer `1`, expected struct NotificationRule"},
        {R"([["r",{"kind":"deviceConnected"},null,"toast",true]])",
         "invalid type: sequence, expected struct NotificationRule"},
        // The second of three rules lacks "enabled": the whole list is rejected.
        {R"([{"id":"r1","trigger":{"kind":"powerAlert"},"channel":"toast","enabled":true},)"
         R"({"id":"r2","trigger":{"kind":"powerAlert"},"channel":"toast"},)"
         R"({"id":"r3","trigger":{"kind":"powerAlert"},"channel":"toast","enabled":true}])",
         "missing field `enabled`"},
        {R"([{"trigger":{"kind":"powerAlert"},"channel":"toast","enabled":true}])", "missing field `id`"},
        {R"([{"id":"r","channel":"toast","enabled":true}])", "missing field `trigger`"},
        {R"([{"id":"r","trigger":{"kind":"powerAlert"},"enabled":true}])", "missing field `channel`"},
        {R"([{"id":5,"trigger":{"kind":"powerAlert"},"channel":"toast","enabled":true}])",
         "invalid type: integer `5`, expected a string"},
        {rule_json(ok_trigger, R"("channel":"toast","enabled":"true")"),
         R"(invalid type: string "true", expected a boolean)"},
        {rule_json(ok_trigger, R"("channel":"toast","enabled":1)"), "invalid type: integer `1`, expected a boolean"},
        {rule_json(ok_trigger, R"("channel":"Toast","enabled":true)"),
         "unknown variant `Toast`, expected `toast` or `logOnly`"},
        {rule_json(ok_trigger, R"("channel":3,"enabled":true)"),
         "invalid type: integer `3`, expected enum NotifyChannel"},
        {rule_json(ok_trigger, R"("channel":{"toast":null},"enabled":true)"),
         "invalid type: map, expected enum NotifyChannel"},
        {rule_json(R"("deviceConnected")"),
         R"(invalid type: string "deviceConnected", expected internally tagged enum RuleTrigger)"},
        {rule_json(R"({"deviceId":"d"})"), "missing field `kind`"},
        {rule_json(R"({"kind":1})"), "invalid type: integer `1`, expected variant identifier"},
        {rule_json(R"({"kind":"DeviceConnected"})"),
         "unknown variant `DeviceConnected`, expected one of `deviceConnected`, `deviceDisconnected`, "
         "`specificDeviceSeen`, `diagnosticFinding`, `powerAlert`, `trafficThreshold`"},
        {rule_json(R"({"kind":"deviceConnected","kind":"powerAlert"})"), "duplicate field `kind`"},
        {R"([{"id":"r","id":"s","trigger":{"kind":"powerAlert"},"channel":"toast","enabled":true}])",
         "duplicate field `id`"},
        {rule_json(R"({"kind":"specificDeviceSeen"})"), "missing field `deviceId`"},
        {rule_json(R"({"kind":"specificDeviceSeen","deviceId":7})"), "invalid type: integer `7`, expected a string"},
        {rule_json(R"({"kind":"diagnosticFinding"})"), "missing field `minSeverity`"},
        {rule_json(R"({"kind":"diagnosticFinding","minSeverity":"Warning"})"),
         "unknown variant `Warning`, expected one of `info`, `warning`, `error`, `critical`"},
        {rule_json(R"({"kind":"diagnosticFinding","minSeverity":2})"),
         "invalid type: integer `2`, expected enum FindingSeverity"},
        {rule_json(R"({"kind":"trafficThreshold"})"), "missing field `bytesPerS`"},
        {rule_json(R"({"kind":"trafficThreshold","bytesPerS":-1})"), "invalid value: integer `-1`, expected u64"},
        {rule_json(R"({"kind":"trafficThreshold","bytesPerS":1.5})"),
         "invalid type: floating point `1.5`, expected u64"},
        {rule_json(R"({"kind":"trafficThreshold","bytesPerS":"5"})"), R"(invalid type: string "5", expected u64)"},
        {rule_json(ok_trigger, R"("deviceFilter":"abc","channel":"toast","enabled":true)"),
         R"(invalid type: string "abc", expected struct DeviceFilter)"},
        {rule_json(ok_trigger, R"("deviceFilter":{"ids":[]},"channel":"toast","enabled":true)"),
         "missing field `deviceIds`"},
        {rule_json(ok_trigger, R"("deviceFilter":{"deviceIds":"a"},"channel":"toast","enabled":true)"),
         R"(invalid type: string "a", expected a sequence)"},
        {rule_json(ok_trigger, R"("deviceFilter":{"deviceIds":["a",1]},"channel":"toast","enabled":true)"),
         "invalid type: integer `1`, expected a string"},
        {rule_json(ok_trigger, R"("deviceFilter":{"deviceIds":[],"deviceIds":["a"]},"channel":"toast","enabled":true)"),
         "duplicate field `deviceIds`"},
    };
    for (const auto& c : cases) {
        const auto rules = read_rules_text(c.text);
        // Ends the test at the first input that is wrongly accepted, since error() may not be read
        // from a result that holds a value. The input is printed because the loop gives no other
        // hint as to which case failed.
        ASSERT_FALSE(rules.has_value()) << c.text;
        EXPECT_EQ(rules.error().message, c.message) << c.text;
        // The value-tree reader gives the same text, except for what a parsed
        // tree cannot hold (a repeated key keeps its last value there).
        if (c.message.starts_with("duplicate field")) continue;
        // parse() throws on malformed text, so the table may hold only well-formed JSON. Broken
        // syntax has its own test below.
        const auto from_tree = read_rules_value(nlohmann::json::parse(c.text));
        ASSERT_FALSE(from_tree.has_value()) << c.text;
        EXPECT_EQ(from_tree.error().message, c.message) << c.text;
    }
}

TEST(NotifyRules, TextThatIsNotOneJsonArrayIsASyntaxError) {
    // Empty input, two lists with something after them, a broken object and a trailing comma. In
    // "[] x" the part up to the bracket is a complete list, so the reader has to go on to the end
    // of the input to notice the fault.
    for (const std::string_view text : {"", "[] x", "[][]", "[{]", "[{\"id\":\"r\",}]"}) {
        const auto rules = read_rules_text(text);
        ASSERT_FALSE(rules.has_value()) << text;
        // Looks only for the start of the parser's wording, since the rest of its message depends
        // on the position and kind of the error.
        EXPECT_NE(rules.error().message.find("parse error"), std::string::npos) << rules.error().message;
    }
}

TEST(NotifyRules, ValueTreeTakesTheLastOfARepeatedKeyAndPlainIntegers) {
    // What arrives through the command is already a tree, built by a parser in
    // which a repeated key kept its last value; integers may be signed there.
    nlohmann::json rule = {{"id", "r"},
                           {"trigger", {{"kind", "trafficThreshold"}, {"bytesPerS", 1000000}}},
                           {"channel", "logOnly"},
                           {"enabled", true}};
    // The explicit array() call makes a list with one rule in it; plain braces around a single
    // value could be read as a copy of that value. The threshold comes from an int literal, so the
    // tree stores it as a signed number that the reader must accept for an unsigned field.
    const auto rules = read_rules_value(nlohmann::json::array({rule}));
    ASSERT_TRUE(rules.has_value()) << rules.error().message;
    EXPECT_EQ((*rules)[0].trigger, RuleTrigger{RuleTrigger::TrafficThreshold{1000000}});
    // The text reader rejects this same input with a duplicate field error. Here the parser has
    // already replaced "r" by "s", so the tree reader sees an ordinary rule.
    EXPECT_EQ(read_rules_value(
                  nlohmann::json::parse(
                      R"([{"id":"r","id":"s","trigger":{"kind":"powerAlert"},"channel":"toast","enabled":true}])"))
                  .value()[0]
                  .id,
              "s");
}

TEST(NotifyRules, TriggerLabelsInBothLanguages) {
    // One trigger with the label expected in each language.
    struct Case {
        RuleTrigger trigger;
        std::string de;
        std::string en;
    };
    // The label for a specific device leaves out the id, while those for findings and traffic
    // include their limit. Severity names are the same in both languages, and the byte count is
    // written without digit grouping. The connect and power labels also appear as notification
    // titles in the engine tests, so new wording affects both.
    const std::vector<Case> cases = {
        {{RuleTrigger::DeviceConnected{}}, "Gerät angesteckt", "Device connected"},
        {{RuleTrigger::DeviceDisconnected{}}, "Gerät abgezogen", "Device disconnected"},
        {{RuleTrigger::SpecificDeviceSeen{"x"}}, "Bestimmtes Gerät erscheint", "Specific device appears"},
        {{RuleTrigger::DiagnosticFinding{FindingSeverity::Error}},
         "Befund ab Schweregrad Error",
         "Finding of severity Error or higher"},
        {{RuleTrigger::DiagnosticFinding{FindingSeverity::Info}},
         "Befund ab Schweregrad Info",
         "Finding of severity Info or higher"},
        {{RuleTrigger::PowerAlert{}}, "Energie-Warnung", "Power warning"},
        {{RuleTrigger::TrafficThreshold{1000000}}, "Durchsatz über 1000000 Byte/s", "Throughput above 1000000 bytes/s"},
    };
    for (const auto& c : cases) {
        // The language is passed as an argument, so this test does not have to set the interface
        // language first.
        EXPECT_EQ(c.trigger.label(UiLanguage::German), c.de);
        EXPECT_EQ(c.trigger.label(UiLanguage::English), c.en);
    }
}

}  // namespace notify_rules_test_cases
}  // namespace
