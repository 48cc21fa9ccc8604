// The coordinator over a fake platform: the volume list, claiming with its
// refusals, the single slot, runs on the real worker thread with progress,
// cancellation, failures and the history hand-over.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_test_file.hpp"
#include "kalvera_benchmark/coordinator.hpp"
#include "kalvera_platform/json/write.hpp"
#include "support.hpp"

namespace {
namespace coordinator_test_cases {

using namespace kalvera::benchmark;
using bench_test::FakeTestFile;
using bench_test::LanguageGuard;
using kalvera_benchmark::io::FileError;
using kalvera_benchmark::platform::OpenTestFile;
using kalvera_benchmark::safety::BlockSize;
using kalvera_benchmark::safety::Pattern;
using kalvera_i18n::UiLanguage;
using kalvera_platform::types::device::Speed;

constexpr const char* stick = "/media/kim/STICK";
// The same text appears in the volume facts and in the first device of the Fixture; this match is
// what ties the stick to dev-stick.
constexpr const char* stick_id = "IOUSB:14200000:0781:5583";

// A gate the fake platform waits at while it "creates" the test file.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Open by default, so a test that does not care about timing passes straight through. A test
    // that wants to hold a run closes it before starting.
    bool open = true;
    // Stays true after the first arrival, so wait_for_waiter also returns at once when the worker
    // got there earlier.
    bool waiting = false;
    void wait() {
        std::unique_lock lock(mutex);
        waiting = true;
        // Wakes a test blocked in wait_for_waiter. Both directions share one condition variable,
        // which is why the notifications go to all and each side tests its own flag.
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void wait_for_waiter() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return waiting; });
    }
    // The gate stays open afterwards; later runs are not held unless a test closes it again.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// A test file that tells the fake platform when it is dropped.
class TrackedFile : public FakeTestFile {
public:
    TrackedFile(std::uint64_t len, std::atomic<int>& drops) : FakeTestFile(len), drops_(drops) {}
    // Counts in the platform's counter, so the platform has to outlive the files it hands out.
    ~TrackedFile() override { ++drops_; }

private:
    std::atomic<int>& drops_;
};

class FakePlatform : public kalvera_benchmark::platform::BenchmarkPlatform {
public:
    // The plain members here have no lock. Tests set them while no run is active, since the worker
    // reads them during one.
    std::vector<VolumeFacts> list;
    std::optional<kalvera_platform::error::PlatformError> failure;
    // Mutable because the overridden methods are const yet have to record calls and wait at the
    // gate.
    mutable Gate gate;
    mutable std::atomic<int> drops{0};
    mutable std::vector<std::string> calls;
    mutable std::mutex calls_mutex;
    bool cache_bypassed = true;
    std::optional<FileError> create_error;
    // Lets a test break the file it hands out.
    std::function<void(FakeTestFile&)> prepare;

    std::expected<std::vector<VolumeFacts>, kalvera_platform::error::PlatformError> volumes() const override {
        if (failure) return std::unexpected(*failure);
        return list;
    }
    // Records the request only, so a test can check that stale files are dealt with before a new
    // one is created.
    void remove_stale_test_file(const std::string& volume) const override { note("stale " + volume); }
    std::expected<OpenTestFile, FileError> create_test_file(const std::string& volume, std::uint64_t bytes,
                                                            const Cancellation& cancel) const override {
        // Noted before the gate, so the call is on record even while the worker is being held.
        note("create " + volume);
        gate.wait();
        if (create_error) return std::unexpected(*create_error);
        auto file = std::make_unique<TrackedFile>(bytes, drops);
        // Uses the real prefill, so a cancel raised while the gate was closed is seen at its first
        // check. The early return destroys the file and raises drops.
        if (auto filled = kalvera_benchmark::io::prefill(*file, cancel); !filled)
            return std::unexpected(filled.error());
        // Runs after the prefill, so a hook installed here affects only the measurement.
        if (prepare) prepare(*file);
        return OpenTestFile{std::move(file), cache_bypassed};
    }
    // Returns a copy made under the lock, because the worker may still be adding calls.
    std::vector<std::string> recorded() const {
        std::lock_guard lock(calls_mutex);
        return calls;
    }

private:
    void note(std::string text) const {
        std::lock_guard lock(calls_mutex);
        calls.push_back(std::move(text));
    }
};

