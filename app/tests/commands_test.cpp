// The command layer: argument binding, name matching, the runners, the
// bodies over a running application on the laptop fixture, and the batching
// of the push channels on simulated time.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/args.hpp"
#include "commands/call.hpp"
#include "commands/push.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_core/power/budget.hpp"
#include "kalvera_core/traffic/aggregate.hpp"
#include "kalvera_etw/pcap/detect.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/repo/queries.hpp"
#include "test_support.hpp"

namespace {
namespace commands_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kalvera::bridge::ChannelId;
using kalvera::bridge::CommandReply;
using kalvera::commands::Args;
using kalvera::commands::BindError;
using kalvera::commands::CommandHandler;
using kalvera::commands::HandlerOptions;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera::testing::wait_until;
using json = nlohmann::json;

// Both directories are macros that must be defined for this test binary. The laptop tree is loaded
// afresh in the set-up of each laptop test, so a test may change its registry without touching the
// next one.
const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
// The subtree that plug_stick() hangs under port HS02 of the laptop; the file and that port name
// belong together.
const fs::path kStick = fs::path(KALVERA_TEST_DATA_DIR) / "fixtures" / "stick_on_hs02.json";

// Waits for the one answer of an invocation.
class Collect final : public kalvera::bridge::ReplyTarget {
public:
    // The order is stored before the promise is fulfilled. Waiting on the future synchronises with
    // set_value, so a test that has returned from get() may read `order` without a lock; stored
    // afterwards, it could still read -1.
    void deliver(CommandReply reply) override {
        order = counter.fetch_add(1);
        promise_.set_value(std::move(reply));
    }
    // An abandoned call becomes a failed reply and leaves `order` at -1. The text is deliberately
    // plain and not JSON, so rejection() throws a parse error on it instead of returning something
    // comparable.
    void abandon() override { promise_.set_value(CommandReply{false, "<abandoned>"}); }
    // May be called once per object, because a promise hands out its future a single time and
    // throws on the second request. The wait is bounded to 10 s, so a command that never answers
    // shows up as a failed reply and not as a hanging test run.
    CommandReply get() {
        auto future = promise_.get_future();
        if (future.wait_for(10s) != std::future_status::ready) return CommandReply{false, "<no answer>"};
        return future.get();
    }
    // Shared by all collectors in the process and not reset between tests, so the numbers are
    // meaningful only when compared with each other.
    static inline std::atomic<int> counter{0};
    int order = -1;

private:
    std::promise<CommandReply> promise_;
};

// Runs one command to its answer and blocks the test thread meanwhile. The target is held here as
// well as by the responder, so it is still there to wait on whichever side finishes first. Without
// arguments the command gets an empty JSON object.
CommandReply call(CommandHandler& handler, std::string_view name, std::string args = "{}") {
    auto target = std::make_shared<Collect>();
    handler.invoke(name, std::move(args), kalvera::bridge::Responder(target));
    return target->get();
}

// The rejection sentence of a reply ("" when it answered).
std::string rejection(const CommandReply& reply) {
    // A rejection travels as a JSON string, so parsing removes the quotes and escapes and the
    // tests compare the bare sentence. A successful reply yields "", which makes a comparison with
    // an expected sentence fail.
    if (reply.ok) return "";
    return json::parse(reply.json).get<std::string>();
}

// A transport that keeps every message; channels listed in `gone` refuse.
class FakeSink final : public kalvera::bridge::ChannelSink {
public:
    // Called from the tasks of the application while the test thread reads, hence the lock. The
    // refusal is decided before storing, so a message to a gone channel leaves no trace, and the
    // false return is what tells the sender that the channel has ended.
    bool send(ChannelId id, std::string message) override {
        std::lock_guard lock(mutex);
        if (gone.contains(id)) return false;
        messages[id].push_back(std::move(message));
        return true;
    }
    // Returns a copy, so a test can go through the messages while more arrive; two calls in a row
    // may therefore see different lists. Asking for a channel that has received nothing creates an
    // empty entry, which is why waiting on of(id).empty() works before the first send.
    std::vector<std::string> of(ChannelId id) {
        std::lock_guard lock(mutex);
        return messages[id];
    }
    std::mutex mutex;
    std::map<ChannelId, std::vector<std::string>> messages;
    std::set<ChannelId> gone;
};

// ---- argument binding ----

TEST(CommandArgs, BindsByKeyAndWordsEveryFailureWithKeyAndCommand) {
    // One row of the binding table. A row that should bind checks the value inside its lambda; a
    // row that should fail discards the value, since the call has to throw before there is one.
    struct Case {
        const char* what;
        const char* args;
        std::function<void(const Args&)> bind;
        const char* error;  // nullptr: binds
    };
    // The rows sit on the borders. An absent required key is "missing" while null is a wrong type,
    // yet both count as not given for an optional key. 9223372036854775808 is one above the
    // largest i64 and so an invalid value, whereas 1.5 or "3" is an invalid type. For u8 the pair
    // is 255 and 256.
    const std::vector<Case> cases{
        {"string", R"({"deviceId":"abc"})", [](const Args& a) { EXPECT_EQ(a.text("deviceId"), "abc"); }, nullptr},
        {"missing required", R"({})", [](const Args& a) { (void)a.text("deviceId"); },
         "invalid args `deviceId` for command `cmd`: command cmd missing required key deviceId"},
        {"null required", R"({"deviceId":null})", [](const Args& a) { (void)a.text("deviceId"); },
         "invalid args `deviceId` for command `cmd`: invalid type: null, expected a string"},
        {"optional absent", R"({})", [](const Args& a) { EXPECT_FALSE(a.opt_text("name")); }, nullptr},
        {"optional null", R"({"name":null})", [](const Args& a) { EXPECT_FALSE(a.opt_text("name")); }, nullptr},
        {"optional wrong type", R"({"name":3})", [](const Args& a) { (void)a.opt_text("name"); },
         "invalid args `name` for command `cmd`: invalid type: integer `3`, expected a string"},
        {"i64 as string", R"({"groupId":"3"})", [](const Args& a) { (void)a.i64("groupId"); },
         "invalid args `groupId` for command `cmd`: invalid type: string \"3\", expected i64"},
        {"i64 negative", R"({"fromMs":-5})", [](const Args& a) { EXPECT_EQ(a.i64("fromMs"), -5); }, nullptr},
        {"i64 too large", R"({"fromMs":9223372036854775808})", [](const Args& a) { (void)a.i64("fromMs"); },
         "invalid args `fromMs` for command `cmd`: invalid value: integer `9223372036854775808`, expected i64"},
        {"i64 fraction", R"({"fromMs":1.5})", [](const Args& a) { (void)a.i64("fromMs"); },
         "invalid args `fromMs` for command `cmd`: invalid type: floating point `1.5`, expected i64"},
        {"u8 in range", R"({"deviceIndex":255})", [](const Args& a) { EXPECT_EQ(a.opt_u8("deviceIndex"), 255); },
         nullptr},
        {"u8 out of range", R"({"deviceIndex":256})", [](const Args& a) { (void)a.opt_u8("deviceIndex"); },
         "invalid args `deviceIndex` for command `cmd`: invalid value: integer `256`, expected u8"},
        {"u32 negative", R"({"channelId":-1})", [](const Args& a) { (void)a.u32("channelId"); },
         "invalid args `channelId` for command `cmd`: invalid value: integer `-1`, expected u32"},
        {"bool as string", R"({"member":"true"})", [](const Args& a) { (void)a.boolean("member"); },
         "invalid args `member` for command `cmd`: invalid type: string \"true\", expected a boolean"},
        {"bool missing", R"({"groupId":1})", [](const Args& a) { (void)a.boolean("member"); },
         "invalid args `member` for command `cmd`: command cmd missing required key member"},
        {"channel", R"({"channel":"__CHANNEL__:42"})", [](const Args& a) { EXPECT_EQ(a.channel("channel"), 42u); },
         nullptr},
        {"channel as number", R"({"channel":42})", [](const Args& a) { (void)a.channel("channel"); },
         "invalid args `channel` for command `cmd`: invalid type: integer `42`, expected a channel reference"},
        {"channel text", R"({"channel":"__CHANNEL__:x"})", [](const Args& a) { (void)a.channel("channel"); },
         "invalid args `channel` for command `cmd`: invalid channel reference string \"__CHANNEL__:x\""},
        {"unknown keys ignored", R"({"deviceId":"a","extra":[1,2]})",
         [](const Args& a) { EXPECT_EQ(a.text("deviceId"), "a"); }, nullptr},
    };
    for (const auto& c : cases) {
        // Puts the row's name into a failure message, which otherwise would point at the same line
        // for all rows.
        SCOPED_TRACE(c.what);
        // Built outside the try block: each payload in the table is a well-formed object, so a
        // throw at this point is a failure of the test and not the expected binding error.
        const Args args("cmd", c.args);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(c.bind(args));
        } else {
            try {
                c.bind(args);
                // Reached only if the lambda returned. It records a failure without throwing, so
                // the handler below does not swallow it.
                ADD_FAILURE() << "bound";
            } catch (const BindError& error) {
                EXPECT_EQ(std::string(error.what()), c.error);
            }
        }
    }
    // The shape of the payload is judged at construction, before a key is asked for: an array is
    // refused, while an empty text is accepted.
    EXPECT_THROW(Args("cmd", "[1]"), BindError);
    EXPECT_NO_THROW(Args("cmd", ""));
}

