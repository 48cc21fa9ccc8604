// The disk benchmark commands over a running application on the laptop
// fixture, with volumes and a test file in memory: the volume list, starting
// with its refusals, the state while a run waits, cancelling, the history of
// a finished run, a shutdown that stops a run, and the quit of the program
// while a run fills its test file in a folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_calls.hpp"
#include "declared_shapes.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/startup/signals.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_benchmark/benchmark_io.hpp"
#include "kalvera_benchmark/coordinator.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/json/write.hpp"
#include "test_support.hpp"

namespace {
namespace benchmark_commands_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kalvera::bridge::CommandReply;
using kalvera::commands::CommandHandler;
using kalvera::commands::HandlerOptions;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera::testing::wait_until;
using kalvera_benchmark::io::Cancellation;
using kalvera_benchmark::io::FileError;
using kalvera_benchmark::platform::OpenTestFile;
using kalvera_benchmark::safety::VolumeFacts;
using json = nlohmann::json;

const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
// SetUp gives the stick the instance id of a real device of the fixture, and the orphan an id that
// none of its devices has. The first can be measured, the second is refused at the start.
constexpr const char* kStick = "/media/kim/STICK";
constexpr const char* kOrphan = "/media/kim/ORPHAN";
// 64 blocks of 4 KiB: two small read points run in a moment.
constexpr const char* kPlan =
    R"({"blockSizes":["small"],"patterns":["sequential","random"],"includeWrite":false,"writeConfirmed":false,"fileBytes":262144})";

using Collect = kalvera::testing::ReplyCollector;

using kalvera::testing::call;

// A refused command carries its sentence as a JSON string, so parsing strips the quotes and
// escapes. An accepted one becomes a marked text that equals no expected sentence, and the failed
// comparison then shows the answer.
std::string rejection(const CommandReply& reply) {
    if (reply.ok) return "<answered " + reply.json + ">";
    return json::parse(reply.json).get<std::string>();
}

// A test file of fixed length in memory. Its end is counted in a counter owned by the platform,
// which therefore has to outlive the file; the count is how a test learns that a run has let go of
// its file.
class MemoryFile final : public kalvera_benchmark::io::TestFile {
public:
    MemoryFile(std::uint64_t len, std::atomic<int>& drops) : data_(len), drops_(drops) {}
    ~MemoryFile() override { ++drops_; }
    std::expected<std::size_t, FileError> write_at(std::uint64_t offset, std::span<const std::byte> data) override {
        // A write across the end is cut to what fits: with 262,144 bytes and offset 260,000, a
        // block of 4,096 stores 2,144. The offset must not lie beyond the end, since the
        // subtraction is unsigned.
        const std::size_t n = std::min<std::uint64_t>(data.size(), data_.size() - offset);
        std::memcpy(data_.data() + offset, data.data(), n);
        return n;
    }
    std::expected<std::size_t, FileError> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
        // Reads are cut in the same way, so a read at the very end returns 0 bytes and no error.
        const std::size_t n = std::min<std::uint64_t>(buffer.size(), data_.size() - offset);
        std::memcpy(buffer.data(), data_.data() + offset, n);
        return n;
    }
    std::expected<void, FileError> flush() override { return {}; }
    std::uint64_t len() const override { return data_.size(); }

private:
    std::vector<std::byte> data_;
    std::atomic<int>& drops_;
};

// Volumes in memory. While `hold` is set, creating the test file waits until
// it is cleared or the run is cancelled.
class FakePlatform final : public kalvera_benchmark::platform::BenchmarkPlatform {
public:
    // `failure` goes before `list`: once it is set, asking for the volumes gives the error and the
    // list is not looked at. Both are set by the test's thread before the command that reads them.
    std::vector<VolumeFacts> list;
    std::optional<kalvera_platform::error::PlatformError> failure;
    // Guards `hold` and `waiting`, which the test's thread and the run share. The two counters are
    // atomic instead and need no lock. Several members are mutable because the platform's
    // interface is const.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool hold = false;
    mutable bool waiting = false;
    mutable std::atomic<int> created{0};
    mutable std::atomic<int> drops{0};

