// The built program as a user starts it: its own process, folders in a
// temporary directory, ended by SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kalvera/state/clock.hpp"
#include "kalvera_platform/logging/daily_log.hpp"
#include "kalvera_platform/time.hpp"
#include "sql_reader.hpp"
#include "test_support.hpp"

namespace {
namespace end_to_end_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kalvera::testing::read_file;
using kalvera::testing::wait_until;

// How long the program may take to start or to end. The sanitizer build's
// program on two busy cores has been seen to need over 20 s to start; the waits
// return as soon as the program is there (or gone).
constexpr auto kStartBound = 90s;
constexpr auto kEndBound = 60s;

// One run of the built program as a child process, with its output in two files below `root`.
// status_ stays empty until the child has been reaped, and from then on its pid must not be used,
// since the system may give it to another process.
class Program {
public:
    Program(const fs::path& root, std::vector<std::string> args, std::optional<fs::path> fixture) {
        const fs::path out = root / "stdout.txt";
        const fs::path err = root / "stderr.txt";
        pid_ = ::fork();
        // This branch is the child. It must not return into the test, so it ends in execv or, if
        // that fails, in _exit(127), which skips the exit handlers and buffered output copied from
        // the test process.
        if (pid_ == 0) {
            ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
            ::setenv("HOME", root.c_str(), 1);
            ::setenv("NO_COLOR", "1", 1);
            ::unsetenv("KALVERA_LOG");
            // The child inherits the test's environment, so the variable is removed explicitly
            // when no fixture is wanted.
            if (fixture) {
                ::setenv("KALVERA_REGISTRY_FIXTURE", fixture->c_str(), 1);
            } else {
                ::unsetenv("KALVERA_REGISTRY_FIXTURE");
            }
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            // execv wants writable char pointers closed by a null one. They point into `binary`
            // and `args`, so neither may change once the list is filled.
            std::vector<char*> argv;
            std::string binary = KALVERA_BINARY;
            argv.push_back(binary.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // For a test that fails before the program has ended. SIGKILL cannot be caught, so the waitpid
    // without a time limit returns, and no zombie is left behind.
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int sig) const { ::kill(pid_, sig); }

    // The exit code, once the process has ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Asks every 10 ms without blocking and gives an empty result when the time runs out. Once
        // the status is known, further calls return it at once.
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A death by signal is told apart from an exit code as shells do it: SIGKILL (9)
                // gives 137, while a plain exit(1) gives 1.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

fs::path todays_log(const fs::path& root) {
    return kalvera::testing::config_folder_in(root) /
           kalvera_platform::logging::log_file_name("kalvera-",
                                                    kalvera_platform::time::civil_from_ms(kalvera::state::now_ms(), 0));
}

TEST(EndToEnd, RunsOnTheFixtureBusUntilSigtermAndLeavesAClosedDatabase) {
    kalvera::testing::TempDir dir;
    const fs::path fixture = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
    Program program(dir.path(), {}, fixture);
    const fs::path log = todays_log(dir.path());
    // Running: hot-plug notices armed and the start's integrity check done.
    ASSERT_TRUE(wait_until(
        [&] {
            // Read afresh at each poll. Both records must be there before the signal is sent, in
            // whichever order they were written.
            const std::string text = read_file(log);
            return text.find("Hotplug-Überwachung aktiv") != std::string::npos &&
                   text.find("Integritätsprüfung der Datenbank ohne Befund") != std::string::npos;
        },
        kStartBound))
        << read_file(log) << read_file(dir.path() / "stderr.txt");

    program.signal(SIGTERM);
    // 0 means that the program took the signal as a request and ended by itself; killed by an
    // unhandled SIGTERM (15) it would give 143.
    ASSERT_EQ(program.wait(kEndBound), 0) << read_file(log) << read_file(dir.path() / "stderr.txt");

    const std::string text = read_file(log);
    for (const char* record : {"INFO kalvera::main: Kalvera startet version=",
                               "Plattform-Backend gebunden source=MacOs", "Datenbank geöffnet",
                               "Beobachtungen beendet, Datenbank geschlossen", "INFO kalvera::main: Kalvera beendet"}) {
        EXPECT_NE(text.find(record), std::string::npos) << record << "\n" << text;
    }
    EXPECT_EQ(text.find("DEBUG"), std::string::npos) << "the default level is info";
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(read_file(dir.path() / "stdout.txt").find("Kalvera startet"), std::string::npos);

    const fs::path db_path = kalvera::testing::database_in(dir.path());
    // SQLite removes the write-ahead log when the last connection closes properly, so a filled one
    // would mean an unclean end. This has to be checked before SqlReader opens the database, as a
    // new connection may make the file again.
    const fs::path wal = db_path.string() + "-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
    kalvera::testing::SqlReader db(db_path);
    // The leading space of the first product is stored as the device reports it, and it sorts that
    // row ahead of the letters.
    EXPECT_EQ(db.rows("SELECT product FROM devices ORDER BY product"),
              (std::vector<std::vector<std::string>>{{" SanDisk 3.2Gen1"}, {"USB Keyboard"}, {"USB Optical Mouse"}}));
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations"), 3);
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations WHERE disconnected_at_ms IS NULL"), 0);
    const auto alive = db.value("SELECT value FROM settings_kv WHERE key = 'session.lastAliveMs'");
    ASSERT_TRUE(alive);
    // The three observations end at the very time noted as the last sign of life, so the stored
    // text is put into the query as a number.
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations WHERE disconnected_at_ms = " + *alive), 3);
    EXPECT_TRUE(db.value("SELECT value FROM settings_kv WHERE key = 'database.lastIntegrityCheckMs'"));
}

TEST(EndToEnd, AFixtureThatCannotBeLoadedEndsTheStartWithTheLoadersMessage) {
    kalvera::testing::TempDir dir;
    kalvera::testing::write_file(dir.path() / "broken.json", R"({"root": {"class": 3}})");
    Program program(dir.path(), {}, dir.path() / "broken.json");
    // No signal is sent: the start itself has to fail and end the process with 1, so the bound for
    // the end covers the start here too.
    ASSERT_EQ(program.wait(kEndBound), 1);
    const std::string err = read_file(dir.path() / "stderr.txt");
    EXPECT_NE(err.find("broken.json"), std::string::npos) << err;
    EXPECT_NE(err.find("expected a string at /root/class"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(kalvera::testing::database_in(dir.path())));
}

TEST(EndToEnd, MockStartsWithoutDatabaseAndEndsCleanly) {
    kalvera::testing::TempDir dir;
    Program program(dir.path(), {"--mock"}, std::nullopt);
    const fs::path log = todays_log(dir.path());
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("kein Plattform-Backend verfügbar") != std::string::npos; },
                           kStartBound));
    // SIGINT has to be handled like SIGTERM; unhandled it would give 130. It is sent only after
    // the log shows that the start has got as far as the backend.
    program.signal(SIGINT);
    ASSERT_EQ(program.wait(kEndBound), 0) << read_file(log);
    EXPECT_NE(read_file(log).find("Kalvera beendet"), std::string::npos);
    EXPECT_FALSE(fs::exists(kalvera::testing::database_in(dir.path())));
}

}  // namespace end_to_end_test_cases
}  // namespace