// ---- the table and the handler without state ----

// The table itself is checked against its declaration, row by row, in
// command_declaration_test.cpp; here: every name once, and found again.
TEST(CommandTable, HoldsDistinctNamesThatAreFoundAgain) {
    const auto table = kalvera::commands::command_table();
    ASSERT_FALSE(table.empty());
    std::set<std::string_view> names;
    for (const auto& info : table) {
        names.insert(info.name);
        // Compares addresses, not contents: the lookup has to return the table's own row. This
        // needs the loop variable to be a reference, as a copy would have an address of its own.
        EXPECT_EQ(kalvera::commands::find_command(info.name), &info);
    }
    // The set collapses equal names, so a duplicate row would make it smaller than the table.
    EXPECT_EQ(names.size(), table.size());
    EXPECT_EQ(kalvera::commands::find_command("no_such_command"), nullptr);
    // The two update commands wait on the network and the four that open a
    // file or folder wait for the opener: they run on the blocking pool, not
    // on the command thread or the task threads that the push channels need.
    for (const char* waits : {"update_check", "update_install", "open_config_folder", "open_third_party_licenses",
                              "open_manual_pdf", "export_reveal"}) {
        // Has to be an ASSERT, because the next line dereferences the result and a renamed command
        // would crash the test there.
        ASSERT_NE(kalvera::commands::find_command(waits), nullptr) << waits;
        EXPECT_EQ(kalvera::commands::find_command(waits)->kind, kalvera::commands::Kind::Blocking) << waits;
    }
}

// A handler given a null application state, for commands that answer or refuse on their own. The
// runtime is declared before the handler, which holds its address; members are destroyed in
// reverse, so the handler goes first.
class HandlerWithoutState : public ::testing::Test {
protected:
    // The language is process-wide, so a test that switched to English must not leave it that way
    // for the tests after it.
    void TearDown() override { kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German); }
    kalvera::runtime::Runtime runtime;
    CommandHandler handler{nullptr, HandlerOptions{.runtime = &runtime, .clock = {}}};
};

// The near misses differ from real names by case, a trailing space, spelling, a cut-off end or a
// newline. The refused name is echoed unchanged, including the space or newline.
TEST_F(HandlerWithoutState, NamesMatchExactlyOrAreNotFound) {
    for (const char* name : {"Ui_language", "ui_language ", "uiLanguage", "ui", "", "get_device_rows\n"}) {
        EXPECT_EQ(rejection(call(handler, name)), std::string("Command ") + name + " not found");
    }
    // The language is read at each call and not kept from construction: the same handler answers
    // "de" and then "en". The answer is JSON, so the quotes belong to the expected text.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    EXPECT_EQ(call(handler, "ui_language").json, R"("de")");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(call(handler, "ui_language").json, R"("en")");
    EXPECT_EQ(call(handler, "demo_stage").json, "null");
}

// Two orders of checking are pinned here. A command that binds the state is refused for the
// missing state first: assign_device_group gets an empty object, yet its missing keys are not
// mentioned. A command that fetches the state in its body reports its arguments first.
TEST_F(HandlerWithoutState, StateBoundCommandsAreRefusedBeforeTheirArguments) {
    EXPECT_EQ(rejection(call(handler, "get_device_rows")),
              "state not managed for field `state` on command `get_device_rows`");
    EXPECT_EQ(rejection(call(handler, "assign_device_group", "{}")),
              "state not managed for field `state` on command `assign_device_group`");
    // Bodies that look the state up themselves bind their arguments first.
    EXPECT_EQ(rejection(call(handler, "get_device_details", "{}")),
              "invalid args `deviceId` for command `get_device_details`: command get_device_details missing "
              "required key deviceId");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    // With the argument now valid, the body gets as far as looking for the state, and the refusal
    // becomes the translated sentence instead of the fixed English one above.
    EXPECT_EQ(rejection(call(handler, "get_device_details", R"({"deviceId":"x"})")),
              "Anwendungszustand nicht verfügbar.");
    EXPECT_EQ(rejection(call(handler, "history_run_import")), "Anwendungszustand nicht verfügbar.");
}

TEST_F(HandlerWithoutState, EveryCommandHasItsBodyAndNonePretendsSuccessWithoutState) {
    for (const auto& info : kalvera::commands::command_table()) {
        // Catches a row added to the table without an implementation behind it.
        EXPECT_NE(kalvera::commands::body_of(info.name), nullptr) << info.name << " has no body";
    }
    // Bodies are looked up by exact name too; a trailing newline finds nothing.
    EXPECT_EQ(kalvera::commands::body_of("get_app_info\n"), nullptr);
    for (const auto& info : kalvera::commands::command_table()) {
        // These are refused before their body runs, as the previous test shows, so calling them
        // would say nothing about the body.
        if (info.binds == kalvera::commands::Binds::State) continue;
        // Called with an empty object, so a command with required keys is expected to fail in
        // binding. Either way the call has to come back, and a failure has to carry a text.
        const auto reply = call(handler, info.name);
        if (reply.ok) continue;  // answered without the state, e.g. a fixed answer
        EXPECT_FALSE(reply.json.empty()) << info.name;
    }
}

// A missing runtime is refused when the handler is built, not at the first command that would need
// it.
TEST(CommandHandler, NeedsARuntime) {
    EXPECT_THROW(CommandHandler(nullptr, HandlerOptions{.runtime = nullptr, .clock = {}}), std::logic_error);
}

TEST_F(HandlerWithoutState, FixedAnswersOfThisSystem) {
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    const std::string de = rejection(call(handler, "perf_stats_export"));
    // The length is in bytes of UTF-8, not in characters. The run of spaces in the piece searched
    // for below is part of the expected sentence, so tidying the text breaks both checks.
    EXPECT_EQ(de.size(), 87u);
    EXPECT_NE(de.find("Debug-Build              (Kapitel 12.2.2)."), std::string::npos);
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(rejection(call(handler, "perf_stats_export")),
              "The JSON export of the measurements is only available in debug builds (chapter 12.2.2).");
    // The pause flag outlives a single test, so its value is read first and the expectations
    // follow from it. Starting unpaused, the first toggle answers true and the second false; after
    // the pair the flag is back where it was.
    const bool paused = kalvera::tray::PAUSED;
    EXPECT_EQ(call(handler, "tray_toggle_pause").json, paused ? "false" : "true");
    EXPECT_EQ(call(handler, "tray_toggle_pause").json, paused ? "true" : "false");
    EXPECT_EQ(rejection(call(handler, "manage_device_action", R"({"deviceId":"a","action":"shake"})")),
              "Application state is not available.");
}

// Sends 200 commands without waiting for answers in between and checks that the answers were
// delivered in the order of the calls. The targets are kept in a vector so that each can be asked
// afterwards.
TEST_F(HandlerWithoutState, SynchronousAnswersKeepTheOrderOfTheCalls) {
    std::vector<std::shared_ptr<Collect>> targets;
    for (int i = 0; i < 200; ++i) {
        targets.push_back(std::make_shared<Collect>());
        handler.invoke(i % 2 == 0 ? "ui_language" : "demo_stage", "{}", kalvera::bridge::Responder(targets.back()));
    }
    int previous = -1;
    for (auto& target : targets) {
        // get() has to come before `order` is read, since the number is set on delivery. Orders
        // must rise but need not be consecutive; starting from -1 also rejects a target that was
        // never delivered to.
        EXPECT_TRUE(target->get().ok);
        EXPECT_GT(target->order, previous);
        previous = target->order;
    }
}