    std::expected<std::vector<VolumeFacts>, kalvera_platform::error::PlatformError> volumes() const override {
        if (failure) return std::unexpected(*failure);
        return list;
    }
    // Nothing to do: a file in memory can't be left behind by an earlier run.
    void remove_stale_test_file(const std::string&) const override {}
    std::expected<OpenTestFile, FileError> create_test_file(const std::string&, std::uint64_t bytes,
                                                            const Cancellation& cancel) const override {
        {
            // Waiting on the condition gives the mutex back, so `set_hold` and `is_waiting` can
            // take it meanwhile. Clearing the hold wakes the wait at once. A cancellation does not
            // signal this condition, so the loop looks for it every 5 ms.
            std::unique_lock lock(mutex);
            waiting = true;
            changed.notify_all();
            while (hold && !cancel.is_cancelled()) changed.wait_for(lock, 5ms);
            waiting = false;
        }
        // Counted after the wait, and also when the run was cancelled during it. A count of 0
        // therefore means that no run got past this point, not that none asked for a file.
        ++created;
        auto file = std::make_unique<MemoryFile>(bytes, drops);
        // If the fill fails, its error becomes the answer and the file ends with this return, so
        // it is counted in `drops` as well.
        if (auto filled = kalvera_benchmark::io::prefill(*file, cancel); !filled) {
            return std::unexpected(filled.error());
        }
        return OpenTestFile{std::move(file), true};
    }
    void set_hold(bool on) {
        std::lock_guard lock(mutex);
        hold = on;
        changed.notify_all();
    }
    // True tells the test that the run has reached the creation of its test file and stays there
    // while the hold is on. Tests wait for it before they cancel or shut down, so that the run is
    // caught at a known place.
    bool is_waiting() const {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

// Builds a volume's facts. A volume with a USB instance id counts as removable, one without as
// fixed.
VolumeFacts facts(std::string volume, std::optional<std::string> usb, bool system = false) {
    VolumeFacts f;
    f.removable = usb.has_value();
    f.volume = std::move(volume);
    // Reads `f.volume`, because the parameter has been moved from. "/media/kim/STICK" has its last
    // slash at index 10, so the label starts at 11: "STICK". The root would come out without a
    // label and gets a fixed one.
    f.label = f.volume == "/" ? "Startvolume" : f.volume.substr(f.volume.rfind('/') + 1);
    f.is_system_drive = system;
    f.usb_instance_id = std::move(usb);
    // 1 GiB free of 16 GiB, far more than the 256 KiB the plan asks for.
    f.free_bytes = 1ULL << 30;
    f.total_bytes = 1ULL << 34;
    return f;
}

class BenchmarkCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The language holds for the whole process, so an earlier test may have left another one.
        // The configuration below names German too, since the application reads its own setting
        // and the sentences are compared word for word.
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
        kalvera::testing::write_file(kalvera::testing::config_folder_in(dir.path()) / "config.toml",
                                     "[general]\nlanguage = \"de\"\n");
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        InitOptions options;
        options.runtime = &runtime;
        options.folders = kalvera::testing::folders_in(dir.path());
        options.backend = kalvera_macos::fixture_backend(*loaded);
        options.benchmark_platform = platform;
        auto built = AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
        // The instance id for the stick comes from the snapshot, which exists once the application
        // is built. The list is therefore filled after `initialise`; the application shares the
        // same platform object and sees it at the next question.
        const auto entries = kalvera::benchmark::device_entries(app->snapshots()->current_shared().get());
        ASSERT_FALSE(entries.empty());
        device = entries.front();
        // The tests address the volumes by position: 0 is the system drive, 1 the stick with a
        // known device, 2 a USB volume without one, 3 a volume that is not on USB.
        platform->list = {facts("/", std::nullopt, true), facts(kStick, device.instance_id),
                          facts(kOrphan, "IOUSB:99900000:1234:5678"), facts("/data", std::nullopt)};
        handler = std::make_unique<CommandHandler>(app, HandlerOptions{.runtime = &runtime, .clock = {}});
    }
    void TearDown() override {
        // A run that is still held has to be let go first, or the shutdown could meet one that
        // waits. Then the parts end from the outside in: the handler, the application, the
        // runtime. `app` is empty if SetUp failed early, and after the shutdown test it is shut
        // down here a second time.
        platform->set_hold(false);
        handler.reset();
        if (app) app->shutdown();
        runtime.stop();
    }

