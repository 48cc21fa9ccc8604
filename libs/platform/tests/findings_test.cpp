/*
 * Pins how diagnostic findings are written as JSON, how two findings are recognised as the same
 * one, and how stored evidence text is read back. Several tests start from sample_finding and
 * alter copies of it, so its values are repeated in their expected strings. Evidence travels both
 * ways: evidence_list_text writes the list and read_evidence_list parses it, giving either the
 * complete list or one error message. The state and severity tests fix the exact words and the
 * ordering that go with a finding.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/tree.hpp"
#include "kalvera_platform/types/diagnostics.hpp"

namespace {
namespace findings_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_platform::types::diagnostics;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::identity::PortKey;

// Builds a finding with its optional parts present. The writer, key and evidence tests all compare
// against these values, so a change here has to be repeated in their literals.
DiagnosticFinding sample_finding() {
    DiagnosticFinding f;
    f.id = 7;
    f.rule_id = "D-003";
    f.severity = FindingSeverity::Warning;
    f.state = FindingState::active();
    f.confidence = Confidence::Medium;
    f.recommendation_key = "diag.rec.d003_no_companion";
    f.device_id = "0123456789abcdef";
    f.port_key = PortKey{"XHC1", {1, 4}};
    f.first_seen_ms = 1700000000000;
    f.last_seen_ms = 1700000030000;
    // The largest 32-bit unsigned count, which would be written as -1 if it were handled as
    // signed.
    f.occurrences = 4294967295u;
    // The first description holds umlauts, quotes and a newline. The umlauts must pass through as
    // UTF-8, while the quotes and the newline must be escaped.
    f.evidence = {{"Gerät läuft mit \"High-Speed\"\n", DataQuality::Reported, DataSource::IoRegistryUsb},
                  {"Port 1.4", DataQuality::Derived, DataSource::Computed}};
    return f;
}

// Compares the compact, pretty and tree forms of one finding, so that a key added to one form but
// not to another is noticed.
TEST(DiagnosticFinding, WritesTwelveKeysInOrderInEveryForm) {
    const auto f = sample_finding();
    const std::string compact =
        R"({"id":7,"ruleId":"D-003","severity":"warning","state":"active","confidence":"medium",)"
        R"("recommendationKey":"diag.rec.d003_no_companion","deviceId":"0123456789abcdef",)"
        R"("portKey":{"controllerId":"XHC1","portChain":[1,4]},"firstSeenMs":1700000000000,)"
        R"("lastSeenMs":1700000030000,"occurrences":4294967295,"evidence":[)"
        R"({"description":"Gerät läuft mit \"High-Speed\"\n","quality":"reported","source":"io_registry_usb"},)"
        R"({"description":"Port 1.4","quality":"derived","source":"computed"}]})";
    EXPECT_EQ(json::to_compact(f), compact);
    // Only the head is compared as text, which is enough to show the two-space indent and the
    // unsorted key order. The parsed comparison below covers the remaining content.
    EXPECT_TRUE(json::to_pretty(f).starts_with(
        "{\n  \"id\": 7,\n  \"ruleId\": \"D-003\",\n  \"severity\": \"warning\",\n  \"state\": \"active\",\n"))
        << json::to_pretty(f);
    EXPECT_EQ(nlohmann::json::parse(json::to_pretty(f)), nlohmann::json::parse(compact));
    // The value tree holds the same values with its keys sorted.
    const auto tree = json::to_tree(f);
    EXPECT_EQ(tree, nlohmann::json::parse(compact));
    // The first 44 characters show the sorting: "confidence" and "deviceId" lead, whereas the
    // compact text begins with "id".
    EXPECT_EQ(tree.dump().substr(0, 44), R"({"confidence":"medium","deviceId":"012345678)");
}

// Missing device and port are written as null and missing evidence as [], so the keys stay
// present. The two times and the count are not assigned and show their default of 0.
TEST(DiagnosticFinding, WithoutDeviceAndPortWritesNullsAndEmptyEvidence) {
    DiagnosticFinding f;
    f.id = 1;
    f.rule_id = "A4";
    f.severity = FindingSeverity::Critical;
    f.state = FindingState::resolved();
    f.confidence = Confidence::Low;
    f.recommendation_key = "diag.rec.a4_drop";
    EXPECT_EQ(json::to_compact(f),
              R"({"id":1,"ruleId":"A4","severity":"critical","state":"resolved","confidence":"low",)"
              R"("recommendationKey":"diag.rec.a4_drop","deviceId":null,"portKey":null,"firstSeenMs":0,)"
              R"("lastSeenMs":0,"occurrences":0,"evidence":[]})");
    // The absent parts stay absent in the key instead of becoming empty strings.
    EXPECT_EQ(f.dedup_key(), (FindingKey{"A4", std::nullopt, std::nullopt}));

    f.count_occurrence();
    EXPECT_EQ(f.occurrences, 1u);
    // The counter saturates. From 4294967294 the first call reaches the maximum and the second
    // leaves it there; wrapping would restart the count at 0.
    f.occurrences = 4294967294u;
    f.count_occurrence();
    f.count_occurrence();
    EXPECT_EQ(f.occurrences, 4294967295u);
}

// Snoozed is the one state with data, so it needs an object to hold its end time. The other three
// are written as bare strings, and a reader has to accept both shapes.
TEST(FindingState, SnoozedIsANestedObjectOtherStatesAreWords) {
    EXPECT_EQ(json::to_compact(FindingState::active()), R"("active")");
    EXPECT_EQ(json::to_compact(FindingState::resolved()), R"("resolved")");
    EXPECT_EQ(json::to_compact(FindingState::dismissed()), R"("dismissed")");
    const auto snoozed = FindingState::snoozed(1700000000123);
    EXPECT_EQ(json::to_compact(snoozed), R"({"snoozed":{"untilMs":1700000000123}})");
    EXPECT_EQ(json::to_pretty(snoozed), "{\n  \"snoozed\": {\n    \"untilMs\": 1700000000123\n  }\n}");
    EXPECT_EQ(json::to_tree(snoozed).dump(), R"({"snoozed":{"untilMs":1700000000123}})");
    // The time must remain an integer in the tree. A floating-point number could print much the
    // same but would fail this check.
    EXPECT_TRUE(json::to_tree(snoozed)["snoozed"]["untilMs"].is_number_integer());

    EXPECT_EQ(FindingState::active().debug_text(), "Active");
    EXPECT_EQ(FindingState::dismissed().debug_text(), "Dismissed");
    // The debug form is separate from the JSON form: it uses capitalised state names and until_ms
    // in place of untilMs.
    EXPECT_EQ(snoozed.debug_text(), "Snoozed { until_ms: 1700000000123 }");
    // The end time is kept as given, with no clamping of negative values.
    EXPECT_EQ(FindingState::snoozed(-5).until_ms(), -5);
    // States other than snoozed have no end time, and that is reported as absent, not as 0.
    EXPECT_EQ(FindingState::active().until_ms(), std::nullopt);
    // Equality includes the end time, so moving it makes a different state.
    EXPECT_NE(FindingState::snoozed(1), FindingState::snoozed(2));
    // An end time of 0 does not make a snoozed state equal to an active one.
    EXPECT_NE(FindingState::snoozed(0), FindingState::active());
}

// The key consists of the rule id, the device id and the text form of the port. Severity, evidence
// and the finding's own id stay out of it, so a repeated finding still matches after those have
// changed.
TEST(DiagnosticFinding, DedupKeySeparatesRuleDeviceAndPort) {
    auto base = sample_finding();
    // Controller "XHC1" with chain {1, 4} becomes "XHC1#1.4" in the key.
    EXPECT_EQ(base.dedup_key(), (FindingKey{"D-003", "0123456789abcdef", "XHC1#1.4"}));

    auto other_port = base;
    other_port.port_key = PortKey{"XHC1", {1, 5}};
    auto same_text = base;  // everything else differs, the identity does not
    same_text.id = 99;
    same_text.severity = FindingSeverity::Error;
    same_text.evidence.clear();
    auto no_port = base;
    no_port.port_key.reset();
    auto empty_chain = base;
    empty_chain.port_key = PortKey{"XHC1", {}};
    auto no_device = base;
    no_device.device_id.reset();

    EXPECT_NE(base.dedup_key(), other_port.dedup_key());
    EXPECT_EQ(base.dedup_key(), same_text.dedup_key());
    // No port key leaves the port part absent, while an empty chain on the next line still yields
    // the controller's text "XHC1#". The two must not be merged.
    EXPECT_EQ(no_port.dedup_key().port, std::nullopt);
    EXPECT_EQ(empty_chain.dedup_key().port, "XHC1#");
    // An absent part differs from an empty one.
    EXPECT_NE(no_device.dedup_key(), (FindingKey{"D-003", "", "XHC1#1.4"}));

    // Five keys go in and four remain, because base and same_text are equal. This also needs the
    // hash to agree with equality, or the duplicate could be stored twice.
    std::unordered_set<FindingKey> keys{base.dedup_key(), same_text.dedup_key(), other_port.dedup_key(),
                                        no_port.dedup_key(), no_device.dedup_key()};
    EXPECT_EQ(keys.size(), 4u);
}

TEST(FindingSeverity, RanksAndCountsAndReadsBackExactly) {
    // Comparison follows rising severity, so the enumerators cannot be reordered freely.
    EXPECT_LT(FindingSeverity::Info, FindingSeverity::Warning);
    EXPECT_LT(FindingSeverity::Error, FindingSeverity::Critical);
    EXPECT_EQ(json::to_compact(SeverityCounts{}), "[]");
    // Counts are written as an array of word and number pairs, not as an object, so the order of
    // the list is preserved.
    EXPECT_EQ(json::to_compact(SeverityCounts{{FindingSeverity::Warning, 3}, {FindingSeverity::Critical, 1}}),
              R"([["warning",3],["critical",1]])");
    EXPECT_EQ(json::to_compact(std::vector{Confidence::High, Confidence::Medium, Confidence::Low}),
              R"(["high","medium","low"])");

    // Each word in the table must lead back to its own value, which also covers severities added
    // later.
    for (const auto& w : json::enum_words<FindingSeverity>())
        EXPECT_EQ(json::read_word<FindingSeverity>(nlohmann::json(std::string(w.json))).value(), w.value);
    EXPECT_EQ(json::read_word<FindingSeverity>(nlohmann::json("warning")).value(), FindingSeverity::Warning);
    const std::string listed = "expected one of `info`, `warning`, `error`, `critical`";
    EXPECT_EQ(json::read_word<FindingSeverity>(nlohmann::json("Warning")).error().message,
              "unknown variant `Warning`, " + listed);
    EXPECT_EQ(json::read_word<FindingSeverity>(nlohmann::json("fatal")).error().message,
              "unknown variant `fatal`, " + listed);
    // Numeric values are refused, even one that lies within the enum's range.
    EXPECT_FALSE(json::read_word<FindingSeverity>(nlohmann::json(1)).has_value());
    // The enumerator name keeps the C++ capital letter, unlike the JSON word "critical".
    EXPECT_EQ(json::enumerator_name(FindingSeverity::Critical), "Critical");
}

TEST(EvidenceReader, ReadsWhatIsStoredAndSkipsUnknownKeys) {
    const auto evidence = sample_finding().evidence;
    // The stored text has the same form as the evidence member inside a written finding.
    const auto stored = evidence_list_text(evidence);
    EXPECT_EQ(stored,
              R"([{"description":"Gerät läuft mit \"High-Speed\"\n","quality":"reported","source":"io_registry_usb"},)"
              R"({"description":"Port 1.4","quality":"derived","source":"computed"}])");
    // Reading back must give equal entries, including the escaped quotes and the newline.
    EXPECT_EQ(read_evidence_list(stored).value(), evidence);
    EXPECT_EQ(read_evidence_list("[]").value(), std::vector<FindingEvidence>{});
    // JSON whitespace is accepted before, inside and after the brackets, so only other trailing
    // text counts as an error.
    EXPECT_EQ(read_evidence_list(" \t\r\n[ ] \n").value(), std::vector<FindingEvidence>{});

    // Keys in any order; unknown keys skipped whatever their value, even one
    // that repeats keys inside itself or repeats itself.
    const auto loose = read_evidence_list(
        "\n[{\"source\":\"usb_pcap\",\"note\":{\"a\":1,\"a\":[2,{\"b\":null}]},\"quality\":\"measured\","
        "\"note\":\"again\",\"description\":\"\\u00fcber\",\"extra\":[[[]]]}]\t");
    // The result is dereferenced next, so a failure has to end the test here and show the reader's
    // message.
    ASSERT_TRUE(loose.has_value()) << loose.error().message;
    EXPECT_EQ(*loose, (std::vector<FindingEvidence>{{"über", DataQuality::Measured, DataSource::UsbPcap}}));

    // A deeply nested skipped value is walked without recursion.
    const std::string deep = R"([{"description":"d","quality":"measured","source":"computed","x":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}]";
    // The 100000 opening brackets have as many closing ones, so the text is valid and holds one
    // element. A reader using a stack frame per level could exhaust the stack here.
    EXPECT_EQ(read_evidence_list(deep).value().size(), 1u);
}

// One bad element fails the whole list, and no partial result is returned. The messages are
// compared in full, so changing their wording means changing this table.
TEST(EvidenceReader, RejectsTheWholeTextWithTheReason) {
    const std::string qualities = "expected one of `measured`, `reported`, `derived`, `estimated`, `unavailable`";
    // A valid element, used to show that good entries do not rescue a list with a bad one after
    // them.
    const std::string ok_element = R"({"description":"d","quality":"measured","source":"computed"})";
    struct Case {
        std::string text;
        std::string message;
    };
    // A known field may not repeat even with an equal value, unlike the unknown keys skipped in
    // the previous test. An empty quality is an unknown word, shown as nothing between the
    // backquotes. An element must be an object: the same three values as an array are refused.
    // After the closing bracket, "[] []" fails although both halves are valid, and a byte order
    // mark is refused before the list.
    const std::vector<Case> cases = {
        {R"([{"quality":"measured","source":"computed"}])", "missing field `description`"},
        {R"([{"description":"d","source":"computed"}])", "missing field `quality`"},
        {"[" + ok_element + R"(,{"description":"d","quality":"measured"}])", "missing field `source`"},
        {R"([{"description":"d","description":"e","quality":"measured","source":"computed"}])",
         "duplicate field `description`"},
        {R"([{"description":"d","quality":"measured","source":"computed","source":"computed"}])",
         "duplicate field `source`"},
        {R"([{"description":"d","quality":"Measured","source":"computed"}])",
         "unknown variant `Measured`, " + qualities},
        {R"([{"description":"d","quality":"","source":"computed"}])", "unknown variant ``, " + qualities},
        {R"([{"description":3,"quality":"measured","source":"computed"}])",
         "invalid type: integer `3`, expected a string"},
        {R"([{"description":["d"],"quality":"measured","source":"computed"}])",
         "invalid type: sequence, expected a string"},
        {R"([{"description":"d","quality":null,"source":"computed"}])",
         "invalid type: null, expected enum DataQuality"},
        {R"([{"description":"d","quality":{"measured":null},"source":"computed"}])",
         "invalid type: map, expected enum DataQuality"},
        {R"([{"description":"d","quality":"measured","source":true}])",
         "invalid type: boolean `true`, expected enum DataSource"},
        {R"(["d"])", "invalid type: string \"d\", expected struct FindingEvidence"},
        {R"([["d","measured","computed"]])", "invalid type: sequence, expected struct FindingEvidence"},
        {ok_element, "invalid type: map, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
        {"[] []", "trailing characters after the evidence list"},
        {"[]x", "trailing characters after the evidence list"},
        {"\xEF\xBB\xBF[]", "malformed JSON: byte order mark"},
    };
    for (const auto& c : cases) {
        const auto r = read_evidence_list(c.text);
        // The error may be read only when there is no value, so the test stops here if the text
        // was accepted.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }

    // The enumerator name is not a valid source word. The list of accepted words is long, so only
    // its beginning and end are compared, and words added in the middle do not break this check.
    const auto source = read_evidence_list(R"([{"description":"d","quality":"measured","source":"IoRegistryUsb"}])");
    ASSERT_FALSE(source.has_value());
    EXPECT_TRUE(source.error().message.starts_with(
        "unknown variant `IoRegistryUsb`, expected one of `config_descriptor`, `bos_pd_capability`"))
        << source.error().message;
    EXPECT_TRUE(source.error().message.ends_with("`core_audio_nominal`, `core_media_io_nominal`"));

    // These texts fail as JSON: empty or blank input, unclosed brackets, a missing colon, the byte
    // 0xFF that is not valid UTF-8, a comment, and a trailing comma after a complete element.
    for (const std::string& broken : {std::string(), std::string("  "), std::string("["),
                                      std::string(R"([{"description":"d",)"), std::string(R"([{"description" "d"}])"),
                                      std::string("[\"\xff\"]"), std::string("[/* c */]"), "[" + ok_element + ",]"}) {
        const auto r = read_evidence_list(broken);
        ASSERT_FALSE(r.has_value()) << broken;
        // Only the prefix is fixed; the rest of the message may vary with the kind of syntax
        // error.
        EXPECT_TRUE(r.error().message.starts_with("malformed JSON: ")) << broken << " -> " << r.error().message;
    }
}

}  // namespace findings_test_cases
}  // namespace
