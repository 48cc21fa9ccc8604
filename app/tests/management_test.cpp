// The device pane's actions through the command handler on the laptop
// fixture: which actions a device offers, ejects that end in each outcome
// over a scripted disk arbitration with their event-log rows, and the actions
// this system does not perform.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_calls.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/management/management.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/disk_eject.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/json/write.hpp"
#include "sql_reader.hpp"
#include "test_support.hpp"

namespace {
namespace management_test_cases {

namespace fs = std::filesystem;
namespace disk_eject = kalvera_macos::disk_eject;
using namespace std::chrono_literals;
using kalvera::bridge::CommandReply;
using kalvera::commands::CommandHandler;
using kalvera::commands::HandlerOptions;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using json = nlohmann::json;

// The bus each test starts with. The second file is only the subtree of a stick with a disk, hung
// under port HS02 while the app is already running.
const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
const fs::path kStickWithDisk = fs::path(KALVERA_TEST_DATA_DIR) / "fixtures" / "stick_with_disk_on_hs02.json";

using Collect = kalvera::testing::ReplyCollector;

// Answers each request with the verdict scripted for "unmount NAME" / "eject
// NAME" (none: no objection), delivered in the next loop slice.
class ScriptedArbitration final : public disk_eject::DiskArbitration {
public:
    // The session keeps a reference to this object, so the arbitration must outlive the sessions
    // it hands out.
    std::unique_ptr<disk_eject::DaSession> create_session(std::string_view) override {
        return std::make_unique<Session>(*this);
    }
    // Replaces an earlier verdict for the same request. A script is not used up by an answer: it
    // applies until it is overwritten, so a test that wants the unmount to succeed again has to
    // say so.
    void script(const std::string& request, disk_eject::Verdict verdict) {
        std::lock_guard lock(mutex_);
        verdicts_[request] = std::move(verdict);
    }
    // Returns a copy made under the lock, so the caller can compare it while sessions go on
    // writing.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    struct Session;
    // Turns the two disk calls into text requests such as "unmount disk4", which serve both as key
    // into the script and as log entry. It refers to its session and must not outlive it.
    struct Disk final : disk_eject::DaDisk {
        Disk(Session& s, std::string n) : session(s), name(std::move(n)) {}
        void unmount_whole(disk_eject::VerdictCallback done) override { session.ask("unmount " + name, done); }
        void eject(disk_eject::VerdictCallback done) override { session.ask("eject " + name, done); }
        Session& session;
        std::string name;
    };
    // Splits a request in two steps: ask stores the callback and the verdict, run_slice delivers
    // them. There is room for one open request; a second ask before the next slice would replace
    // the first.
    struct Session final : disk_eject::DaSession {
        explicit Session(ScriptedArbitration& a) : owner(a) {}
        std::unique_ptr<disk_eject::DaDisk> disk_from_bsd_name(const std::string& name) override {
            return std::make_unique<Disk>(*this, name);
        }
        void run_slice(std::chrono::milliseconds) override {
            // The callback is taken out before it is called. If it asks for the next step, that
            // request lands in an empty slot and waits for the following slice; clearing the slot
            // afterwards would wipe it out. A slice with nothing pending does nothing.
            if (pending) std::exchange(pending, nullptr)(verdict);
        }
        void ask(const std::string& request, disk_eject::VerdictCallback done) {
            // The lock covers the script and the log, which the test reads too. The callback is
            // not called here, so no foreign code runs while it is held.
            std::lock_guard lock(owner.mutex_);
            owner.log_.push_back(request);
            const auto found = owner.verdicts_.find(request);
            // Without a script the verdict is a default one, which means no objection.
            verdict = found == owner.verdicts_.end() ? disk_eject::Verdict() : found->second;
            pending = std::move(done);
        }
        ScriptedArbitration& owner;
        disk_eject::VerdictCallback pending;
        disk_eject::Verdict verdict;
    };

