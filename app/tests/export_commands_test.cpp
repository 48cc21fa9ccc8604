// The export commands as the page calls them, on a machine without display
// (as the loopback bridge runs on a server): files are written and shown,
// schedules stored and run, and PDF answers that it needs the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command_calls.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/export/run.hpp"
#include "kalvera/export/scheduler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/shell/print.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/backend.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "opener/open_files.hpp"
#include "test_support.hpp"

namespace {
namespace export_commands_test_cases {

namespace fs = std::filesystem;
using kalvera::bridge::CommandReply;
using kalvera::commands::CommandHandler;
using kalvera::commands::HandlerOptions;
using json = nlohmann::json;
using namespace std::chrono_literals;

const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";

using Collect = kalvera::testing::ReplyCollector;

// Calls commands by name with JSON text through a real CommandHandler over the laptop fixture. The
// file manager and the program starter are replaced by recorders, so a test sees what would have
// been opened without anything appearing on the machine.
class ExportCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The bridge on a server: no display to print on.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
        // The list of files exported in this session belongs to the process; without this a file
        // of an earlier test could still count as exported.
        kalvera::export_run::forget_exports();
        // Both callbacks write into this fixture, possibly from a worker of the runtime, hence the
        // lock. As they capture `this`, TearDown has to take them out before the fixture is gone.
        kalvera::opener::set_desktop({[this](const std::vector<std::string>& uris) -> std::expected<void, std::string> {
                                          std::lock_guard lock(mutex);
                                          shown.push_back(uris);
                                          return {};
                                      },
                                      [this](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
                                          std::lock_guard lock(mutex);
                                          started.push_back(argv);
                                          return {};
                                      }});
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        kalvera::state::InitOptions options;
        options.runtime = &runtime;
        options.folders = kalvera::testing::folders_in(dir.path());
        options.backend = kalvera_macos::fixture_backend(*loaded);
        auto built = kalvera::state::AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
        handler = std::make_unique<CommandHandler>(app, HandlerOptions{.runtime = &runtime, .clock = {}});
        // Lies beside the application's own folders, not in them, because exports into those are
        // refused.
        out = dir.path() / "out";
        fs::create_directories(out);
    }
    // The handler goes first so that no further command can start, then the state is shut down,
    // and the runtime stops last. `app` is null if SetUp broke off early. The language belongs to
    // the process and goes back to German.
    void TearDown() override {
        handler.reset();
        kalvera::opener::set_desktop({});
        if (app) app->shutdown();
        runtime.stop();
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    }

    // Blocks until the reply is there, so a test reads like a series of plain calls. A command
    // that is meant to hang has to be invoked directly, as the flood test does.
    CommandReply call(std::string_view name, const json& args = json::object()) {
        auto target = std::make_shared<Collect>();
        handler->invoke(name, args.dump(), kalvera::bridge::Responder(target));
        return target->get();
    }
    // A successful reply gives an empty text. Comparing with "" thus means "accepted", and
    // comparing with a sentence fails if the command unexpectedly succeeded.
    static std::string rejection(const CommandReply& reply) {
        return reply.ok ? std::string() : json::parse(reply.json).get<std::string>();
    }

    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera::state::AppState> app;
    std::unique_ptr<CommandHandler> handler;
    fs::path out;
    std::mutex mutex;
    std::vector<std::vector<std::string>> shown;    // the file manager's items
    std::vector<std::vector<std::string>> started;  // the openers started
};

// The request that the tests copy and alter. A braced list whose elements are all pairs beginning
// with a string becomes a JSON object, so `scope` is {"kind":"everything"} and not an array.
const json kCsvList = {
    {"kind", "deviceList"},
    {"format", "csv"},
    {"scope", {{"kind", "everything"}}},
    {"options",
     {{"maskSerials", false}, {"includeRawDescriptors", false}, {"locale", "en"}, {"timezoneOffsetMinutes", 0}}}};