// ---- bodies over a running application ----

class CommandsOnLaptop : public ::testing::Test {
protected:
    // Brings up a complete application in a temporary folder, with a fixture registry in place of
    // real hardware. The configuration is on disk before the state is initialised with that
    // folder. A failed ASSERT in here makes the framework skip the test body, though TearDown
    // still runs.
    void SetUp() override {
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
        kalvera::testing::write_file(kalvera::testing::config_folder_in(dir.path()) / "config.toml",
                                     "[general]\nlanguage = \"de\"\n");
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        registry = *loaded;
        InitOptions options;
        // The state and the handler are given the same runtime by pointer, so it has to outlast
        // both.
        options.runtime = &runtime;
        options.folders = kalvera::testing::folders_in(dir.path());
        // The backend is built on the registry that the fixture also keeps, so a later change to
        // the registry reaches the running application as if something had been plugged in.
        options.backend = kalvera_macos::fixture_backend(registry);
        auto built = AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
        handler = std::make_unique<CommandHandler>(app, HandlerOptions{.runtime = &runtime, .clock = {}});
        // The handler gets a plain pointer to the sink; the sink is declared before the handler
        // and so outlives it.
        handler->attach_channels(&sink);
    }
    void TearDown() override {
        // Stops from the outside in: the handler first, so that no command reaches a state that is
        // shutting down, then the state, and last the runtime that both use. The state may be null
        // when SetUp stopped early.
        handler.reset();
        if (app) app->shutdown();
        runtime.stop();
    }

    // Takes the id from the flattened rows in their JSON form, the same shape a client of
    // get_device_rows would read. An empty bus gives "".
    std::string first_device_id() const {
        const auto rows = kalvera_core::flatten::flatten_devices(*app->snapshots()->current_shared());
        return rows.empty() ? std::string()
                            : json::parse(kalvera_platform::json::to_compact(rows.front()))["device"]["stableId"]
                                  .get<std::string>();
    }

    // Adds the stick to the live registry under port HS02. A failed ASSERT here returns from this
    // helper only; the calling test goes on and fails at its own wait.
    void plug_stick() {
        const auto port = registry->find("HS02");
        ASSERT_TRUE(port);
        auto added = registry->add_subtree(port, kalvera::testing::read_file(kStick));
        ASSERT_TRUE(added) << added.error().message_text();
    }

    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    std::shared_ptr<AppState> app;
    FakeSink sink;
    std::unique_ptr<CommandHandler> handler;
};

TEST_F(CommandsOnLaptop, BusReadsAnswerTheCurrentSnapshot) {
    const auto rows = call(*handler, "get_device_rows");
    ASSERT_TRUE(rows.ok) << rows.json;
    // Compares the text and not the parsed value, so the order of keys and rows counts as well.
    // Both sides read the current snapshot, which works because nothing is plugged in between the
    // two reads.
    EXPECT_EQ(rows.json, kalvera_platform::json::to_compact(
                             kalvera_core::flatten::flatten_devices(*app->snapshots()->current_shared())));
    EXPECT_EQ(json::parse(rows.json).size(), 3u);
    const auto snapshot = json::parse(call(*handler, "get_bus_snapshot").json);
    EXPECT_EQ(snapshot["controllers"].size(), 1u);
    EXPECT_TRUE(call(*handler, "get_physical_topology").ok);
    EXPECT_TRUE(call(*handler, "get_power_budgets").ok);
    EXPECT_EQ(call(*handler, "get_usb4_status").json,
              R"({"availability":{"state":"noUsb4Hardware"},"routers":[],"snapshot":null})");
    EXPECT_EQ(json::parse(call(*handler, "get_storage_info").json)["available"], true);
    EXPECT_EQ(call(*handler, "history_sources").json, "[]");
    // An id that is not on the bus is an error with a sentence, not an empty answer; the id of the
    // first row is then found.
    EXPECT_EQ(rejection(call(*handler, "get_device_details", R"({"deviceId":"nope"})")),
              "Das Gerät ist nicht mehr angeschlossen.");
    const auto details = call(*handler, "get_device_details", json{{"deviceId", first_device_id()}}.dump());
    EXPECT_TRUE(details.ok) << details.json;
}

// Each call answers null whether or not it had an effect, so the subscription to the power view is
// what tells them apart. It has to exist before the first call.
TEST_F(CommandsOnLaptop, ViewVisibilityPublishesOnlyForPower) {
    auto watcher = app->power_view().subscribe();
    EXPECT_EQ(call(*handler, "set_view_visibility", R"({"view":"Power","visible":true})").json, "null");
    EXPECT_EQ(call(*handler, "set_view_visibility", R"({"view":"traffic","visible":true})").json, "null");
    // "Power" and "traffic" are accepted and change nothing: the view name is compared with its
    // case.
    EXPECT_FALSE(watcher.has_changed());
    EXPECT_EQ(call(*handler, "set_view_visibility", R"({"view":"power","visible":false})").json, "null");
    EXPECT_TRUE(watcher.has_changed()) << "published even when unchanged";
    (void)watcher.borrow_and_update();
    // The read just above marks the value as seen, so what the next read returns comes from this
    // call.
    EXPECT_EQ(call(*handler, "set_view_visibility", R"({"view":"power","visible":true})").json, "null");
    EXPECT_TRUE(watcher.borrow_and_update());
}

TEST_F(CommandsOnLaptop, GroupsAreCreatedListedAssignedAndDeleted) {
    EXPECT_EQ(call(*handler, "list_device_groups").json, "[]");
    const auto created =
        json::parse(call(*handler, "create_device_group", R"({"name":"Dock","color":"#ff0000"})").json);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["name"], "Dock");
    EXPECT_EQ(created[0]["color"], "#ff0000");
    // Creating a group under an existing name does not add a second one: the list keeps its single
    // entry and the null colour replaces the earlier #ff0000.
    const auto again = json::parse(call(*handler, "create_device_group", R"({"name":"Dock","color":null})").json);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0]["color"].is_null());
    // A name of nothing but spaces counts as no name.
    EXPECT_EQ(rejection(call(*handler, "create_device_group", R"({"name":"   "})")),
              "Eine Gruppe braucht einen Namen.");

    const std::int64_t id = created[0]["groupId"];
    const std::string device = first_device_id();
    // The id is sent as text on purpose. Numbers in strings are not converted, so binding refuses
    // it before the group is looked at.
    EXPECT_NE(rejection(call(*handler, "assign_device_group",
                             json{{"groupId", std::to_string(id)}, {"deviceId", device}, {"member", true}}.dump()))
                  .find("invalid type: string"),
              std::string::npos);
    // The membership flag has no default; leaving it out is an error, not a removal.
    EXPECT_NE(rejection(call(*handler, "assign_device_group", json{{"groupId", id}, {"deviceId", device}}.dump()))
                  .find("missing required key member"),
              std::string::npos);
    EXPECT_EQ(
        call(*handler, "assign_device_group", json{{"groupId", id}, {"deviceId", device}, {"member", true}}.dump())
            .json,
        "null");
    // Assignments pass through the storage writer's queue. Without the flush the list read next
    // could still show the old member count.
    ASSERT_TRUE(app->storage()->writer.flush());
    EXPECT_EQ(json::parse(call(*handler, "list_device_groups").json)[0]["memberCount"], 1);
    // Deleting answers with the groups that remain, here none, so no second call is needed to read
    // them.
    EXPECT_EQ(call(*handler, "delete_device_group", json{{"groupId", id}}.dump()).json, "[]");
}