    // Guards the two containers below. Tests script and read them on their own thread, while a
    // session may ask from another.
    std::mutex mutex_;
    std::map<std::string, disk_eject::Verdict> verdicts_;
    std::vector<std::string> log_;
};

// Builds a complete app over a temporary folder and sends commands through its handler. Starting
// is a call and not SetUp, because tests choose the arbitration and the mock mode, and one of them
// has to prepare the folder beforehand.
class DeviceActions : public ::testing::Test {
protected:
    // An ASSERT in here ends only this function, not the test that called it, so app and handler
    // can still be null afterwards.
    void start(std::shared_ptr<disk_eject::DiskArbitration> given, bool mock = false) {
        // Written before the app is initialised, so that it comes up in German and the German
        // texts below hold.
        kalvera::testing::write_file(kalvera::testing::config_folder_in(dir.path()) / "config.toml",
                                     "[general]\nlanguage = \"de\"\n");
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        // The fixture and the backend share this registry. A subtree added here later is therefore
        // on the bus the app reads at its next rescan.
        registry = *loaded;
        InitOptions options;
        options.runtime = &runtime;
        options.mock = mock;
        options.folders = kalvera::testing::folders_in(dir.path());
        options.backend = kalvera_macos::fixture_backend(registry);
        options.disk_arbitration = std::move(given);
        auto built = AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
        // The clock stands still, so the time of a log row can be compared exactly: it appears as
        // 1800000000000 in the ts_ms column.
        handler = std::make_unique<CommandHandler>(
            app, HandlerOptions{.runtime = &runtime, .clock = [] { return std::int64_t{1'800'000'000'000}; }});
    }

    void TearDown() override {
        // The handler goes first because it uses the app, then the app shuts down while its
        // runtime is still there, and the runtime stops last. The check for null covers a start
        // that failed halfway.
        handler.reset();
        if (app) app->shutdown();
        runtime.stop();
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    }

    // Arguments go in as JSON text and the reply comes back through a collector shared with the
    // responder, the same route the user interface takes.
    CommandReply call(std::string_view name, const json& args) {
        auto target = std::make_shared<Collect>();
        handler->invoke(name, args.dump(), kalvera::bridge::Responder(target));
        return target->get();
    }
    // For commands that must succeed. A failure is recorded together with the reply text, and the
    // test goes on.
    json answer(std::string_view name, const json& args) {
        const auto reply = call(name, args);
        EXPECT_TRUE(reply.ok) << reply.json;
        return json::parse(reply.json);
    }
    // For commands that must be refused. The error is a JSON string, so it is parsed to get rid of
    // the quotes and escapes.
    std::string rejection(std::string_view name, const json& args) {
        const auto reply = call(name, args);
        EXPECT_FALSE(reply.ok) << reply.json;
        return json::parse(reply.json).get<std::string>();
    }

    // The stable id of the device whose product name contains `name`, once the
    // published snapshot holds it (a rescan's snapshot may reach the store a moment later).
    std::string device_id(std::string_view name) {
        std::string id;
        // Polls the published snapshot instead of reading it once; it may still be the one from
        // before the rescan.
        kalvera::testing::wait_until([&] {
            for (const auto& row : kalvera_core::flatten::flatten_devices(*app->snapshots()->current_shared())) {
                const auto j = json::parse(kalvera_platform::json::to_compact(row));
                // Searches the whole row as JSON text, so a match in another field counts too and
                // the first row wins. The given name has to be distinctive among the devices on
                // the bus.
                if (j.dump().find(name) != std::string::npos) {
                    id = j["device"]["stableId"].get<std::string>();
                    return true;
                }
            }
            return false;
        });
        // Marks the test as failed but still returns the empty id, so the steps after it run and
        // may fail as well.
        if (id.empty()) ADD_FAILURE() << "no device " << name;
        return id;
    }