TEST_F(ExportCommands, CapabilitiesAreTheMatrix) {
    const auto reply = call("export_capabilities");
    ASSERT_TRUE(reply.ok);
    // Compared as text, so the order of kinds and formats is fixed too. Three kinds have no csv:
    // deviceDetail, topology and systemSnapshot.
    EXPECT_EQ(reply.json,
              R"({"matrix":[["deviceList",["csv","json","html","pdf"]],["deviceDetail",["json","html","pdf"]],)"
              R"(["topology",["json","html","pdf"]],["systemSnapshot",["json","html","pdf"]],)"
              R"(["powerReport",["csv","json","html","pdf"]],["trafficReport",["csv","json","html","pdf"]],)"
              R"(["eventLog",["csv","json","html","pdf"]],["diagnosticsReport",["csv","json","html","pdf"]]],)"
              R"("pdfAvailable":)" +
                  std::string(kalvera::shell::print::loop_available() ? "true" : "false") + "}");
    // Whether a print can run here: the program without a display answers false (serve_test).
}

TEST_F(ExportCommands, RunExportWritesTheFileAndRevealShowsOnlyItsOwn) {
    // An empty target is reported as missing, whereas a single space is taken as a path and
    // refused because it is not a full one. The target is therefore not trimmed first.
    EXPECT_EQ(rejection(call("run_export", {{"request", kCsvList}, {"target", ""}})), "No target path specified.");
    EXPECT_NE(rejection(call("run_export", {{"request", kCsvList}, {"target", " "}})).find("is not a full path"),
              std::string::npos);

    const fs::path target = out / "devices.csv";
    const auto reply = call("run_export", {{"request", kCsvList}, {"target", target.string()}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto outcome = json::parse(reply.json);
    EXPECT_EQ(outcome["path"], target.string());
    EXPECT_EQ(outcome["bytes"], fs::file_size(target));
    EXPECT_EQ(outcome["directory"], out.string());

    // The path goes in with a "/./" in it and still counts as the exported file, so it is the
    // normalised form that is compared. A neighbour in the same folder that was not exported is
    // refused.
    EXPECT_EQ(call("export_reveal", {{"path", (out / "." / "devices.csv").string()}}).json, "null");
    EXPECT_EQ(rejection(call("export_reveal", {{"path", (out / "other.csv").string()}})),
              "Only files that Kalvera exported in this session can be shown.");
    std::lock_guard lock(mutex);
    // One entry for two calls: the refused reveal did not get as far as the file manager. The
    // address that arrived is the plain path without the "/./".
    ASSERT_EQ(shown.size(), 1u) << "shown selected in the file manager";
    EXPECT_EQ(shown[0], std::vector<std::string>{"file://" + target.string()});
    EXPECT_TRUE(started.empty());
}

// A script on the bridge that keeps one command busy (here the file manager
// never answers its reveals) does not hold back the window page's call of the
// same command: the two callers queue in lanes of their own.
TEST_F(ExportCommands, ABridgeFloodOfOneCommandLeavesTheWindowsCallOfItRunning) {
    const fs::path target = out / "devices.csv";
    ASSERT_TRUE(call("run_export", {{"request", kCsvList}, {"target", target.string()}}).ok);

    // Holds back the file manager. `entered` counts the reveals that have reached it, and `open`
    // lets them all go; both are guarded by the mutex.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int entered = 0;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    // The callback shares ownership of the gate, so a reveal still inside it keeps the gate alive.
    // wait() gives up the mutex while it sleeps, which lets further reveals come in and be
    // counted.
    kalvera::opener::set_desktop({[gate](const std::vector<std::string>&) -> std::expected<void, std::string> {
                                      std::unique_lock lock(gate->mutex);
                                      ++gate->entered;
                                      gate->changed.notify_all();
                                      gate->changed.wait(lock, [&] { return gate->open; });
                                      return {};
                                  },
                                  {}});
    // Waits for "at least n", so reveals that came in before the call count as well. After 20 s it
    // gives false, and the test fails instead of hanging.
    const auto entered = [&](int n) {
        std::unique_lock lock(gate->mutex);
        return gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->entered >= n; });
    };
    // Differs from the page's target in its client name alone, and that name is what puts its
    // calls into another lane.
    class BridgeCaller final : public kalvera::bridge::ReplyTarget {
    public:
        void deliver(CommandReply reply) override { collect.deliver(std::move(reply)); }
        void abandon() override { collect.abandon(); }
        [[nodiscard]] std::string_view client() const noexcept override { return "bridge"; }
        Collect collect;
    };
    const std::string reveal = json{{"path", target.string()}}.dump();
    // Three times what a lane runs at once, so most of the flood has to queue. With a bound of 4
    // that makes 12 calls: 4 wait in the file manager, 8 stand behind them, and the page's call
    // must be the fifth to get in.
    constexpr int kFlood = 3 * static_cast<int>(kalvera::runtime::Runtime::kCommandsPerLane);
    std::vector<std::shared_ptr<BridgeCaller>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_shared<BridgeCaller>());
        handler->invoke("export_reveal", reveal, kalvera::bridge::Responder(flood.back()));
    }
    const int lane_bound = static_cast<int>(kalvera::runtime::Runtime::kCommandsPerLane);
    // The page calls only once the flood's lane is known to be full; earlier its call could get
    // through without showing anything.
    ASSERT_TRUE(entered(lane_bound));
    // The window's call reaches the file manager while the flood's lane is full.
    auto page = std::make_shared<Collect>();
    handler->invoke("export_reveal", reveal, kalvera::bridge::Responder(page));
    EXPECT_TRUE(entered(lane_bound + 1)) << "the page's reveal waited behind the bridge's";
    {
        // `open` is set under the mutex, so a reveal that has just checked it and is about to
        // sleep cannot miss the notification. The count is compared exactly, since one more would
        // mean that the flood runs beyond its lane.
        std::lock_guard lock(gate->mutex);
        EXPECT_EQ(gate->entered, lane_bound + 1) << "the flood stays within its lane";
        gate->open = true;
    }
    gate->changed.notify_all();
    EXPECT_EQ(page->get().json, "null");
    // The queued calls run now as well, so each caller of the flood gets its answer and none is
    // still at work when TearDown begins.
    for (auto& caller : flood) EXPECT_EQ(caller->collect.get().json, "null");
}

