/*
 * Pins the JSON form of device events, the words of the event kind and the conversion of a notice
 * time to milliseconds. The event tests fill a value, write it through to_compact, to_tree or
 * to_pretty, and compare the result with literal text, so a renamed key or a changed default fails
 * here. Compact text has a fixed key order while a dumped tree has sorted keys, which is why some
 * values have two expected strings. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "kalvera_platform/events.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/tree.hpp"

namespace {
namespace events_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_platform::events;
using kalvera_platform::types::device::ConnectionStatus;
using kalvera_platform::types::device::DeviceCategory;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::identity::PortKey;
using kalvera_platform::types::management::EjectOutcome;
using kalvera_platform::types::management::PnpVetoType;

// A variant with data becomes an object whose single key names it, so a reader can pick the
// variant from that key. NoDetail has nothing to carry and is written as the plain string "none".
TEST(EventDetail, EachVariantIsOneMemberObjectAndNoneABareWord) {
    struct Case {
        EventDetail detail;
        std::string text;
    };
    // The rows include boundary values. An absent session duration is null while a duration of 0
    // stays 0, so unknown and instant remain distinct. An empty port chain is [] and not null.
    // Code 4294967295 would appear as -1 if written as signed, and status -2147483648 would appear
    // as 2147483648 if written as unsigned.
    const std::vector<Case> cases = {
        {ConnectDetail{DeviceCategory::CardReader, Speed::SuperSpeedPlusGen2x1},
         R"({"connect":{"category":"cardReader","speed":"superSpeedPlusGen2x1"}})"},
        {DisconnectDetail{std::nullopt}, R"({"disconnect":{"sessionDurationMs":null}})"},
        {DisconnectDetail{0}, R"({"disconnect":{"sessionDurationMs":0}})"},
        {ReconnectDetail{false, 0, PortKey{"XHC1", {1}}, PortKey{"XHC1", {2, 3}}},
         R"({"reconnect":{"samePort":false,"gapMs":0,"oldPort":{"controllerId":"XHC1","portChain":[1]},)"
         R"("newPort":{"controllerId":"XHC1","portChain":[2,3]}}})"},
        {ReconnectDetail{true, 4200, PortKey{"EHC", {}}, PortKey{"EHC", {}}},
         R"({"reconnect":{"samePort":true,"gapMs":4200,"oldPort":{"controllerId":"EHC","portChain":[]},)"
         R"("newPort":{"controllerId":"EHC","portChain":[]}}})"},
        {ProblemDetail{43, std::nullopt, ConnectionStatus::DeviceNotEnoughPower},
         R"({"problem":{"code":43,"statusNtstatus":null,"connectionStatus":"deviceNotEnoughPower"}})"},
        {ProblemDetail{4294967295u, std::numeric_limits<std::int32_t>::min(), ConnectionStatus::DeviceConnected},
         R"({"problem":{"code":4294967295,"statusNtstatus":-2147483648,"connectionStatus":"deviceConnected"}})"},
        {ProblemResolvedDetail{28}, R"({"problemResolved":{"previousCode":28}})"},
        {SpeedChangeDetail{Speed::HighSpeed, Speed::SuperSpeedGen1},
         R"({"speedChange":{"old":"highSpeed","new":"superSpeedGen1"}})"},
        {PortStatusDetail{ConnectionStatus::DeviceConnected, ConnectionStatus::DeviceNotEnoughPower},
         R"({"portStatus":{"old":"deviceConnected","new":"deviceNotEnoughPower"}})"},
        {EjectDetail{EjectOutcome::ok()}, R"({"eject":{"outcome":"ok"}})"},
        {EjectDetail{EjectOutcome::vetoed(PnpVetoType::OutstandingOpen, "Finder")},
         R"({"eject":{"outcome":{"vetoed":{"vetoType":"outstandingOpen","component":"Finder"}}}})"},
        {ControllerChangeDetail{true}, R"({"controllerChange":{"arrived":true}})"},
        {NoDetail{}, R"("none")"},
    };
    for (const auto& c : cases) {
        // Comparing text pins key order and spacing as well as values.
        EXPECT_EQ(json::to_compact(c.detail), c.text);
        // Tree comparison ignores key order, so this line fails on a missing key or a different
        // value, not on reordering.
        EXPECT_EQ(json::to_tree(c.detail), nlohmann::json::parse(c.text)) << c.text;
    }
    // The tree sorts keys inside the variant's object.
    EXPECT_EQ(json::to_tree(EventDetail{SpeedChangeDetail{Speed::LowSpeed, Speed::FullSpeed}}).dump(),
              R"({"speedChange":{"new":"fullSpeed","old":"lowSpeed"}})");
}

// An absent optional is written as null instead of being left out, so the key set is the same for
// the three events built here.
TEST(DeviceEvent, WritesEightKeysWithNullsForAbsentValues) {
    DeviceEvent connected;
    // The largest 64-bit unsigned value. Passing through a signed type would turn it into -1, and
    // passing through a double would round it up to 18446744073709551616.
    connected.id = 18446744073709551615ULL;
    connected.timestamp_utc_ms = 1700000000000;
    connected.kind = DeviceEventKind::DeviceConnected;
    connected.stable_id = "00112233445566ff";
    connected.instance_id = "IOService:/AppleACPIPlatformExpert/XHC1@14/Stick@14100000";
    connected.display_name = "Sandisk Ultra „Fit“";
    connected.port_key = PortKey{"XHC1", {1, 4}};
    connected.detail = ConnectDetail{DeviceCategory::Storage, Speed::SuperSpeedGen1};
    EXPECT_EQ(
        json::to_compact(connected),
        R"({"id":18446744073709551615,"timestampUtcMs":1700000000000,"kind":"deviceConnected",)"
        R"("stableId":"00112233445566ff","instanceId":"IOService:/AppleACPIPlatformExpert/XHC1@14/Stick@14100000",)"
        R"("displayName":"Sandisk Ultra „Fit“","portKey":{"controllerId":"XHC1","portChain":[1,4]},)"
        R"("detail":{"connect":{"category":"storage","speed":"superSpeedGen1"}}})");

    // An event about a port alone.
    DeviceEvent port;
    port.id = 3;
    // The timestamp field is signed and written as it stands. Clamping at zero belongs to
    // notice_time_ms, not to the writer.
    port.timestamp_utc_ms = -1;
    port.kind = DeviceEventKind::PortStatusChanged;
    port.port_key = PortKey{"XHC1", {2}};
    // The name is derived from the port key, so the key has to be assigned first: dereferencing an
    // empty optional is undefined. Chain {2} gives "Port 2", without the controller id.
    port.display_name = port_display_name(*port.port_key);
    port.detail = PortStatusDetail{ConnectionStatus::DeviceConnected, ConnectionStatus::DeviceCausedOvercurrent};
    const std::string port_text =
        R"({"id":3,"timestampUtcMs":-1,"kind":"portStatusChanged","stableId":null,"instanceId":null,)"
        R"("displayName":"Port 2","portKey":{"controllerId":"XHC1","portChain":[2]},)"
        R"("detail":{"portStatus":{"old":"deviceConnected","new":"deviceCausedOvercurrent"}}})";
    EXPECT_EQ(json::to_compact(port), port_text);
    // Sorting applies at every depth: "detail" moves to the front of the event, and "new" comes
    // before "old" inside it.
    EXPECT_EQ(json::to_tree(port).dump(),
              R"({"detail":{"portStatus":{"new":"deviceCausedOvercurrent","old":"deviceConnected"}},)"
              R"("displayName":"Port 2","id":3,"instanceId":null,"kind":"portStatusChanged",)"
              R"("portKey":{"controllerId":"XHC1","portChain":[2]},"stableId":null,"timestampUtcMs":-1})");
    // Both sides are parsed first, so this checks the content of the pretty form and leaves its
    // indentation open.
    EXPECT_EQ(nlohmann::json::parse(json::to_pretty(port)), nlohmann::json::parse(port_text));

    // Rebuilt from a stored row: id 0, detail "none", no port.
    DeviceEvent stored;
    // Three fields are assigned. The zeros, the nulls and "none" in the expected text therefore
    // come from the default member values.
    stored.kind = DeviceEventKind::DeviceDisconnected;
    stored.stable_id = "00112233445566ff";
    stored.display_name = "Stick";
    EXPECT_EQ(json::to_compact(stored),
              R"({"id":0,"timestampUtcMs":0,"kind":"deviceDisconnected","stableId":"00112233445566ff",)"
              R"("instanceId":null,"displayName":"Stick","portKey":null,"detail":"none"})");

    // Chain numbers are joined with dots in order, and a number with several digits stays whole:
    // {1, 12, 3} gives "Port 1.12.3".
    EXPECT_EQ(port_display_name(PortKey{"XHC1", {1, 12, 3}}), "Port 1.12.3");
    const auto copy = connected;
    EXPECT_EQ(copy, connected);
}

// Covers the word table in both directions and then the inputs that must be refused: wrong case,
// extra characters and other JSON types.
TEST(DeviceEventKind, ReadsBackOnlyItsExactJsonWords) {
    // Rows are in enumerator order, because the loop compares the row index with the numeric
    // value. A kind inserted in the middle shifts those after it and needs its row at the same
    // place.
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"deviceConnected", "DeviceConnected"},     {"deviceDisconnected", "DeviceDisconnected"},
        {"deviceReconnected", "DeviceReconnected"}, {"hubConnected", "HubConnected"},
        {"hubDisconnected", "HubDisconnected"},     {"controllerChanged", "ControllerChanged"},
        {"deviceProblem", "DeviceProblem"},         {"deviceProblemResolved", "DeviceProblemResolved"},
        {"speedChanged", "SpeedChanged"},           {"portStatusChanged", "PortStatusChanged"},
        {"ejectRequested", "EjectRequested"},       {"ejectVetoed", "EjectVetoed"},
    };
    const auto words = json::enum_words<DeviceEventKind>();
    // This has to stop the test on failure, since the loop indexes expected by the size of words
    // and would run past its end if words were longer.
    ASSERT_EQ(words.size(), expected.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(words[i].value), i);
        EXPECT_EQ(words[i].json, expected[i].first);
        EXPECT_EQ(words[i].name, expected[i].second);
        EXPECT_EQ(json::read_word<DeviceEventKind>(nlohmann::json(std::string(words[i].json))).value(), words[i].value);
        EXPECT_EQ(json::to_compact(words[i].value), "\"" + std::string(expected[i].first) + "\"");
    }
    // "speedChanged" is the ninth row, so counting from zero its value is 8.
    EXPECT_EQ(static_cast<int>(json::read_word<DeviceEventKind>(nlohmann::json("speedChanged")).value()), 8);

    const std::string listed =
        "expected one of `deviceConnected`, `deviceDisconnected`, `deviceReconnected`, `hubConnected`, "
        "`hubDisconnected`, `controllerChanged`, `deviceProblem`, `deviceProblemResolved`, `speedChanged`, "
        "`portStatusChanged`, `ejectRequested`, `ejectVetoed`";
    // Matching is case-sensitive: the C++ enumerator name is not accepted in place of the JSON
    // word.
    EXPECT_EQ(json::read_word<DeviceEventKind>(nlohmann::json("SpeedChanged")).error().message,
              "unknown variant `SpeedChanged`, " + listed);
    // Here the quotes are part of the string's content. They are not stripped, so JSON text that
    // was encoded twice is refused.
    EXPECT_EQ(json::read_word<DeviceEventKind>(nlohmann::json("\"speedChanged\"")).error().message,
              "unknown variant `\"speedChanged\"`, " + listed);
    // Surrounding blanks are not trimmed before the lookup.
    EXPECT_EQ(json::read_word<DeviceEventKind>(nlohmann::json(" speedChanged")).error().message,
              "unknown variant ` speedChanged`, " + listed);
    // 8 is the numeric value of SpeedChanged, yet a number is refused by its type before its value
    // matters.
    EXPECT_EQ(json::read_word<DeviceEventKind>(nlohmann::json(8)).error().message,
              "invalid type: integer `8`, expected enum DeviceEventKind");
    // Null is an error, not a default kind.
    EXPECT_FALSE(json::read_word<DeviceEventKind>(nlohmann::json(nullptr)).has_value());
}

TEST(RawDeviceEvent, NoticeTimeIsWholeMillisecondsClampedAtBothEnds) {
    using namespace std::chrono;
    using tp = system_clock::time_point;
    EXPECT_EQ(notice_time_ms(tp{}), 0);
    EXPECT_EQ(notice_time_ms(tp{} - nanoseconds(1)), 0);
    // Without the lower clamp a day before the epoch would give -86400000.
    EXPECT_EQ(notice_time_ms(tp{} - hours(24)), 0);
    // 123999 microseconds are 123.999 ms. The fraction is cut off and not rounded, so the result
    // ends in 123 and not 124.
    EXPECT_EQ(notice_time_ms(tp{} + seconds(1700000000) + microseconds(123999)), 1700000000123);
    // The cast brings the value to the clock's own tick, which may be coarser than a nanosecond.
    // Either way it stays below one millisecond and gives 0.
    EXPECT_EQ(notice_time_ms(tp{} + duration_cast<system_clock::duration>(nanoseconds(999999))), 0);
    // The far end must not wrap to a negative number. Only the sign is checked, because the exact
    // maximum depends on the clock's tick.
    EXPECT_GT(notice_time_ms(system_clock::time_point::max()), 0);

    // is_hub has three states. The absent one must survive the move as absent and not turn into
    // false.
    RawDeviceEvent notice{"IOService:/AppleACPIPlatformExpert/XHC1@14", 5, RawDeviceEventKind::Removal, std::nullopt};
    RawDeviceEvent moved = std::move(notice);
    EXPECT_EQ(moved.kind, RawDeviceEventKind::Removal);
    EXPECT_FALSE(moved.is_hub.has_value());
}

}  // namespace events_test_cases
}  // namespace