VolumeFacts facts(std::string volume, std::optional<std::string> usb, bool system = false) {
    VolumeFacts f;
    f.volume = std::move(volume);
    const auto slash = f.volume.rfind('/');
    // The root path has nothing behind its last slash and would get an empty label, so it is given
    // a name of its own.
    f.label = f.volume == "/" ? "Startup volume" : f.volume.substr(slash + 1);
    f.is_system_drive = system;
    f.usb_instance_id = std::move(usb);
    // 1 GiB free is the figure behind the space refusal: the default plan needs 512 KiB and
    // passes, while a 1 GiB test file needs 2 GiB and does not.
    f.free_bytes = 1ULL << 30;
    f.total_bytes = 1ULL << 34;
    return f;
}

// The writes flag fills both the write and the confirmation field, so a plan made here does not
// fail for lack of confirmation. The default size of 262144 bytes holds 64 blocks of 4096.
BenchmarkPlan plan(bool writes = false, std::uint64_t file_bytes = 64 * 4096) {
    return BenchmarkPlan{{BlockSize::Small}, {Pattern::Sequential, Pattern::Random}, writes, writes, file_bytes};
}

// One stick that can be measured, surrounded by volumes that fail for different reasons. The
// platform and hub are shared pointers, so a run's worker can use them alongside the test.
struct Fixture {
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<BenchmarkHub> hub = std::make_shared<BenchmarkHub>();
    std::vector<DeviceEntry> devices = {{480'000'000, stick_id, "dev-stick", "Cruzer Blade"},
                                        {std::nullopt, "IOUSB:14300000:05ac:8290", "dev-kbd", "Keyboard"}};

    Fixture() {
        // The four entries are the system drive, the known stick, a USB volume whose device is not
        // listed, and a volume without USB. Tests refer to them by this order.
        platform->list = {facts("/", std::nullopt, true), facts(stick, stick_id),
                          facts("/media/kim/ORPHAN", "IOUSB:14400000:1234:5678"), facts("/data", std::nullopt)};
    }
    RunContext context() const { return RunContext{devices, std::nullopt, platform}; }

    // Starts like the command, on a worker the test joins before it ends.
    std::expected<BenchmarkState, std::string> begin(const std::string& volume, const BenchmarkPlan& p,
                                                     std::int64_t started_at_ms) {
        const Spawner joined = [this](std::function<void()> job) {
            // Locked because one test calls begin from eight threads at once.
            std::lock_guard lock(workers_mutex);
            workers.emplace_back(std::move(job));
            // An empty optional tells start that the job was launched; a text would mean the
            // thread could not be created.
            return std::optional<std::string>();
        };
        return start(context(), hub, volume, p, started_at_ms, joined);
    }
    // Blocks until the jobs are done, so a closed gate has to be released first. Calling it twice
    // is harmless, since a joined thread is skipped.
    void join_workers() {
        std::lock_guard lock(workers_mutex);
        for (auto& t : workers)
            if (t.joinable()) t.join();
    }
    // Destroying a std::thread that is still joinable would terminate the program, and the workers
    // use members of this fixture, so they are joined before any member goes away.
    ~Fixture() { join_workers(); }

    std::mutex workers_mutex;
    std::vector<std::thread> workers;

    // Waits until the hub is idle again (the worker released it). A run writes
    // and reads its file on the real disk, which a loaded machine can hold up
    // for long under ThreadSanitizer: the bound is only for a run that hangs.
    BenchmarkState wait_idle() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            // Works on a copy of the state, so the result returned is the very one that was seen
            // idle.
            auto state = hub->view();
            if (!state.running) return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the run did not end";
        return hub->view();
    }
};