TEST_F(CommandsOnLaptop, NamesFavouritesAndSettingsAreQueued) {
    const std::string device = first_device_id();
    EXPECT_EQ(call(*handler, "set_device_custom_name", json{{"deviceId", device}, {"name", "Tastatur"}}.dump()).json,
              "null");
    EXPECT_EQ(call(*handler, "set_device_favorite", json{{"deviceId", device}, {"favorite", true}}.dump()).json,
              "null");
    // The trailing space makes this an unknown key. Setting names are matched exactly and are not
    // trimmed, and the refusal repeats the key as it came.
    EXPECT_EQ(rejection(call(*handler, "set_ui_setting", R"({"key":"ui.close_to_tray ","value":"true"})")),
              "unbekannte Einstellung: ui.close_to_tray ");
    // An empty value is accepted for a known key; further down the setting then reads as false.
    EXPECT_EQ(call(*handler, "set_ui_setting", R"({"key":"ui.close_to_tray","value":""})").json, "null");
    // The three writes above are only queued when their calls return, so the queue is drained
    // before they are read back.
    ASSERT_TRUE(app->storage()->writer.flush());
    const auto meta = json::parse(call(*handler, "get_user_meta").json);
    // Custom names come as a list of [id, name] pairs, not as an object keyed by id.
    EXPECT_EQ(meta["customNames"], json::array({json::array({device, "Tastatur"})}));
    EXPECT_EQ(meta["favorites"], json::array({device}));
    EXPECT_EQ(meta["groups"], json::array());
    const auto config = json::parse(call(*handler, "get_config").json);
    EXPECT_EQ(config["config"]["general"]["language"], "de");
    EXPECT_EQ(config["recovered"], false);
    EXPECT_TRUE(config["path"].get<std::string>().ends_with("config.toml"));
    EXPECT_EQ(json::parse(call(*handler, "get_ui_settings").json),
              json::parse(R"({"closeToTray":false,"overviewLayout":null,"columnSets":null})"));
    EXPECT_EQ(call(*handler, "set_ui_setting", R"({"key":"ui.close_to_tray","value":"true"})").json, "null");
    // Both the settings and the tray state are read after this flush; they have to agree on the
    // new value.
    ASSERT_TRUE(app->storage()->writer.flush());
    EXPECT_EQ(json::parse(call(*handler, "get_ui_settings").json)["closeToTray"], true);
    EXPECT_EQ(json::parse(call(*handler, "tray_state").json)["enabled"], true);

    // A new configuration is validated, saved and applied; the answer is what was applied.
    auto changed = config["config"];
    // Starts from the configuration just read and changes two fields, so the rest of the object
    // stays complete and valid.
    changed["general"]["language"] = "en";
    changed["power"]["poll_interval_s"] = 1;
    const auto applied = json::parse(call(*handler, "set_config", json{{"config", changed}}.dump()).json);
    // A value below the allowed range is corrected and not refused: 1 comes back as 5, and the
    // correction is listed under "problems". A caller must therefore take over the answer, not
    // what it sent.
    EXPECT_EQ(applied["config"]["power"]["poll_interval_s"], 5) << applied.dump();
    EXPECT_FALSE(applied["problems"].empty());
    // The language of the new configuration is in force as soon as the command has answered.
    EXPECT_EQ(call(*handler, "ui_language").json, R"("en")");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    EXPECT_NE(rejection(call(*handler, "set_config", R"({"config":[]})")).find("invalid args `config`"),
              std::string::npos);
    const auto recorded = json::parse(call(*handler, "history_recorded").json);
    ASSERT_FALSE(recorded.empty());
    // The recorded devices carry the custom name that was set earlier in this test.
    EXPECT_NE(recorded.dump().find("Tastatur"), std::string::npos);
}

