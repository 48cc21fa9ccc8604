// The declaration of the commands (app/src/commands/commands.json) against the
// program: the table built from it, the argument keys the bodies may read, and
// the answers and channel messages on the laptop and dock fixtures against the
// declared shapes, all the way down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_calls.hpp"
#include "commands/args.hpp"
#include "commands/call.hpp"
#include "declared_shapes.hpp"
#include "kalvera/bridge/channels.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera/state/notify_hub.hpp"
#include "kalvera/state/traffic_hub.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/json/write.hpp"
#include "opener/open_files.hpp"
#include "test_support.hpp"

namespace {
namespace command_declaration_test_cases {

namespace fs = std::filesystem;
using kalvera::bridge::ChannelId;
using kalvera::bridge::CommandReply;
using kalvera::commands::Args;
using kalvera::commands::Binds;
using kalvera::commands::CommandHandler;
using kalvera::commands::HandlerOptions;
using kalvera::commands::Kind;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera::testing::call;
using kalvera::testing::wire::declaration;
using kalvera::testing::wire::declared_shapes;
using kalvera::testing::wire::key_of;
using kalvera::testing::wire::read_type;
using kalvera::testing::wire::shape_faults;
using kalvera::testing::wire::WireType;
using json = nlohmann::json;

const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";

std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::Handler:
            return "handler";
        case Kind::Sync:
            return "sync";
        case Kind::Async:
            return "async";
        case Kind::Blocking:
            return "blocking";
    }
    return "?";
}

std::string binds_name(Binds binds) {
    switch (binds) {
        case Binds::None:
            return "none";
        case Binds::State:
            return "state";
        case Binds::App:
            return "app";
    }
    return "?";
}

std::string rejection(const CommandReply& reply) { return reply.ok ? "" : json::parse(reply.json).get<std::string>(); }

TEST(CommandDeclaration, TheTableIsBuiltFromItInItsOrder) {
    const auto table = kalvera::commands::command_table();
    const auto& commands = declaration()["commands"];
    ASSERT_EQ(table.size(), commands.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& declared = commands[i];
        SCOPED_TRACE(declared["name"].get<std::string>());
        EXPECT_EQ(table[i].name, declared["name"].get<std::string>());
        EXPECT_EQ(kind_name(table[i].kind), declared["kind"].get<std::string>());
        EXPECT_EQ(binds_name(table[i].binds), declared["binds"].get<std::string>());
        std::set<std::string> keys;
        for (const auto& [key, type] : declared["args"].items()) keys.insert(key_of(key));
        EXPECT_EQ(std::set<std::string>(table[i].args.begin(), table[i].args.end()), keys);
    }
}

// Each declared command has exactly one body, `bodies::<name>`, and every
// body is declared (the build refuses either fault too: the table links each
// body, and a qualified definition needs its declaration).
TEST(CommandDeclaration, EveryDeclaredCommandHasOneBodyAndEveryBodyIsDeclared) {
    std::map<std::string, int> defined;
    const std::regex definition(R"(CommandReply bodies::(\w+)\(Call&)");
    for (const auto& entry : fs::directory_iterator(kalvera::testing::wire::declaration_file().parent_path())) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it) ++defined[(*it)[1]];
    }
    std::set<std::string> declared;
    for (const auto& command : declaration()["commands"]) declared.insert(command["name"].get<std::string>());
    for (const auto& name : declared) EXPECT_EQ(defined[name], 1) << name;
    for (const auto& [name, count] : defined) EXPECT_TRUE(declared.contains(name)) << "undeclared body " << name;
    EXPECT_EQ(defined.size(), declared.size());
    for (const auto& info : kalvera::commands::command_table()) {
        EXPECT_NE(kalvera::commands::body_of(info.name), nullptr) << info.name;
    }
}

TEST(CommandDeclaration, ABodyReadingAKeyOutsideItsDeclarationIsAFault) {
    const std::vector<std::string_view> declared{"deviceId", "name"};
    const Args args("cmd", R"({"deviceId":"a","limit":3})", declared);
    EXPECT_EQ(args.text("deviceId"), "a");
    EXPECT_FALSE(args.opt_text("name"));
    EXPECT_THROW((void)args.opt_u64("limit"), std::logic_error);
    EXPECT_THROW((void)args.text("deviceID"), std::logic_error);
    // Without a declaration (the binding's own tests) every key may be read.
    EXPECT_EQ(Args("cmd", R"({"limit":3})").opt_u64("limit"), 3u);
}