    json state() { return json::parse(call(*handler, "benchmark_state").json); }
    bool idle() { return !state()["running"].get<bool>(); }

    // Declared first and so destroyed last: the folder with the configuration and the database is
    // still there while the members below it end.
    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<AppState> app;
    kalvera::benchmark::DeviceEntry device;
    std::unique_ptr<CommandHandler> handler;
};

TEST_F(BenchmarkCommands, VolumesCarryTheirDeviceAndEligibility) {
    const auto reply = call(*handler, "benchmark_volumes");
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto volumes = json::parse(reply.json);
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes[0]["volume"], "/");
    EXPECT_EQ(volumes[0]["eligible"], false);
    EXPECT_EQ(volumes[0]["reason"], "Systemlaufwerk");
    EXPECT_EQ(volumes[0]["deviceId"], nullptr);
    EXPECT_EQ(volumes[1]["volume"], kStick);
    EXPECT_EQ(volumes[1]["deviceId"], device.device_id);
    EXPECT_EQ(volumes[1]["deviceName"], device.name);
    EXPECT_EQ(volumes[1]["eligible"], true);
    EXPECT_EQ(volumes[1]["reason"], nullptr);
    // Eligibility looks at the volume alone, so the orphan is eligible in the list although it has
    // no device. The missing device is refused later, by `benchmark_start`.
    EXPECT_EQ(volumes[2]["deviceId"], nullptr) << "an instance id no device carries";
    EXPECT_EQ(volumes[2]["eligible"], true);
    EXPECT_EQ(volumes[3]["reason"], "kein USB-Gerät");
    // Key order of a line: the volume's nine facts, then the device and the verdict.
    EXPECT_EQ(reply.json.find(R"({"volume":"/","label":"Startvolume","isSystemDrive":true)"), 1u) << reply.json;
    // The order is looked for in the raw text, because the parsed object sorts its keys and would
    // hide a change.
    EXPECT_NE(reply.json.find(R"("removable":true,"deviceId":")" + device.device_id + R"(","deviceName":)"),
              std::string::npos)
        << reply.json;

    // From here on the platform can't list its volumes. The command then fails as a whole, with
    // the platform's own message and not an empty list.
    platform->failure = kalvera_platform::error::PlatformError{
        kalvera_platform::error::PlatformError::Backend{"mountinfo", "nicht lesbar"}};
    const auto failed = call(*handler, "benchmark_volumes");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(rejection(failed), platform->failure->message());
}

