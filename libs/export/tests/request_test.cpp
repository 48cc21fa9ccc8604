/*
 * Checks how a JSON export request is read into a typed one, and the wording of the refusal when
 * it cannot be. The reader's tests mostly start from one valid request and change a single spot,
 * so a refusal can be traced to that change, and messages are compared whole. Further tests cover
 * which formats each report kind offers and how error texts pick their language. Language and
 * wording are shared settings, so the tests put them back when done.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "kalvera_export/error.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_platform/json/read.hpp"

namespace {
namespace request_test_cases {

using namespace kalvera_export;
using export_test::LanguageScope;
using kalvera_i18n::UiLanguage;
using Json = nlohmann::json;

// Parsed anew on every call, so a test may change its copy freely. The offset of -300 minutes,
// five hours behind UTC, also shows that the sign survives the reading.
Json valid() {
    return Json::parse(
        R"({"kind":"deviceDetail","format":"json","scope":{"kind":"device","deviceId":"0011223344556677"},
        "options":{"maskSerials":true,"includeRawDescriptors":false,"locale":"en","timezoneOffsetMinutes":-300}})");
}

TEST(ExportRequestReader, ReadsEveryFieldAndSkipsUnknownKeys) {
    Json value = valid();
    // Extra keys go into the top level, the options and the scope, so skipping is shown on all
    // three levels.
    value["comment"] = "ignored";
    value["options"]["extra"] = {1, 2};
    value["scope"]["note"] = "x";
    const auto request = read_export_request(value);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->kind, ReportKind::DeviceDetail);
    EXPECT_EQ(request->format, ExportFormat::Json);
    // Has to end the test on failure, because the next line dereferences the pointer.
    ASSERT_NE(request->scope.device(), nullptr);
    EXPECT_EQ(request->scope.device()->device_id, "0011223344556677");
    EXPECT_TRUE(request->options.mask_serials);
    EXPECT_FALSE(request->options.include_raw_descriptors);
    EXPECT_EQ(request->options.locale, Locale::En);
    EXPECT_EQ(request->options.timezone_offset_minutes, -300);
}

// The scope's kind decides: with everything, a device id that is also given is dropped and
// device() returns null.
TEST(ExportRequestReader, EverythingIgnoresADeviceId) {
    Json value = valid();
    value["scope"] = Json::parse(R"({"kind":"everything","deviceId":"0011223344556677"})");
    const auto request = read_export_request(value);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->scope.device(), nullptr);
}

// Arrays stand in for objects, with the values in a fixed order: kind, format, scope, options.
// Within the options, [false,true,"de",60] turns raw descriptors on by its second value and sets
// an offset of 60 minutes by its fourth.
TEST(ExportRequestReader, AcceptsThePositionalForm) {
    const auto value = Json::parse(R"(["eventLog","csv",["device","abc"],[false,true,"de",60]])");
    const auto request = read_export_request(value);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->kind, ReportKind::EventLog);
    EXPECT_EQ(request->format, ExportFormat::Csv);
    ASSERT_NE(request->scope.device(), nullptr);
    EXPECT_EQ(request->scope.device()->device_id, "abc");
    EXPECT_TRUE(request->options.include_raw_descriptors);
    EXPECT_EQ(request->options.timezone_offset_minutes, 60);
}

// Each case changes one spot of a valid request (a JSON pointer and the new
// value, or a removal) and names the refusal it must give.
TEST(ExportRequestReader, RefusesWithTheReadersSentence) {
    struct Case {
        const char* pointer;
        // Holds JSON text, not a plain value: "true" with its own quotes is a string and is
        // refused as one, while a bare 1 is an integer.
        const char* replacement;  // nullptr removes the key
        const char* message;
    };
    // The offsets fail in different ways: 60.5 and "60" have the wrong type, while 2147483648 is
    // 2^31, one above the largest i32, and so is an integer with an invalid value. In the scope,
    // device_id counts as an unknown key and is skipped, which leaves deviceId missing.
    const Case cases[] = {
        {"/kind", nullptr, "missing field `kind`"},
        {"/format", nullptr, "missing field `format`"},
        {"/scope", nullptr, "missing field `scope`"},
        {"/options", nullptr, "missing field `options`"},
        {"/options/maskSerials", nullptr, "missing field `maskSerials`"},
        {"/options/locale", nullptr, "missing field `locale`"},
        {"/options/timezoneOffsetMinutes", nullptr, "missing field `timezoneOffsetMinutes`"},
        {"/kind", R"("DeviceList")",
         "unknown variant `DeviceList`, expected one of `deviceList`, `deviceDetail`, `topology`, `systemSnapshot`, "
         "`powerReport`, `trafficReport`, `eventLog`, `diagnosticsReport`"},
        {"/format", R"("xlsx")", "unknown variant `xlsx`, expected one of `csv`, `json`, `html`, `pdf`"},
        {"/format", "1", "invalid type: integer `1`, expected enum ExportFormat"},
        {"/options/locale", R"("fr")", "unknown variant `fr`, expected `de` or `en`"},
        {"/options/maskSerials", R"("true")", R"(invalid type: string "true", expected a boolean)"},
        {"/options/maskSerials", "1", "invalid type: integer `1`, expected a boolean"},
        {"/options/timezoneOffsetMinutes", "60.5", "invalid type: floating point `60.5`, expected i32"},
        {"/options/timezoneOffsetMinutes", R"("60")", R"(invalid type: string "60", expected i32)"},
        {"/options/timezoneOffsetMinutes", "2147483648", "invalid value: integer `2147483648`, expected i32"},
        {"/options", R"("all")", R"(invalid type: string "all", expected struct ExportOptions)"},
        {"/scope", R"("everything")",
         R"(invalid type: string "everything", expected internally tagged enum ExportScope)"},
        {"/scope", R"({"deviceId":"abc"})", "missing field `kind`"},
        {"/scope", R"({"kind":"device","device_id":"abc"})", "missing field `deviceId`"},
        {"/scope", R"({"kind":"device","id":"abc"})", "missing field `deviceId`"},
        {"/scope", R"({"kind":"device","deviceId":7})", "invalid type: integer `7`, expected a string"},
        {"/scope", R"({"kind":"bus"})", "unknown variant `bus`, expected `everything` or `device`"},
        {"/scope", R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {"/options", "[true,false,\"de\"]", "invalid length 3, expected struct ExportOptions with 4 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " = " + (c.replacement ? c.replacement : "(removed)"));
        Json value = valid();
        const Json::json_pointer pointer(c.pointer);
        if (c.replacement == nullptr) {
            // A removal acts on the parent object: for /options/locale that is /options, from
            // which the key locale is erased. For /kind the parent is the empty pointer, which
            // means the whole document.
            value[pointer.parent_pointer()].erase(pointer.back());
        } else {
            value[pointer] = Json::parse(c.replacement);
        }
        const auto request = read_export_request(value);
        ASSERT_FALSE(request.has_value());
        EXPECT_EQ(request.error().message, c.message);
    }
}

// Missing keys are reported one at a time, in the order kind, format, scope, options. The last
// request lacks more than one option, yet only the first of them, maskSerials, is named.
TEST(ExportRequestReader, RefusesANonObjectAndNamesTheFirstMissingKey) {
    EXPECT_EQ(read_export_request(Json("deviceList")).error().message,
              R"(invalid type: string "deviceList", expected struct ExportRequest)");
    EXPECT_EQ(read_export_request(Json::object()).error().message, "missing field `kind`");
    const auto only_kind = Json::parse(R"({"kind":"topology"})");
    EXPECT_EQ(read_export_request(only_kind).error().message, "missing field `format`");
    const auto options_only = Json::parse(R"({"kind":"topology","format":"json","scope":{"kind":"everything"},
        "options":{"locale":"de"}})");
    EXPECT_EQ(read_export_request(options_only).error().message, "missing field `maskSerials`");
}

// JSON, HTML and PDF are offered for every kind; CSV is missing for device detail, topology and
// system snapshot. The list is compared as one string, so the order of kinds and formats is fixed
// too.
TEST(FormatMatrix, ListsEveryKindWithItsFormats) {
    EXPECT_FALSE(matrix::is_supported(ReportKind::Topology, ExportFormat::Csv));
    EXPECT_TRUE(matrix::is_supported(ReportKind::EventLog, ExportFormat::Csv));
    for (const auto kind : kAllReportKinds) {
        for (const auto format : {ExportFormat::Json, ExportFormat::Html, ExportFormat::Pdf}) {
            EXPECT_TRUE(matrix::is_supported(kind, format));
        }
    }
    EXPECT_EQ(matrix::capabilities_json(),
              R"([["deviceList",["csv","json","html","pdf"]],["deviceDetail",["json","html","pdf"]],)"
              R"(["topology",["json","html","pdf"]],["systemSnapshot",["json","html","pdf"]],)"
              R"(["powerReport",["csv","json","html","pdf"]],["trafficReport",["csv","json","html","pdf"]],)"
              R"(["eventLog",["csv","json","html","pdf"]],["diagnosticsReport",["csv","json","html","pdf"]]])");
}

// An error keeps its parts and builds the sentence when the text is asked for, so one object can
// answer in both languages.
TEST(ExportErrorText, FollowsTheLanguageAtDisplayTime) {
    const auto unsupported = ExportError::unsupported(ReportKind::Topology, ExportFormat::Csv);
    EXPECT_EQ(unsupported.text(UiLanguage::English), "Topology cannot be output as Csv");
    EXPECT_EQ(unsupported.text(UiLanguage::German), "Topology lässt sich nicht als Csv ausgeben");
    EXPECT_EQ(ExportError::device_not_in_snapshot("ab12").text(UiLanguage::German),
              "Gerät ab12 ist im Snapshot nicht enthalten");
    EXPECT_EQ(ExportError::io("/x/a.csv.kalvera-part", "No such file or directory").text(UiLanguage::English),
              "/x/a.csv.kalvera-part: No such file or directory");
    EXPECT_EQ(ExportError::render("boom").text(UiLanguage::English), "Report cannot be generated: boom");
    EXPECT_EQ(ExportError::pdf_needs_renderer().text(UiLanguage::German),
              "PDF braucht einen Renderer — über kalvera-export::pdf::prepare anfragen");

    // Declared outside the block, because the phrase has to outlive the English scope it is made
    // in.
    std::string phrase;
    {
        LanguageScope english(UiLanguage::English);
        phrase = missing::no_traffic();
        EXPECT_EQ(title(ReportKind::DiagnosticsReport), "Diagnostics report");
    }
    // The phrase keeps the language it was made in; the frame follows the display.
    EXPECT_EQ(ExportError::missing_data(phrase).message(), "für diesen Bericht fehlen Daten: no traffic data captured");
    // The title is German again here, which shows that leaving the scope restored the language.
    EXPECT_EQ(title(ReportKind::DiagnosticsReport), "Diagnosebericht");
}

// The flag outlives the test, so it is set back at the end. EXPECT carries on after a failure,
// whereas a failed ASSERT would leave the test before the reset.
TEST(MacWording, IsOffUntilSet) {
    EXPECT_FALSE(mac_wording());
    set_mac_wording(true);
    EXPECT_TRUE(mac_wording());
    set_mac_wording(false);
}

}  // namespace request_test_cases
}  // namespace