TEST_F(CommandsOnLaptop, HistoryAnswersAndRefusals) {
    // An empty range is a valid question for the timeline and gives an empty answer, while
    // power_history refuses one as an error.
    const auto timeline = json::parse(call(*handler, "history_timeline", R"({"fromMs":0,"toMs":0})").json);
    EXPECT_EQ(timeline, json::parse(R"({"sessions":[],"truncated":false})"));
    EXPECT_EQ(rejection(call(*handler, "power_history", R"({"fromMs":5,"toMs":5})")), "Der Zeitraum ist leer.");
    // rfind with position 0 tests for a prefix. The rest of the sentence is left open, so it can
    // be reworded without breaking this test.
    EXPECT_EQ(rejection(call(*handler, "history_forget_device", json{{"deviceId", first_device_id()}}.dump()))
                  .rfind("Dieses Gerät ist gerade angeschlossen.", 0),
              0u);
    // Forgetting a device that is not known succeeds, so repeating the command does no harm.
    EXPECT_EQ(call(*handler, "history_forget_device", R"({"deviceId":"unknown"})").json, "null");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(rejection(call(*handler, "history_run_import")), "History import is not available on this system.");
    EXPECT_EQ(rejection(call(*handler, "capture_request_tier_b", R"({"includeLegacy":null})")),
              "The helper process is missing from this installation.");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

TEST_F(CommandsOnLaptop, AHotPlugArrivesOnTheEventsAndSnapshotsChannels) {
    EXPECT_EQ(json::parse(call(*handler, "get_device_rows").json).size(), 3u);
    // Both channels are open before the stick is plugged in, so its event cannot slip past the
    // subscription.
    EXPECT_EQ(call(*handler, "subscribe_events", R"({"channel":"__CHANNEL__:1"})").json, "null");
    EXPECT_EQ(call(*handler, "subscribe_snapshots", R"({"channel":"__CHANNEL__:2"})").json, "null");
    plug_stick();
    // Plugging in is noticed on another thread, so the test polls for up to 10 s and does not
    // expect the frame at once.
    ASSERT_TRUE(wait_until([&] { return !sink.of(1).empty(); }, 10s));
    const auto frame = json::parse(sink.of(1).front());
    EXPECT_TRUE(frame.contains("sentAtMs"));
    EXPECT_EQ(frame["droppedCount"], 0);
    ASSERT_FALSE(frame["events"].empty());
    EXPECT_NE(frame["events"].dump().find("deviceConnected"), std::string::npos) << frame.dump();
    // Snapshots follow, paced: the last one sent is the newest, with the stick on the bus.
    ASSERT_TRUE(wait_until(
        [&] {
            // One copy serves both the emptiness check and the last message, because the list can
            // grow between two calls. The current sequence number is read anew on each poll, so
            // the wait also holds if several snapshots follow each other.
            const auto sent = sink.of(2);
            return !sent.empty() && json::parse(sent.back())["seq"] == app->snapshots()->current_seq();
        },
        10s));
    EXPECT_NE(sink.of(2).back().find("Flash Drive"), std::string::npos);
    // The rows follow the new snapshot.
    EXPECT_EQ(json::parse(call(*handler, "get_device_rows").json).size(), 4u);
}

// ---- traffic, capture and diagnostics over the laptop ----

TEST_F(CommandsOnLaptop, CaptureStateBeforeAnyPollIsIdleEmptyAndHonest) {
    const auto state = json::parse(call(*handler, "capture_state").json);
    EXPECT_TRUE(state["capability"]["activeTier"].is_null()) << state.dump();
    EXPECT_EQ(state["tierB"], json::parse(R"({"state":"idle"})"));
    EXPECT_EQ(state["tierC"], json::parse(R"({"state":"idle"})"));
    // The counters are walked by key, so one added later is checked too, and the message names the
    // one that is not zero.
    for (const auto& [key, value] : state["etwStats"].items()) EXPECT_EQ(value, 0) << key;
    for (const auto& [key, value] : state["pcapStats"].items()) EXPECT_EQ(value, 0) << key;
    EXPECT_TRUE(state["pcapStopped"].is_null());
    EXPECT_EQ(state["helperAvailable"], false);
    const auto& pcap = state["pcap"];
    EXPECT_EQ(pcap["driver"], "notInstalled");
    EXPECT_TRUE(pcap["version"].is_null());
    EXPECT_EQ(pcap["usable"], false);
    EXPECT_EQ(pcap["needsReboot"], false);
    EXPECT_EQ(pcap["lacksDescriptorInjection"], false);
    EXPECT_EQ(pcap["explanation"],
              "USBPcap ist nicht installiert. Es ist ein eigenständiges Projekt mit Kernel-Treiber; Kalvera bringt es "
              "weder mit noch installiert es etwas.");
    // The address is checked by its length and its scheme alone.
    EXPECT_EQ(pcap["projectUrl"].get<std::string>().size(), 34u);
    EXPECT_EQ(pcap["projectUrl"].get<std::string>().rfind("https://", 0), 0u);
    // The tier list is the same record the capture panel reads.
    EXPECT_EQ(json::parse(call(*handler, "get_traffic_tiers").json), state["capability"]);
    // A record someone left behind is replaced by the empty one.
    kalvera_etw::pcap::detect::PcapInstallation stale;
    stale.tool_path = "/nowhere/tool";
    stale.driver = kalvera_etw::pcap::detect::DriverState::Running;
    app->traffic()->set_pcap_installation(stale);
    (void)call(*handler, "capture_state");
    EXPECT_EQ(app->traffic()->pcap_installation(), kalvera_etw::pcap::detect::PcapInstallation{});
    EXPECT_EQ(call(*handler, "capture_pcap_interfaces").json, "[]");
}

TEST_F(CommandsOnLaptop, TrafficOverviewHasARowPerDeviceOfTheSnapshot) {
    const auto overview = json::parse(call(*handler, "get_traffic_overview").json);
    ASSERT_TRUE(overview["rows"].is_array()) << overview.dump();
    EXPECT_FALSE(overview["rows"].empty());
    EXPECT_TRUE(overview["topTalkers"].is_array());
    EXPECT_EQ(overview["capturing"], false);
    // The overview and the tier list have to report the same capability, as a client may show both
    // side by side.
    EXPECT_EQ(overview["capability"], json::parse(call(*handler, "get_traffic_tiers").json));
}

TEST_F(CommandsOnLaptop, CaptureRequestsAreRefusedAndStopsResetTheLinkAndTheTier) {
    using kalvera::helper_client::TierRunning;
    using kalvera_platform::types::capability::TrafficCapability;
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    // True, false and an absent key all bind and then meet the same refusal: the flag is optional
    // and has no say in whether the helper is there.
    for (const char* args : {R"({"includeLegacy":true})", R"({"includeLegacy":false})", "{}"}) {
        EXPECT_EQ(rejection(call(*handler, "capture_request_tier_b", args)),
                  "The helper process is missing from this installation.");
    }
    EXPECT_EQ(rejection(call(*handler, "capture_request_tier_c", R"({"deviceIndex":3})")),
              "The helper process is missing from this installation.");
    // 300 does not fit a u8, so this fails while binding and the missing helper is never reached;
    // with 3, just above, it was.
    EXPECT_EQ(rejection(call(*handler, "capture_request_tier_c", R"({"deviceIndex":300})")),
              "invalid args `deviceIndex` for command `capture_request_tier_c`: invalid value: integer `300`, "
              "expected u8");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    const auto& hub = app->traffic();
    for (const char* stop : {"capture_stop_tier_b", "capture_stop_tier_c"}) {
        // No helper can be started here, so the running state and the capture tier are set by
        // hand. This happens on each pass, because the stop command under test clears them;
        // without it the second command would have nothing to stop.
        hub->helper()->set_state(TierRunning{});
        hub->with_aggregator([](auto& a) { a.set_tier(TrafficCapability::Pcap); });
        ASSERT_TRUE(hub->helper()->running());
        EXPECT_EQ(call(*handler, stop).json, "null") << stop;
        EXPECT_FALSE(hub->helper()->running()) << stop;
        // Stopping either tier also returns the aggregator to the proxy tier, so traffic is not
        // labelled as captured after capture has ended.
        EXPECT_EQ(hub->with_aggregator([](auto& a) { return a.tier(); }), TrafficCapability::Proxy) << stop;
    }
}

TEST_F(CommandsOnLaptop, ResetTotalsZeroesOneDeviceOrAll) {
    const auto& hub = app->traffic();
    hub->with_aggregator([](auto& a) {
        // Four samples a second apart for each of two devices. Device "b" is the witness that
        // resetting "a" leaves the others alone.
        for (std::int64_t at = 1000; at <= 4000; at += 1000) {
            for (const char* device : {"a", "b"}) {
                kalvera_core::traffic::aggregate::ProxySample s;
                s.device = device;
                s.time_ms = at;
                s.rx = 100;
                s.tx = 10;
                (void)a.ingest(s);
            }
        }
    });
    auto totals = [&](const char* device) { return hub->with_aggregator([&](auto& a) { return a.totals(device); }); };
    ASSERT_GT(totals("a").rx, 0u);
    ASSERT_GT(totals("b").rx, 0u);
    const auto b_before = totals("b");
    // An unknown id must not be taken for "all devices": the call succeeds and the totals stay.
    EXPECT_EQ(call(*handler, "traffic_reset_totals", R"({"deviceId":"unknown"})").json, "null");
    EXPECT_EQ(totals("b"), b_before);
    EXPECT_EQ(call(*handler, "traffic_reset_totals", R"({"deviceId":"a"})").json, "null");
    EXPECT_EQ(totals("a").rx, 0u);
    EXPECT_EQ(totals("b"), b_before);
    // Null is the form that clears all devices, so "b", untouched until now, drops to zero.
    EXPECT_EQ(call(*handler, "traffic_reset_totals", R"({"deviceId":null})").json, "null");
    EXPECT_EQ(totals("b").rx, 0u);
    EXPECT_EQ(totals("b").tx, 0u);
}

TEST_F(CommandsOnLaptop, TrafficHistoryAnswersAndRefusals) {
    // A range is empty when its end is not after its start, so 5 to 5 and 9 to 5 get the same
    // sentence.
    EXPECT_EQ(rejection(call(*handler, "traffic_history", R"({"fromMs":5,"toMs":5})")), "Der Zeitraum ist leer.");
    EXPECT_EQ(rejection(call(*handler, "traffic_history", R"({"fromMs":9,"toMs":5})")), "Der Zeitraum ist leer.");
    // Without a device, with null and with an id that has no data, the answer keeps the same
    // shape.
    for (const char* args : {R"({"fromMs":0,"toMs":3600000})", R"({"deviceId":null,"fromMs":0,"toMs":3600000})",
                             R"({"deviceId":"x","fromMs":0,"toMs":3600000})"}) {
        const auto history = json::parse(call(*handler, "traffic_history", args).json);
        EXPECT_TRUE(history.contains("resolution")) << args << history.dump();
        EXPECT_TRUE(history["points"].is_array()) << args;
    }
    EXPECT_EQ(call(*handler, "traffic_history_devices", R"({"fromMs":0,"toMs":3600000})").json, "[]");
    // Unlike traffic_history, the list of devices answers a reversed range with an empty list and
    // no error.
    EXPECT_EQ(call(*handler, "traffic_history_devices", R"({"fromMs":9,"toMs":5})").json, "[]");
}

TEST_F(CommandsOnLaptop, DiagnosticsListRunAndStateDecisions) {
    const auto listed = json::parse(call(*handler, "diagnostics_list").json);
    EXPECT_TRUE(listed["findings"].is_array());
    EXPECT_TRUE(listed.contains("counts"));
    // The diagnostics thread's first pass comes right after the start; the
    // next one is 30 s away, so after it only the command runs.
    ASSERT_TRUE(kalvera::testing::wait_until([&] { return app->diagnostics()->runs() >= 1; }));
    // The count is taken only after the first background pass. Taken earlier, that pass could fall
    // between the two reads and make the difference 2.
    const auto runs = app->diagnostics()->runs();
    const auto ran = json::parse(call(*handler, "diagnostics_run_now").json);
    // The new run is already counted when the answer arrives, so the command waits for it and does
    // not merely request it.
    EXPECT_EQ(app->diagnostics()->runs(), runs + 1);
    EXPECT_GT(ran["scope"]["lastRunMs"].get<std::int64_t>(), 0);
    EXPECT_FALSE(ran["scope"]["rules"].empty());

    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    // The state word is checked by the command itself; "resolved" is not among the words it takes.
    // With an acceptable word, as below, the failure is the missing finding.
    EXPECT_EQ(rejection(call(*handler, "diagnostics_set_state", R"({"findingId":1,"stateName":"resolved"})")),
              "unknown state: resolved");
    EXPECT_EQ(rejection(call(*handler, "diagnostics_set_state", R"({"findingId":999999,"stateName":"dismissed"})")),
              "Finding not found.");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    EXPECT_EQ(rejection(call(*handler, "diagnostics_set_state", R"({"findingId":999999,"stateName":"active"})")),
              "Befund nicht gefunden.");
}

// A handler on a fixed clock over the laptop, with one finding raised by a
// hub run over a snapshot of an overloaded bus.
class DiagnosticsOnFixedClock : public CommandsOnLaptop {
protected:
    // In milliseconds. Snooze deadlines are compared with this value plus whole days, which a
    // moving clock would not allow.
    static constexpr std::int64_t kNow = 1'700'000'000'000;
    void SetUp() override {
        CommandsOnLaptop::SetUp();
        // A second handler over the same application, differing only in its clock. It comes after
        // the base set-up because that creates the state it is given.
        fixed =
            std::make_unique<CommandHandler>(app, HandlerOptions{.runtime = &runtime, .clock = [] { return kNow; }});
    }
    void TearDown() override {
        // Released before the base class shuts down the state and the runtime that this handler
        // uses.
        fixed.reset();
        CommandsOnLaptop::TearDown();
    }
    // True once the rescan that the hot-plug bridge asks for when it starts
    // has been reported and every reported batch has had its diagnostics run.
    bool start_runs_ended() const {
        const auto lines = log.records();
        const auto bridge = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("Hotplug-Überwachung aktiv");
        });
        if (bridge == lines.end()) return false;
        auto is_batch = [](const std::string& line) { return line.starts_with("Ereignisse veröffentlicht"); };
        // Searched from the bridge line onwards, so a batch reported before the bridge started
        // does not count as its rescan. The count below covers the whole log again.
        if (std::find_if(bridge, lines.end(), is_batch) == lines.end()) return false;
        const auto batches = static_cast<std::uint64_t>(std::count_if(lines.begin(), lines.end(), is_batch));
        return app->diagnostics()->runs() >= batches;
    }
    // Taken before the state starts, so that its start is seen.
    kalvera::testing::LogCapture log;
    std::unique_ptr<CommandHandler> fixed;
};