// Checks the bit rate given for each speed and that a snapshot yields entries only for devices
// with an instance id.
TEST(DeviceEntries, LinkSpeedsAndTheDevicesOfASnapshot) {
    EXPECT_EQ(link_bits_per_s(Speed::Unknown), std::nullopt);
    EXPECT_EQ(link_bits_per_s(Speed::LowSpeed), 1'500'000U);
    EXPECT_EQ(link_bits_per_s(Speed::FullSpeed), 12'000'000U);
    EXPECT_EQ(link_bits_per_s(Speed::HighSpeed), 480'000'000U);
    EXPECT_EQ(link_bits_per_s(Speed::SuperSpeedGen1), 5'000'000'000U);
    EXPECT_EQ(link_bits_per_s(Speed::SuperSpeedGen1x2), 10'000'000'000U);
    EXPECT_EQ(link_bits_per_s(Speed::SuperSpeedPlusGen2x1), 10'000'000'000U);
    EXPECT_EQ(link_bits_per_s(Speed::SuperSpeedPlusGen2x2), 20'000'000'000U);

    namespace topo = kalvera_platform::types::topology;
    kalvera_platform::types::device::UsbDevice with_id;
    with_id.stable_id = "dev-a";
    with_id.instance_id = "IOUSB:14100000:0781:5583";
    with_id.speed = Speed::SuperSpeedGen1;
    with_id.product_name = "Extreme";
    auto without_id = with_id;
    without_id.stable_id = "dev-b";
    // Without an instance id nothing could link a volume to the device, so it is expected to be
    // left out.
    without_id.instance_id.reset();
    topo::BusSnapshot snapshot;
    topo::UsbController controller;
    controller.controller_id = "c1";
    controller.root_hub.kind = topo::HubKind::RootHub;
    // Port 1 gets the device without an id and port 2 the one with it, so the single expected
    // entry also shows that skipping one does not end the walk.
    for (std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}}) {
        topo::UsbPort port;
        port.number = n;
        port.port_key = {"c1", {n}};
        port.device = kalvera_platform::Box(n == 1 ? without_id : with_id);
        controller.root_hub.ports.push_back(std::move(port));
    }
    snapshot.controllers.push_back(std::move(controller));
    const auto entries = device_entries(&snapshot);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].device_id, "dev-a");
    EXPECT_EQ(entries[0].instance_id, "IOUSB:14100000:0781:5583");
    EXPECT_EQ(entries[0].link_bits_per_s, 5'000'000'000U);
    EXPECT_FALSE(entries[0].name.empty());
    EXPECT_TRUE(device_entries(nullptr).empty());
}

// Covers the whole path from platform facts to the list shown to the user: device matching,
// eligibility, the reason, and the error when the platform cannot list volumes.
TEST(VolumeList, DevicesEligibilityAndReasons) {
    LanguageGuard de(UiLanguage::German);
    Fixture f;
    const auto views = describe_volumes(f.context());
    ASSERT_TRUE(views);
    ASSERT_EQ(views->size(), 4U);
    // Compares the full text, so the order of the keys and the explicit nulls are part of what is
    // checked.
    EXPECT_EQ(kalvera_platform::json::to_compact((*views)[0]),
              R"({"volume":"/","label":"Startup volume","isSystemDrive":true,"usbInstanceId":null,"diskNumber":null,)"
              R"("freeBytes":1073741824,"totalBytes":17179869184,"readOnly":false,"removable":false,)"
              R"("deviceId":null,"deviceName":null,"eligible":false,"reason":"Systemlaufwerk"})");
    EXPECT_EQ((*views)[1].device_id, "dev-stick");
    EXPECT_EQ((*views)[1].device_name, "Cruzer Blade");
    EXPECT_TRUE((*views)[1].eligible);
    EXPECT_EQ((*views)[1].reason, std::nullopt);
    // on USB, but its device is not in the snapshot: eligible, no device
    EXPECT_TRUE((*views)[2].eligible);
    EXPECT_EQ((*views)[2].device_id, std::nullopt);
    EXPECT_EQ((*views)[3].reason, "kein USB-Ger\u00e4t");

    using PE = kalvera_platform::error::PlatformError;
    // A platform failure has to come back as its own message, not as an empty list.
    f.platform->failure = PE{PE::Os{2, "/proc/self/mountinfo"}};
    const auto failed = describe_volumes(f.context());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), f.platform->failure->message());
}