    void plug_stick_with_disk() {
        const auto port = registry->find("HS02");
        ASSERT_TRUE(port);
        auto added = registry->add_subtree(port, kalvera::testing::read_file(kStickWithDisk));
        ASSERT_TRUE(added) << added.error().message_text();
        // Kept for unplug_stick, which has to name the very entry that was added.
        stick_entry = *added;
        rescan();
        // A rescan answers once the bus is read; the stick's row reaches the
        // history a moment later, and a management row names a stored device.
        if (!app->storage()) return;
        const std::string id = device_id("Kingston");
        // Opens a new reader for each attempt, so that each one sees the current state of the
        // file.
        ASSERT_TRUE(kalvera::testing::wait_until([&] {
            kalvera::testing::SqlReader reader(kalvera::testing::database_in(dir.path()));
            return !reader.rows("SELECT 1 FROM devices WHERE device_id = '" + id + "'").empty();
        })) << "the stick "
            << id << " never reached the history";
    }
    void unplug_stick() {
        ASSERT_TRUE(registry->remove_subtree(stick_entry));
        rescan();
    }
    void rescan() {
        const auto rescanned = app->rescan();
        ASSERT_TRUE(rescanned) << rescanned.error();
    }

    // The management rows of the event log: severity, device, message, detail.
    std::vector<std::vector<std::string>> management_rows() {
        // Rows are queued by the app, so they are flushed before reading. This needs an open
        // storage; the test without a database must not call it.
        EXPECT_TRUE(app->storage()->writer.flush());
        kalvera::testing::SqlReader reader(kalvera::testing::database_in(dir.path()));
        // Sorted by log id, so the row at index n belongs to the n-th eject of the test. Columns
        // by index: 0 severity, 1 device, 2 message, 3 details as JSON, 4 time.
        return reader.rows(
            "SELECT severity, device_id, message, details_json, ts_ms FROM event_log WHERE kind = 'management' "
            "ORDER BY log_id");
    }

    // Members are destroyed from the bottom up, so folder and runtime go after the app and handler
    // that use them.
    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    kalvera_macos::registry::EntryPtr stick_entry;
    std::shared_ptr<AppState> app;
    std::unique_ptr<CommandHandler> handler;
    // The test keeps its own share, so it can go on scripting and reading requests after the app
    // has received it.
    std::shared_ptr<ScriptedArbitration> arbitration = std::make_shared<ScriptedArbitration>();
};

// The complete answer for an id that is not on the bus. The library reads each list of pairs with
// a string in front as an object, so this compares equal to the parsed reply whatever the order of
// the keys.
const json kAllNotPresent = {
    {"eject", {{"state", "unsupported"}, {"reason", "notPresent"}}},
    {"disable", {{"state", "unsupported"}, {"reason", "notPresent"}}},
    {"enable", {{"state", "unsupported"}, {"reason", "notPresent"}}},
    {"restart", {{"state", "unsupported"}, {"reason", "notPresent"}}},
    {"cyclePort", {{"state", "unsupported"}, {"reason", "notPresent"}}},
    {"renameLocal", {{"state", "unsupported"}, {"reason", "notPresent"}}},
    {"writeFriendlyName", {{"state", "unsupported"}, {"reason", "notPresent"}}},
};

TEST_F(DeviceActions, CapabilitiesOfEachKindOfDevice) {
    start(arbitration);
    // An unknown id is answered, not rejected: the caller gets the usual shape with a reason for
    // each action.
    EXPECT_EQ(answer("manage_capabilities", {{"deviceId", "no-such-device"}}), kAllNotPresent);

    const auto keyboard = answer("manage_capabilities", {{"deviceId", device_id("USB Keyboard")}});
    // A keyboard is present but has no disk, so the reason differs from the one for an absent
    // device. Renaming locally is the one action it offers.
    EXPECT_EQ(keyboard["eject"], json({{"state", "unsupported"}, {"reason", "platformUnsupported"}}));
    EXPECT_EQ(keyboard["renameLocal"], json({{"state", "available"}}));
    for (const char* action : {"disable", "enable", "restart", "cyclePort", "writeFriendlyName"}) {
        EXPECT_EQ(keyboard[action], json({{"state", "unsupported"}, {"reason", "platformUnsupported"}})) << action;
    }
    plug_stick_with_disk();
    const auto stick = answer("manage_capabilities", {{"deviceId", device_id("Kingston")}});
    // The disk below the stick is what makes the difference: eject becomes available, while the
    // port actions stay unsupported.
    EXPECT_EQ(stick["eject"], json({{"state", "available"}}));
    EXPECT_EQ(stick["cyclePort"], json({{"state", "unsupported"}, {"reason", "platformUnsupported"}}));
}

TEST_F(DeviceActions, EjectUnmountsAndEjectsTheDiskAndLogsIt) {
    start(arbitration);
    plug_stick_with_disk();
    const std::string stick = device_id("Kingston");
    EXPECT_EQ(answer("manage_eject", {{"deviceId", stick}}), json({{"outcome", "ok"}}));
    // The volumes are unmounted before the disk is ejected, and both requests name the disk found
    // under the stick in the registry.
    EXPECT_EQ(arbitration->requests(), (std::vector<std::string>{"unmount disk4", "eject disk4"}));
    const auto rows = management_rows();
    ASSERT_EQ(rows.size(), 1u);
    // The whole row is compared. A success has nothing to explain, so its detail is empty, but the
    // row is written all the same.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"info", stick, "Gerät ausgeworfen", R"({"actor":"user","detail":""})",
                                                 "1800000000000"}));
}