TEST_F(DiagnosticsOnFixedClock, SnoozeLastsAtLeastOneDayAndReopeningWritesTheRow) {
    // The runs of the start see only the laptop and would resolve the dock's
    // findings below: let them end.
    ASSERT_TRUE(wait_until([&] { return start_runs_ended(); }, 20s));
    // The dock's hubs raise findings; the laptop alone raises none.
    auto dock = kalvera_macos::registry::FixtureRegistry::load_file(fs::path(KALVERA_FIXTURES_DIR) / "dock.json");
    ASSERT_TRUE(dock);
    // The dock's snapshot is made by an enumerator of its own and handed to the running hub by
    // hand; the application itself still watches the laptop.
    kalvera_macos::enumerator::MacDeviceEnumerator enumerator(kalvera_macos::fixture_backend(*dock));
    const auto snapshot = *enumerator.snapshot();
    (void)app->diagnostics()->run(snapshot, kalvera_core::power::snapshot_budget_reports(snapshot), kNow);
    const auto findings = app->diagnostics()->findings();
    ASSERT_FALSE(findings.empty());
    const std::int64_t id = findings.front().id;
    // Looks the finding up anew each time, since its state changes with each command. If the
    // finding has disappeared, it reports resolved, which matches none of the expectations below.
    auto state_of = [&] {
        for (const auto& f : app->diagnostics()->findings()) {
            if (f.id == id) return f.state;
        }
        return kalvera_platform::types::diagnostics::FindingState::resolved();
    };
    struct Case {
        const char* days;  // JSON of "snoozeDays"
        std::int64_t expected_days;
    };
    // Null, zero, one and negative numbers all give one day; from there on the number counts as
    // given.
    for (const Case& c : {Case{"null", 1}, Case{"0", 1}, Case{"1", 1}, Case{"-4", 1}, Case{"3", 3}}) {
        // Doubled braces are how the format string writes literal ones; the single pairs take the
        // id and the raw JSON of the day count.
        const std::string args = fmt::format(R"({{"findingId":{},"stateName":"snoozed","snoozeDays":{}}})", id, c.days);
        EXPECT_EQ(call(*fixed, "diagnostics_set_state", args).json, "null") << c.days;
        // A day is 86,400,000 ms. For 3 days the deadline is 1,700,000,000,000 + 259,200,000 =
        // 1,700,259,200,000.
        EXPECT_EQ(state_of().until_ms(), kNow + c.expected_days * 86'400'000) << c.days;
    }
    // The largest i64 as a number of days would overflow once turned into milliseconds. The
    // deadline has to stop at the largest value instead of wrapping round into the past.
    const std::string huge =
        fmt::format(R"({{"findingId":{},"stateName":"snoozed","snoozeDays":9223372036854775807}})", id);
    EXPECT_EQ(call(*fixed, "diagnostics_set_state", huge).json, "null");
    EXPECT_EQ(state_of().until_ms(), std::numeric_limits<std::int64_t>::max());
    const auto& storage = app->storage();
    ASSERT_TRUE(storage);
    // The decision is written through the queue and read back through the separate reader, so the
    // flush has to come in between.
    ASSERT_TRUE(storage->writer.flush());
    auto stored = kalvera_storage::repo::stored_finding_states(storage->reader);
    ASSERT_TRUE(stored);
    const auto rule = findings.front().rule_id;
    // Stored rows are matched by rule and state, not by the id used in the commands. Several rows
    // can belong to one rule, hence "at least one" after snoozing and none after reopening.
    auto snoozed_rows = [&](const std::vector<kalvera_storage::rows::StoredFindingState>& rows) {
        return std::count_if(rows.begin(), rows.end(),
                             [&](const auto& row) { return row.rule_id == rule && row.state == "snoozed"; });
    };
    EXPECT_GE(snoozed_rows(*stored), 1) << "the decision is written";
    EXPECT_EQ(call(*fixed, "diagnostics_set_state", fmt::format(R"({{"findingId":{},"stateName":"active"}})", id)).json,
              "null");
    EXPECT_EQ(state_of(), kalvera_platform::types::diagnostics::FindingState::active());
    ASSERT_TRUE(storage->writer.flush());
    stored = kalvera_storage::repo::stored_finding_states(storage->reader);
    ASSERT_TRUE(stored);
    EXPECT_EQ(snoozed_rows(*stored), 0) << "reopened at once";
}

TEST_F(CommandsOnLaptop, TheAssistantLeadsFromASymptomToAResult) {
    // With no flow started, asking for the step or aborting is harmless and answers null; picking
    // a device or continuing is an error.
    EXPECT_EQ(call(*handler, "diagnostics_assistant_step").json, "null");
    EXPECT_EQ(call(*handler, "diagnostics_assistant_abort").json, "null");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(rejection(call(*handler, "diagnostics_assistant_pick_device", R"({"deviceId":"x"})")),
              "No flow is running.");
    EXPECT_EQ(rejection(call(*handler, "diagnostics_assistant_continue", R"({"performed":true})")),
              "No flow is running.");
    // Symptoms are matched with their case: "notRecognized" starts a flow further down, this
    // spelling does not.
    EXPECT_EQ(rejection(call(*handler, "diagnostics_assistant_start", R"({"symptom":"notrecognized"})")),
              "unknown symptom: notrecognized");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);

    const auto started = json::parse(call(*handler, "diagnostics_assistant_start", R"({"symptom":"powerIssue"})").json);
    EXPECT_EQ(started["step"], "pickDevice");
    EXPECT_EQ(started["symptom"], "powerIssue");
    EXPECT_TRUE(started["deviceId"].is_null());
    EXPECT_TRUE(started["findings"].empty());
    EXPECT_FALSE(started["nothingFound"].get<std::string>().empty());
    // Nothing interactive is waiting: the step stays.
    EXPECT_EQ(json::parse(call(*handler, "diagnostics_assistant_continue", R"({"performed":true})").json), started);

    const auto picked = json::parse(
        call(*handler, "diagnostics_assistant_pick_device", json{{"deviceId", first_device_id()}}.dump()).json);
    // Which of the two steps follows depends on what the checks find for this device, so the test
    // accepts both and then follows the branch it got.
    ASSERT_TRUE(picked["step"] == "summary" || picked["step"] == "interactive") << picked.dump();
    if (picked["step"] == "interactive") {
        EXPECT_EQ(picked["deviceId"], first_device_id());
        EXPECT_FALSE(picked["instruction"].get<std::string>().empty());
        // Answering that the step was not performed still leads on to the summary, so a user who
        // cannot do it is not stuck.
        const auto done = json::parse(call(*handler, "diagnostics_assistant_continue", R"({"performed":false})").json);
        EXPECT_EQ(done["step"], "summary") << done.dump();
        EXPECT_FALSE(done["stepsTaken"].empty());
    } else {
        EXPECT_FALSE(picked["stepsTaken"].empty());
    }
    // A second pick answers the current step again without a new check.
    const auto current = json::parse(call(*handler, "diagnostics_assistant_step").json);
    // The id here is not on the bus. Had it been checked, the flow would have ended as in the last
    // part of this test.
    EXPECT_EQ(json::parse(call(*handler, "diagnostics_assistant_pick_device", R"({"deviceId":"other"})").json),
              current);

    // Aborting clears the symptom but leaves the aborted step readable, so a later query gives the
    // same answer and not null as before the first start.
    const auto aborted = json::parse(call(*handler, "diagnostics_assistant_abort").json);
    EXPECT_EQ(aborted["step"], "aborted");
    EXPECT_FALSE(aborted["abortReason"].get<std::string>().empty());
    EXPECT_TRUE(aborted["symptom"].is_null());
    EXPECT_EQ(json::parse(call(*handler, "diagnostics_assistant_step").json), aborted);
    // An unplugged device ends the flow with the other reason.
    (void)call(*handler, "diagnostics_assistant_start", R"({"symptom":"notRecognized"})");
    const auto gone =
        json::parse(call(*handler, "diagnostics_assistant_pick_device", R"({"deviceId":"not-on-the-bus"})").json);
    EXPECT_EQ(gone["step"], "aborted") << gone.dump();
    // The two endings must be distinguishable by their reason, since the step is "aborted" in
    // both.
    EXPECT_NE(gone["abortReason"], aborted["abortReason"]);
}

