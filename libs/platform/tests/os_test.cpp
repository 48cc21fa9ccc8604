/*
 * Checks how programs are started, watched and reported on, using real child processes on Linux.
 * Small shell scripts in a scratch folder act as the programs, and failure() turns each result
 * into one string that can be compared with the expected text. The tests cover start errors, exit
 * statuses and signals in both languages, the state a detached child inherits, a child that
 * outlives the waiting time, and captured output. Some of them change the language or the signal
 * settings of the test process and restore them before they end.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/os.hpp"
#include "kalvera_testing/language_scope.hpp"
#include "kalvera_testing/scratch_dir.hpp"

namespace {
namespace os_test_cases {

namespace fs = std::filesystem;
namespace os = kalvera_platform::os;
using kalvera_i18n::UiLanguage;
using namespace std::chrono_literals;

// Returns the whole file, or an empty string when it cannot be opened.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A shell script at `path`, executable.
void write_script(const fs::path& path, const std::string& body) {
    // The temporary stream closes at the end of this statement. Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // A newly created file has no execute permission, so it has to be granted before the script
    // can be started.
    fs::permissions(path, fs::perms::owner_all);
}

// Success gets a text of its own, so one string comparison covers both outcomes and a mismatch
// prints the actual error.
std::string failure(const std::expected<void, std::string>& result) {
    return result ? std::string("<succeeded>") : result.error();
}

TEST(OsErrnoText, IsTheSystemsTextInBothLanguages) {
    for (const auto language : {UiLanguage::German, UiLanguage::English}) {
        kalvera_testing::LanguageScope scope(language);
        // The same English text is expected under both languages, since the system's wording is
        // passed on untranslated.
        EXPECT_EQ(os::errno_text(ENOENT), "No such file or directory");
        EXPECT_EQ(os::errno_text(EACCES), "Permission denied");
        EXPECT_EQ(os::errno_text(99999), "Unknown error 99999");
    }
}

TEST(OsEnding, TellsHowAProgramEndedInBothLanguages) {
    struct Case {
        const char* what;
        int wait_status;
        std::string de;  // empty: success
        std::string en;
    };
    // W_EXITCODE packs an exit status and a signal number the way wait reports them, so these
    // cases need no real process. An exit status has eight bits, which makes 255 the highest.
    const std::vector<Case> cases{
        {"success", W_EXITCODE(0, 0), "", ""},
        {"exit status", W_EXITCODE(3, 0), "xdg-open endete mit dem Status 3", "xdg-open ended with status 3"},
        {"highest status", W_EXITCODE(255, 0), "xdg-open endete mit dem Status 255", "xdg-open ended with status 255"},
        {"signal", W_EXITCODE(0, SIGKILL), "xdg-open wurde vom Signal 9 beendet", "xdg-open was ended by signal 9"},
    };
    for (const auto& c : cases) {
        for (const auto language : {UiLanguage::German, UiLanguage::English}) {
            kalvera_testing::LanguageScope scope(language);
            const std::string& expected = language == UiLanguage::German ? c.de : c.en;
            // The full path goes in, but the messages name only its last part, xdg-open.
            const auto ended = os::ending("/usr/bin/xdg-open", c.wait_status);
            EXPECT_EQ(failure(ended), expected.empty() ? "<succeeded>" : expected) << c.what;
        }
    }
}

TEST(OsSpawn, AProgramThatCannotBeStartedGivesTheSystemsText) {
    kalvera_testing::LanguageScope scope(UiLanguage::German);
    EXPECT_EQ(failure(os::spawn_detached({"kalvera-no-such-program-here"})), "No such file or directory");
    EXPECT_EQ(failure(os::run_detached({"kalvera-no-such-program-here"}, 1s)), "No such file or directory");
    // An empty command has no program to start and is reported as an invalid argument by both
    // functions.
    EXPECT_EQ(failure(os::spawn_detached({})), os::errno_text(EINVAL));
    EXPECT_EQ(failure(os::run_detached({}, 1s)), os::errno_text(EINVAL));
    const auto output = os::run_for_output("/nonexistent/kalvera-tool", {});
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), "No such file or directory");
}

TEST(OsSpawn, HowADetachedProgramEndsIsTheAnswer) {
    kalvera_testing::ScratchDir dir;
    kalvera_testing::LanguageScope scope(UiLanguage::English);
    struct Case {
        const char* what;
        const char* script;
        std::string expected;
    };
    // In the last case $$ is the shell's own process id, so the script kills itself and its end is
    // reported as a signal and not as a status.
    const std::vector<Case> cases{
        {"success", "exit 0", "<succeeded>"},
        {"status", "exit 4", "probe ended with status 4"},
        {"killed", "kill -9 $$", "probe was ended by signal 9"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same script, so the program is called probe in every message.
        write_script(dir / "probe", c.script);
        EXPECT_EQ(failure(os::run_detached({dir.file("probe")}, 10s)), c.expected) << c.what;
    }
}

TEST(OsSpawn, ADetachedProgramHasASessionOfItsOwnAndNoSignalBlocked) {
    kalvera_testing::ScratchDir dir;
    const fs::path facts = dir / "facts";
    // Its process id, its session (field 6 of /proc/<pid>/stat), its blocked and its ignored signals.
    // Read with the shell's own built-ins: while the shell starts another
    // program it blocks every signal for a moment, and a program it started
    // could see that passing mask instead of the one it was given.
    write_script(dir / "probe", "read -r stat < /proc/$$/stat; set -- $stat; echo \"$1 $6\" > '" + facts.string() +
                                    "'; while read -r key value; do case \"$key\" in SigBlk:|SigIgn:) echo \"$key "
                                    "$value\" >> '" +
                                    facts.string() + "';; esac; done < /proc/$$/status");
    // The program blocks signals that its signal watch takes and ignores
    // SIGXFSZ; the child must inherit neither.
    sigset_t blocked;
    // Holds the mask from before the test, which is put back once the child has run.
    sigset_t before;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGTERM);
    ::sigaddset(&blocked, SIGINT);
    ::sigaddset(&blocked, SIGHUP);
    // A blocked signal mask passes through fork and exec, so without a reset by the starting code
    // the child would begin with these three signals blocked.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    struct sigaction file_size_before {};
    struct sigaction ignore {};
    // Exec resets signal handlers to their defaults but keeps ignored signals ignored, so this
    // setting would also reach the child unless it is undone.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &file_size_before);
    const auto ran = os::run_detached({dir.file("probe"), "one argument"}, 10s);
    ::sigaction(SIGXFSZ, &file_size_before, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Checked only after the signal settings are restored, because a failing ASSERT leaves the
    // test at once.
    ASSERT_TRUE(ran) << ran.error();

    std::istringstream lines(read_file(facts));
    pid_t pid = 0;
    pid_t session = 0;
    std::string label;
    std::string mask;
    // The script writes the process id and the session on the first line, then one line for each
    // mask. SigBlk comes before SigIgn in /proc/<pid>/status, and the reads below rely on that
    // order.
    lines >> pid >> session >> label >> mask;
    EXPECT_GT(pid, 0);
    // A session carries the process id of its leader, so equal numbers prove that the child
    // started one.
    EXPECT_EQ(session, pid) << "the program leads a session of its own";
    EXPECT_NE(session, ::getsid(0));
    EXPECT_EQ(label, "SigBlk:");
    EXPECT_EQ(mask, "0000000000000000");
    std::string ignored;
    lines >> label >> ignored;
    EXPECT_EQ(label, "SigIgn:");
    // Signal n is stored in bit n - 1 of the hexadecimal mask. Where SIGXFSZ is 25, the tested bit
    // is 1 << 24, or 0x1000000.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ULL << (SIGXFSZ - 1)), 0u) << ignored;
}

TEST(OsSpawn, ADetachedProgramStillRunningAtTheBoundIsLeftRunning) {
    kalvera_testing::ScratchDir dir;
    const fs::path pid_file = dir / "pid";
    // The id is written under another name and then moved into place, so the file is complete as
    // soon as it exists. exec keeps the process id, so the stored number belongs to the sleep that
    // follows.
    write_script(dir / "viewer", "echo $$ > '" + pid_file.string() + ".part'; mv '" + pid_file.string() + ".part' '" +
                                     pid_file.string() + "'; exec sleep 60");
    // Reaching the bound of 50 ms while the program still runs counts as success.
    EXPECT_TRUE(os::run_detached({dir.file("viewer")}, 50ms));
    // The script may not have written its id when the bound is reached, so the test waits up to
    // ten seconds for the file.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(pid_file));
    const pid_t pid = std::stoi(read_file(pid_file));
    // Must hold before kill is called, since 0 or a negative number would address a whole group of
    // processes.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the program is still running";
    ::kill(pid, SIGKILL);
}

TEST(OsRunForOutput, ReadsWhatTheProgramPrintsAndHowItEnded) {
    // Standard input is /dev/null (cat ends at once), standard error is not read.
    const auto output = os::run_for_output("/bin/sh", {"-c", "cat; printf 'a\\nb\\0c'; echo noise >&2; exit 5"});
    ASSERT_TRUE(output) << output.error();
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end. All five bytes must arrive, and "noise" from standard error must not.
    EXPECT_EQ(output->text, std::string("a\nb\0c", 5));
    // An exit status has a meaning only after a normal exit, so that is settled first. Status 5
    // still counts as a successful run, and judging it is left to the caller.
    ASSERT_TRUE(WIFEXITED(output->wait_status));
    EXPECT_EQ(WEXITSTATUS(output->wait_status), 5);

    // The path is used as given, not looked up on PATH.
    const auto bare = os::run_for_output("sh", {"-c", "exit 0"});
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "No such file or directory");
}

TEST(OsDesktopOpener, TheTargetIsItsOneArgument) {
    // The blanks and the semicolon stay inside one list element, so no shell syntax in a file name
    // can split it into further arguments.
    EXPECT_EQ(os::desktop_open_command("/home/a b/Kalvera; rm -rf ~.pdf"),
              (std::vector<std::string>{"xdg-open", "/home/a b/Kalvera; rm -rf ~.pdf"}));
}

}  // namespace os_test_cases
}  // namespace