// The report kinds the export knows and the declared `ExportKind` are the
// same words: a kind on one side only fails here.
TEST(CommandDeclaration, TheDeclaredReportKindsAreTheExportsKinds) {
    std::set<std::string> declared;
    const std::regex literal("'(\\w+)'");
    const auto text = declaration()["shapes"]["ExportKind"].get<std::string>();
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) declared.insert((*it)[1]);
    std::set<std::string> listed;
    for (const auto kind : kalvera_export::kAllReportKinds) {
        listed.insert(std::string(kalvera_platform::json::json_word(kind)));
    }
    std::set<std::string> worded;
    for (const auto& word : kalvera_platform::json::enum_words<kalvera_export::ReportKind>()) {
        worded.insert(std::string(word.json));
    }
    EXPECT_EQ(listed, declared) << "kAllReportKinds against ExportKind in commands.json";
    EXPECT_EQ(worded, declared) << "the words of ReportKind against ExportKind in commands.json";
}

// ---- the declared shapes, read as the page reads them (declared_shapes.hpp) ----

TEST(CommandDeclaration, EveryTypeItNamesIsDeclaredAndReadable) {
    std::vector<std::string> texts;
    for (const auto& command : declaration()["commands"]) {
        texts.push_back(command["result"].get<std::string>());
        if (command.contains("rejects")) texts.push_back(command["rejects"].get<std::string>());
        for (const auto& [key, type] : command["args"].items()) texts.push_back(type.get<std::string>());
    }
    for (const auto& [name, body] : declaration()["shapes"].items()) {
        if (body.is_string()) texts.push_back(body.get<std::string>());
        for (const auto& [key, type] : body.items()) {
            if (type.is_string()) texts.push_back(type.get<std::string>());
        }
    }
    ASSERT_NO_THROW((void)declared_shapes());
    std::set<std::string> names;
    std::function<void(const WireType&)> gather = [&](const WireType& type) {
        if (type.form == WireType::Form::Named) names.insert(type.text);
        for (const auto& item : type.items) gather(item);
        if (type.extra) gather(*type.extra);
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        WireType type;
        ASSERT_NO_THROW(type = read_type(text));
        gather(type);
    }
    names.erase("Channel");  // the push channel the transport opens
    names.erase("T");        // the parameter of Qualified<T>
    for (const auto& name : names) EXPECT_TRUE(declared_shapes().contains(name)) << name << " is not declared";
}