TEST_F(BenchmarkCommands, StartRefusalsAreAnsweredUnchangedAndLeaveTheHubIdle) {
    struct Case {
        const char* what;
        std::string args;
        std::string sentence;
    };
    const std::string plan = kPlan;
    // The upper cases have readable arguments and are refused because of the volume or the plan,
    // the lower ones fail while the arguments are read. Those name "/x", which doesn't exist
    // either, and still get the sentence about the plan: the arguments are read before the volume
    // is looked up. Paths are compared exactly, so a different case is a different volume.
    const std::vector<Case> cases{
        {"unknown volume", R"({"volume":"/media/kim/NONE","plan":)" + plan + "}", "/media/kim/NONE gibt es nicht."},
        {"case differs", R"({"volume":"/MEDIA/kim/stick","plan":)" + plan + "}", "/MEDIA/kim/stick gibt es nicht."},
        {"system drive", R"({"volume":"/","plan":)" + plan + "}",
         "/ ist das Systemlaufwerk \u2014 darauf wird nicht gemessen"},
        {"not on usb", R"({"volume":"/data","plan":)" + plan + "}", "/data hängt an keinem USB-Gerät"},
        {"no device", std::string(R"({"volume":")") + kOrphan + R"(","plan":)" + plan + "}",
         std::string(kOrphan) + " ist keinem Gerät zugeordnet."},
        {"unconfirmed write",
         std::string(R"({"volume":")") + kStick +
             R"(","plan":{"blockSizes":["small"],"patterns":["random"],"includeWrite":true,"writeConfirmed":false,"fileBytes":4096}})",
         "Der Schreibtest braucht eine ausdrückliche Bestätigung"},
        {"empty plan",
         std::string(R"({"volume":")") + kStick +
             R"(","plan":{"blockSizes":[],"patterns":["random"],"includeWrite":false,"writeConfirmed":false,"fileBytes":4096}})",
         "Es ist kein Messpunkt gewählt"},
        {"volume missing", R"({"plan":)" + plan + "}",
         "invalid args `volume` for command `benchmark_start`: command benchmark_start missing required key volume"},
        {"plan missing", R"({"volume":"/x"})",
         "invalid args `plan` for command `benchmark_start`: command benchmark_start missing required key plan"},
        {"plan of wrong type", R"({"volume":"/x","plan":"fast"})",
         "invalid args `plan` for command `benchmark_start`: invalid type: string \"fast\", expected struct "
         "BenchmarkPlan"},
        {"plan without fileBytes",
         R"({"volume":"/x","plan":{"blockSizes":["small"],"patterns":["random"],"includeWrite":false,"writeConfirmed":false}})",
         "invalid args `plan` for command `benchmark_start`: missing field `fileBytes`"},
        {"unknown block size",
         R"({"volume":"/x","plan":{"blockSizes":["huge"],"patterns":["random"],"includeWrite":false,"writeConfirmed":false,"fileBytes":4096}})",
         "invalid args `plan` for command `benchmark_start`: unknown variant `huge`, expected one of `small`, "
         "`medium`, `large`"},
    };
    for (const auto& c : cases) {
        // The cases share one handler. If one of them did start a run, the following ones could be
        // answered with the sentence about a running measurement.
        EXPECT_EQ(rejection(call(*handler, "benchmark_start", c.args)), c.sentence) << c.what;
    }
    // A refusal goes to the caller alone: `error` in the state stays null, since it belongs to a
    // run. The whole text is compared, so the names and their order are fixed too.
    EXPECT_EQ(call(*handler, "benchmark_state").json,
              R"({"running":false,"preparing":false,"volume":null,"done":0,"total":0,"lastRun":null,"error":null})");
    EXPECT_EQ(platform->created, 0);

    // The sentence follows the language at the time of the call, with the same handler. German is
    // set again afterwards because the setting is shared by the process.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(rejection(call(*handler, "benchmark_start", R"({"volume":"/media/kim/NONE","plan":)" + plan + "}")),
              "/media/kim/NONE does not exist.");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

TEST_F(BenchmarkCommands, ARunningMeasurementRefusesASecondAndStopsWhenCancelled) {
    EXPECT_EQ(call(*handler, "benchmark_cancel").json, "false") << "nothing runs yet";
    // Set before the start. Without the hold the small run could be over before the second start
    // is tried.
    platform->set_hold(true);
    const std::string args = std::string(R"({"volume":")") + kStick + R"(","plan":)" + kPlan + "}";
    const auto started = call(*handler, "benchmark_start", args);
    ASSERT_TRUE(started.ok) << started.json;
    // The answer to the start is already the new state, with the test file still being prepared.
    // The total of 2 is one block size times two patterns, reading only.
    EXPECT_EQ(started.json, std::string(R"({"running":true,"preparing":true,"volume":")") + kStick +
                                R"(","done":0,"total":2,"lastRun":null,"error":null})");
    // Waits until the run is inside the creation of its file, so that the cancellation below ends
    // it there and not before it began.
    ASSERT_TRUE(wait_until([&] { return platform->is_waiting(); }, 5s));

    EXPECT_EQ(rejection(call(*handler, "benchmark_start", args)), "Es läuft schon eine Messung.");
    EXPECT_EQ(state()["volume"], kStick) << "the running measurement is untouched";
    EXPECT_EQ(state()["running"], true);

    // The answer says that there was a run to cancel, not that it has ended: the run notices the
    // request by itself, so its end is awaited.
    EXPECT_EQ(call(*handler, "benchmark_cancel").json, "true");
    ASSERT_TRUE(wait_until([&] { return idle(); }, 5s));
    const auto after = state();
    // A cancelled run leaves its reason in `error` and no result, and the state is ready for
    // another run.
    EXPECT_EQ(after["error"], "Abgebrochen");
    EXPECT_EQ(after["lastRun"], nullptr);
    EXPECT_EQ(after["preparing"], false);
    EXPECT_EQ(call(*handler, "benchmark_cancel").json, "false");
}