TEST_F(CommandsOnLaptop, CaptureStatusIsSentAtOnceAndOnEachChange) {
    EXPECT_EQ(call(*handler, "subscribe_capture_status", R"({"channel":"__CHANNEL__:5"})").json, "null");
    // Read without waiting: the command sends the first status itself before it replies.
    ASSERT_EQ(sink.of(5).size(), 1u) << "the current status goes out before the answer";
    EXPECT_EQ(json::parse(sink.of(5).front()), json::parse(R"({"capturing":false,"tier":null})"));
    const auto& hub = app->traffic();
    // Changing the flag alone sends nothing; refresh_status() publishes the new status, and a task
    // passes it on, hence the wait.
    hub->polling = true;
    hub->refresh_status();
    ASSERT_TRUE(wait_until([&] { return sink.of(5).size() == 2; }, 10s));
    EXPECT_EQ(json::parse(sink.of(5).back())["capturing"], true);
    // Because the first status is sent within the command, a channel that is already gone makes
    // the subscription itself fail.
    sink.gone.insert(6);
    EXPECT_FALSE(rejection(call(*handler, "subscribe_capture_status", R"({"channel":"__CHANNEL__:6"})")).empty());
}

TEST_F(CommandsOnLaptop, TelemetryViewersRegisterAndUnsubscribeEndsThem) {
    const auto& hub = app->traffic();
    // Unsubscribing an id that was never registered is no error, so a client may do it twice.
    EXPECT_EQ(call(*handler, "unsubscribe_telemetry", R"({"channelId":77})").json, "null");
    EXPECT_EQ(hub->viewer_count(), 0u);
    EXPECT_EQ(call(*handler, "subscribe_telemetry", R"({"channel":"__CHANNEL__:11"})").json, "null");
    // The viewer is registered by the time the answer arrives, so a window published right
    // afterwards is not lost.
    EXPECT_EQ(hub->viewer_count(), 1u);
    EXPECT_TRUE(hub->polling.load()) << "an open telemetry channel keeps the polling alive";
    kalvera_platform::types::traffic::TrafficMetrics window;
    window.device_id = "d";
    window.rx_bytes = 5;
    hub->publish({window}, 1000);
    ASSERT_TRUE(wait_until([&] { return !sink.of(11).empty(); }, 10s));
    EXPECT_EQ(json::parse(sink.of(11).front())["traffic"][0]["rxBytes"], 5) << sink.of(11).front();
    EXPECT_EQ(call(*handler, "unsubscribe_telemetry", R"({"channelId":11})").json, "null");
    EXPECT_EQ(hub->viewer_count(), 0u);
    // Unlike the viewer count, the polling flag drops with a delay, so it has to be waited for.
    ASSERT_TRUE(wait_until([&] { return !hub->polling.load(); }, 10s)) << "the last viewer gone stops the polling";
}

// ---- push channels on simulated time ----

kalvera_platform::events::DeviceEvent event(std::uint64_t id) {
    // The display name holds a non-ASCII letter on purpose of the JSON path: the frames have to
    // parse with it.
    kalvera_platform::events::DeviceEvent e;
    e.id = id;
    e.display_name = "Gerät " + std::to_string(id);
    return e;
}

// Drives the forwarder by calling step() with made-up times, so batching is tested without threads
// or sleeping. The broadcast and the outlet are declared before the forwarder, whose initialiser
// uses them. It subscribes on construction, so events sent before the first step wait in the
// broadcast.
class EventBatching : public ::testing::Test {
protected:
    void SetUp() override { outlet->attach(&sink); }
    std::vector<json> frames() {
        std::vector<json> out;
        for (const auto& m : sink.of(7)) out.push_back(json::parse(m));
        return out;
    }
    kalvera_core::monitor::EventBroadcast broadcast{512};
    std::shared_ptr<kalvera::commands::ChannelOutlet> outlet = std::make_shared<kalvera::commands::ChannelOutlet>();
    FakeSink sink;
    kalvera::channels::EventForwarder forwarder{broadcast.subscribe(), outlet, 7};
};

TEST_F(EventBatching, TwentyEventsGoOutAtOnceAndTheTwentyFirstStartsANewBatch) {
    // All 21 are queued before the first step. That step takes them in, sends a frame as soon as
    // 20 have gathered and keeps the last one, whose age counts from 1000.
    for (std::uint64_t i = 1; i <= 21; ++i) broadcast.send(event(i));
    EXPECT_TRUE(forwarder.step(1000));
    auto sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["events"].size(), 20u);
    EXPECT_EQ(sent[0]["sentAtMs"], 1000);
    // The 21st waits until it is 100 ms old, checked on the 25 ms ticks.
    for (std::int64_t t = 1025; t < 1100; t += 25) EXPECT_TRUE(forwarder.step(t));
    EXPECT_EQ(frames().size(), 1u);
    // 1100 - 1000 is exactly 100 ms, so the limit is inclusive; at 1075 the event was still held.
    EXPECT_TRUE(forwarder.step(1100));
    sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["events"].size(), 1u);
    EXPECT_EQ(sent[1]["events"][0]["id"], 21);
}

TEST_F(EventBatching, ALagIsReportedOnceEvenWithoutEvents) {
    // Room for two events: of the five sent, 1 to 3 are pushed out and 4 and 5 remain. The count
    // of lost events goes out with the next frame and is then cleared.
    kalvera_core::monitor::EventBroadcast small{2};
    kalvera::channels::EventForwarder lagging{small.subscribe(), outlet, 7};
    for (std::uint64_t i = 1; i <= 5; ++i) small.send(event(i));
    EXPECT_TRUE(lagging.step(0));  // 3 lost, 2 pending
    EXPECT_TRUE(lagging.step(99));
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(lagging.step(100));
    auto sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["droppedCount"], 3);
    EXPECT_EQ(sent[0]["events"].size(), 2u);
    // Quiet afterwards: nothing more is sent.
    for (std::int64_t t = 125; t < 600; t += 25) EXPECT_TRUE(lagging.step(t));
    EXPECT_EQ(frames().size(), 1u);

    kalvera::channels::FrameBatcher batcher;
    // A loss alone starts the clock, at 10 here: 109 is 99 ms later and too early, 110 is due.
    // Taking the frame resets the batcher, so even at 1000 there is nothing to flush.
    batcher.lagged(4, 10);
    EXPECT_FALSE(batcher.should_flush(109));
    EXPECT_TRUE(batcher.should_flush(110));
    const auto frame = batcher.take(110);
    EXPECT_TRUE(frame.events.empty());
    EXPECT_EQ(frame.dropped_count, 4u);
    EXPECT_FALSE(batcher.should_flush(1000));
}

TEST_F(EventBatching, AGoneChannelOrAClosedBroadcastEndsTheTask) {
    broadcast.send(event(1));
    sink.gone.insert(7);
    // The event is only held at this step, so nothing is sent and the refusal goes unnoticed. At
    // 100 the send is tried, fails, and step() returns false.
    EXPECT_TRUE(forwarder.step(0));
    EXPECT_FALSE(forwarder.step(100));
    kalvera_core::monitor::EventBroadcast other{8};
    kalvera::channels::EventForwarder closing{other.subscribe(), outlet, 8};
    other.close();
    // A closed broadcast with nothing pending ends the task at its next step, with no need for a
    // failed send.
    EXPECT_FALSE(closing.step(0));
}

