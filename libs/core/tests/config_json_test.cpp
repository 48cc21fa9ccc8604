/*
 * Checks the JSON form of AppConfig in both directions, as text and as an nlohmann tree, with one
 * reference string for the defaults. Reading is lenient about what is absent or unknown and also
 * accepts sections as arrays, but refuses wrong types, words and shapes with a FormatError that
 * carries message, kind and key. It does not enforce the ranges that validation knows, so large
 * numbers pass through here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kalvera_core/config/json_form.hpp"
#include "kalvera_platform/json/tree.hpp"

namespace {
namespace config_json_test_cases {

using namespace kalvera_core::config;

// Compared byte for byte, so the order of the keys and the absence of spaces are part of the
// check. The pieces join without separators. A new config field needs its key here at the position
// where it is written.
constexpr std::string_view kDefaultJson =
    R"({"config_version":1,"general":{"theme":"dark","language":"system","start_minimized":false,)"
    R"("confirm_critical_actions":true},"ui":{"telemetry_fps":15},"monitoring":{"event_debounce_ms":300,)"
    R"("ioctl_timeout_ms":2000},"autostart":{"enabled":false,"start_in_tray":true},"tray":{"enabled":false,)"
    R"("close_to_tray":true,"show_event_toasts":true},"retention":{"traffic_samples_days":7,)"
    R"("traffic_rollup_1m_days":90,"traffic_rollup_1h_days":365,"power_samples_days":7,"power_rollup_1m_days":90,)"
    R"("power_rollup_1h_days":365,"connection_events_days":90,"event_log_days":90,"resolved_findings_days":180},)"
    R"("traffic":{"tier_a_enabled":true,"tier_b_opt_in":false,"tier_c_opt_in":false,"tier_c_usbpcap_path":"",)"
    R"("etw_session_name":"Kalvera-Traffic","proxy_poll_interval_s":1,"background_capture":false,)"
    R"("persist_samples":true},"capture":{"ring_buffer_mb":64,"max_file_mb":1024},"power":{"poll_interval_s":10,)"
    R"("alerts_enabled":true},"export":{"csv_delimiter":"auto"},"telemetry":{"enabled":false},)"
    R"("profiles":{"active":"default","list":[{"name":"default","traffic_tier":"a","power_polling":true,)"
    R"("notifications":true},{"name":"quiet","traffic_tier":"off","power_polling":false,"notifications":false},)"
    R"({"name":"analysis","traffic_tier":"b","power_polling":true,"notifications":true}]},)"
    R"("database":{"path_override":"","integrity_check_interval_days":7,"max_db_size_mb":200},)"
    R"("privacy":{"mask_serials":false},"logging":{"level":"info","max_log_files":7},)"
    R"("update":{"check_on_start":true},"backend":{"read_msos_descriptor":false}})";

// On a refusal this records a failure with text and reason and then returns the defaults, so the
// caller's comparison still runs. A comparison with the defaults may then pass, but the test is
// already marked as failed.
AppConfig read_ok(std::string_view text) {
    auto config = read_json_text(text);
    EXPECT_TRUE(config.has_value()) << text << " -> " << (config ? "" : config.error().message());
    return config.value_or(AppConfig{});
}

TEST(ConfigJson, DefaultsAreWrittenCompactWithEveryKeyInOrder) {
    EXPECT_EQ(to_json_text(AppConfig{}), kDefaultJson);
    // nlohmann::json sorts its object keys, so this line compares content only; the order is
    // pinned by the text comparison above.
    EXPECT_EQ(kalvera_platform::json::to_tree(AppConfig{}), nlohmann::json::parse(kDefaultJson));
}

TEST(ConfigJson, WhatIsWrittenReadsBackUnchanged) {
    AppConfig config;
    config.general.theme = Theme::Light;
    // Holds the characters that JSON must escape and a letter outside ASCII.
    config.traffic.etw_session_name = "quote \" backslash \\ newline \n ä";
    config.profiles.list = {{"x", TrafficTier::C, false, true}};
    config.profiles.active = "x";
    // The largest 32-bit value, far above the limit of 30 that validation sets. It must survive,
    // as neither writing nor reading clamps.
    config.ui.telemetry_fps = 4294967295u;
    EXPECT_EQ(read_ok(to_json_text(config)), config);
    EXPECT_EQ(read_json(kalvera_platform::json::to_tree(config)).value(), config);
}

TEST(ConfigJson, AbsentUnknownAndArrayFormsAreRead) {
    EXPECT_EQ(read_ok("{}"), AppConfig{});
    EXPECT_EQ(read_ok(R"({"extra":1,"general":{"colour":"red","theme":"light"}})").general.theme, Theme::Light);

    // In array form the elements fill the fields by position. One element sets the theme, and the
    // three that are missing take their defaults: System, false and true.
    const AppConfig array_form = read_ok(R"({"general":["light"]})");
    EXPECT_EQ(array_form.general, (GeneralConfig{Theme::Light, Language::System, false, true}));

    // An enumerated value may also be written as a map with that word as its single key and null
    // as the value.
    EXPECT_EQ(read_ok(R"({"general":{"language":{"en":null}}})").general.language, Language::En);
    EXPECT_EQ(read_ok(R"({"ui":{"telemetry_fps":500}})").ui.telemetry_fps, 500u);  // validation limits it later

    // A given list replaces the three built-in profiles as a whole instead of being merged with
    // them. The entry has no name and so receives "default", while its tier stays as written.
    const AppConfig off = read_ok(R"({"profiles":{"list":[{"traffic_tier":"off"}]}})");
    EXPECT_EQ(off.profiles.list, (std::vector<Profile>{{"default", TrafficTier::Off, true, true}}));
    EXPECT_EQ(off.profiles.active, "default");
    // An absent list and an empty one differ: the first yields the three built-in profiles, the
    // second stays empty.
    EXPECT_EQ(read_ok(R"({"profiles":{}})").profiles.list.size(), 3u);
    EXPECT_TRUE(read_ok(R"({"profiles":{"list":[]}})").profiles.list.empty());
    EXPECT_EQ(read_ok(R"({"profiles":{"list":[["p","b"]]}})").profiles.list.front(),
              (Profile{"p", TrafficTier::B, true, true}));
}

TEST(ConfigJson, RefusalsCarryTheReadersMessageKindAndKey) {
    using Kind = FormatError::Kind;
    struct Case {
        const char* text;
        const char* message;
        Kind kind;
        // Dotted path to the refused value, with list positions in brackets. It is empty when the
        // whole document is refused and also for a duplicate key.
        const char* key;
    };
    // Numbers are judged by how they are written: 1e3 is a floating point value although it is
    // whole, so its type is wrong, while -1 and 4294967296, one above the 32-bit maximum, are
    // integers out of range. Too long an array is a matter of shape: general has four fields, so
    // five elements are refused, and the record has 18 sections and fields, so 19 are. An element
    // refused inside an array is still reported by its field name, as with "no" in third place,
    // which is general.start_minimized.
    const Case cases[] = {
        {R"({"general":{"theme":"Dark"}})", "unknown variant `Dark`, expected one of `dark`, `light`, `system`",
         Kind::UnknownWord, "general.theme"},
        {R"({"profiles":{"list":[{"traffic_tier":"d"}]}})", "unknown variant `d`, expected one of `off`, `a`, `b`, `c`",
         Kind::UnknownWord, "profiles.list[0].traffic_tier"},
        {R"({"ui":{"telemetry_fps":15.0}})", "invalid type: floating point `15.0`, expected u32", Kind::WrongType,
         "ui.telemetry_fps"},
        {R"({"ui":{"telemetry_fps":1e3}})", "invalid type: floating point `1000.0`, expected u32", Kind::WrongType,
         "ui.telemetry_fps"},
        {R"({"monitoring":{"event_debounce_ms":-1}})", "invalid value: integer `-1`, expected u32", Kind::OutOfRange,
         "monitoring.event_debounce_ms"},
        {R"({"monitoring":{"event_debounce_ms":4294967296}})", "invalid value: integer `4294967296`, expected u32",
         Kind::OutOfRange, "monitoring.event_debounce_ms"},
        {R"({"database":{"path_override":null}})", "invalid type: null, expected a string", Kind::WrongType,
         "database.path_override"},
        {R"({"power":{"alerts_enabled":"yes"}})", "invalid type: string \"yes\", expected a boolean", Kind::WrongType,
         "power.alerts_enabled"},
        {R"({"ui":true})", "invalid type: boolean `true`, expected struct UiConfig", Kind::WrongType, "ui"},
        {R"({"profiles":{"list":{}}})", "invalid type: map, expected a sequence", Kind::WrongType, "profiles.list"},
        {R"({"profiles":{"list":[{},7]}})", "invalid type: integer `7`, expected struct Profile", Kind::WrongType,
         "profiles.list[1]"},
        {R"({"profiles":{"list":[["p",7]]}})", "invalid type: integer `7`, expected string or map", Kind::WrongType,
         "profiles.list[0].traffic_tier"},
        {R"({"general":{"theme":7}})", "invalid type: integer `7`, expected string or map", Kind::WrongType,
         "general.theme"},
        {R"({"general":{"language":{"en":null,"de":null}}})", "invalid value: map, expected map with a single key",
         Kind::WrongShape, "general.language"},
        {R"({"general":{"language":{"en":1}}})", "invalid type: integer `1`, expected unit variant", Kind::WrongType,
         "general.language"},
        {R"({"general":{"language":{"fr":null}}})", "unknown variant `fr`, expected one of `system`, `de`, `en`",
         Kind::UnknownWord, "general.language"},
        {R"({"general":["light","de",false,true,1]})", "invalid length 5, expected fewer elements in array",
         Kind::WrongShape, "general"},
        {R"({"general":["light","de","no"]})", "invalid type: string \"no\", expected a boolean", Kind::WrongType,
         "general.start_minimized"},
        {R"([1,{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}])",
         "invalid length 19, expected fewer elements in array", Kind::WrongShape, ""},
        {R"("config")", "invalid type: string \"config\", expected struct AppConfig", Kind::WrongType, ""},
        {R"({"general":{"theme":"dark","theme":"light"}})", "duplicate field `theme`", Kind::DuplicateKey, ""},
    };
    for (const Case& c : cases) {
        const auto result = read_json_text(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().message(), c.message) << c.text;
        EXPECT_EQ(result.error().kind(), c.kind) << c.text;
        EXPECT_EQ(result.error().key(), c.key) << c.text;
        EXPECT_EQ(result.error().form(), FormatError::Form::Json) << c.text;
        // These refusals concern values, and no position in the text comes with them; the key is
        // what locates the fault.
        EXPECT_FALSE(result.error().place().has_value()) << c.text;
    }

    // Empty, cut off, a missing colon and a trailing comma. The last text carries the wording of
    // the duplicate-key refusal inside a key name, so a reader that told the kinds apart by
    // searching the message for it could go wrong. The messages themselves are not pinned, they
    // just must not be empty.
    for (const char* text : {"", "{\"general\":", "{\"a\" 1}", "{\"duplicate field `x`\":1,}"}) {
        const auto result = read_json_text(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().kind(), Kind::Syntax) << text;
        EXPECT_TRUE(result.error().key().empty()) << text;
        EXPECT_FALSE(result.error().message().empty()) << text;
    }
}

}  // namespace config_json_test_cases
}  // namespace