TEST_F(DeviceActions, EjectOutcomesAndTheirRows) {
    start(arbitration);
    plug_stick_with_disk();
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    const std::string stick = device_id("Kingston");
    const std::string open_files = "An application still has files open on this disk. Close them and try again.";

    // A busy answer to the unmount is a veto the user can lift. The message sent with it is used
    // twice: behind the explanation and alone as the component.
    arbitration->script("unmount disk4", disk_eject::Objection{disk_eject::kReturnBusy, "Preview"});
    EXPECT_EQ(answer("manage_eject", {{"deviceId", stick}}),
              json({{"outcome", "vetoed"},
                    {"explanation", open_files + " System message: Preview"},
                    {"component", "Preview"}}));

    // Status 16 is the system's busy error, so this is the same veto in another coding. No message
    // came with it, so the explanation borrows the system's text for the number, while the
    // component stays empty.
    arbitration->script("unmount disk4", disk_eject::Objection{disk_eject::unix_status(16), std::nullopt});
    EXPECT_EQ(answer("manage_eject", {{"deviceId", stick}}),
              json({{"outcome", "vetoed"},
                    {"explanation", open_files + " System message: Device or resource busy"},
                    {"component", ""}}));

    // Not permitted is not a veto, since closing applications would not help. It is a failure, and
    // the code goes into the text in hexadecimal because there is no message to show.
    arbitration->script("unmount disk4", disk_eject::Objection{disk_eject::kReturnNotPermitted, std::nullopt});
    EXPECT_EQ(answer("manage_eject", {{"deviceId", stick}}),
              json({{"outcome", "failed"},
                    {"reason", "refused"},
                    {"explanation", "macOS does not allow this disk to be ejected. (code 0xf8da0008)"}}));

    // Busy while ejecting is a failure: the volumes are already unmounted.
    arbitration->script("unmount disk4", std::nullopt);
    // The same status that gave a veto for the unmount gives a failure here, so the step decides
    // the outcome and not the status alone.
    arbitration->script("eject disk4", disk_eject::Objection{disk_eject::kReturnBusy, std::nullopt});
    EXPECT_EQ(answer("manage_eject", {{"deviceId", stick}})["reason"], "refused");

    // The laptop's own stick carries no disk.
    const std::string bare = device_id("Ultra");
    // The device is on the bus but nothing under it can be ejected. Arbitration is not needed for
    // this answer, yet the attempt is logged as row 4.
    EXPECT_EQ(answer("manage_eject", {{"deviceId", bare}}),
              json({{"outcome", "failed"},
                    {"reason", "noMedia"},
                    {"explanation",
                     "No volume is attached to this device that macOS could eject. It can be unplugged safely."}}));

    // Unplugged a moment ago: it is still in the history, no longer on the bus.
    unplug_stick();
    // The id was looked up before unplugging. device_id could not find it now, because it searches
    // the current snapshot.
    EXPECT_EQ(answer("manage_eject", {{"deviceId", stick}}),
              json({{"outcome", "failed"},
                    {"reason", "deviceGone"},
                    {"explanation", "The device was gone when the action was about to run."}}));

    const auto rows = management_rows();
    // One row for each of the six attempts so far: two vetoes, the refused unmount, the refused
    // eject, the stick without a disk and the one that is gone.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][0], "warning");
    EXPECT_EQ(rows[0][2], "Eject refused");
    // The detail in the log is the explanation shown to the user, including the system message.
    EXPECT_EQ(rows[0][3], json({{"actor", "user"}, {"detail", open_files + " System message: Preview"}}).dump());
    EXPECT_EQ(rows[2][2], "Eject failed");
    EXPECT_EQ(rows[4][1], bare);
    EXPECT_EQ(rows[4][2], "Eject failed");
    EXPECT_EQ(rows[5][1], stick);
    EXPECT_EQ(rows[5][3],
              json({{"actor", "user"}, {"detail", "The device was gone when the action was about to run."}}).dump());

    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    EXPECT_EQ(answer("manage_eject", {{"deviceId", bare}})["reason"], "noMedia");
    // The message is written in the language valid at the time of the action; rows already stored
    // keep theirs. The reason code above is the same in both languages.
    EXPECT_EQ(management_rows().back()[2], "Auswerfen fehlgeschlagen");
}