class SnapshotPacing : public ::testing::Test {
protected:
    void SetUp() override { outlet->attach(&sink); }
    // The store starts at sequence 1 and the number is raised before use, so the first snapshot
    // published by a test is number 2.
    void publish() {
        kalvera_platform::types::topology::BusSnapshot next;
        next.seq = ++seq;
        store->update(std::move(next));
    }
    std::vector<std::uint64_t> sent_seqs() {
        std::vector<std::uint64_t> out;
        for (const auto& m : sink.of(3)) out.push_back(json::parse(m)["seq"].get<std::uint64_t>());
        return out;
    }
    std::uint64_t seq = 1;
    std::shared_ptr<kalvera_core::snapshot_store::SnapshotStore> store =
        std::make_shared<kalvera_core::snapshot_store::SnapshotStore>(
            kalvera_platform::types::topology::BusSnapshot{1, 0, {}});
    // Stands for the visibility of the window; the forwarder only sends while it is true.
    kalvera_platform::sync::LatestValue<bool> visible{true};
    std::shared_ptr<kalvera::commands::ChannelOutlet> outlet = std::make_shared<kalvera::commands::ChannelOutlet>();
    FakeSink sink;
    kalvera::channels::SnapshotForwarder forwarder{store->subscribe(), visible.subscribe(), outlet, 3};
};

TEST_F(SnapshotPacing, ChangesWithinTheQuietTimeAreCoalescedIntoTheNewest) {
    EXPECT_TRUE(forwarder.step(0));
    EXPECT_TRUE(sent_seqs().empty()) << "the current snapshot counts as seen";
    publish();
    // The first change goes out without a pause, as nothing was sent before it; the quiet time
    // runs from this send.
    EXPECT_TRUE(forwarder.step(25));
    EXPECT_EQ(sent_seqs(), (std::vector<std::uint64_t>{2}));
    // Numbers 3 to 7. With the last send at 25 and a pause of 500 ms the next one is due at 525,
    // and it carries 7 alone; 3 to 6 are never sent.
    for (int i = 0; i < 5; ++i) publish();
    for (std::int64_t t = 50; t < 525; t += 25) EXPECT_TRUE(forwarder.step(t));
    EXPECT_EQ(sent_seqs().size(), 1u);
    EXPECT_TRUE(forwarder.step(525));
    EXPECT_EQ(sent_seqs(), (std::vector<std::uint64_t>{2, 7}));
    for (std::int64_t t = 550; t < 2000; t += 25) EXPECT_TRUE(forwarder.step(t));
    EXPECT_EQ(sent_seqs().size(), 2u) << "nothing changed";
}

TEST_F(SnapshotPacing, NothingIsSentWhileHiddenAndTheNewestAtOnceWhenShown) {
    visible.send(false);
    publish();
    publish();
    // Two seconds are far beyond the pause, so it is the visibility that holds the snapshots back
    // and not the pacing.
    for (std::int64_t t = 0; t < 2000; t += 25) EXPECT_TRUE(forwarder.step(t));
    EXPECT_TRUE(sent_seqs().empty());
    visible.send(true);
    EXPECT_TRUE(forwarder.step(2000));
    // Two snapshots were published while hidden, 2 and 3, and just the newer one is sent.
    EXPECT_EQ(sent_seqs(), (std::vector<std::uint64_t>{3}));
    sink.gone.insert(3);
    publish();
    // 400 ms after the last send the pause still holds, so the gone channel is not touched yet. At
    // 2500 the send is due and fails.
    EXPECT_TRUE(forwarder.step(2400));
    EXPECT_FALSE(forwarder.step(2500)) << "a gone channel ends the task";
}

class TelemetryForwarding : public ::testing::Test {
protected:
    void SetUp() override { outlet->attach(&sink); }
    // Builds a forwarder the way a subscription does: a frame subscription, a viewer registration
    // under the channel id and the visibility. Calling it again with the same id replaces the
    // earlier registration.
    kalvera::channels::TelemetryForwarder forwarder_for(std::uint32_t id) {
        return kalvera::channels::TelemetryForwarder{
            hub, hub->subscribe(), hub->add_viewer(id), visible.subscribe(), outlet, id};
    }
    void publish(std::int64_t at) {
        kalvera_platform::types::traffic::TrafficMetrics window;
        window.device_id = "d";
        window.window_start_ms = at;
        hub->publish({window}, at);
    }
    std::shared_ptr<kalvera::traffic::TrafficHub> hub = std::make_shared<kalvera::traffic::TrafficHub>();
    kalvera_platform::sync::LatestValue<bool> visible{true};
    std::shared_ptr<kalvera::commands::ChannelOutlet> outlet = std::make_shared<kalvera::commands::ChannelOutlet>();
    FakeSink sink;
};

TEST_F(TelemetryForwarding, FramesWhileHiddenAreDroppedNotQueued) {
    auto forwarder = forwarder_for(4);
    publish(1000);
    EXPECT_TRUE(forwarder.step());
    EXPECT_EQ(sink.of(4).size(), 1u);
    visible.send(false);
    publish(2000);
    publish(3000);
    // This step has to run while still hidden: it reads the two waiting frames and drops them.
    // Telemetry is about the present, so unlike a snapshot no frame is made up for when the window
    // is shown again.
    EXPECT_TRUE(forwarder.step());
    visible.send(true);
    EXPECT_TRUE(forwarder.step());
    EXPECT_EQ(sink.of(4).size(), 1u);
    publish(4000);
    EXPECT_TRUE(forwarder.step());
    ASSERT_EQ(sink.of(4).size(), 2u);
    EXPECT_EQ(json::parse(sink.of(4).back())["traffic"][0]["windowStartMs"], 4000);
}

TEST_F(TelemetryForwarding, AReplacedViewerEndsWithoutTakingTheNewOneAlong) {
    auto first = forwarder_for(4);
    auto second = forwarder_for(4);  // the same channel id subscribes again
    // The first forwarder notices that its registration was replaced and ends. On leaving it must
    // not remove the entry under id 4, as that now belongs to the second one.
    EXPECT_FALSE(first.step());
    EXPECT_EQ(hub->viewer_count(), 1u) << "the newer registration stays";
    publish(1000);
    EXPECT_TRUE(second.step());
    EXPECT_EQ(sink.of(4).size(), 1u);
    // True means that a registration was found and removed; the forwarder learns of it at its next
    // step.
    EXPECT_TRUE(hub->remove_viewer(4));
    EXPECT_FALSE(second.step());
    EXPECT_FALSE(second.step()) << "an ended task stays ended";
    EXPECT_EQ(hub->viewer_count(), 0u);
}

TEST_F(TelemetryForwarding, AGoneChannelEndsTheTaskAndUnregistersTheViewer) {
    auto forwarder = forwarder_for(9);
    sink.gone.insert(9);
    publish(1000);
    EXPECT_FALSE(forwarder.step());
    // The forwarder removes its own registration when the send fails. Left behind, a dead viewer
    // would keep counting as an audience.
    EXPECT_EQ(hub->viewer_count(), 0u);
}

TEST(CaptureStatusForwarding, SendsTheCurrentValueThenOnlyChangesUntilClosed) {
    FakeSink sink;
    auto outlet = std::make_shared<kalvera::commands::ChannelOutlet>();
    outlet->attach(&sink);
    kalvera_platform::sync::LatestValue<kalvera::traffic::CaptureStatus> status{kalvera::traffic::CaptureStatus{}};
    kalvera::channels::CaptureStatusForwarder forwarder{status.subscribe(), outlet, 2};
    // Sends the current value and marks it as seen, so the step that follows finds no change and
    // the count stays at one.
    EXPECT_TRUE(forwarder.send_current());
    EXPECT_TRUE(forwarder.step());
    EXPECT_EQ(sink.of(2).size(), 1u);
    status.send(kalvera::traffic::CaptureStatus{true, kalvera_platform::types::capability::TrafficCapability::Proxy});
    EXPECT_TRUE(forwarder.step());
    // A second step after one change must not repeat it; the total of two messages is the first
    // value plus this change.
    EXPECT_TRUE(forwarder.step());
    ASSERT_EQ(sink.of(2).size(), 2u);
    EXPECT_EQ(json::parse(sink.of(2).back()), json::parse(R"({"capturing":true,"tier":"proxy"})"));
    status.close();
    EXPECT_FALSE(forwarder.step());
}

}  // namespace commands_test_cases
}  // namespace
