// The process around the application: the blocking pool that grows while its
// work waits, the stop with a deadline and what abandoned work leaves behind,
// the one-instance lock and the signals that must not end the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kalvera/export/run.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/startup/instance.hpp"
#include "kalvera/startup/signals.hpp"
#include "kalvera_i18n/language.hpp"
#include "test_support.hpp"

namespace {
namespace process_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kalvera::testing::wait_until;

// Work that waits until it is released, as a print waits for the window's loop.
struct Gate {
    // Guards both open and waiting. The pool's threads and the test's thread touch them at the
    // same time, so neither is read or written without it.
    std::mutex mutex;
    std::condition_variable cv;
    // Set once by release() and not set back, so a body that enters after the release passes
    // straight through.
    bool open = false;
    // Bodies that have entered pass() and not left it yet.
    int waiting = 0;

    // Counts itself in, blocks until the gate opens, then counts itself out. As the count rises
    // before the wait, a count of n proves n bodies run at once on n threads, not that they merely
    // wait in a queue.
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        cv.notify_all();
        // The predicate matters: each arrival and each leaving also notifies this variable, and
        // such a wake-up must not let a body through a closed gate.
        cv.wait(lock, [&] { return open; });
        --waiting;
        cv.notify_all();
    }
    void release() {
        {
            // The flag changes under the mutex. Otherwise a body that has just read it as false,
            // but does not sleep yet, could miss the notification and wait for good.
            std::lock_guard lock(mutex);
            open = true;
        }
        // Called once the mutex is free, so the woken threads do not run into it, and to all of
        // them, as many bodies may share one gate.
        cv.notify_all();
    }
    // Polled from the test's thread through wait_until, so it takes the mutex for a single read
    // and does not wait on the variable itself.
    int count() {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

// Seven jobs block on one gate while the pool is built for four. An eighth job and a posted task
// must still get through before the gate opens.
TEST(BlockingPool, WorkThatWaitsNeverHoldsBackOtherWorkOrTheTasks) {
    kalvera::runtime::Runtime runtime(2, 4);
    // Each job copies the pointer, so the gate lives until the last job has left it, even where a
    // failed assertion ends the test early.
    auto gate = std::make_shared<Gate>();
    // More waiting work than the pool keeps threads for.
    for (int i = 0; i < 7; ++i) runtime.run_blocking([gate] { gate->pass(); });
    // A pool that did not grow would stay at four here, with three jobs queued behind bodies that
    // do not end.
    ASSERT_TRUE(wait_until([&] { return gate->count() == 7; }, 10s)) << "each waiting job got a thread";
    std::atomic<bool> ran{false};
    runtime.run_blocking([&] { ran = true; });
    EXPECT_TRUE(wait_until([&] { return ran.load(); }, 10s));
    std::atomic<bool> stepped{false};
    runtime.post([&] { stepped = true; });
    EXPECT_TRUE(wait_until([&] { return stepped.load(); }, 10s));
    // Seven threads are still held in the gate and one more ran the eighth job. More would be
    // allowed, so this is a lower bound.
    EXPECT_GE(runtime.blocking_threads(), 8u);
    // The order matters: stop() has no deadline, so the gate is opened and the busy count seen at
    // zero before it is called.
    gate->release();
    ASSERT_TRUE(wait_until([&] { return runtime.blocking_busy() == 0; }, 10s));
    runtime.stop();
}

TEST(BlockingPool, AStopWithADeadlineLeavesWorkThatDoesNotEndBehind) {
    auto gate = std::make_shared<Gate>();
    // On the heap, so the test can destroy the runtime while one of its bodies still waits.
    auto runtime = std::make_unique<kalvera::runtime::Runtime>(2, 2);
    runtime->run_blocking([gate] { gate->pass(); });
    std::atomic<bool> stopped_named{false};
    // The sleep is ten minutes long, far beyond the 20 s allowed below, so the flag can only be
    // set because the stop token cut the sleep short.
    ASSERT_TRUE(runtime->spawn_thread("kalvera-test", [&](const std::stop_token& stop) {
        (void)kalvera::runtime::sleep_for(stop, std::chrono::milliseconds(600'000));
        stopped_named = true;
    }));
    // The stop must meet a running body. Were the job still queued, it could be dropped and the
    // stop would have nothing to leave behind.
    ASSERT_TRUE(wait_until([&] { return gate->count() == 1; }, 10s));

    // Runs on a thread of its own, so that the test can measure the stop: 200 ms are granted, and
    // 20 s leave room for a slow machine.
    auto stop =
        std::async(std::launch::async, [&] { return runtime->stop_until(std::chrono::steady_clock::now() + 200ms); });
    ASSERT_EQ(stop.wait_for(20s), std::future_status::ready) << "the stop keeps its deadline";
    EXPECT_FALSE(stop.get()) << "the waiting work was still running";
    EXPECT_TRUE(stopped_named.load()) << "the threads that follow the stop token ended";
    // What was left keeps running on its own, also once the runtime is gone.
    runtime.reset();
    // The thread is still inside pass() although the runtime is destroyed. What it uses belongs to
    // the job itself, through its copy of the gate pointer.
    EXPECT_EQ(gate->count(), 1);
    gate->release();
    EXPECT_TRUE(wait_until([&] { return gate->count() == 0; }, 10s));
}

// The job is handed over after stop() has returned, so the runtime has no thread left to give it.
TEST(BlockingPool, WorkQueuedAtTheStopIsDroppedAndAnswersAsAbandoned) {
    kalvera::runtime::Runtime runtime(1, 1);
    runtime.stop();
    std::atomic<bool> ran{false};
    // A probe for the job's lifetime: after the reset below only the job's closure owns the value,
    // so an expired watch means that the closure was destroyed.
    auto dropped = std::make_shared<int>(0);
    std::weak_ptr<int> watch = dropped;
    runtime.run_blocking([&ran, dropped] { ran = true; });
    dropped.reset();
    // Checked without waiting: the drop has to be finished by the time run_blocking returns.
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(watch.expired()) << "what the work held is released at once";
}

// Command bodies have a pool of their own: a flood of one command fills only
// its lane, every other command still gets a thread, and the program's own
// blocking work and tasks never wait behind them.
TEST(CommandPool, AFloodOfOneCommandHoldsBackNeitherOtherCommandsNorTheProgramsWork) {
    using kalvera::runtime::Runtime;
    Runtime runtime(2, 1);
    auto gate = std::make_shared<Gate>();
    // Must be larger than kCommandsPerLane, so that part of the flood has to wait. With four to a
    // lane, 96 of the 100 bodies stay queued.
    constexpr int kFlood = 100;
    for (int i = 0; i < kFlood; ++i) runtime.run_command("flood", [gate] { gate->pass(); });
    // Waits for the exact number: fewer would mean that a lane does not use its share, and more
    // that its bound does not hold.
    ASSERT_TRUE(wait_until([&] { return gate->count() == static_cast<int>(Runtime::kCommandsPerLane); }, 10s));
    EXPECT_EQ(runtime.commands_running("flood"), Runtime::kCommandsPerLane);

    // Other lanes fill the pool up to its bound; past it, a lane with nothing
    // running still starts one body, and only one.
    const std::size_t other_lanes =
        (Runtime::kMaxCommandThreads - Runtime::kCommandsPerLane) / Runtime::kCommandsPerLane;
    for (std::size_t lane = 0; lane < other_lanes; ++lane) {
        for (std::size_t i = 0; i < Runtime::kCommandsPerLane; ++i) {
            // The lane is chosen by the command's name, so each formatted name opens a lane, and
            // the inner loop fills it exactly to its share.
            runtime.run_command(fmt::format("lane{}", lane), [gate] { gate->pass(); });
        }
    }
    ASSERT_TRUE(wait_until([&] { return gate->count() == static_cast<int>(Runtime::kMaxCommandThreads); }, 10s));
    for (int i = 0; i < 2; ++i) runtime.run_command("late", [gate] { gate->pass(); });
    // One above the bound: the first "late" body starts because its lane has nothing running,
    // while the second stays queued.
    const int held = static_cast<int>(Runtime::kMaxCommandThreads) + 1;
    ASSERT_TRUE(wait_until([&] { return gate->count() == held; }, 10s));
    // Taken right away, this could miss a second body that starts a little later, so the total is
    // compared once more after the other work has run.
    EXPECT_EQ(runtime.commands_running("late"), 1u);
    std::atomic<bool> page_ran{false};
    // The pool is already past its bound here, yet this lane is empty and so gets a thread as
    // well. The body ends at once and does not change the gate's count.
    runtime.run_command("get_device_details", [&] { page_ran = true; });
    EXPECT_TRUE(wait_until([&] { return page_ran.load(); }, 10s)) << "a command of its own lane got a thread";

    std::atomic<bool> own_ran{false};
    runtime.run_blocking([&] { own_ran = true; });
    EXPECT_TRUE(wait_until([&] { return own_ran.load(); }, 10s));
    std::atomic<bool> stepped{false};
    runtime.post([&] { stepped = true; });
    EXPECT_TRUE(wait_until([&] { return stepped.load(); }, 10s));
    // By now a command, a blocking job and a task have come and gone, so a freed thread had its
    // chance to pick up a waiting body wrongly.
    EXPECT_EQ(gate->count(), held) << "no more of the flood or the late lane started meanwhile";
    EXPECT_EQ(runtime.commands_running("flood"), Runtime::kCommandsPerLane);

    // Released, the flood runs to its end, a few at a time.
    gate->release();
    // The gate stays open, so the bodies still queued in the flood and in the late lane pass it
    // without blocking, and the count over the lanes comes down to zero.
    ASSERT_TRUE(wait_until([&] { return runtime.commands_running() == 0; }, 20s));
    runtime.stop();
}

TEST(CommandPool, BodiesWaitingAtTheStopAreDroppedAndRunningOnesEnd) {
    kalvera::runtime::Runtime runtime(1, 1);
    auto gate = std::make_shared<Gate>();
    // Fills the lane exactly, so that the next body of the same name has to wait.
    for (std::size_t i = 0; i < kalvera::runtime::Runtime::kCommandsPerLane; ++i) {
        runtime.run_command("print", [gate] { gate->pass(); });
    }
    // The number is written out and must be changed together with kCommandsPerLane, which sets how
    // many bodies the loop starts.
    ASSERT_TRUE(wait_until([&] { return gate->count() == 4; }, 10s));
    std::atomic<bool> ran{false};
    // Owned by the queued closure alone after the reset, so the watch tells whether that body
    // still exists without running it.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    runtime.run_command("print", [&ran, held] { ran = true; });
    held.reset();
    EXPECT_FALSE(watch.expired()) << "the fifth waits in its lane";
    // The stop has to wait for the four bodies in the gate, so it runs beside the test. Its 60 s
    // are far more than the test needs, so the result shows a complete stop and not a deadline.
    auto stop =
        std::async(std::launch::async, [&] { return runtime.stop_until(std::chrono::steady_clock::now() + 60s); });
    // Must come before the release. With the gate open first, the fifth body could get a thread
    // and run, and the expired watch would prove nothing.
    ASSERT_TRUE(wait_until([&] { return watch.expired(); }, 10s)) << "what waited is dropped at the stop";
    gate->release();
    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
    // True means that the running bodies ended before the deadline, in contrast to the false of a
    // stop that leaves work behind.
    EXPECT_TRUE(stop.get());
    EXPECT_FALSE(ran.load());
}

TEST(AbandonActions, RunOnceForTheWorkStillRunning) {
    int finished = 0;
    int abandoned = 0;
    {
        // Destroyed before the actions are run, as for work that ended normally: leaving the scope
        // withdraws the action and does not call it.
        kalvera::runtime::AbandonAction done([&] { ++finished; });
    }
    kalvera::runtime::AbandonAction running([&] { ++abandoned; });
    kalvera::runtime::run_abandon_actions();
    // The second call finds the action used up although its object is still alive, so the count
    // stays at one.
    kalvera::runtime::run_abandon_actions();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(abandoned, 1);
}

TEST(AbandonActions, AnExportCutOffLeavesNoPartFile) {
    kalvera::testing::TempDir dir;
    const fs::path target = dir.path() / "report.csv";
    // A part file may carry a random piece between the target's name and the ending, so both forms
    // have to be found.
    const std::vector<fs::path> parts{dir.path() / "report.csv.kalvera-part",
                                      dir.path() / "report.csv.x1y2z3.kalvera-part"};
    // Each differs in one half of the match: the first has the ending but belongs to another
    // target, the second has the target's name but another ending.
    const std::vector<fs::path> others{dir.path() / "other.csv.kalvera-part", dir.path() / "report.csv.bak"};
    for (const auto& path : parts) kalvera::testing::write_file(path, "half");
    for (const auto& path : others) kalvera::testing::write_file(path, "keep");
    {
        // The guard needs a name: a result that is not kept would be destroyed at the end of the
        // statement, before the actions run.
        const auto guard = kalvera::export_run::leave_no_part_files(target);
        kalvera::runtime::run_abandon_actions();
    }
    for (const auto& path : parts) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : others) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(InstanceLock, ASecondHolderIsRefusedWithWhatTheFirstNoted) {
    using kalvera::startup::InstanceLock;
    using kalvera::startup::RunMode;
    using kalvera::startup::RunningInstance;
    // The language holds for the whole process. It is put back to German at the end, as a later
    // case compares a German sentence without choosing a language.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    kalvera::testing::TempDir dir;
    const fs::path folder = dir.path() / "config" / "org.kalvera.kalvera";
    // Both holders live in this one process, so the noted pid is its own. The lock must therefore
    // also refuse a second taker in the same process, which POSIX record locks of fcntl would not
    // do.
    const long pid = static_cast<long>(::getpid());
    // A case without a port makes no note() call, so its sentence rests on what acquire() itself
    // left for the second start.
    struct Case {
        RunMode mode;
        std::optional<std::uint16_t> port;
        std::string sentence;
    };
    const std::vector<Case> cases{
        {RunMode::Serve, 45123,
         fmt::format("Kalvera is already running (pid {}) and serves the page at http://127.0.0.1:45123/; this start "
                     "ends and changes nothing.",
                     pid)},
        {RunMode::Serve, std::nullopt,
         fmt::format("Kalvera is already running (pid {}) for the browser; this start ends and changes nothing.", pid)},
        {RunMode::Window, std::nullopt,
         fmt::format("Kalvera is already running (pid {}) in its window; this start ends and changes nothing.", pid)},
        {RunMode::Headless, std::nullopt,
         fmt::format("Kalvera is already running (pid {}) without a window; this start ends and changes nothing.",
                     pid)},
    };
    for (const auto& c : cases) {
        // Lives for one turn of the loop. Its end releases the lock, without which the next case
        // could not acquire the same folder.
        auto first = InstanceLock::acquire(folder, c.mode);
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->held());
        if (c.port) first->note(c.mode, c.port);
        // Asks as Headless whatever the first one's mode is, so a mode of Serve or Window read
        // back below can only come from the first holder.
        const auto second = InstanceLock::acquire(folder, RunMode::Headless);
        ASSERT_FALSE(second);
        const auto* running = std::get_if<RunningInstance>(&second.error());
        ASSERT_NE(running, nullptr);
        EXPECT_EQ(running->mode, c.mode);
        EXPECT_EQ(kalvera::startup::already_running_text(*running), c.sentence);
    }
    // Once the first has ended, the next start takes the lock.
    EXPECT_TRUE(InstanceLock::acquire(folder, RunMode::Headless));
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

// The lock is taken in each of its places, the configuration folder and the
// one beside the database: where the configuration folder takes no file, the
// other still keeps a second program off, naming the first; a place that is
// required (an existing database) but takes no file ends the start, and what
// was taken before it is let go.
TEST(InstanceLock, EachPlaceHoldsTheLockAndARequiredPlaceWithoutOneEndsTheStart) {
    using kalvera::startup::InstanceLock;
    using kalvera::startup::LockPlace;
    using kalvera::startup::NoLock;
    using kalvera::startup::RunMode;
    using kalvera::startup::RunningInstance;
    kalvera::testing::TempDir dir;
    // A folder below a regular file takes no file, whatever the user's rights.
    kalvera::testing::write_file(dir.path() / "file", "not a folder");
    const fs::path nowhere = dir.path() / "file" / "org.kalvera.kalvera";
    const fs::path config = dir.path() / "config" / "org.kalvera.kalvera";
    const fs::path data = dir.path() / "data" / "org.kalvera.kalvera";

    {
        // The first place takes no file and is not required, so it is passed over. The second,
        // required one carries the lock, which is enough for held().
        auto first = InstanceLock::acquire({LockPlace{nowhere, false}, LockPlace{data, true}}, RunMode::Serve);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->held());
        first->note(RunMode::Serve, 4242);
        // Here the shared place is not required, yet the start is refused: the flag only decides
        // about a place that takes no file, not about one that somebody holds.
        const auto second = InstanceLock::acquire({LockPlace{nowhere, false}, LockPlace{data, false}}, RunMode::Serve);
        ASSERT_FALSE(second);
        const auto* running = std::get_if<RunningInstance>(&second.error());
        ASSERT_NE(running, nullptr);
        EXPECT_EQ(running->pid, static_cast<long>(::getpid()));
        EXPECT_EQ(running->port, 4242);
        // A second start whose configuration folder does take the lock is held off all the same.
        EXPECT_FALSE(InstanceLock::acquire({LockPlace{config, false}, LockPlace{data, false}}, RunMode::Serve));
    }

    // The order of the places matters: the first is locked before the required second one fails,
    // which makes the release checked further down a real one.
    const auto refused = InstanceLock::acquire({LockPlace{config, false}, LockPlace{nowhere, true}}, RunMode::Serve);
    ASSERT_FALSE(refused);
    const auto* missing = std::get_if<NoLock>(&refused.error());
    ASSERT_NE(missing, nullptr);
    // The error names the lock file that could not be made, not its folder, and the sentence for
    // the user starts with that path.
    EXPECT_EQ(missing->path, nowhere / "kalvera.lock");
    EXPECT_EQ(missing->error, std::errc::not_a_directory);
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(kalvera::startup::no_lock_text(*missing),
              fmt::format("{} cannot be made (Not a directory), so Kalvera cannot make sure that only one program "
                          "writes its history; this start ends. Make the folder writable and start Kalvera again.",
                          missing->path.string()));
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    EXPECT_TRUE(InstanceLock::acquire(config, RunMode::Serve)) << "the lock taken before the refusal was let go";

    // Where no place takes a file and none is required, the start runs unguarded.
    const auto unguarded = InstanceLock::acquire({LockPlace{nowhere, false}}, RunMode::Serve);
    // Success alone does not mean that a lock is held; a caller that needs to know has to ask
    // held() as well.
    ASSERT_TRUE(unguarded);
    EXPECT_FALSE(unguarded->held());
}

// A note of a process that is gone (a crash) names nobody: the second start
// waits a moment for the holder's own note, then speaks of no process.
TEST(InstanceLock, ANoteOfAProcessThatIsGoneIsNeverTaken) {
    using kalvera::startup::InstanceLock;
    using kalvera::startup::RunMode;
    using kalvera::startup::RunningInstance;
    kalvera::testing::TempDir dir;
    const fs::path folder = dir.path() / "config" / "org.kalvera.kalvera";
    // Kept until the end of the test, so the second start fails on the lock itself and the note
    // only decides how the holder is described.
    auto first = InstanceLock::acquire(folder, RunMode::Serve);
    ASSERT_TRUE(first);
    // A process that has ended and been reaped: its pid names nothing now.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // Replaces the holder's own note by one in the same form, mode, pid and port. Only the process
    // it names is wrong.
    kalvera::testing::write_file(folder / "kalvera.instance", fmt::format("serve {} 4242\n", gone));
    const auto second = InstanceLock::acquire(folder, RunMode::Headless);
    ASSERT_FALSE(second);
    const auto* running = std::get_if<RunningInstance>(&second.error());
    ASSERT_NE(running, nullptr);
    // The whole note is set aside, not just its pid: the mode stays empty too, so the sentence
    // mentions neither.
    EXPECT_FALSE(running->pid);
    EXPECT_FALSE(running->mode);
    EXPECT_EQ(kalvera::startup::already_running_text(*running),
              "Kalvera läuft schon; dieser Start endet und ändert nichts.");
}

// Anything but a plain file where the lock belongs is refused with its
// sentence, never followed and never removed; a plain file is used.
TEST(InstanceLock, ALinkOrAFolderAtTheLockPathIsRefusedAndLeftAsItIs) {
    using kalvera::startup::InstanceLock;
    using kalvera::startup::RunMode;
    using kalvera::startup::UnusableLock;
    // make puts the obstacle at the lock path. Its second argument is a folder outside, where
    // anything written through a link would show up.
    struct Case {
        const char* what;
        std::function<void(const fs::path& lock, const fs::path& elsewhere)> make;
    };
    const std::vector<Case> cases{
        {"a dangling link",
         [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "nothing", lock); }},
        {"a link to a file",
         [](const fs::path& lock, const fs::path& elsewhere) {
             // Known content behind the link, so that a truncation or a write through it can be
             // told from a file left alone.
             kalvera::testing::write_file(elsewhere / "precious", "keep");
             fs::create_symlink(elsewhere / "precious", lock);
         }},
        {"a folder",
         [](const fs::path& lock, const fs::path&) { kalvera::testing::write_file(lock / "inside", "keep"); }},
    };
    for (const auto& c : cases) {
        kalvera::testing::TempDir dir;
        const fs::path folder = dir.path() / "config" / "org.kalvera.kalvera";
        // Made here because the obstacle has to be in place before acquire() first looks at the
        // folder.
        fs::create_directories(folder);
        fs::create_directories(dir.path() / "elsewhere");
        const fs::path lock = folder / "kalvera.lock";
        c.make(lock, dir.path() / "elsewhere");
        // symlink_status looks at the link itself. The status that follows links would report the
        // dangling one as not found.
        const auto before = fs::symlink_status(lock).type();
        // The second round shows that the refusal changed nothing: had the first removed the
        // obstacle, this one would take the lock.
        for (int twice = 0; twice < 2; ++twice) {
            const auto refused = InstanceLock::acquire(folder, RunMode::Serve);
            ASSERT_FALSE(refused) << c.what;
            const auto* unusable = std::get_if<UnusableLock>(&refused.error());
            ASSERT_NE(unusable, nullptr) << c.what;
            EXPECT_EQ(unusable->path, lock);
        }
        EXPECT_EQ(fs::symlink_status(lock).type(), before) << c.what;
        // Opening a dangling link with O_CREAT would create the file it points to, so its absence
        // shows that the link was not followed.
        EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "nothing")) << c.what << ": never created through the link";
        if (fs::exists(dir.path() / "elsewhere" / "precious")) {
            EXPECT_EQ(kalvera::testing::read_file(dir.path() / "elsewhere" / "precious"), "keep") << c.what;
        }
        // Follows links, but neither of the two link cases leads to a folder, so this branch
        // belongs to the last case.
        if (fs::is_directory(lock)) {
            EXPECT_EQ(kalvera::testing::read_file(lock / "inside"), "keep");
        }
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
        EXPECT_EQ(kalvera::startup::unusable_lock_text(UnusableLock{lock}),
                  fmt::format("{} is not a plain file (a link, a folder or the like), so Kalvera cannot make sure "
                              "that it runs only once; this start ends. Remove {} and start Kalvera again.",
                              lock.string(), lock.string()));
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
        EXPECT_TRUE(kalvera::startup::unusable_lock_text(UnusableLock{lock})
                        .starts_with(lock.string() + " ist keine gewöhnliche Datei"));
    }
}