TEST_F(DeviceActions, TheBusOfAFixtureIsNeverEjectedFrom) {
    // No arbitration is given, so the app falls back to its own choice for a fixture. That one
    // refuses, since a disk name from a recording could belong to a real disk of the machine
    // running the test.
    start(nullptr);
    plug_stick_with_disk();
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(answer("manage_eject", {{"deviceId", device_id("Kingston")}}),
              json({{"outcome", "failed"},
                    {"reason", "refused"},
                    {"explanation",
                     "macOS refused to eject the disk. System message: The bus shown is a recording, "
                     "not this computer's; nothing is ejected."}}));
}

TEST_F(DeviceActions, WithoutDatabaseAnEjectStillAnswers) {
    // A file where the data folder should be: the database cannot be opened.
    kalvera::testing::write_file(kalvera::testing::database_in(dir.path()).parent_path(), "in the way");
    // The app must come up although its database cannot. The storage is then null, and
    // plug_stick_with_disk skips the wait for the history.
    start(arbitration);
    ASSERT_FALSE(app->storage());
    plug_stick_with_disk();
    EXPECT_EQ(answer("manage_eject", {{"deviceId", device_id("Kingston")}}), json({{"outcome", "ok"}}));
    // The disk is really unmounted and ejected, so the missing log does not cut the action short.
    EXPECT_EQ(arbitration->requests(), (std::vector<std::string>{"unmount disk4", "eject disk4"}));
}

TEST_F(DeviceActions, WithoutBackendNothingIsPresentAndNothingIsLogged) {
    // Mock mode: the bus holds no device with this id, so capabilities and eject answer as for one
    // that is gone, and the disk arbitration is never asked.
    start(arbitration, true);
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(answer("manage_capabilities", {{"deviceId", "x"}}), kAllNotPresent);
    EXPECT_EQ(answer("manage_eject", {{"deviceId", "x"}})["reason"], "deviceGone");
    EXPECT_TRUE(arbitration->requests().empty());
}