TEST(CommandDeclaration, TheShapeCheckFindsEachKindOfFaultWithItsPath) {
    struct Case {
        const char* what;
        const char* value;
        const char* type;
        std::vector<std::string> faults;
    };
    const std::vector<Case> cases{
        {"holds", R"({"controllerId":"c","portChain":[1,2]})", "PortKey", {}},
        {"renamed key",
         R"({"controllerId":"c","portChains":[1]})",
         "PortKey",
         {"x lacks the declared key portChain", "x has the undeclared key portChains ([1])"}},
        {"wrong type deep down",
         R"([{"controllerId":"c","portChain":[1,"2"]}])",
         "PortKey[]",
         {"x[0].portChain[1]: \"2\" is not a number"}},
        {"null where not declared",
         R"({"value":null,"quality":"measured","source":"s","note":3})",
         "Qualified<number>",
         {"x.note: 3 is none of the alternatives of its union"}},
        {"generic argument",
         R"({"value":"5","quality":"measured","source":"s","note":null})",
         "Qualified<number>",
         {"x.value: \"5\" is not a number"}},
        {"literal outside its union",
         R"("warpSpeed")",
         "Speed",
         {"x: \"warpSpeed\" is none of the alternatives of its union"}},
        {"required key missing",
         R"({"b":null})",
         "{ a: number; b: string | null; c?: string }",
         {"x lacks the declared key a"}},
        {"optional key missing", R"({"a":1,"b":"t"})", "{ a: number; b: string | null; c?: string }", {}},
        {"nullable required key null", R"({"a":1,"b":null})", "{ a: number; b: string | null; c?: string }", {}},
        {"null is a value, not an absent key",
         R"({"a":1,"b":"t","c":null})",
         "{ a: number; b: string | null; c?: string }",
         {"x.c: null is not a string"}},
        {"a required key of a declared record",
         R"({"path":"p","bytes":3})",
         "ExportOutcome",
         {"x lacks the declared key directory"}},
        {"tagged union, nearest alternative",
         R"({"outcome":"failed","reason":"r"})",
         "ActionResult",
         {"x lacks the declared key explanation"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shape_faults(json::parse(c.value), c.type, "x"), c.faults);
    }
}

const fs::path kDock = fs::path(KALVERA_FIXTURES_DIR) / "dock.json";
const fs::path kStickOnLaptop = fs::path(KALVERA_TEST_DATA_DIR) / "fixtures" / "stick_on_hs02.json";

// A channel sink that keeps every message.
class KeptMessages final : public kalvera::bridge::ChannelSink {
public:
    bool send(ChannelId id, std::string message) override {
        std::lock_guard lock(mutex_);
        messages_[id].push_back(std::move(message));
        return true;
    }
    std::vector<std::string> of(ChannelId id) {
        std::lock_guard lock(mutex_);
        return messages_[id];
    }

private:
    std::mutex mutex_;
    std::map<ChannelId, std::vector<std::string>> messages_;
};

class DeclarationOnFixture : public ::testing::TestWithParam<fs::path> {
protected:
    void SetUp() override {
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(GetParam());
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        registry = *loaded;
        InitOptions options;
        options.runtime = &runtime;
        options.folders = kalvera::testing::folders_in(dir.path());
        options.backend = kalvera_macos::fixture_backend(registry);
        auto built = AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
        handler = std::make_unique<CommandHandler>(app, HandlerOptions{.runtime = &runtime, .clock = {}});
        handler->attach_channels(&sink);
    }
    void TearDown() override {
        handler.reset();
        if (app) app->shutdown();
        runtime.stop();
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    }

    std::string first_device_id() const {
        const auto rows = kalvera_core::flatten::flatten_devices(*app->snapshots()->current_shared());
        if (rows.empty()) return {};
        return json::parse(kalvera_platform::json::to_compact(rows.front()))["device"]["stableId"].get<std::string>();
    }

    // The message type a command's channel argument carries.
    static std::string message_type(const std::string& command) {
        for (const auto& declared : declaration()["commands"]) {
            if (declared["name"] != command) continue;
            for (const auto& [key, type] : declared["args"].items()) {
                const auto text = type.get<std::string>();
                if (text.starts_with("Channel<")) return text.substr(8, text.size() - 9);
            }
        }
        return {};
    }

    void expect_holds(const std::string& text, const std::string& type, const std::string& path) {
        for (const auto& fault : shape_faults(json::parse(text), type, path)) ADD_FAILURE() << fault;
    }

    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    std::shared_ptr<AppState> app;
    KeptMessages sink;
    std::unique_ptr<CommandHandler> handler;
};

// Called without arguments, a command with a required argument is refused for
// a key its declaration names as required (the first its body reads).
TEST_P(DeclarationOnFixture, AMissingArgumentIsADeclaredRequiredKey) {
    const std::regex missing("missing required key (\\w+)");
    int probed = 0;
    for (const auto& command : declaration()["commands"]) {
        std::set<std::string> required;
        for (const auto& [key, type] : command["args"].items()) {
            if (!key.ends_with('?')) required.insert(key);
        }
        if (required.empty()) continue;  // without arguments it would run
        const auto name = command["name"].get<std::string>();
        SCOPED_TRACE(name);
        const auto reply = call(*handler, name, "{}");
        std::smatch found;
        const std::string text = rejection(reply);
        ASSERT_TRUE(std::regex_search(text, found, missing)) << text;
        EXPECT_TRUE(required.contains(found[1].str())) << text;
        ++probed;
    }
    EXPECT_GT(probed, 30);
}

// What the answer test needs of the fixture to call a command: a device, a
// finding, an exported file, the current configuration, the state itself.
struct Setting {
    std::string device;
    json finding;  // the id of a finding the diagnostics raised on the fixture, null without one
    fs::path out;
    std::function<json(const std::string& command, const std::string& args)> answer;
    std::shared_ptr<AppState> app;
};

// How the answer test calls one command, in one of three ways:
// - with these arguments (and what they set up) it answers, and the answer
//   holds its declared type;
// - its answer needs a set-up of its own (a local update server, a benchmark
//   platform): `checked_by` names the test beside that set-up that checks the
//   answer with expect_declared_answer ("<file> <Suite>.<Test>"); here its
//   reply, answer or refusal, holds the declared form;
// - it can only refuse on this system, for the reason given (its body has
//   nothing else to answer here): its refusal holds the declared error form.
struct Probe {
    std::function<json(const Setting&)> args;
    const char* refused_because = nullptr;
    // Whether the fixture has what the call needs (none: every fixture has).
    bool (*applies)(const Setting&) = nullptr;
    const char* checked_by = nullptr;
};

json none(const Setting&) { return json::object(); }
json on_device(const Setting& s) { return {{"deviceId", s.device}}; }
json a_day(const Setting&) { return {{"fromMs", 0}, {"toMs", 86'400'000}}; }
// A group made for the call that needs one.
json a_group(const Setting& s) { return s.answer("create_device_group", R"({"name":"Shelf"})").back()["groupId"]; }

// A notification service that shows nothing and tells it did, as a desktop's does.
class QuietToaster final : public kalvera::notify::Toaster {
public:
    std::expected<void, std::string> show(const std::string&, const std::string&) override { return {}; }
};

// The window's notification service attached, for the test notification.
json with_toaster(const Setting& s) {
    s.app->notify()->attach(std::make_shared<QuietToaster>());
    return json::object();
}

// A schedule stored for the run that needs one (not enabled: it runs only when asked).
json a_schedule(const Setting& s) {
    const fs::path target = s.out / "scheduled";
    fs::create_directories(target);
    const json schedule{{"id", "probe"},       {"kind", "deviceList"},         {"format", "csv"},
                        {"interval", "daily"}, {"targetDir", target.string()}, {"retentionCount", 3},
                        {"enabled", false},    {"maskSerials", false}};
    (void)s.answer("export_schedules_set", json{{"schedules", json::array({schedule})}}.dump());
    return {{"id", "probe"}};
}

// Two small read points, as a benchmark plan of the page.
const json kBenchmarkPlan = {{"blockSizes", {"small"}},
                             {"patterns", {"sequential"}},
                             {"includeWrite", false},
                             {"writeConfirmed", false},
                             {"fileBytes", 262144}};

const json kCsvList = {
    {"kind", "deviceList"},
    {"format", "csv"},
    {"scope", {{"kind", "everything"}}},
    {"options",
     {{"maskSerials", false}, {"includeRawDescriptors", false}, {"locale", "en"}, {"timezoneOffsetMinutes", 0}}}};

// One entry for each declared command (a command without one fails the test,
// as a body without a declaration fails the build), called in the
// declaration's order.
const std::map<std::string, Probe>& probes() {
    static const std::map<std::string, Probe> table{
        {"ui_language", {none}},
        {"demo_stage", {none}},
        {"get_bus_snapshot", {none}},
        {"rescan_bus", {none}},
        {"get_physical_topology", {none}},
        {"get_app_info", {none}},
        {"get_device_rows", {none}},
        {"get_storage_info", {none}},
        {"history_sources", {none}},
        {"history_run_import", {none, "there is no history import on this system: it always refuses"}},
        {"history_recorded", {none}},
        {"history_device_sessions", {on_device}},
        {"history_timeline", {a_day}},
        {"history_forget_device", {[](const Setting&) {
             return json{{"deviceId", "0000:0000:gone"}};
         }}},
        {"storage_wipe_all", {none}},
        {"get_system_power", {none}},
        {"set_view_visibility", {[](const Setting&) {
             return json{{"view", "power"}, {"visible", true}};
         }}},
        {"get_power_budgets", {none}},
        {"get_usb4_status", {none}},
        {"get_traffic_tiers", {none}},
        {"get_traffic_overview", {none}},
        {"subscribe_telemetry", {[](const Setting&) {
             return json{{"channel", "__CHANNEL__:90"}};
         }}},
        {"unsubscribe_telemetry", {[](const Setting&) {
             return json{{"channelId", 90}};
         }}},
        {"traffic_reset_totals", {none}},
        {"capture_state", {none}},
        {"capture_stop_tier_b", {none}},
        {"capture_request_tier_b", {none, "the capture helper is not part of this system: it always refuses"}},
        {"capture_request_tier_c", {none, "the capture helper is not part of this system: it always refuses"}},
        {"capture_stop_tier_c", {none}},
        {"capture_pcap_interfaces", {none}},
        {"traffic_history", {a_day}},
        {"traffic_history_devices", {a_day}},
        {"power_history", {a_day}},
        {"diagnostics_list", {none}},
        {"diagnostics_run_now", {none}},
        {"diagnostics_set_state",
         {[](const Setting& s) {
              return json{{"findingId", s.finding}, {"stateName", "snoozed"}, {"snoozeDays", 2}};
          },
          nullptr, [](const Setting& s) { return !s.finding.is_null(); }}},
        {"diagnostics_assistant_start", {[](const Setting&) {
             return json{{"symptom", "notRecognized"}};
         }}},
        {"diagnostics_assistant_pick_device", {on_device}},
        {"diagnostics_assistant_continue", {[](const Setting&) {
             return json{{"performed", true}};
         }}},
        {"diagnostics_assistant_step", {none}},
        {"diagnostics_assistant_abort", {none}},
        {"manage_capabilities", {on_device}},
        {"manage_eject", {on_device}},
        {"manage_device_action",
         {[](const Setting& s) {
              return json{{"deviceId", s.device}, {"action", "restart"}};
          },
          "the device helper process is not part of this system: every action refuses"}},
        {"set_device_custom_name", {[](const Setting& s) {
             return json{{"deviceId", s.device}, {"name", "Desk"}};
         }}},
        {"set_device_favorite", {[](const Setting& s) {
             return json{{"deviceId", s.device}, {"favorite", true}};
         }}},
        {"create_device_group", {[](const Setting&) {
             return json{{"name", "Desk"}, {"color", "#336699"}};
         }}},
        {"assign_device_group", {[](const Setting& s) {
             return json{{"groupId", a_group(s)}, {"deviceId", s.device}, {"member", true}};
         }}},
        {"list_device_groups", {none}},
        {"delete_device_group", {[](const Setting& s) {
             return json{{"groupId", a_group(s)}};
         }}},
        {"get_user_meta", {none}},
        {"get_device_details", {on_device}},
        {"device_refresh_descriptors", {on_device}},
        {"subscribe_events", {[](const Setting&) {
             return json{{"channel", "__CHANNEL__:91"}};
         }}},
        {"subscribe_snapshots", {[](const Setting&) {
             return json{{"channel", "__CHANNEL__:92"}};
         }}},
        {"subscribe_capture_status", {[](const Setting&) {
             return json{{"channel", "__CHANNEL__:93"}};
         }}},
        {"notify_rules", {none}},
        {"notify_set_rules", {[](const Setting& s) {
             return json{{"rules", s.answer("notify_rules", "{}")}};
         }}},
        {"notify_send_test", {with_toaster}},
        {"get_ui_settings", {none}},
        {"set_ui_setting", {[](const Setting&) {
             return json{{"key", "ui.close_to_tray"}, {"value", "true"}};
         }}},
        {"tray_state", {none}},
        {"tray_toggle_pause", {none}},
        {"autostart_state", {none}},
        {"set_autostart", {[](const Setting&) {
             return json{{"enabled", false}};
         }}},
        {"export_capabilities", {none}},
        {"export_default_target", {[](const Setting&) {
             return json{{"request", kCsvList}};
         }}},
        {"run_export", {[](const Setting& s) {
             return json{{"request", kCsvList}, {"target", (s.out / "devices.csv").string()}};
         }}},
        {"export_reveal", {[](const Setting& s) {
             return json{{"path", (s.out / "devices.csv").string()}};
         }}},
        {"open_manual_pdf",
         {[](const Setting&) {
              return json{{"html", "<p>x</p>"}};
          },
          "printing the manual needs a display, which the test takes away"}},
        {"open_third_party_licenses", {none}},
        {"open_external_link", {[](const Setting&) {
             return json{{"url", "https://kalvera.app/"}};
         }}},
        {"export_schedules_get", {none}},
        {"export_schedules_set", {[](const Setting&) {
             return json{{"schedules", json::array()}};
         }}},
        {"export_schedule_pick_folder", {none, "the folder dialog needs the desktop window, which a test has not"}},
        {"export_schedule_run_now", {a_schedule}},
        {"get_config", {none}},
        {"set_config", {[](const Setting& s) {
             return json{{"config", s.answer("get_config", "{}")["config"]}};
         }}},
        {"open_config_folder", {none}},
        {"benchmark_volumes", {none}},
        {"benchmark_state", {none}},
        {"benchmark_start",
         {.args =
              [](const Setting&) {
                  return json{{"volume", "/nowhere"}, {"plan", kBenchmarkPlan}};
              },
          .checked_by = "benchmark_commands_test.cpp BenchmarkCommands.TheAnswersOfARunHoldTheirDeclaredTypes"}},
        {"benchmark_cancel", {none}},
        {"benchmark_history", {on_device}},
        {"perf_stats", {none}},
        {"perf_stats_reset", {none}},
        {"perf_stats_export", {none, "the export of the measurements always refuses"}},
        {"perf_mark_interactive", {none}},
        {"update_check",
         {.args = none, .checked_by = "update_test.cpp UpdateServer.TheStatusesOfTheCheckHoldTheirDeclaredType"}},
        {"update_install", {none, "the system's package manager installs new builds: it always refuses"}},
    };
    return table;
}

// The text of one test in a test file (from its TEST line to the next), empty
// when the file has no such test.
std::string test_text(const std::string& file, const std::string& suite, const std::string& name) {
    const std::string text = kalvera::testing::read_file(fs::path(KALVERA_TEST_DATA_DIR) / file);
    std::smatch found;
    if (!std::regex_search(text, found, std::regex("\\nTEST(_F|_P)?\\(" + suite + ", " + name + "\\)"))) return {};
    const auto from = static_cast<std::size_t>(found.position(0)) + 1;
    const auto next = text.find("\nTEST", from);
    return text.substr(from, next == std::string::npos ? std::string::npos : next - from);
}

// A declared command without a probe fails here, as a body without a
// declaration fails the build; so does a probe that names a test which does
// not check that command's answer against its declaration.
TEST(CommandDeclaration, EveryDeclaredCommandHasAProbeOfItsAnswer) {
    std::set<std::string> declared;
    for (const auto& command : declaration()["commands"]) declared.insert(command["name"].get<std::string>());
    for (const auto& name : declared) EXPECT_TRUE(probes().contains(name)) << name << " has no probe of its answer";
    const std::regex named(R"((\S+) (\w+)\.(\w+))");
    for (const auto& [name, probe] : probes()) {
        EXPECT_TRUE(declared.contains(name)) << name << " is not declared";
        EXPECT_FALSE(probe.checked_by != nullptr && probe.refused_because != nullptr)
            << name << ": a command whose answer is checked is not refused for good";
        if (probe.checked_by == nullptr) continue;
        std::cmatch test;
        ASSERT_TRUE(std::regex_match(probe.checked_by, test, named)) << name << ": " << probe.checked_by;
        const auto body = test_text(test[1], test[2], test[3]);
        EXPECT_FALSE(body.empty()) << name << ": " << probe.checked_by << " does not exist";
        EXPECT_NE(body.find("expect_declared_answer(\"" + name + "\""), std::string::npos)
            << name << ": " << probe.checked_by << " does not check its answer against the declaration";
    }
}

// Every command on the fixture, in the declaration's order: its answer holds
// its declared type all the way down, or its refusal the declared error form
// (a command that only refuses here, or whose answer another test checks).
TEST_P(DeclarationOnFixture, AnswersHoldTheirDeclaredTypesAllTheWayDown) {
    const kalvera::testing::ScopedVariable config_home("XDG_CONFIG_HOME", (dir.path() / "home-config").string());
    // No display: the print and the folder dialog need the desktop, which a test has not.
    const kalvera::testing::ScopedVariable no_display("DISPLAY", std::nullopt);
    const kalvera::testing::ScopedVariable no_wayland("WAYLAND_DISPLAY", std::nullopt);
    // A link opens the browser through xdg-open: a stand-in that opens nothing comes first on PATH.
    const fs::path programs = dir.path() / "programs";
    kalvera::testing::write_file(programs / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(programs / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const kalvera::testing::ScopedVariable programs_first(
        "PATH", programs.string() + (path != nullptr ? ":" + std::string(path) : std::string()));
    kalvera::opener::set_desktop(
        {[](const std::vector<std::string>&) -> std::expected<void, std::string> { return {}; },
         [](const std::vector<std::string>&) -> std::expected<void, std::string> { return {}; }});
    Setting setting{.device = first_device_id(), .finding = {}, .out = dir.path() / "out", .answer = {}, .app = app};
    ASSERT_FALSE(setting.device.empty());
    const auto findings = json::parse(call(*handler, "diagnostics_run_now").json)["findings"];
    if (!findings.empty()) setting.finding = findings.front()["id"];
    fs::create_directories(setting.out);
    setting.answer = [this](const std::string& command, const std::string& args) {
        const auto reply = call(*handler, command, args);
        return reply.ok ? json::parse(reply.json) : json();
    };
    for (const auto& command : declaration()["commands"]) {
        const auto name = command["name"].get<std::string>();
        const auto probe = probes().find(name);
        if (probe == probes().end()) continue;  // EveryDeclaredCommandHasAProbeOfItsAnswer says so
        SCOPED_TRACE(name);
        if (probe->second.applies != nullptr && !probe->second.applies(setting)) continue;
        const auto reply = call(*handler, name, probe->second.args(setting).dump());
        if (probe->second.refused_because != nullptr) {
            EXPECT_FALSE(reply.ok) << "answers now (" << reply.json.substr(0, 160)
                                   << "): check its answer instead of: " << probe->second.refused_because;
        } else if (probe->second.checked_by == nullptr) {
            ASSERT_TRUE(reply.ok) << reply.json;
        }
        if (reply.ok) {
            kalvera::testing::wire::expect_declared_answer(name, reply.json);
        } else {
            kalvera::testing::wire::expect_declared_rejection(name, reply.json);
        }
    }
    kalvera::opener::set_desktop({});
}

// The first message of every push channel holds the type its channel carries.
TEST_P(DeclarationOnFixture, TheFirstMessageOfEveryChannelHoldsItsDeclaredType) {
    using namespace std::chrono_literals;
    std::map<std::string, std::uint32_t> channels;
    std::uint32_t next = 1;
    for (const auto& command : declaration()["commands"]) {
        const auto name = command["name"].get<std::string>();
        if (message_type(name).empty()) continue;
        channels[name] = next;
        const auto reply = call(*handler, name, json{{"channel", "__CHANNEL__:" + std::to_string(next)}}.dump());
        ASSERT_TRUE(reply.ok) << name << ": " << reply.json;
        ++next;
    }
    ASSERT_EQ(channels.size(), 4u) << "events, snapshots, telemetry and the capture status";
    // What makes each channel speak: a device plugged in, a traffic window.
    if (GetParam() == kLaptop) {
        const auto port = registry->find("HS02");
        ASSERT_TRUE(port);
        auto added = registry->add_subtree(port, kalvera::testing::read_file(kStickOnLaptop));
        ASSERT_TRUE(added) << added.error().message_text();
    }
    kalvera_platform::types::traffic::TrafficMetrics window;
    window.device_id = first_device_id();
    window.rx_bytes = 5;
    app->traffic()->publish({window}, 1000);
    for (const auto& [name, id] : channels) {
        SCOPED_TRACE(name);
        // Events and snapshots speak on a change of the bus: only the laptop has a stick to plug.
        if ((name == "subscribe_events" || name == "subscribe_snapshots") && GetParam() != kLaptop) continue;
        ASSERT_TRUE(kalvera::testing::wait_until([&, id = id] { return !sink.of(id).empty(); }, 10s))
            << "no message on the channel of " << name;
        expect_holds(sink.of(id).front(), message_type(name), name + " message");
    }
}

INSTANTIATE_TEST_SUITE_P(LaptopAndDock, DeclarationOnFixture, ::testing::Values(kLaptop, kDock),
                         [](const ::testing::TestParamInfo<fs::path>& fixture) {
                             return fixture.param.stem().string();
                         });

}  // namespace command_declaration_test_cases
}  // namespace