TEST_F(BenchmarkCommands, AFinishedRunIsTheLastRunAndReadBackFromTheHistory) {
    const std::string args = std::string(R"({"volume":")") + kStick + R"(","plan":)" + kPlan + "}";
    ASSERT_TRUE(call(*handler, "benchmark_start", args).ok);
    ASSERT_TRUE(wait_until([&] { return idle(); }, 10s));
    const auto finished = state();
    EXPECT_EQ(finished["error"], nullptr);
    EXPECT_EQ(finished["done"], 2);
    ASSERT_TRUE(finished["lastRun"].is_object()) << finished.dump();
    EXPECT_EQ(finished["lastRun"]["deviceId"], device.device_id);
    EXPECT_EQ(finished["lastRun"]["measurements"].size(), 2u);
    // Exactly one file was made and it has been destroyed by the time the hub reports itself idle.
    EXPECT_EQ(platform->drops, 1) << "the test file is dropped";

    const json history_args{{"deviceId", device.device_id}};
    json history;
    // The history is asked repeatedly, because the finished run can show in the state before its
    // rows can be read from the database. The last answer is kept outside the lambda for the
    // checks and the failure text.
    ASSERT_TRUE(wait_until(
        [&] {
            history = json::parse(call(*handler, "benchmark_history", history_args.dump()).json);
            return history.size() == 1;
        },
        5s))
        << history.dump();
    // The same start time shows that the stored run is the one the state reports, not just some
    // run of this device.
    EXPECT_EQ(history[0]["startedAtMs"], finished["lastRun"]["startedAtMs"]);
    EXPECT_EQ(history[0]["measurements"].size(), 2u);

    struct Case {
        const char* what;
        json args;
        std::size_t runs;
    };
    const std::vector<Case> cases{
        {"limit null is the default", {{"deviceId", device.device_id}, {"limit", nullptr}}, 1},
        {"limit of one row", {{"deviceId", device.device_id}, {"limit", 1}}, 1},
        {"limit 0", {{"deviceId", device.device_id}, {"limit", 0}}, 0},
        {"another device", {{"deviceId", "nobody"}}, 0},
    };
    for (const auto& c : cases) {
        const auto reply = call(*handler, "benchmark_history", c.args.dump());
        ASSERT_TRUE(reply.ok) << c.what << reply.json;
        EXPECT_EQ(json::parse(reply.json).size(), c.runs) << c.what;
    }
    const auto one_row = json::parse(
        call(*handler, "benchmark_history", json{{"deviceId", device.device_id}, {"limit", 1}}.dump()).json);
    // The run has two rows, one for each point. A limit of 1 still finds the run, but with the one
    // row that was read, so a limit can cut a run short.
    EXPECT_EQ(one_row[0]["measurements"].size(), 1u) << "the limit counts measurement rows";
    // The limit is unsigned. A negative number is refused while the arguments are read and not
    // taken as 0 or as the default.
    EXPECT_EQ(rejection(call(*handler, "benchmark_history", R"({"deviceId":"x","limit":-1})")),
              "invalid args `limit` for command `benchmark_history`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(rejection(call(*handler, "benchmark_history", "{}")),
              "invalid args `deviceId` for command `benchmark_history`: command benchmark_history missing required key "
              "deviceId");
}

// A run's answers against their declaration, from the start to the history
// (the declaration test's fixtures have no benchmark platform to run on).
TEST_F(BenchmarkCommands, TheAnswersOfARunHoldTheirDeclaredTypes) {
    const auto volumes = call(*handler, "benchmark_volumes");
    ASSERT_TRUE(volumes.ok) << volumes.json;
    kalvera::testing::wire::expect_declared_answer("benchmark_volumes", volumes.json);
    const auto started =
        call(*handler, "benchmark_start", std::string(R"({"volume":")") + kStick + R"(","plan":)" + kPlan + "}");
    ASSERT_TRUE(started.ok) << started.json;
    kalvera::testing::wire::expect_declared_answer("benchmark_start", started.json);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    const auto finished = call(*handler, "benchmark_state");
    // Asserted before the declaration is checked: with `lastRun` null the check would pass without
    // having looked at the type of a run.
    ASSERT_TRUE(json::parse(finished.json)["lastRun"].is_object()) << finished.json;
    kalvera::testing::wire::expect_declared_answer("benchmark_state", finished.json);
    const json history_args{{"deviceId", device.device_id}};
    CommandReply history;
    // An empty list would satisfy the declaration whatever its elements look like, so the check
    // waits for a history with a run in it.
    ASSERT_TRUE(wait_until([&] {
        history = call(*handler, "benchmark_history", history_args.dump());
        return history.ok && !json::parse(history.json).empty();
    })) << history.json;
    kalvera::testing::wire::expect_declared_answer("benchmark_history", history.json);
}

TEST_F(BenchmarkCommands, ShutdownCancelsARunningMeasurementAndWaitsForIt) {
    kalvera::testing::LogCapture logs;
    platform->set_hold(true);
    const std::string args = std::string(R"({"volume":")") + kStick + R"(","plan":)" + kPlan + "}";
    ASSERT_TRUE(call(*handler, "benchmark_start", args).ok);
    ASSERT_TRUE(wait_until([&] { return platform->is_waiting(); }, 5s));
    // The hold is still on, so the run can end here only by being cancelled. The call comes back
    // after that end.
    app->shutdown();
    // Read from the hub directly and without polling: a shutdown that did not wait would still
    // show the run as going.
    const auto after = app->benchmark()->view();
    EXPECT_FALSE(after.running) << "the run ended before the database closed";
    EXPECT_EQ(after.error, "Abgebrochen");
    EXPECT_EQ(logs.count("laufende Messung wird zum Beenden abgebrochen"), 1u);
}

// ---- the quit while a run fills its test file ----

// One volume, a folder of its own, whose test file is really there while it
// is filled, so the folder shows whether it is left behind. A cancelled fill
// removes it, as the platform's own does. While `stuck`, the fill never ends,
// cancelled or not: a device that stopped answering.
class FolderPlatform final : public kalvera_benchmark::platform::BenchmarkPlatform {
public:
    // `stuck` is settled here and doesn't change afterwards, so a stuck fill can't be released.
    // Such a platform belongs in a process that is going to end.
    FolderPlatform(fs::path folder, bool stuck) : folder_(std::move(folder)), stuck_(stuck) {}

    // Uses the name that the real platform gives its test file, so the removal below finds this
    // file too.
    [[nodiscard]] fs::path test_file() const { return folder_ / kalvera_benchmark::platform::test_file_name; }
    [[nodiscard]] std::string volume() const { return folder_.string(); }
    // The device the volume lies on; set once the bus is known, before the first call.
    std::string instance_id;

    std::expected<std::vector<VolumeFacts>, kalvera_platform::error::PlatformError> volumes() const override {
        return std::vector<VolumeFacts>{facts(folder_.string(), instance_id)};
    }
    // Hands over to the real removal. A stuck fill never reaches the removal at its own end, so
    // its file has to go by another way.
    void remove_stale_test_file(const std::string& volume) const override {
        kalvera_benchmark::benchmark_io::remove_stale_test_file(volume);
    }
    std::expected<OpenTestFile, FileError> create_test_file(const std::string&, std::uint64_t,
                                                            const Cancellation& cancel) const override {
        // The file is written before `filling_` is set. Whoever sees `filling()` true can
        // therefore rely on the file being there, as `start` does.
        kalvera::testing::write_file(test_file(), "being filled");
        std::unique_lock lock(mutex_);
        filling_ = true;
        while (stuck_ || !cancel.is_cancelled()) changed_.wait_for(lock, 5ms);
        // The file is removed before the method returns, and the run can't end before that. Once
        // the hub shows no run, the folder is already clear.
        filling_ = false;
        std::error_code ignored;
        fs::remove(test_file(), ignored);
        // This platform never delivers an open file: a fill that ends has been cancelled. The
        // tests use it to watch the quit, not to measure.
        return std::unexpected(FileError::other("abgebrochen"));
    }
    [[nodiscard]] bool filling() const {
        std::lock_guard lock(mutex_);
        return filling_;
    }

private:
    fs::path folder_;
    bool stuck_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool filling_ = false;
};

// The program's parts as the real one builds them, with a run filling its
// test file in a folder of `root`.
struct RunAtQuit {
    // Builds the same parts as the fixture above, but as a plain object, so that a child process
    // can make one as well. Failures are thrown, because fatal assertions can't be used in a
    // constructor.
    RunAtQuit(const fs::path& root, bool stuck) : platform(std::make_shared<FolderPlatform>(root / "STICK", stuck)) {
        kalvera::testing::write_file(kalvera::testing::config_folder_in(root) / "config.toml",
                                     "[general]\nlanguage = \"de\"\n");
        fs::create_directories(root / "STICK");
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        if (!loaded) throw std::runtime_error(loaded.error().message_text());
        InitOptions options;
        options.runtime = &runtime;
        options.folders = kalvera::testing::folders_in(root);
        options.backend = kalvera_macos::fixture_backend(*loaded);
        options.benchmark_platform = platform;
        auto built = AppState::initialise(std::move(options));
        if (!built) throw std::runtime_error(built.error());
        app = *built;
        platform->instance_id =
            kalvera::benchmark::device_entries(app->snapshots()->current_shared().get()).front().instance_id;
        handler = std::make_unique<CommandHandler>(app, HandlerOptions{.runtime = &runtime, .clock = {}});
    }

    // Starts a run and waits until its test file is being filled.
    [[nodiscard]] bool start() {
        const json args{{"volume", platform->volume()}, {"plan", json::parse(kPlan)}};
        if (!call(*handler, "benchmark_start", args.dump()).ok) return false;
        return wait_until([&] { return platform->filling(); }, 10s) && fs::exists(platform->test_file());
    }

    // The runtime is declared before the parts that work on it, so it is destroyed after them. The
    // handler, which uses the application, goes first.
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<FolderPlatform> platform;
    std::shared_ptr<AppState> app;
    std::unique_ptr<CommandHandler> handler;
};

TEST(BenchmarkAtQuit, TheQuitCancelsARunningMeasurementAndItsTestFileGoes) {
    kalvera::testing::TempDir dir;
    RunAtQuit scene(dir.path(), false);
    ASSERT_TRUE(scene.start());
    // What the quit does first, before anything is shut down.
    scene.runtime.request_stop();
    // No cancel command is sent and the application is not shut down yet: the stop request alone
    // has to reach the run.
    ASSERT_TRUE(wait_until([&] { return !scene.app->benchmark()->view().running; }, 10s)) << "the quit reached the run";
    EXPECT_EQ(scene.app->benchmark()->view().error, "Abgebrochen");
    // Needs no waiting, since the fill deletes its file before it reports its end.
    EXPECT_FALSE(fs::exists(scene.platform->test_file()));
    scene.handler.reset();
    scene.app->shutdown();
    scene.runtime.stop();
}

// In the child process of the test below: the quit of the program while the
// run is stuck. The quit ends the process (exit 0) once its bound is over;
// should it come back instead, the run was not waited for: exit 4.
void quit_while_a_run_is_stuck(const fs::path& root) {
    RunAtQuit scene(root, true);
    // Exit code 3 means that the scene was never set up, so the parent can tell it from 4, a quit
    // that came back. `_Exit` runs no destructors, which could otherwise wait for the stuck run.
    if (!scene.start()) std::_Exit(3);
    // Taken before the stop is requested and handed on below, so the time the shutdown spends
    // counts towards the bound too.
    const auto asked = std::chrono::steady_clock::now();
    scene.runtime.request_stop();
    scene.handler.reset();
    scene.app->shutdown();
    kalvera::startup::stop_runtime_within_bound(scene.runtime, asked);
    std::_Exit(4);
}

TEST(BenchmarkAtQuit, ARunStillGoingAtTheBoundEndsWithTheProcessAndLeavesNoTestFile) {
    kalvera::testing::TempDir dir;
    const auto begun = std::chrono::steady_clock::now();
    // The statement runs in a child process, because it is meant to end its process. The folder
    // belongs to the parent and remains for the checks after the child is gone.
    EXPECT_EXIT(quit_while_a_run_is_stuck(dir.path()), ::testing::ExitedWithCode(0), "");
    // The bound is 5 s for the run and 5 s for the database; far more means it was not kept.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
    // Shows that the child got as far as making the folder. Without this, the missing test file
    // below could also mean that nothing had been set up.
    EXPECT_TRUE(fs::exists(dir.path() / "STICK"));
    EXPECT_FALSE(fs::exists(dir.path() / "STICK" / kalvera_benchmark::platform::test_file_name));
}

}  // namespace benchmark_commands_test_cases
}  // namespace