TEST_F(DeviceActions, OnlyAMissingDeviceIdIsRejected) {
    start(arbitration);
    // A missing key is a mistake of the caller and rejects the command, whereas an id that matches
    // nothing gives a normal reply with the outcome failed. Nothing was attempted, so no row is
    // written.
    EXPECT_EQ(rejection("manage_eject", json::object()),
              "invalid args `deviceId` for command `manage_eject`: command manage_eject missing required key deviceId");
    EXPECT_TRUE(management_rows().empty());
}

TEST_F(DeviceActions, OtherActionsAreNotPerformedHere) {
    start(arbitration);
    const std::string keyboard = device_id("USB Keyboard");
    // These names are known, so they pass the check of the name and fail at the next step, which
    // needs the helper process.
    for (const char* action : {"enable", "disable", "restart", "cyclePort"}) {
        EXPECT_EQ(rejection("manage_device_action", {{"deviceId", keyboard}, {"action", action}}),
                  "Der Hilfsprozess fehlt in dieser Installation.")
            << action;
    }
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(rejection("manage_device_action", {{"deviceId", keyboard}, {"action", "cyclePort"}}),
              "The helper process is missing from this installation.");
    // Names are compared exactly, without folding case or trimming blanks, and the message repeats
    // the input unchanged. "restart" gets as far as the helper, "Restart" does not.
    EXPECT_EQ(rejection("manage_device_action", {{"deviceId", keyboard}, {"action", "Restart"}}),
              "unknown action: Restart");
    EXPECT_EQ(rejection("manage_device_action", {{"deviceId", keyboard}, {"action", " eject\t"}}),
              "unknown action:  eject\t");
    // Neither a missing helper nor an unknown name counts as an attempt on the device: no row and
    // no disk request.
    EXPECT_TRUE(management_rows().empty());
    EXPECT_TRUE(arbitration->requests().empty());
}

// The reason is a fixed code for the program to act on, the explanation a sentence for the user.
// Each kind of error must yield both.
TEST(ActionResult, EveryManagementErrorIsAFailureWithItsReason) {
    using Error = kalvera_platform::types::management::ManagementError;
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    const std::vector<std::pair<Error, std::string>> cases{
        {Error{Error::AccessDenied{}}, "accessDenied"},
        {Error{Error::ElevationDeclined{}}, "elevationDeclined"},
        {Error{Error::DeviceGone{}}, "deviceGone"},
        {Error{Error::HubDriverUnsupported{87}}, "hubUnsupported"},
        {Error{Error::PortCycleTimeout{}}, "cycleTimeout"},
        {Error{Error::ConfigManager{23}}, "configurationManager"},
        {Error{Error::Win32{5}}, "win32"},
        {Error{Error::Vetoed{"Explorer", kalvera_platform::types::management::PnpVetoType::WindowsApp}}, "vetoed"},
    };
    for (const auto& [error, reason] : cases) {
        const auto result = kalvera::management::ActionResult::from_error(error);
        // This holds for the veto too: from_error gives Failed with the reason "vetoed", whereas
        // an eject that is blocked by open files answers with an outcome of its own.
        EXPECT_EQ(result.outcome, kalvera::management::ActionResult::Outcome::Failed) << reason;
        EXPECT_EQ(result.reason, reason);
        EXPECT_FALSE(result.explanation.empty()) << reason;
    }
    // The number carried by the error must reach the text, here the 87 given to the constructor.
    EXPECT_EQ(kalvera::management::ActionResult::from_error(Error{Error::HubDriverUnsupported{87}}).explanation,
              "The hub driver does not support this action (return value 87). Port cycling is only available with "
              "the Microsoft hub driver.");
    // This test has no fixture to restore the language, so it does so itself before others run.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

}  // namespace management_test_cases
}  // namespace