// Each case is refused for a different cause or spelling, and the hub must equal a fresh state
// afterwards, so a refused claim may not occupy the slot or leave an error behind.
TEST(Claim, RefusalsChangeNothing) {
    LanguageGuard en(UiLanguage::English);
    Fixture f;
    // Doubling 1 GiB asks for 2048 MB, while the stick reports 1024 MB free.
    auto too_big = plan(false, 1ULL << 30);
    const std::vector<std::tuple<std::string, BenchmarkPlan, std::string>> cases = {
        {"/media/kim/stick", plan(), "/media/kim/stick does not exist."},  // mount points are case-sensitive
        {"/nowhere", plan(), "/nowhere does not exist."},
        {"/", plan(), "/ is the system drive \u2014 it is not measured"},
        {"/data", plan(), "/data is not attached to a USB device"},
        {stick, too_big, "/media/kim/STICK has 1024 MB free; 2048 MB are needed (twice the test file size)"},
        {"/media/kim/ORPHAN", plan(), "/media/kim/ORPHAN is not assigned to a device."},
    };
    // One hub serves every case, so a state left over from one refusal would show up in the next.
    for (const auto& [volume, p, sentence] : cases) {
        auto claimed = claim(f.context(), *f.hub, volume, p);
        ASSERT_FALSE(claimed) << volume;
        EXPECT_EQ(claimed.error(), sentence);
        EXPECT_EQ(f.hub->view(), BenchmarkState{});
    }
    // The same refusals again in German, which shows that the sentence is worded when the claim is
    // made.
    LanguageGuard de(UiLanguage::German);
    EXPECT_EQ(claim(f.context(), *f.hub, "/media/kim/ORPHAN", plan()).error(),
              "/media/kim/ORPHAN ist keinem Ger\u00e4t zugeordnet.");
    EXPECT_EQ(claim(f.context(), *f.hub, "/x", plan()).error(), "/x gibt es nicht.");
}

// Works on claim alone, without a worker, so the state between claiming and running can be looked
// at without a race.
TEST(Claim, TheSlotHoldsOneRunAndItsCancelFlag) {
    LanguageGuard en(UiLanguage::English);
    Fixture f;
    bench_test::LogCapture logs;
    // Cancelling an idle hub returns false and must not log a request.
    EXPECT_FALSE(f.hub->cancel());
    EXPECT_TRUE(logs.matching("Abbruch").empty());

    auto claimed = claim(f.context(), *f.hub, stick, plan(true));
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->device_id, "dev-stick");
    const auto state = f.hub->view();
    EXPECT_TRUE(state.running);
    EXPECT_TRUE(state.preparing);
    EXPECT_EQ(state.volume, stick);
    // One block size, two patterns and two directions make 4 points.
    EXPECT_EQ(state.total, 4U);
    EXPECT_EQ(state.done, 0U);

    EXPECT_EQ(claim(f.context(), *f.hub, stick, plan()).error(), "A measurement is already running.");
    EXPECT_TRUE(f.hub->cancel());
    // The claim and the hub share one cancel flag: a request made at the hub is visible in the
    // token the run holds.
    EXPECT_TRUE(claimed->cancel.is_cancelled());
    EXPECT_EQ(logs.matching("Benchmark-Abbruch angefordert").size(), 1U);

    // Stands in for a run that ends without a result. It frees the slot and leaves its text as the
    // error in the state.
    f.hub->abandon("gone");
    EXPECT_FALSE(f.hub->cancel());  // the slot is empty again
    EXPECT_EQ(f.hub->view().error, "gone");
    EXPECT_FALSE(f.hub->view().running);
}

// Eight threads race for one slot, and exactly one may win.
TEST(Claim, TwoSimultaneousStartsMakeOneRun) {
    Fixture f;
    // The closed gate holds the winner in preparation. Otherwise its short run could finish before
    // a late thread starts, and a second start would rightly succeed.
    f.platform->gate.open = false;
    std::atomic<int> claimed{0};
    constexpr int kStarts = 8;
    std::vector<std::thread> threads;
    threads.reserve(kStarts);
    for (int i = 0; i < kStarts; ++i)
        threads.emplace_back([&] {
            if (f.begin(stick, plan(), 1)) ++claimed;
        });
    // These threads only make the start calls, which return while the run is held; the run itself
    // is on a worker of the fixture.
    for (auto& t : threads) t.join();
    // Has to be a non-fatal check: leaving the test here would skip the release, and the fixture
    // would then wait forever for the held worker.
    EXPECT_EQ(claimed.load(), 1);
    f.platform->gate.release();
    f.wait_idle();
}

