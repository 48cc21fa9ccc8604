// The declaration of the commands (app/src/commands/commands.json) against the
// program: the table built from it, the argument keys the bodies may read, and
// the keys of the answers on the laptop fixture against the declared shapes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_calls.hpp"
#include "commands/args.hpp"
#include "commands/call.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/json/write.hpp"
#include "test_support.hpp"

namespace {
namespace command_declaration_test_cases {

namespace fs = std::filesystem;
using kalvera::bridge::CommandReply;
using kalvera::commands::Args;
using kalvera::commands::Binds;
using kalvera::commands::CommandHandler;
using kalvera::commands::HandlerOptions;
using kalvera::commands::Kind;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera::testing::call;
using json = nlohmann::json;

const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";

const json& declaration() {
    static const json value = [] {
        std::ifstream in(KALVERA_COMMANDS_JSON);
        return json::parse(in);
    }();
    return value;
}

std::string key_of(const std::string& declared) {
    return declared.ends_with('?') ? declared.substr(0, declared.size() - 1) : declared;
}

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
    for (const auto& entry : fs::directory_iterator(fs::path(KALVERA_COMMANDS_JSON).parent_path())) {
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

class DeclarationOnLaptop : public ::testing::Test {
protected:
    void SetUp() override {
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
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

    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    std::shared_ptr<AppState> app;
    std::unique_ptr<CommandHandler> handler;
};

// Called without arguments, a command with a required argument is refused for
// a key its declaration names as required (the first its body reads).
TEST_F(DeclarationOnLaptop, AMissingArgumentIsADeclaredRequiredKey) {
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

// The keys of one answer object against its declared shape.
void expect_shape(const json& value, const json& shape, const std::string& where) {
    ASSERT_TRUE(value.is_object()) << where << ": " << value.dump();
    std::set<std::string> declared;
    for (const auto& entry : shape) {
        const auto key = entry.get<std::string>();
        declared.insert(key_of(key));
        if (!key.ends_with('?')) {
            EXPECT_TRUE(value.contains(key)) << where << " lacks " << key;
        }
    }
    for (const auto& [key, field] : value.items()) {
        EXPECT_TRUE(declared.contains(key)) << where << " has the undeclared key " << key;
    }
}

// Every command that reads without changing anything, on the laptop fixture:
// its answer has the keys its declared result type has on the page.
TEST_F(DeclarationOnLaptop, AnswersHaveTheKeysOfTheirDeclaredShapes) {
    const std::string device = first_device_id();
    ASSERT_FALSE(device.empty());
    const std::string on_device = json{{"deviceId", device}}.dump();
    const std::string day = R"({"fromMs":0,"toMs":86400000})";
    const std::map<std::string, std::string> probes{
        {"get_bus_snapshot", "{}"},
        {"get_physical_topology", "{}"},
        {"get_app_info", "{}"},
        {"get_device_rows", "{}"},
        {"get_storage_info", "{}"},
        {"history_recorded", "{}"},
        {"history_device_sessions", on_device},
        {"history_timeline", day},
        {"get_system_power", "{}"},
        {"get_power_budgets", "{}"},
        {"get_usb4_status", "{}"},
        {"get_traffic_tiers", "{}"},
        {"get_traffic_overview", "{}"},
        {"traffic_history", day},
        {"traffic_history_devices", day},
        {"power_history", day},
        {"diagnostics_list", "{}"},
        {"diagnostics_run_now", "{}"},
        {"diagnostics_assistant_start", R"({"symptom":"notRecognized"})"},
        {"manage_capabilities", on_device},
        {"create_device_group", R"({"name":"Desk","color":"#336699"})"},
        {"list_device_groups", "{}"},
        {"get_user_meta", "{}"},
        {"get_device_details", on_device},
        {"notify_rules", "{}"},
        {"get_ui_settings", "{}"},
        {"tray_state", "{}"},
        {"export_capabilities", "{}"},
        {"export_schedules_get", "{}"},
        {"get_config", "{}"},
        {"benchmark_volumes", "{}"},
        {"benchmark_state", "{}"},
        {"benchmark_history", on_device},
        {"perf_stats", "{}"},
    };
    const auto& shapes = declaration()["shapes"];
    const std::regex named("^(\\w+)(\\[\\])?( \\| null)?$");
    int checked = 0;
    for (const auto& command : declaration()["commands"]) {
        const auto name = command["name"].get<std::string>();
        const auto probe = probes.find(name);
        if (probe == probes.end()) continue;
        SCOPED_TRACE(name);
        const auto result = command["result"].get<std::string>();
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(result, parts, named)) << result;
        ASSERT_TRUE(shapes.contains(parts[1].str())) << "no shape for " << result;
        const auto& shape = shapes[parts[1].str()];
        const auto reply = call(*handler, name, probe->second);
        ASSERT_TRUE(reply.ok) << reply.json;
        const json answer = json::parse(reply.json);
        if (parts[3].matched && answer.is_null()) continue;
        if (parts[2].matched) {
            ASSERT_TRUE(answer.is_array()) << reply.json;
            for (const auto& element : answer) expect_shape(element, shape, name + " element");
        } else {
            expect_shape(answer, shape, name);
        }
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(probes.size()));
}

}  // namespace command_declaration_test_cases
}  // namespace
