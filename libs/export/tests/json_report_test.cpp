/*
 * Checks JSON output from the smallest part up to whole documents: number text, the writer's
 * layout and escaping, masking of a parsed tree, and then complete reports rendered from fixture
 * data. Report tests build a request with req and pass it to render. They parse the result when
 * content matters, and search the raw text when key order or number form matters, because parsing
 * sorts keys and drops the spelling of numbers. Tests that compare translated wording fix the UI
 * language first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "doc_writer.hpp"
#include "fixture.hpp"
#include "kalvera_export/json_report.hpp"

namespace {
namespace json_report_test_cases {

using namespace kalvera_export;
using namespace export_test;
using kalvera_i18n::UiLanguage;
using Json = nlohmann::json;

std::string number_text(double v) {
    std::string out;
    json::append_double(out, v);
    return out;
}

// Plain notation holds from 1e-5 up to 1e15; 1.5e-6 and 1e16 already use an exponent. Whole
// numbers keep ".0", so a reader still sees a floating-point value, and negative zero keeps its
// sign. A float is widened first, which is why 0.1F shows the digits of the nearest double to that
// float. NaN and infinity become null because JSON has no literal for them.
TEST(JsonNumbers, ShortestDigitsPlainBetweenTheBounds) {
    const std::pair<double, const char*> cases[] = {
        {1234.0, "1234.0"},
        {12.5, "12.5"},
        {0.00012, "0.00012"},
        {1e-5, "0.00001"},
        {1.5e-6, "1.5e-6"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {2.5e-7, "2.5e-7"},
        {1.25e100, "1.25e+100"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-12.5, "-12.5"},
        {100.0, "100.0"},
        {static_cast<double>(0.1F), "0.10000000149011612"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << text;
}

TEST(JsonLayout, NestsTwoBlanksPerLevelAndWritesEmptyContainersShort) {
    // The writer is driven by a strict sequence: inside an object each value follows its key, and
    // each begin needs its end, innermost first. Keys come out in the order of the calls.
    json::DocWriter w;
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.int_value(-1);
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("b");
    w.begin_array();
    w.end_array();
    w.key("c");
    // Takes text that is already indented from column zero. Its first line stays behind the key,
    // and the following lines move in by the current depth.
    w.pretty_value("{\n  \"x\": [\n    1\n  ]\n}");
    w.key("t");
    // A parsed tree is written in the sorted order of its keys, by byte value, so "B" comes before
    // "a" and "z" last, whatever the input order was.
    w.tree_value(Json::parse(R"({"z":1,"B":"tab\there","a":[null,true]})"));
    w.end_object();
    EXPECT_EQ(w.take(),
              "{\n"
              "  \"a\": [\n"
              "    -1,\n"
              "    {}\n"
              "  ],\n"
              "  \"b\": [],\n"
              "  \"c\": {\n"
              "    \"x\": [\n"
              "      1\n"
              "    ]\n"
              "  },\n"
              "  \"t\": {\n"
              "    \"B\": \"tab\\there\",\n"
              "    \"a\": [\n"
              "      null,\n"
              "      true\n"
              "    ],\n"
              "    \"z\": 1\n"
              "  }\n"
              "}");
}

TEST(JsonLayout, EscapesOnlyWhatJsonNeeds) {
    json::DocWriter w;
    w.string_value("q\" b\\ /\b\f\n\r\t\x01\x1f ü\xFF");
    EXPECT_EQ(w.take(), "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f ü\xEF\xBF\xBD\"");
}

TEST(MaskTree, MasksTheFourKeysAtAnyDepthAndNothingElse) {
    auto tree = Json::parse(R"({
        "serialNumber": "ABCD12345", "SerialNumber": "ABCD12345", "serial": "ABCD12345",
        "deep": [{"instanceId": "USB\\V\\0123456789", "hubInstanceId": "ROOT\\ABC", "containerId": "{6B29}"}],
        "serialNumberList": {"serialNumber": null, "instanceId": {"serialNumber": "ZYXW98765"}},
        "stableId": "9f8e7d6c5b4a3921"})");
    // Keys match exactly, including case, so "SerialNumber" is left alone. For instance ids only
    // the part after the last backslash is masked: "0123456789" keeps 6789, while "ABC" is too
    // short to reveal any digits. A container id becomes all zeros.
    json::mask_tree(tree);
    EXPECT_EQ(tree["serialNumber"], "SER…2345");
    EXPECT_EQ(tree["SerialNumber"], "ABCD12345");
    EXPECT_EQ(tree["serial"], "ABCD12345");
    EXPECT_EQ(tree["deep"][0]["instanceId"], "USB\\V\\SER…6789");
    EXPECT_EQ(tree["deep"][0]["hubInstanceId"], "ROOT\\SER…");
    EXPECT_EQ(tree["deep"][0]["containerId"], "00000000-0000-0000-0000-000000000000");
    // Null stays null, which keeps "no serial" apart from a hidden one. An object under a masked
    // key is not replaced but searched further, so the serial inside it is masked.
    EXPECT_TRUE(tree["serialNumberList"]["serialNumber"].is_null());
    EXPECT_EQ(tree["serialNumberList"]["instanceId"]["serialNumber"], "SER…8765");
    EXPECT_EQ(tree["stableId"], "9f8e7d6c5b4a3921");
}

ExportRequest req(ReportKind kind, bool mask = false) { return request(kind, ExportFormat::Json, mask, Locale::En); }

Json parse(const std::expected<std::string, ExportError>& bytes) {
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    // On failure the expectation is recorded with the error text, and a null value is returned, so
    // the absent result is never read.
    return bytes ? Json::parse(*bytes) : Json();
}

TEST(JsonReport, RefusesMissingDataInTheUiLanguage) {
    LanguageScope english(UiLanguage::English);
    const auto empty = ReportData::fresh({}, 0);
    for (const auto kind : {ReportKind::DeviceList, ReportKind::Topology, ReportKind::SystemSnapshot}) {
        EXPECT_EQ(json::render(req(kind), empty).error().message(),
                  "data is missing for this report: no bus snapshot read");
    }
    // Fixes the order of the checks: without a snapshot the message is about the snapshot, even
    // though no device is selected either. Only with data present does the missing selection show
    // up.
    auto everything = req(ReportKind::DeviceDetail);
    everything.scope = {};
    EXPECT_EQ(json::render(everything, empty).error().message(),
              "data is missing for this report: no bus snapshot read");
    EXPECT_EQ(json::render(everything, full_data()).error().message(),
              "data is missing for this report: no device selected");
    EXPECT_EQ(json::render(req(ReportKind::PowerReport), empty).error().message(),
              "data is missing for this report: no power data read");
    // Top talkers alone are not enough; the report needs the traffic rows.
    auto talkers_only = ReportData::fresh({}, 0).with_traffic({}, top_talkers());
    EXPECT_EQ(json::render(req(ReportKind::TrafficReport), talkers_only).error().message(),
              "data is missing for this report: no traffic data captured");
}

TEST(JsonReport, DeviceDetailMatchesTheStableIdOnly) {
    const auto data = full_data();
    auto r = req(ReportKind::DeviceDetail);
    // This is the hub's instance id, a real value in the data, but the scope accepts stable ids
    // only. The error returns the text as requested.
    r.scope.value = ExportScope::Device{"IOUSB:14100000:05e3:0610"};
    const auto refused = json::render(r, data);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ExportError::Kind::DeviceNotInSnapshot);
    EXPECT_EQ(refused.error().detail(), "IOUSB:14100000:05e3:0610");
    r.scope.value = ExportScope::Device{std::string(kDiskId)};
    const auto doc = parse(json::render(r, data));
    EXPECT_EQ(doc["device"]["serialNumber"], kDiskSerial);
    // With masking the page's own id still finds the device.
    r.options.mask_serials = true;
    const auto masked = parse(json::render(r, data, test_key()));
    EXPECT_EQ(masked["device"]["stableId"], test_key().keyed_id(kDiskId));
    EXPECT_EQ(masked["device"]["serialNumber"], "SER…LM2P");
}

TEST(JsonReport, EnvelopeKeepsItsOrderWhileTreesAreSorted) {
    const auto bytes = json::render(req(ReportKind::EventLog), full_data());
    ASSERT_TRUE(bytes.has_value());
    const std::string& text = *bytes;
    // Gives the position of the first quoted occurrence in the raw text. A parsed document could
    // not show the envelope's order, because its keys are sorted.
    const auto at = [&](std::string_view key) { return text.find("\"" + std::string(key) + "\""); };
    EXPECT_LT(at("schemaVersion"), at("kind"));
    EXPECT_LT(at("kind"), at("generatedAt"));
    EXPECT_LT(at("host"), at("serialsMasked"));
    EXPECT_LT(at("serialsMasked"), at("source"));
    EXPECT_LT(at("sourceLabel"), at("total"));
    EXPECT_LT(at("truncated"), at("events"));
    // Starts at the first event, so the comparisons look at keys within the event list and not at
    // the envelope. There the order is alphabetical.
    const auto first_event = text.find("\"detail\"");
    EXPECT_LT(first_event, text.find("\"displayName\"", first_event));
    EXPECT_LT(text.find("\"stableId\"", first_event), text.find("\"timestampUtcMs\"", first_event));
    const auto doc = Json::parse(text);
    EXPECT_EQ(doc["source"], "session");
    EXPECT_EQ(doc["total"], 250);
    // The fixture holds three events but reports a total of 250, and that difference makes the log
    // truncated.
    EXPECT_EQ(doc["truncated"], true);
    EXPECT_EQ(doc["events"].size(), 3U);
}

TEST(JsonReport, EmptyEventLogAndEmptySnapshot) {
    LanguageScope english(UiLanguage::English);
    auto data = ReportData::fresh({}, 0);
    data.event_source = EventSource::Storage;
    // No events is a valid log with an empty array. An event report is not refused for lack of
    // data, unlike the kinds that need a snapshot.
    const auto log = parse(json::render(req(ReportKind::EventLog), data));
    EXPECT_EQ(log["events"], Json::array());
    EXPECT_EQ(log["total"], 0);
    EXPECT_EQ(log["truncated"], false);
    EXPECT_EQ(log["sourceLabel"], "Events from data storage");
    // An empty snapshot counts as read, so both reports render an empty device array where the
    // absent one led to an error.
    data = std::move(data).with_snapshot({});
    EXPECT_EQ(parse(json::render(req(ReportKind::DeviceList), data))["devices"], Json::array());
    EXPECT_EQ(parse(json::render(req(ReportKind::SystemSnapshot), data))["devices"], Json::array());
}

TEST(JsonReport, RawDescriptorsOnlyWhenAsked) {
    auto data = full_data();
    auto r = req(ReportKind::DeviceList);
    r.options.include_raw_descriptors = false;
    const auto without = json::render(r, data);
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->find("rawDeviceDescriptorBase64"), std::string::npos);
    r.options.include_raw_descriptors = true;
    // Empties the descriptor of the second root port's device. It appears at index 3 below, since
    // the devices behind the first port are listed before it.
    data.snapshot->controllers[0].root_hub.ports[1].device->descriptor.raw.clear();
    const auto with = parse(json::render(r, data));
    EXPECT_EQ(with["devices"][0]["rawDeviceDescriptorBase64"], "EgEAAgkAAEDjBRAGAAEAAAAB");
    // When raw data is requested, a device without any gets an empty string; the key is not
    // dropped.
    EXPECT_EQ(with["devices"][3]["rawDeviceDescriptorBase64"], "");
}

TEST(JsonReport, PowerWithoutSystemFactsAndFloatForms) {
    // Hubs alone are enough for this report, and the system part becomes null. The HTML power
    // report refuses the same gap.
    auto data = ReportData::fresh({}, 0).with_power(std::nullopt, hubs());
    data.hubs[0].budget->utilization_pct.value = 100.0F;
    // The second hub has no budget of its own, so it needs this copy before a value inside it can
    // be set. Hub 0 keeps its 100.0.
    data.hubs[1].budget = data.hubs[0].budget;
    data.hubs[1].budget->utilization_pct.value = std::numeric_limits<float>::quiet_NaN();
    const auto bytes = json::render(req(ReportKind::PowerReport), data);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_NE(bytes->find("\"system\": null,\n  \"hubs\": ["), std::string::npos);
    // Checked in the raw text, because after parsing 100.0 and 100 would compare equal.
    EXPECT_NE(bytes->find("\"value\": 100.0"), std::string::npos);
    const auto doc = Json::parse(*bytes);
    EXPECT_TRUE(doc["hubs"][1]["budget"]["utilizationPct"]["value"].is_null());
}

TEST(JsonReport, InvalidUtf8InDeviceStringsBecomesReplacementCharacters) {
    auto data = full_data();
    // The literal is split because a hex escape takes in all hex digits that follow; "\xAFABC"
    // would be read as one oversized escape. The two bytes are not valid UTF-8.
    data.snapshot->controllers[0].root_hub.ports[1].device->serial_number = std::string(
        "\xC0\xAF"
        "ABC");
    for (const auto kind : {ReportKind::DeviceList, ReportKind::DeviceDetail, ReportKind::SystemSnapshot}) {
        auto r = req(kind);
        r.scope.value = ExportScope::Device{std::string(kCameraId)};
        const auto bytes = json::render(r, data);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(Json::accept(*bytes));
        // Each of the two bad bytes gets its own replacement character, and the readable rest of
        // the serial survives. Masking is off in this request, otherwise "ABC" would not appear.
        EXPECT_NE(bytes->find("\xEF\xBF\xBD\xEF\xBF\xBD"
                              "ABC"),
                  std::string::npos);
    }
}

}  // namespace json_report_test_cases
}  // namespace