TEST_F(ExportCommands, WithoutADisplayPdfSaysItNeedsTheWindow) {
    json pdf = kCsvList;
    pdf["format"] = "pdf";
    const fs::path target = out / "devices.pdf";
    const std::string sentence = rejection(call("run_export", {{"request", pdf}, {"target", target.string()}}));
    EXPECT_NE(sentence.find("PDF export needs the Kalvera window"), std::string::npos) << sentence;
    EXPECT_FALSE(fs::exists(target));
    // Not even a partial or temporary file may be left beside the target.
    EXPECT_TRUE(fs::is_empty(out));

    EXPECT_EQ(rejection(call("open_manual_pdf", {{"html", ""}})), "The manual arrived empty.");
    // 4 MiB are 4194304 bytes, and this text has one more. Empty and oversized manuals get their
    // own sentences although there is no window either, so the content is checked before the
    // question of printing.
    EXPECT_EQ(rejection(call("open_manual_pdf", {{"html", std::string((std::size_t{4} << 20) + 1, 'x')}})),
              "The manual is too large: at most 4 MiB.");
    EXPECT_NE(rejection(call("open_manual_pdf", {{"html", "<p>Handbuch</p>"}})).find("needs the Kalvera window"),
              std::string::npos);
    EXPECT_NE(rejection(call("export_schedule_pick_folder", {{"current", nullptr}})).find("needs the Kalvera window"),
              std::string::npos);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(ExportCommands, TargetsInsideTheApplicationsFoldersAreRefused) {
    const fs::path config = kalvera::testing::config_folder_in(dir.path());
    fs::create_directories(config);
    const auto sentence =
        rejection(call("run_export", {{"request", kCsvList}, {"target", (config / "config.toml").string()}}));
    EXPECT_NE(sentence.find("one of Kalvera's own folders"), std::string::npos) << sentence;
}

TEST_F(ExportCommands, DefaultTargetNamesTheFileOfThisMoment) {
    const auto reply = call("export_default_target", {{"request", kCsvList}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const std::string path = json::parse(reply.json).get<std::string>();
    // Only the beginning and the ending are compared, because the part between them depends on the
    // time of the call. The name stays German although the language is set to English.
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("kalvera-geraeteliste-")) << path;
    EXPECT_TRUE(path.ends_with(".csv"));
    EXPECT_NE(rejection(call("export_default_target", {{"request", {{"kind", "nope"}}}})).find("request"),
              std::string::npos);
}

TEST_F(ExportCommands, SchedulesAreCheckedStoredReadAndRunNow) {
    EXPECT_EQ(call("export_schedules_get").json, R"({"schedules":[],"runs":[]})");
    // Two values here are corrected when stored: the identifier loses its spaces and becomes "p1",
    // and the retention count of 1000 is cut to 365.
    const json good = {{"id", "  p1 "},       {"kind", "deviceList"},      {"format", "csv"},
                       {"interval", "daily"}, {"targetDir", out.string()}, {"retentionCount", 1000},
                       {"enabled", false},    {"maskSerials", false}};
    json blank_id = good;
    blank_id["id"] = "   ";
    // One bad schedule refuses the whole list. The good one beside it is not stored either, as the
    // next read shows.
    EXPECT_EQ(rejection(call("export_schedules_set", {{"schedules", {good, blank_id}}})),
              "A schedule without an identifier cannot be found again.");
    EXPECT_EQ(call("export_schedules_get").json, R"({"schedules":[],"runs":[]})") << "nothing is stored";
    json relative = good;
    relative["targetDir"] = "reports";
    EXPECT_EQ(rejection(call("export_schedules_set", {{"schedules", {relative}}})),
              "The target folder of the schedule \"Device list\" must be a full path.");

    ASSERT_EQ(call("export_schedules_set", {{"schedules", {good}}}).json, "null");
    auto view = json::parse(call("export_schedules_get").json);
    ASSERT_EQ(view["schedules"].size(), 1u);
    EXPECT_EQ(view["schedules"][0]["id"], "p1");
    EXPECT_EQ(view["schedules"][0]["retentionCount"], 365);
    EXPECT_FALSE(view["schedules"][0].contains("targetBookmark"));

    // Trimming happens only when a list is set. A run looks for the identifier exactly as given,
    // so the text that was stored as "p1" is not found here, and the sentence repeats it with its
    // spaces.
    EXPECT_EQ(rejection(call("export_schedule_run_now", {{"id", "  p1 "}})), "Schedule   p1  does not exist.");
    // The schedule is disabled, yet a run asked for by hand takes place. What it returns is the
    // same record that the list of runs shows afterwards.
    const auto ran = call("export_schedule_run_now", {{"id", "p1"}});
    ASSERT_TRUE(ran.ok) << ran.json;
    const auto run = json::parse(ran.json);
    EXPECT_EQ(run["id"], "p1");
    EXPECT_TRUE(run["error"].is_null());
    ASSERT_EQ(run["files"].size(), 1u);
    EXPECT_TRUE(fs::exists(run["files"][0].get<std::string>()));
    view = json::parse(call("export_schedules_get").json);
    EXPECT_EQ(view["runs"], json::array({run}));
}

TEST_F(ExportCommands, ScheduleTargetsFollowTheRulesOfRunExportWhenSetAndAtEachRun) {
    const kalvera::testing::ScopedVariable runtime_dir("XDG_RUNTIME_DIR", (dir.path() / "run").string());
    const fs::path config = app->config()->folder();
    const fs::path data = kalvera::testing::database_in(dir.path()).parent_path();
    const fs::path runtime_folder = dir.path() / "run" / "org.kalvera.kalvera";
    // The folders have to exist before the loop: the recursive listing throws on a missing one.
    for (const auto& folder : {config, data, runtime_folder}) fs::create_directories(folder);
    const std::string own = "one of Kalvera's own folders";
    const std::string control = "contains a control character";

    struct Case {
        std::string target_dir;
        std::string sentence_part;  // empty: accepted
    };
    // Covers each own folder by itself and, for two of them, a path below it, then control
    // characters in a path that is otherwise allowed. U+0085 and U+009B are control characters
    // too, though UTF-8 writes each as two bytes above 0x7F, so a check for bytes below 0x20 would
    // let them pass.
    const std::vector<Case> cases = {
        {config.string(), own},
        {(config / "reports").string(), own},
        {data.string(), own},
        {(data / "reports").string(), own},
        {runtime_folder.string(), own},
        {(out / "into-config" / "reports").string(), own},
        {out.string() + std::string(1, '\0') + "/cut", control},
        {(out / "line\nbreak").string(), control},
        {(out / "carriage\rreturn").string(), control},
        {(out / "next\u0085line").string(), control},
        {(out / "csi\u009bx").string(), control},
        {(out / "good").string(), ""},
    };
    // By its text "into-config/reports" lies in the allowed folder; only following the link shows
    // that it leads into the configuration folder.
    fs::create_directory_symlink(config, out / "into-config");
    const auto listing = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            // The history database changes beside the test as it stores the runs, and a run
            // keeps its own list of the exports under way in the configuration folder.
            const auto name = entry.path().filename().string();
            if (!name.starts_with("kalvera.db") && name != "exports-under-way") names.push_back(entry.path().string());
        }
        // The order of a directory iteration is unspecified, so two listings can be compared only
        // once sorted.
        std::sort(names.begin(), names.end());
        return names;
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target_dir);
        // A new identifier for each round, so the run below cannot pick up the schedule of an
        // earlier case.
        const std::string id = "plan-" + std::to_string(round++);
        const json schedule = {{"id", id},
                               {"kind", "deviceList"},
                               {"format", "csv"},
                               {"interval", "daily"},
                               {"targetDir", c.target_dir},
                               {"retentionCount", 3},
                               {"enabled", true},
                               {"maskSerials", false}};
        const auto before =
            std::vector<std::vector<std::string>>{listing(config), listing(data), listing(runtime_folder)};

        // Set: refused with run_export's sentence, nothing stored.
        const std::string refused = rejection(call("export_schedules_set", {{"schedules", {schedule}}}));
        if (c.sentence_part.empty()) {
            EXPECT_EQ(refused, "");
        } else {
            EXPECT_NE(refused.find(c.sentence_part), std::string::npos) << refused;
            // The refusal names the target, so the raw line break or zero byte must not come back
            // in it. The cast matters where char is signed: the bytes of a letter such as "ü"
            // would be negative there and count as below 0x20.
            EXPECT_EQ(std::count_if(refused.begin(), refused.end(),
                                    [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
                      0);
            // A list stored before these rules (or by hand): each run checks again.
            ASSERT_TRUE(
                kalvera::export_scheduler::store_setting(*app, "export.schedules", json::array({schedule}).dump()));
        }

        const auto ran = call("export_schedule_run_now", {{"id", id}});
        // A run that fails is still an answered command. The refusal stands in the record's
        // "error", with an empty list of files, and not in a rejection.
        ASSERT_TRUE(ran.ok) << ran.json;
        const auto run = json::parse(ran.json);
        if (c.sentence_part.empty()) {
            EXPECT_TRUE(run["error"].is_null()) << run;
            ASSERT_EQ(run["files"].size(), 1u);
            EXPECT_TRUE(fs::exists(run["files"][0].get<std::string>()));
        } else {
            ASSERT_TRUE(run["error"].is_string()) << run;
            EXPECT_NE(run["error"].get<std::string>().find(c.sentence_part), std::string::npos) << run;
            EXPECT_TRUE(run["files"].empty());
        }
        // Compares the names of the entries, not their contents: a folder or file made for a
        // refused target would show up here.
        EXPECT_EQ((std::vector<std::vector<std::string>>{listing(config), listing(data), listing(runtime_folder)}),
                  before)
            << "nothing was written or made in the program's own folders";
    }
}

}  // namespace export_commands_test_cases
}  // namespace