// The configuration folder is made private when the lock makes it; a folder
// the user already has keeps the mode they gave it.
TEST(InstanceLock, OnlyAFolderItMakesIsMadePrivate) {
    using kalvera::startup::InstanceLock;
    using kalvera::startup::RunMode;
    kalvera::testing::TempDir dir;
    const fs::path made = dir.path() / "made" / "org.kalvera.kalvera";
    // The lock is a temporary and released at once; what counts here is the folder it leaves
    // behind.
    ASSERT_TRUE(InstanceLock::acquire(made, RunMode::Headless));
    // Exactly 0700. The mask drops the set-id and sticky bits, which a folder may inherit from its
    // parent and which do not matter here.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path kept = dir.path() / "kept" / "org.kalvera.kalvera";
    // The mode of a new folder depends on the umask, so 0755 is then set explicitly; chmod does
    // not apply the umask.
    fs::create_directories(kept);
    ::chmod(kept.c_str(), 0755);
    ASSERT_TRUE(InstanceLock::acquire(kept, RunMode::Headless));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                   fs::perms::group_exec | fs::perms::others_read |
                                                                   fs::perms::others_exec);
}

TEST(SignalWatch, AWriteOverTheFileSizeLimitFailsInsteadOfEndingTheProcess) {
    // The signal mask and the action for SIGXFSZ outlive the watch's scope, so both are saved
    // before it and restored after it for the tests that follow.
    sigset_t mask_before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
    struct sigaction file_size_before {};
    ::sigaction(SIGXFSZ, nullptr, &file_size_before);
    kalvera::testing::TempDir dir;
    {
        // The default action of SIGXFSZ ends the process, so the watch has to exist before the
        // limit is lowered and exceeded.
        kalvera::startup::SignalWatch watch;
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        // Only the soft limit is lowered. A process without privileges can raise it again up to
        // the hard one, but could not raise a lowered hard limit.
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const int fd = ::open((dir.path() / "big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Twice the limit: the first write is cut to 4096 bytes, and the second starts at the
        // limit, can write nothing and so raises the signal and fails.
        const std::string block(8192, 'x');
        const ssize_t first = ::write(fd, block.data(), block.size());
        const ssize_t second = ::write(fd, block.data(), block.size());
        // Saved at once, as close and setrlimit may overwrite errno. The limit is lifted before
        // the first check, so that a failure message sent to a file is not cut off by it.
        const int error = errno;
        ::close(fd);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        EXPECT_EQ(first, 4096) << "the write stops at the limit";
        EXPECT_EQ(second, -1);
        EXPECT_EQ(error, EFBIG);
    }
    ::sigaction(SIGXFSZ, &file_size_before, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
}

}  // namespace process_test_cases
}  // namespace