// Follows one run from start to idle and checks the state, the stored result, the platform calls,
// the lifetime of the file and the log.
TEST(Run, ASuccessfulRunEndsIdleWithItsResult) {
    LanguageGuard en(UiLanguage::English);
    Fixture f;
    // Set against the default of the fake, so the value found in the result must have come from
    // the platform.
    f.platform->cache_bypassed = false;
    bench_test::LogCapture logs;
    // Passes no spawner, unlike begin, and so goes through the launch that start uses by default.
    auto started = start(f.context(), f.hub, stick, plan(true), 1700000000000);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->running);
    EXPECT_EQ(started->volume, stick);
    const auto state = f.wait_idle();
    EXPECT_FALSE(state.preparing);
    // Volume and preparing describe a run in progress and are cleared at the end, while the counts
    // stay at their final values.
    EXPECT_EQ(state.volume, std::nullopt);
    EXPECT_EQ(state.error, std::nullopt);
    EXPECT_EQ(state.done, 4U);
    EXPECT_EQ(state.total, 4U);
    ASSERT_TRUE(state.last_run);
    const auto& run = *state.last_run;
    EXPECT_EQ(run.device_id, "dev-stick");
    EXPECT_EQ(run.volume, stick);
    EXPECT_EQ(run.label, "STICK");
    EXPECT_EQ(run.started_at_ms, 1700000000000);
    EXPECT_EQ(run.link_bits_per_s, 480'000'000U);
    EXPECT_TRUE(run.wrote);
    EXPECT_EQ(run.cache_bypassed, false);
    ASSERT_EQ(run.measurements.size(), 4U);
    // The file has 262144 bytes, which is 64 blocks of 4096.
    EXPECT_EQ(run.measurements[0].blocks, 64U);
    EXPECT_EQ(f.platform->recorded(),
              (std::vector<std::string>{std::string("stale ") + stick, std::string("create ") + stick}));
    // The worker is not joined here, so this also requires the file to be dropped before the hub
    // reports idle.
    EXPECT_EQ(f.platform->drops.load(), 1);
    // no database: the run is shown, not stored
    EXPECT_EQ(logs.matching("ohne Datenbank keine Benchmark-Historie").size(), 1U);
    EXPECT_TRUE(logs.matching("fehlgeschlagen").empty());
}

// Holds a run in its preparation, tries a second start, then cancels. Both the refusal and the
// cancel have to work before the first measurement point.
TEST(Run, ASecondStartWhilePreparingIsRefusedAndCancelEndsThePrefill) {
    LanguageGuard en(UiLanguage::English);
    Fixture f;
    f.platform->gate.open = false;
    bench_test::LogCapture logs;
    ASSERT_TRUE(f.begin(stick, plan(), 1));
    // Makes sure the worker is inside the creation of the test file; without it the checks below
    // could run before the worker got that far.
    f.platform->gate.wait_for_waiter();
    EXPECT_EQ(f.begin(stick, plan(), 2).error(), "A measurement is already running.");
    EXPECT_TRUE(f.hub->view().preparing);
    // Cancel comes before the release, so the prefill finds the flag at its first check and writes
    // nothing.
    EXPECT_TRUE(f.hub->cancel());
    f.platform->gate.release();
    const auto state = f.wait_idle();
    // Expects the plain cancel sentence, not the prefill's own wording wrapped as a failure to
    // open the file.
    EXPECT_EQ(state.error, "Cancelled");
    EXPECT_EQ(state.last_run, std::nullopt);
    EXPECT_EQ(f.platform->drops.load(), 1);  // the half-filled file is gone
    EXPECT_EQ(logs.matching("Benchmark fehlgeschlagen").size(), 1U);
    f.join_workers();  // the worker logs its end after it released the hub
    EXPECT_EQ(logs.matching("Benchmark beendet").size(), 1U);
    EXPECT_FALSE(f.hub->cancel());
}

// A first run succeeds to leave a result, then a second one breaks. The failure must not replace
// that result, and the count must stop at the points completed.
TEST(Run, AFailureAtTheThirdPointKeepsTheLastRunAndCountsTwo) {
    LanguageGuard de(UiLanguage::German);
    Fixture f;
    ASSERT_TRUE(f.begin(stick, plan(true), 1));
    // Waiting here matters twice: the slot must be free for the second start, and prepare may only
    // be changed while no run reads it.
    const auto first = f.wait_idle();
    ASSERT_TRUE(first.last_run);

    f.platform->prepare = [](FakeTestFile& file) {
        // Takes the number of operations after the prefill, so the hook counts from the first
        // measured block. It is captured by value because the hook outlives this lambda.
        const auto before = file.ops.size();
        file.hook = [before](std::size_t n, char) -> std::optional<std::expected<std::size_t, FileError>> {
            // The two read points take 64 operations each, so number 128 after the prefill is the
            // first write of the third point. That is why the message names writing and done is 2.
            if (n >= before + 128) return std::unexpected(FileError::other("pwrite: Eingabe-/Ausgabefehler"));
            return std::nullopt;
        };
    };
    ASSERT_TRUE(f.begin(stick, plan(true), 2));
    const auto state = f.wait_idle();
    EXPECT_EQ(state.done, 2U);
    EXPECT_EQ(state.total, 4U);
    EXPECT_EQ(state.error, "Schreiben auf /media/kim/STICK: pwrite: Eingabe-/Ausgabefehler");
    EXPECT_EQ(state.last_run, first.last_run);
}

// An error while the file is created is reported with the operation for opening and the volume in
// front of the cause.
TEST(Run, APrefillThatStopsIsAnOpenFailure) {
    LanguageGuard de(UiLanguage::German);
    Fixture f;
    f.platform->create_error = FileError::other("das Medium nahm beim F\u00fcllen der Testdatei nichts mehr an");
    ASSERT_TRUE(f.begin(stick, plan(), 1));
    EXPECT_EQ(f.wait_idle().error,
              "\u00d6ffnen auf /media/kim/STICK: das Medium nahm beim F\u00fcllen der Testdatei nichts mehr an");
    // A removed device keeps its own sentence without that prefix, because into_benchmark_error
    // drops the operation and volume for it. The first run is idle by now, so changing the error
    // does not race with it.
    f.platform->create_error = FileError::device_removed();
    ASSERT_TRUE(f.begin(stick, plan(), 1));
    EXPECT_EQ(f.wait_idle().error, "Das Ger\u00e4t wurde w\u00e4hrend der Messung entfernt");
}

// The slot is already claimed when the launch fails, so start has to give it back or no further
// run would be possible.
TEST(Run, AThreadThatCannotStartFreesTheHub) {
    LanguageGuard en(UiLanguage::English);
    Fixture f;
    // Returning a text reports the failure, and the job is dropped without being called.
    const Spawner refuse = [](const std::function<void()>&) {
        return std::optional<std::string>("Resource unavailable");
    };
    auto started = start(f.context(), f.hub, stick, plan(), 1, refuse);
    EXPECT_EQ(started.error(), "The measurement could not be started: Resource unavailable");
    const auto state = f.hub->view();
    EXPECT_FALSE(state.running);
    // The sentence goes both to the caller and into the state, so a view that only follows the hub
    // sees it too.
    EXPECT_EQ(state.error, "The measurement could not be started: Resource unavailable");
    EXPECT_FALSE(f.hub->cancel());
    // No platform call was made, which shows that the preparation belongs to the job and not to
    // start.
    EXPECT_TRUE(f.platform->recorded().empty());
}

// The file lives in memory, so the run is far faster than the slow link given to the stick, as
// happens when a cache answers in place of the device.
TEST(Run, ARateAboveTheLinkIsMarked) {
    Fixture f;
    f.devices[0].link_bits_per_s = 1'500'000;  // 187 500 bytes per second at most
    // 16 MiB read in well under a second from memory cannot pass a low-speed link
    ASSERT_TRUE(f.begin(stick, plan(false, 16ULL << 20), 1));
    const auto state = f.wait_idle();
    ASSERT_TRUE(state.last_run);
    // 16 MiB are 134217728 bits, which need about 89 seconds at 1500000 bits per second. A pass
    // that took 100 ms is compared with what the link carries in 101 ms and lies far above it.
    EXPECT_TRUE(state.last_run->measurements[0].above_link_ceiling);
}

// Fixes the exact text of the state for an idle hub and for one with a finished run, so a renamed,
// moved or omitted key fails here.
TEST(StateJson, KeysInOrderWithNulls) {
    BenchmarkState state;
    EXPECT_EQ(kalvera_platform::json::to_compact(state),
              R"({"running":false,"preparing":false,"volume":null,"done":0,"total":0,"lastRun":null,"error":null})");
    // Only three fields are set. The others show how defaults are written: an unset link speed or
    // cache flag as null, an empty label as an empty string and no measurements as an empty array.
    BenchmarkRun run;
    run.device_id = "d";
    run.volume = "/v";
    run.started_at_ms = 5;
    state.last_run = run;
    EXPECT_EQ(kalvera_platform::json::to_compact(state),
              R"({"running":false,"preparing":false,"volume":null,"done":0,"total":0,"lastRun":{"deviceId":"d",)"
              R"("volume":"/v","label":"","startedAtMs":5,"durationMs":0,"linkBitsPerS":null,"wrote":false,)"
              R"("measurements":[],"cacheBypassed":null},"error":null})");
}

}  // namespace coordinator_test_cases
}  // namespace
