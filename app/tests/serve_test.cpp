// The program as a browser meets it: `kalvera --serve` in its own process on
// the laptop fixture, folders in a temporary directory, driven over HTTP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../bench/bus_fixture.hpp"
#include "bridge_client.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/startup/instance.hpp"
#include "sql_reader.hpp"
#include "test_support.hpp"

namespace {
namespace serve_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge_test::Connection;
using bridge_test::Headers;
using kalvera::testing::read_file;
using kalvera::testing::wait_until;
using json = nlohmann::json;

// How long a served program may take to say where it listens. The sanitizer
// build's program on two busy cores has been seen to need over 20 s; the waits
// return as soon as the line is there.
constexpr auto kStartBound = 90s;

// Runs the real program as a child process with `--serve`, each test in a temporary folder of its
// own, and speaks to it over HTTP on loopback. SetUp writes the configuration, forks, and polls
// the child's standard output for the address line; the port and token found there are what post
// and open_channel use. Derived fixtures set `fixture`, `language` or `programs_first` first and
// call Served::SetUp last, because those values are used up to the fork and then handed to the
// child. TearDown kills the child unless wait_exit has already collected it.
class Served : public ::testing::Test {
protected:
    // The registry fixture the program reads.
    fs::path fixture = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
    // The configured UI language.
    std::string language = "de";
    // A folder searched first for programs the program starts.
    std::optional<fs::path> programs_first;

    // The configuration file and the runtime folder are made before the fork, so they are there
    // however early the child looks for them. An ASSERT that fails in here skips the test body,
    // but TearDown still runs and ends the child.
    void SetUp() override {
        kalvera::testing::write_file(kalvera::testing::config_folder_in(dir.path()) / "config.toml",
                                     "[general]\nlanguage = \"" + language + "\"\n");
        fs::create_directories(dir.path() / "run");
        // From here two processes run the same code. The child changes only its own environment
        // and output, then becomes the program through execv. It must not fall through into the
        // test framework, where a second copy of the test run would go on; that is why a failed
        // execv ends in _exit(127).
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
            ::setenv("HOME", dir.path().c_str(), 1);
            ::setenv("NO_COLOR", "1", 1);
            ::setenv("KALVERA_REGISTRY_FIXTURE", fixture.c_str(), 1);
            ::unsetenv("KALVERA_LOG");
            // The page in a browser on a machine without a display.
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            // The folder goes in front, so a script such as `xdg-open` in it is found before the
            // system's own. With `/tmp/t/bin` and a PATH of `/usr/bin` the child searches
            // `/tmp/t/bin:/usr/bin`. The null check matters because a std::string must not be
            // built from a null pointer.
            if (programs_first) {
                const char* path = std::getenv("PATH");
                ::setenv("PATH", (programs_first->string() + ":" + (path != nullptr ? path : "")).c_str(), 1);
            }
            // Output goes to files instead of pipes: a test can read them again as often as it
            // likes, also after the child has ended, and the child cannot block on a pipe that
            // nobody empties.
            const int o = ::open((dir.path() / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open((dir.path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            // execv wants pointers to modifiable characters, so the two arguments live in
            // std::string objects that last until the call. The list has to end with a null
            // pointer.
            std::string binary = KALVERA_BINARY;
            std::string flag = "--serve";
            char* argv[] = {binary.data(), flag.data(), nullptr};
            ::execv(binary.c_str(), argv);
            ::_exit(127);
        }
        // The address is a line of its own, whatever the log writes around it.
        const std::regex line(R"((?:^|\n)Kalvera: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32})\n)");
        std::smatch match;
        // The wait ends as soon as the address is found. If the bound passes without it, the
        // child's standard error becomes the failure message, since the reason for a failed start
        // is most likely there.
        ASSERT_TRUE(wait_until(
            [&] {
                const std::string out = read_file(dir.path() / "stdout.txt");
                // The pattern runs to the newline behind the 32 hex digits, so an address the
                // child has only partly written does not match and the next poll reads the file
                // afresh.
                if (!std::regex_search(out, match, line)) return false;
                // The matches are iterators into `out`, which dies with this call. Port and token
                // are therefore copied here; reading `match` after the wait would follow dangling
                // iterators.
                port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
                token = match[2].str();
                return true;
            },
            kStartBound))
            << read_file(dir.path() / "stderr.txt");
    }

    // Runs after each test, also after a failed one. SIGKILL is used because clean-up must not
    // depend on the program's own shutdown, and the waitpid behind it collects the child so that
    // no zombie is left.
    void TearDown() override {
        // Both conditions protect other processes: kill with a pid of -1 would signal everything
        // this user may signal, and once status_ is set the child has been collected and its
        // number may already belong to another process.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Polls every 10 ms until the child has ended or the timeout is over; empty means it still
    // runs. A child ended by a signal gives 128 plus the signal's number, so SIGKILL (9) gives
    // 137. A process can be collected only once, so the result is kept in status_: a later call
    // returns it at once, and TearDown then sends nothing.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG waitpid answers 0 while the child runs and -1 on an error, so only a
            // return equal to pid_ means that `status` has been filled in.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

    // The Host header must name the loopback address with the served port; the first test shows
    // another host name refused with 403 even when the token is right.
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    Headers authorised() const { return {{"Host", host()}, {"X-Kalvera-Token", token}}; }

    // `headers` replaces the default set as a whole and is not merged into it, which is how a test
    // can leave the token out. The default body `{}` stands for a call without arguments.
    std::optional<bridge_test::Reply> post(std::string_view command, std::string_view body = "{}",
                                           const std::optional<Headers>& headers = std::nullopt) {
        return bridge_test::exchange(port, "POST", "/ipc/" + std::string(command), headers.value_or(authorised()),
                                     body);
    }

    // Opens an event stream and subscribes `command` to it.
    std::unique_ptr<Connection> open_channel(std::string_view command) {
        // The event stream occupies this connection for as long as it is open, so the subscription
        // is posted over another one. The first event carries the channel's id, and the command
        // refers to the stream by it: `event: open\ndata: 7` turns into the argument
        // `__CHANNEL__:7`. The caller has to keep the returned connection for as long as it wants
        // events.
        auto stream = std::make_unique<Connection>(port);
        EXPECT_TRUE(stream->send(bridge_test::request("GET", "/channel", authorised())));
        const auto head = stream->read_reply();
        EXPECT_TRUE(head && head->status == 200);
        const auto opened = stream->next_event();
        EXPECT_TRUE(opened && opened->starts_with("event: open\ndata: "));
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value. The missing event is therefore handled by hand before it is dereferenced below.
        if (!opened) return stream;
        const std::string channel = "__CHANNEL__:" + opened->substr(std::string_view("event: open\ndata: ").size());
        const auto reply = post(command, json{{"channel", channel}}.dump());
        EXPECT_TRUE(reply && reply->body == "null") << command;
        return stream;
    }

    // Created together with the fixture object, before any SetUp runs, so a derived SetUp can
    // already put scripts and fixtures into it. The child's configuration, data, runtime and home
    // folders all lie in here.
    kalvera::testing::TempDir dir;
    pid_t pid_ = -1;
    // Empty while the child has not been collected. Once it is set, pid_ must not be signalled or
    // waited for again.
    std::optional<int> status_;
    std::uint16_t port = 0;
    std::string token;
};

// The last row is the control: the same command with the right token, host and origin answers 200,
// so the refusals come from the headers and not from the command. A missing or wrong token gives
// 401; a foreign origin or host gives 403 although the token is right.
TEST_F(Served, RefusesRequestsWithoutTheRightTokenOriginOrHostAndOversizedBodies) {
    struct Case {
        const char* what;
        Headers headers;
        int status;
    };
    const std::vector<Case> cases{
        {"no token", {{"Host", host()}}, 401},
        {"wrong token", {{"Host", host()}, {"X-Kalvera-Token", std::string(32, '0')}}, 401},
        {"foreign origin", {{"Host", host()}, {"X-Kalvera-Token", token}, {"Origin", "http://evil.example"}}, 403},
        {"foreign host", {{"Host", "evil.example:" + std::to_string(port)}, {"X-Kalvera-Token", token}}, 403},
        {"right", {{"Host", host()}, {"X-Kalvera-Token", token}, {"Origin", "http://" + host()}}, 200},
    };
    for (const auto& c : cases) {
        const auto reply = post("ui_language", "{}", c.headers);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what;
    }
    // The value alone is 1 << 20 = 1,048,576 bytes and the JSON around it adds 8, so the body is
    // just above one MiB. It is posted with valid headers, which leaves its size as the reason for
    // the 413.
    const auto oversized = post("ui_language", R"({"x":")" + std::string(std::size_t{1} << 20, 'a') + R"("})");
    ASSERT_TRUE(oversized);
    EXPECT_EQ(oversized->status, 413);
    // The page itself is fetched without a token. A browser does not send the part of an address
    // behind `#` to the server, so the token in the printed address cannot come with this first
    // request; the page's own calls carry it afterwards in a header.
    const auto page = bridge_test::exchange(port, "GET", "/", {{"Host", host()}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(page->header("content-type").starts_with("text/html"));
}

// Hostile local clients against the real program: connections beyond its
// worker pool that never finish a request (one byte, then nothing) leave the
// page's commands answering at once.
TEST_F(Served, SlowClientsBeyondThePoolLeaveThePagesCommandsAnswering) {
    // The vector holds the connections until the test ends, so they are all still there,
    // unfinished, when the page's request is made.
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 160 + 5; ++i) {
        slow.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(slow.back()->connected()) << i;
        ASSERT_TRUE(slow.back()->send("P")) << i;
    }
    Connection page(port);
    ASSERT_TRUE(page.send(bridge_test::request("POST", "/ipc/ui_language", authorised(), "{}")));
    // The one-second bound is the real check. If the command had to queue behind the unfinished
    // requests, the reply would not come in time and the ASSERT below would fail.
    const auto reply = page.read_reply(1s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// Export targets that lead into the program's own files are refused and the
// files stay as they were: a name with a NUL (checked cut short at the NUL, it
// named another file) and the bridge's runtime file with its port and token.
TEST_F(Served, ExportsNeverOverwriteOwnFilesOrANameCutAtANul) {
    // The runtime file carries the child's pid in its name, so the test can work out the path from
    // pid_ without searching the folder.
    const fs::path runtime_file =
        dir.path() / "run" / "org.kalvera.kalvera" / ("bridge-" + std::to_string(pid_) + ".json");
    // SetUp waits only for the address line, so the test makes sure that the file is there before
    // its text is read as the state to compare with.
    ASSERT_TRUE(wait_until([&] { return fs::exists(runtime_file); }));
    const std::string runtime_text = read_file(runtime_file);
    const fs::path important = dir.path() / "important";
    kalvera::testing::write_file(important, "precious");
    const json request = {
        {"kind", "deviceList"},
        {"format", "json"},
        {"scope", {{"kind", "everything"}}},
        {"options",
         {{"maskSerials", false}, {"includeRawDescriptors", false}, {"locale", "de"}, {"timezoneOffsetMinutes", 0}}}};
    struct Case {
        const char* what;
        std::string target;
        const char* sentence;
    };
    // The NUL is added as a std::string of length 1. Written inside a literal as `"\0.json"` it
    // would end the C string at once, and nothing would be appended to the name.
    const std::vector<Case> cases = {
        {"NUL in the name", important.string() + std::string(1, '\0') + ".json", "Steuerzeichen"},
        {"the runtime file", runtime_file.string(), "Ordner von Kalvera selbst"},
    };
    // The sentence is checked besides the status: both targets are refused with 422, and only the
    // text shows that each was refused for its own reason, control characters in one case and the
    // program's own folder in the other.
    for (const auto& c : cases) {
        const auto reply = post("run_export", json{{"request", request}, {"target", c.target}}.dump());
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, 422) << c.what << ": " << reply->body;
        EXPECT_NE(reply->body.find(c.sentence), std::string::npos) << c.what << ": " << reply->body;
    }
    // The contents are compared, not just the existence of the files, because a target opened for
    // writing before the refusal would still exist but be empty.
    EXPECT_EQ(read_file(important), "precious");
    EXPECT_EQ(read_file(runtime_file), runtime_text);
}

// Goes through the kinds of answer a command can give: a plain value, a table, a refusal for an
// unknown name, a refusal for an argument of the wrong type and a refusal from the command itself.
// At the end it calls the registered commands by name.
TEST_F(Served, CommandsAnswerOrRejectInTheUiLanguage) {
    auto reply = post("ui_language");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, R"("de")");
    reply = post("get_device_rows");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(json::parse(reply->body).size(), 3u);
    // Command names are matched with their case: a capital `G` alone turns a known command into
    // one that is not found, and the rejection quotes the name as it was sent.
    reply = post("Get_device_rows");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_EQ(json::parse(reply->body), "Command Get_device_rows not found");
    // The id is sent as a string where a number belongs. The rejection has to name the offending
    // key, so that the caller knows which argument was meant.
    reply = post("assign_device_group", R"({"groupId":"1","deviceId":"x","member":true})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_NE(reply->body.find("`groupId`"), std::string::npos);
    // A range from 10 to 10 is empty, so equal bounds are refused and not answered with an empty
    // result. The extra key `unknown` is passed over: the answer speaks of the range and not of
    // the key.
    reply = post("power_history", R"({"fromMs":10,"toMs":10,"unknown":1})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->body), "Der Zeitraum ist leer.");
    reply = post("get_config");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->body)["config"]["general"]["language"], "de");
    reply = post("export_capabilities");
    ASSERT_TRUE(reply);
    // Without a display no web view can print: the page offers no PDF.
    EXPECT_EQ(json::parse(reply->body)["pdfAvailable"], false);
    // The refusal must concern this link. The text excluded below would say that the function is
    // not built yet, which would also come with 422 and could hide that the link was not examined.
    reply = post("open_external_link", R"({"url":"http://kalvera.app/"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_EQ(reply->body.find("noch nicht gebaut"), std::string::npos) << reply->body;

    // Every registered name answers or rejects; none is dropped without an answer.
    for (const auto& info : kalvera::commands::command_table()) {
        // The names come from the program's own command table, so a newly registered command is
        // tested here without a change to this loop. Each is called with `{}`; one that needs
        // arguments answers 422, which counts as an answer, while a lost connection or another
        // status does not.
        if (info.name == "tray_toggle_pause" || info.name == "rescan_bus") continue;
        reply = post(info.name);
        ASSERT_TRUE(reply) << info.name;
        EXPECT_TRUE(reply->status == 200 || reply->status == 422) << info.name << " " << reply->status;
    }
}

// Uses the stream by hand instead of through open_channel, because two commands are to share one
// channel and the test must see this connection closed by the program at the end.
TEST_F(Served, ChannelStreamsCarrySubscriptionsAndShutdownEndsThemPromptly) {
    Connection stream(port);
    ASSERT_TRUE(stream.send(bridge_test::request("GET", "/channel", authorised())));
    const auto head = stream.read_reply();
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200);
    const auto opened = stream.next_event();
    ASSERT_TRUE(opened && opened->starts_with("event: open\ndata: "));
    const std::string channel = "__CHANNEL__:" + opened->substr(std::string_view("event: open\ndata: ").size());
    // Both subscriptions name the same channel, so a single stream has to carry the messages of
    // both.
    for (const char* command : {"subscribe_events", "subscribe_snapshots"}) {
        const auto reply = post(command, json{{"channel", channel}}.dump());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "null") << command;
    }
    const auto rescanned = post("rescan_bus");
    ASSERT_TRUE(rescanned);
    EXPECT_EQ(rescanned->status, 200);
    // The rescan gives a new snapshot; it reaches the open stream (the wait is
    // generous for a loaded machine running the sanitizer builds).
    const auto message = stream.next_event(20s);
    ASSERT_TRUE(message);
    // The prefix up to `"seq":` tells a snapshot message from other frames on this shared stream,
    // without fixing the sequence number itself.
    EXPECT_TRUE(message->starts_with("data: {\"seq\":")) << *message;

    // Taken before the signal, so the 6 s below cover the closing of the stream and the end of the
    // process together. The single waits would allow 5 s and 10 s one after the other.
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid_, SIGTERM);
    EXPECT_TRUE(stream.closed_by_peer(5s));
    // An exit code of 0 shows an orderly end: a process that the signal itself had ended would
    // come back as 128 + 15 = 143.
    ASSERT_EQ(wait_exit(10s), 0) << read_file(dir.path() / "stderr.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 6s);
    EXPECT_TRUE(fs::is_empty(dir.path() / "run" / "org.kalvera.kalvera")) << "the runtime file is removed";
}

// The mark is accepted and answered with `null`, yet the statistics afterwards must show a cold
// start without a single sample. The call has to succeed for the page without leaving a
// measurement.
TEST_F(Served, TheStartIsNotMeasuredWhenThePageIsOpenedInABrowser) {
    // The page reports its first paint whenever the user opened the address:
    // the time since the program started says nothing about the start.
    const auto marked = post("perf_mark_interactive");
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->status, 200);
    EXPECT_EQ(marked->body, "null");
    const auto report = post("perf_stats");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->status, 200);
    const auto spans = json::parse(report->body)["spans"];
    // This ASSERT has to stand before the lines that use `spans[0]`: indexing an empty constant
    // JSON array is undefined and could take down the whole test process.
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans[0]["name"], "app.cold_start");
    EXPECT_EQ(spans[0]["samples"], 0);
    EXPECT_EQ(spans[0]["count"], 0);
    EXPECT_EQ(spans[0]["overBudget"], false);
}

// The desktop has no program for the path: its opener ends with status 3.
class ServedWithAFailingOpener : public Served {
protected:
    // The folder and the script have to be complete before Served::SetUp forks, because the child
    // receives its PATH there and may start the opener from then on.
    void SetUp() override {
        programs_first = dir.path() / "bin";
        kalvera::testing::write_file(*programs_first / "xdg-open", "#!/bin/sh\nexit 3\n");
        // Without the execute bit the search along PATH would pass over this script and could
        // reach the desktop's real opener.
        fs::permissions(*programs_first / "xdg-open", fs::perms::owner_all);
        Served::SetUp();
    }
};

// The desktop's opener starts and does not end (it shows the folder itself):
// the body that started it waits for it, a few seconds at most.
class ServedWithAnOpenerThatStays : public Served {
protected:
    void SetUp() override {
        programs_first = dir.path() / "bin";
        // `$$` is the pid of the shell, and `exec` lets sleep take over that same process. The
        // number in opener.pid is therefore the sleeping process itself; without `exec` a kill
        // would end only the shell and leave sleep running.
        kalvera::testing::write_file(
            *programs_first / "xdg-open",
            "#!/bin/sh\necho $$ > '" + (dir.path() / "opener.pid").string() + "'\nexec sleep 120\n");
        fs::permissions(*programs_first / "xdg-open", fs::perms::owner_all);
        Served::SetUp();
    }
    // The opener is ended first, while its pid file can still be read. The text is empty when the
    // script was not started, and then there is nothing to kill.
    void TearDown() override {
        // The opener runs in a session of its own and outlives the program.
        const std::string opener = read_file(dir.path() / "opener.pid");
        if (!opener.empty()) ::kill(static_cast<pid_t>(std::stol(opener)), SIGKILL);
        Served::TearDown();
    }
};

// First a finished export is put on disk, then a command is held up by the opener that stays, and
// only then does the signal come. The program must end within its bound in spite of the waiting
// command, and the finished export must come through unchanged.
TEST_F(ServedWithAnOpenerThatStays, ASignalWhileABodyWaitsEndsTheProgramInOrderAndLeavesNoPartFile) {
    const fs::path exports = dir.path() / "exports";
    fs::create_directories(exports);
    const json request = {
        {"kind", "systemSnapshot"},
        {"format", "html"},
        {"scope", {{"kind", "everything"}}},
        {"options",
         {{"maskSerials", false}, {"includeRawDescriptors", false}, {"locale", "de"}, {"timezoneOffsetMinutes", 0}}}};
    const fs::path report = exports / "report.html";
    const auto exported = post("run_export", json{{"request", request}, {"target", report.string()}}.dump());
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->status, 200) << exported->body;
    // Kept so that the file can be compared byte for byte after the program has ended.
    const std::string written = read_file(report);

    // A body that waits on the opener holds a thread of the program when the signal comes.
    std::thread open([this] { (void)post("open_config_folder"); });
    // The script writes its pid as its first act, so a filled file proves that the command has
    // reached the opener. A signal sent earlier could find no command waiting, and the test would
    // show nothing.
    ASSERT_TRUE(wait_until([&] { return !read_file(dir.path() / "opener.pid").empty(); }, 20s));
    ::kill(pid_, SIGTERM);
    const auto code = wait_exit(15s);
    // Joined before the ASSERT below: an ASSERT returns from the test, and destroying a
    // std::thread that is still joinable ends the whole test process.
    open.join();
    ASSERT_TRUE(code) << "the program did not end within the bound of the quit";
    EXPECT_EQ(*code, 0) << read_file(dir.path() / "stderr.txt");
    const std::string log = read_file(dir.path() / "stdout.txt");
    // The two records stand for two steps of an orderly end: the observations are closed together
    // with the database, and the program reports that it has finished. The exit code alone would
    // not show that the first step took place.
    EXPECT_NE(log.find("Beobachtungen beendet, Datenbank geschlossen"), std::string::npos) << log;
    EXPECT_NE(log.find("Kalvera beendet"), std::string::npos) << log;
    EXPECT_EQ(read_file(report), written) << "the finished export is untouched";
    // The search covers the whole temporary folder and not only `exports`, so a part file left in
    // one of the program's own folders is found too.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".kalvera-part")) << entry.path();
    }
}

// The program on a 200-device bus, where a report takes a while to render.
class ServedOnALargeBus : public Served {
protected:
    // The generated bus replaces the laptop fixture before Served::SetUp runs, since the child
    // learns the path of its fixture there.
    void SetUp() override {
        fixture = dir.path() / "bus" / "large.json";
        kalvera::testing::write_file(fixture, kalvera_bench::bus_document());
        Served::SetUp();
    }
};

// How far the export has come when the signal arrives is a matter of timing, so both outcomes are
// accepted. What must hold is that the answer and the disk agree: 200 goes with a complete report,
// any other answer with none, and no part file remains in either case.
TEST_F(ServedOnALargeBus, AnExportRunningWhenTheQuitComesIsAnsweredAsItEnded) {
    const fs::path exports = dir.path() / "exports";
    fs::create_directories(exports);
    const fs::path report = exports / "report.html";
    const json request = {
        {"kind", "systemSnapshot"},
        {"format", "html"},
        {"scope", {{"kind", "everything"}}},
        {"options",
         {{"maskSerials", false}, {"includeRawDescriptors", true}, {"locale", "de"}, {"timezoneOffsetMinutes", 0}}}};
    // Written by the exporting thread and read only after its join, so it needs no lock.
    std::optional<bridge_test::Reply> answer;
    std::thread exporting([&] {
        answer = post("run_export", json{{"request", request}, {"target", report.string()}}.dump());
    });
    // Listed while it is rendered and written.
    const fs::path under_way = kalvera::testing::config_folder_in(dir.path()) / "exports-under-way";
    // The program lists a target in this file while its export is under way. Waiting for the path
    // makes sure that the signal meets an export that has begun.
    ASSERT_TRUE(wait_until([&] { return read_file(under_way).find(report.string()) != std::string::npos; }, 60s));
    ::kill(pid_, SIGTERM);
    exporting.join();
    const auto code = wait_exit(30s);
    ASSERT_TRUE(code) << "the program did not end within the bound of the quit";
    EXPECT_EQ(*code, 0) << read_file(dir.path() / "stderr.txt");

    // Either the report is in place and the answer says so, or neither.
    ASSERT_TRUE(answer) << "no answer at all";
    // A 200 is believed only if the report exists and its size equals the `bytes` in the answer,
    // so an export that was cut short cannot pass as finished.
    if (answer->status == 200) {
        ASSERT_TRUE(fs::exists(report));
        EXPECT_EQ(json::parse(answer->body)["bytes"], fs::file_size(report));
    } else {
        // Nothing may be in place when the answer is not a success. The two refusals differ: with
        // 422 the export itself reports the abort and its sentence is checked, while for 503 only
        // the status is.
        EXPECT_FALSE(fs::exists(report)) << "a report in place, answered " << answer->status;
        // The export's own failure; a bridge that gave up waiting answers 503.
        if (answer->status == 422) {
            EXPECT_EQ(json::parse(answer->body), "Der Export wurde abgebrochen: Kalvera wird beendet.");
        } else {
            EXPECT_EQ(answer->status, 503);
        }
    }
    for (const auto& entry : fs::directory_iterator(exports)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".kalvera-part")) << entry.path();
    }
}

TEST_F(ServedWithAFailingOpener, OpeningTheConfigurationFolderSaysThatItFailed) {
    const auto reply = post("open_config_folder");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    // The 3 in the sentence is the exit status of the script that the fixture put on PATH, so the
    // text proves that the opener's result was read and not merely that the call failed.
    EXPECT_EQ(json::parse(reply->body), "Ordner nicht zu öffnen: xdg-open endete mit dem Status 3");
}

// Runs against the volumes of the machine that executes the test, so the checks are rules that
// hold for each listed volume instead of fixed values. No measurement is started: both start calls
// below are refused.
TEST_F(Served, BenchmarkCommandsAnswerOnTheRealProgram) {
    // This machine's volumes: each line with the volume's facts, its device and
    // the verdict; the startup volume is never eligible.
    auto reply = post("benchmark_volumes");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    // ordered_json keeps the keys in the order of the text, whereas the plain json type sorts
    // them. Without it the comparison with `keys` would say nothing about the order in the answer.
    const auto volumes = nlohmann::ordered_json::parse(reply->body);
    ASSERT_TRUE(volumes.is_array());
    const std::vector<std::string> keys{"volume",     "label",      "isSystemDrive", "usbInstanceId", "diskNumber",
                                        "freeBytes",  "totalBytes", "readOnly",      "removable",     "deviceId",
                                        "deviceName", "eligible",   "reason"};
    bool root_listed = false;
    for (const auto& volume : volumes) {
        // Remembered for later, because the sentence that refuses a start on `/` depends on
        // whether the machine lists `/` as a volume.
        root_listed = root_listed || volume["volume"] == "/";
        std::vector<std::string> seen;
        for (const auto& [key, value] : volume.items()) seen.push_back(key);
        EXPECT_EQ(seen, keys) << volume.dump();
        // A volume is eligible exactly when it is not the system drive and has a USB instance id.
        // A USB stick that is not the system drive gives true; an internal second disk with a null
        // id gives false.
        EXPECT_EQ(volume["eligible"], !volume["isSystemDrive"].get<bool>() && !volume["usbInstanceId"].is_null());
        if (volume["volume"] == "/") {
            EXPECT_EQ(volume["label"], "Startvolume");
            EXPECT_EQ(volume["reason"], "Systemlaufwerk");
        }
    }

    // Compared as raw text before and after the refused starts, so each field has to return to
    // precisely this state, including `lastRun` and `error` as null.
    const std::string idle =
        R"({"running":false,"preparing":false,"volume":null,"done":0,"total":0,"lastRun":null,"error":null})";
    reply = post("benchmark_state");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, idle);
    // With nothing running, a cancel is no error: it answers `false`, meaning that there was
    // nothing to cancel.
    reply = post("benchmark_cancel");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "false");
    const std::string plan =
        R"({"blockSizes":["small"],"patterns":["random"],"includeWrite":false,"writeConfirmed":false,"fileBytes":4096})";
    reply = post("benchmark_start", R"({"volume":"/kalvera-no-such-volume","plan":)" + plan + "}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_EQ(json::parse(reply->body), "/kalvera-no-such-volume gibt es nicht.");
    reply = post("benchmark_start", R"({"volume":"/","plan":)" + plan + "}");
    ASSERT_TRUE(reply);
    // "/" is listed where a disk holds it (not on a container's overlay).
    EXPECT_EQ(json::parse(reply->body),
              root_listed ? "/ ist das Systemlaufwerk \u2014 darauf wird nicht gemessen" : "/ gibt es nicht.");
    reply = post("benchmark_state");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, idle) << "a refused start leaves the hub idle";
    // A device without any recorded run gives an empty list and no rejection.
    reply = post("benchmark_history", R"({"deviceId":"nobody","limit":5})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "[]");
}

// ---- every command of the bus, history, traffic, diagnostics and channel views ----

// What one call must answer: an exact body, or an object with these keys in
// this order, or an array of `count` such objects; or, for 422, the exact
// rejection sentence.
struct Expected {
    int status = 200;
    // For a 200 this is compared with the raw body, character by character. For another status it
    // is the sentence after JSON decoding. An empty text on a 200 means that only the shape is
    // checked.
    std::string exact;
    // Left empty together with `count`, it means that only the number of elements is checked.
    std::vector<std::string> keys;
    std::optional<std::size_t> count;
};

// The text must be spaced and ordered as the program writes it, since it is compared without being
// parsed.
Expected body(std::string text) { return Expected{200, std::move(text), {}, std::nullopt}; }
Expected object_with(std::vector<std::string> keys) { return Expected{200, "", std::move(keys), std::nullopt}; }
// With the default `keys` only the length counts: `array_of(3)` accepts any three elements. With
// keys given, each element has to be an object with those keys in that order.
Expected array_of(std::size_t count, std::vector<std::string> keys = {}) {
    return Expected{200, "", std::move(keys), count};
}
// Takes the bare sentence without JSON quotes, because check_answer decodes the body of a refusal
// before comparing.
Expected rejected(std::string sentence) { return Expected{422, std::move(sentence), {}, std::nullopt}; }
// The sentence of a failed binding.
Expected unbound(std::string_view command, std::string_view key, std::string_view cause) {
    // Key `toMs`, command `x` and cause `bad` become "invalid args `toMs` for command `x`: bad".
    // This is the outer frame shared by the binding errors in the table, with the cause as the
    // part that changes.
    return rejected(fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause));
}
// The command and the key appear twice in the result, once in the frame from unbound and once in
// the cause: "invalid args `toMs` for command `x`: command x missing required key toMs".
Expected missing(std::string_view command, std::string_view key) {
    return unbound(command, key, fmt::format("command {} missing required key {}", command, key));
}

// Takes ordered_json on purpose: an argument parsed as plain json would have its keys sorted
// already, and the order checks would lose their meaning.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Checks from the most exact expectation to the loosest: status, then exact text, then array, then
// object. An ASSERT in here leaves only this function, so a failed case is reported with `what` in
// its trace and the caller goes on to the next one.
void check_answer(const std::string& what, const bridge_test::Reply& reply, const Expected& expected) {
    SCOPED_TRACE(what);
    ASSERT_EQ(reply.status, expected.status) << reply.body;
    if (expected.status != 200) {
        EXPECT_EQ(json::parse(reply.body), expected.exact);
        return;
    }
    if (!expected.exact.empty()) {
        EXPECT_EQ(reply.body, expected.exact);
        return;
    }
    const auto value = nlohmann::ordered_json::parse(reply.body);
    if (expected.count) {
        ASSERT_TRUE(value.is_array()) << reply.body;
        EXPECT_EQ(value.size(), *expected.count) << reply.body;
        if (!expected.keys.empty()) {
            // An empty array passes this loop without a comparison; the size check above is what
            // catches a list that came back empty by mistake.
            for (const auto& element : value) EXPECT_EQ(keys_of(element), expected.keys);
        }
        return;
    }
    ASSERT_TRUE(value.is_object()) << reply.body;
    EXPECT_EQ(keys_of(value), expected.keys);
}

// One running program answers the whole table, so a row can rely on what earlier rows did: the
// group has to exist before a device can be assigned to it, and a step of the assistant is `null`
// until one has been started. Moving or removing a row can therefore break the rows behind it.
TEST_F(Served, EachCommandAnswersItsMainCallAndRejectsABadArgumentWithItsSentence) {
    const auto rows = post("get_device_rows");
    ASSERT_TRUE(rows && rows->status == 200);
    // The device of the first row is connected, and the table depends on that: its details must be
    // found, it has one recorded session, and the attempt to forget it has to be refused.
    const std::string keyboard = json::parse(rows->body)[0]["device"]["stableId"];
    const std::string id_arg = json{{"deviceId", keyboard}}.dump();

    // These lists hold the keys in the order in which the program writes them. A field that is
    // added, renamed or moved makes the matching row fail, so a change to an answer has to be made
    // here too.
    const std::vector<std::string> snapshot{"seq", "takenAtMs", "controllers"};
    const std::vector<std::string> details{"stableId",     "displayName", "manufacturer", "vid",
                                           "pid",          "category",    "isComposite",  "speed",
                                           "capableSpeed", "connection",  "descriptors",  "typeC"};
    const std::vector<std::string> flat{"device",   "controllerId",  "controllerName",  "hubInstanceId",
                                        "hubKind",  "portNumber",    "portKey",         "depth",
                                        "isTypeC",  "companion",     "displayName",     "vendorName",
                                        "category", "subCategories", "categoryEvidence"};
    const std::vector<std::string> recorded{
        "deviceId",         "identityConfidence", "vid",         "pid",         "serialNumber", "manufacturer",
        "product",          "vendorName",         "productName", "category",    "customName",   "isHub",
        "lastControllerId", "lastPortChain",      "lastSpeed",   "firstSeenMs", "lastSeenMs",   "totalConnections",
        "totalConnectedMs", "observationCount",   "openSinceMs"};
    const std::vector<std::string> session{
        "observationId",    "deviceId", "controllerId", "portChain",   "connectedAtMs",
        "disconnectedAtMs", "speed",    "origin",       "portChanged", "previousControllerId",
        "previousPortChain"};
    const std::vector<std::string> diagnostics{"findings", "counts", "scope"};
    const std::vector<std::string> assistant{"step",     "symptom",    "deviceId",   "instruction", "action",
                                             "findings", "notChecked", "stepsTaken", "abortReason", "nothingFound"};
    const std::string tiers =
        R"({"activeTier":null,"tiers":[{"tier":"pcap","availability":{"available":false,"reason":"platformUnsupported"}},)"
        R"({"tier":"etw","availability":{"available":false,"reason":"platformUnsupported"}},)"
        R"({"tier":"proxy","availability":{"available":true,"reason":null}}],"perfCountersBroken":false})";
    const std::string helper_missing = "Der Hilfsprozess fehlt in dieser Installation.";
    const std::string no_flow = "Es läuft kein Ablauf.";
    const std::string connected =
        "Dieses Gerät ist gerade angeschlossen. Solange es steckt, trägt Kalvera es sofort wieder ein — bitte erst "
        "abziehen und dann löschen.";

    // One row is one call and its answer. The upper bound 9223372036854775807 in several rows is
    // the largest signed 64-bit number: it makes a range open-ended and shows that the limits pass
    // through without overflowing.
    struct Case {
        std::string command;
        std::string args;
        Expected expected;
    };
    // In order: later calls see what earlier ones changed (groups, the assistant).
    const std::vector<Case> cases{
        // bus and details
        {"get_bus_snapshot", "{}", object_with(snapshot)},
        {"get_device_rows", "{}", array_of(3, flat)},
        {"get_physical_topology", "{}", object_with({"nodes", "edges", "connectorsWithoutCompanionData"})},
        {"get_device_details", id_arg, object_with(details)},
        {"get_device_details", R"({"deviceId":"nope"})", rejected("Das Gerät ist nicht mehr angeschlossen.")},
        {"get_device_details", "{}", missing("get_device_details", "deviceId")},
        {"device_refresh_descriptors", id_arg, object_with(details)},
        {"device_refresh_descriptors", R"({"deviceId":5})",
         unbound("device_refresh_descriptors", "deviceId", "invalid type: integer `5`, expected a string")},
        {"rescan_bus", "{}", object_with(snapshot)},
        {"get_usb4_status", R"({"ignored":1})",
         body(R"({"availability":{"state":"noUsb4Hardware"},"routers":[],"snapshot":null})")},
        {"get_storage_info", "{}",
         object_with({"available", "path", "deviceCount", "eventCount", "retention", "sizeBytes", "note"})},
        {"set_view_visibility", R"({"view":"power","visible":true})", body("null")},
        {"set_view_visibility", R"({"view":"Power","visible":false})", body("null")},
        {"set_view_visibility", R"({"view":"power"})", missing("set_view_visibility", "visible")},
        // groups, favourites and names
        {"list_device_groups", "{}", body("[]")},
        {"create_device_group", R"({"name":"Desk","color":"#ff0000"})",
         body(R"([{"groupId":1,"name":"Desk","color":"#ff0000","sortOrder":1,"memberCount":0}])")},
        {"create_device_group", R"({"name":"   "})", rejected("Eine Gruppe braucht einen Namen.")},
        {"create_device_group", R"({"color":"#ff0000"})", missing("create_device_group", "name")},
        {"assign_device_group", json{{"groupId", 1}, {"deviceId", keyboard}, {"member", true}}.dump(), body("null")},
        {"assign_device_group", R"({"groupId":1,"deviceId":"x"})", missing("assign_device_group", "member")},
        {"set_device_favorite", json{{"deviceId", keyboard}, {"favorite", true}}.dump(), body("null")},
        {"set_device_favorite", json{{"deviceId", keyboard}, {"favorite", "yes"}}.dump(),
         unbound("set_device_favorite", "favorite", "invalid type: string \"yes\", expected a boolean")},
        {"set_device_custom_name", json{{"deviceId", keyboard}, {"name", "Mine"}}.dump(), body("null")},
        {"set_device_custom_name", R"({"name":"x"})", missing("set_device_custom_name", "deviceId")},
        // The same name again: the group keeps its id and takes the new colour (none).
        {"create_device_group", R"({"name":"Desk"})",
         body(R"([{"groupId":1,"name":"Desk","color":null,"sortOrder":1,"memberCount":1}])")},
        {"delete_device_group", R"({"groupId":1})", body("[]")},
        // A write the writer skips (a group that is gone) reaches only its log,
        // not the next command that waits for the writer.
        {"assign_device_group", json{{"groupId", 1}, {"deviceId", keyboard}, {"member", true}}.dump(), body("null")},
        {"create_device_group", R"({"name":" Shelf "})",
         body(R"([{"groupId":1,"name":"Shelf","color":null,"sortOrder":1,"memberCount":0}])")},
        {"delete_device_group", R"({"groupId":"1"})",
         unbound("delete_device_group", "groupId", "invalid type: string \"1\", expected i64")},
        // history and power
        {"history_sources", "{}", body("[]")},
        {"history_recorded", "{}", array_of(3, recorded)},
        {"history_timeline", R"({"fromMs":0,"toMs":9223372036854775807})", object_with({"sessions", "truncated"})},
        {"history_timeline", R"({"fromMs":5,"toMs":5})", body(R"({"sessions":[],"truncated":false})")},
        {"history_timeline", R"({"fromMs":0})", missing("history_timeline", "toMs")},
        {"history_device_sessions", id_arg, array_of(1, session)},
        {"history_device_sessions", R"({"deviceId":null})",
         unbound("history_device_sessions", "deviceId", "invalid type: null, expected a string")},
        {"history_forget_device", id_arg, rejected(connected)},
        {"history_forget_device", R"({"deviceId":"never-seen"})", body("null")},
        {"history_forget_device", "{}", missing("history_forget_device", "deviceId")},
        {"history_run_import", "{}", rejected("Den Historienimport gibt es auf diesem System nicht.")},
        {"power_history", R"({"fromMs":0,"toMs":9223372036854775807})",
         object_with({"resolution", "widthMs", "gapMs", "charge", "truncated", "dStates", "declaredChanges", "devices",
                      "rawSinceMs"})},
        {"power_history", R"({"fromMs":5,"toMs":5})", rejected("Der Zeitraum ist leer.")},
        {"power_history", R"({"fromMs":"a","toMs":5})",
         unbound("power_history", "fromMs", "invalid type: string \"a\", expected i64")},
        {"get_system_power", "{}",
         object_with({"takenAtMs", "batteryPresent", "chargeRateMw", "batteryVoltageMv", "batteryPercent",
                      "batteryStatus", "powerSupplyStatus", "acOnline", "powerAdapter"})},
        {"get_power_budgets", "{}", array_of(1, {"hub", "isBusPowered", "hubType", "highestPortNumber", "budget"})},
        // traffic and capture
        {"get_traffic_overview", "{}", object_with({"rows", "topTalkers", "capability", "capturing"})},
        {"get_traffic_tiers", "{}", body(tiers)},
        {"traffic_history", R"({"fromMs":0,"toMs":9223372036854775807})",
         object_with({"resolution", "widthMs", "points", "truncated"})},
        {"traffic_history", R"({"deviceId":null,"fromMs":5,"toMs":5})", rejected("Der Zeitraum ist leer.")},
        {"traffic_history", R"({"deviceId":3,"fromMs":0,"toMs":5})",
         unbound("traffic_history", "deviceId", "invalid type: integer `3`, expected a string")},
        {"traffic_history_devices", R"({"fromMs":0,"toMs":1})", body("[]")},
        {"traffic_history_devices", R"({"toMs":1})", missing("traffic_history_devices", "fromMs")},
        {"traffic_reset_totals", "{}", body("null")},
        {"traffic_reset_totals", id_arg, body("null")},
        {"traffic_reset_totals", R"({"deviceId":false})",
         unbound("traffic_reset_totals", "deviceId", "invalid type: boolean `false`, expected a string")},
        {"capture_state", "{}",
         object_with(
             {"capability", "tierB", "tierC", "etwStats", "pcapStats", "pcapStopped", "pcap", "helperAvailable"})},
        {"capture_pcap_interfaces", "{}", body("[]")},
        {"capture_request_tier_b", R"({"includeLegacy":true})", rejected(helper_missing)},
        {"capture_request_tier_b", "{}", rejected(helper_missing)},
        {"capture_request_tier_b", R"({"includeLegacy":"x"})",
         unbound("capture_request_tier_b", "includeLegacy", "invalid type: string \"x\", expected a boolean")},
        {"capture_request_tier_c", R"({"deviceIndex":2})", rejected(helper_missing)},
        {"capture_request_tier_c", R"({"deviceIndex":300})",
         unbound("capture_request_tier_c", "deviceIndex", "invalid value: integer `300`, expected u8")},
        {"capture_stop_tier_b", "{}", body("null")},
        {"capture_stop_tier_c", "{}", body("null")},
        // diagnostics and the assistant
        {"diagnostics_list", "{}", object_with(diagnostics)},
        {"diagnostics_run_now", "{}", object_with(diagnostics)},
        {"diagnostics_set_state", R"({"findingId":999,"stateName":"dismissed"})", rejected("Befund nicht gefunden.")},
        {"diagnostics_set_state", R"({"findingId":1,"stateName":"resolved"})",
         rejected("unbekannter Zustand: resolved")},
        {"diagnostics_set_state", R"({"findingId":1})", missing("diagnostics_set_state", "stateName")},
        {"diagnostics_assistant_step", "{}", body("null")},
        {"diagnostics_assistant_continue", R"({"performed":true})", rejected(no_flow)},
        {"diagnostics_assistant_pick_device", id_arg, rejected(no_flow)},
        {"diagnostics_assistant_start", R"({"symptom":"PowerIssue"})", rejected("unbekanntes Symptom: PowerIssue")},
        {"diagnostics_assistant_start", R"({"symptom":"notRecognized"})", object_with(assistant)},
        {"diagnostics_assistant_step", "{}", object_with(assistant)},
        {"diagnostics_assistant_pick_device", id_arg, object_with(assistant)},
        {"diagnostics_assistant_continue", R"({"performed":"yes"})",
         unbound("diagnostics_assistant_continue", "performed", "invalid type: string \"yes\", expected a boolean")},
        {"diagnostics_assistant_abort", "{}", object_with(assistant)},
        // channels: their bad arguments here, their main calls below
        {"subscribe_events", R"({"channel":"nope"})",
         unbound("subscribe_events", "channel", "invalid channel reference string \"nope\"")},
        {"subscribe_snapshots", "{}", missing("subscribe_snapshots", "channel")},
        {"subscribe_telemetry", R"({"channel":7})",
         unbound("subscribe_telemetry", "channel", "invalid type: integer `7`, expected a channel reference")},
        {"unsubscribe_telemetry", R"({"channelId":-1})",
         unbound("unsubscribe_telemetry", "channelId", "invalid value: integer `-1`, expected u32")},
        {"subscribe_capture_status", R"({"channel":"__CHANNEL__:x"})",
         unbound("subscribe_capture_status", "channel", "invalid channel reference string \"__CHANNEL__:x\"")},
    };
    // The rows are sent strictly one after another, each after the answer to the one before. The
    // ASSERT stops the whole table when a reply is missing altogether, while a wrong reply is
    // recorded and the loop goes on.
    for (const auto& c : cases) {
        const auto reply = post(c.command, c.args);
        ASSERT_TRUE(reply) << c.command;
        check_answer(c.command + " " + c.args, *reply, c.expected);
    }

    // After an abort the step stays "aborted".
    const auto aborted = post("diagnostics_assistant_step");
    ASSERT_TRUE(aborted);
    EXPECT_EQ(json::parse(aborted->body)["step"], "aborted");

    // The channel commands on real streams; the capture status comes at once.
    for (const char* command : {"subscribe_events", "subscribe_snapshots", "subscribe_telemetry"}) {
        // open_channel already checks that the subscription was accepted, so nothing more is read
        // here. The stream is destroyed at the end of each round, which leaves the program with a
        // subscriber that has gone.
        auto stream = open_channel(command);
        ASSERT_TRUE(stream);
    }
    auto status = open_channel("subscribe_capture_status");
    // open_channel has consumed the opening event, so the next one is the first capture status. It
    // is expected without any action here, since the program sends the current state on
    // subscribing.
    const auto first = status->next_event();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->starts_with("data: ")) << *first;
    // The first 6 characters are the `data: ` in front of the JSON.
    const auto capture = nlohmann::ordered_json::parse(first->substr(6));
    EXPECT_EQ(keys_of(capture), (std::vector<std::string>{"capturing", "tier"}));
    // With a database the background capture runs on the system counters.
    EXPECT_EQ(capture["capturing"], capture["tier"] == "proxy") << *first;
    // Unsubscribing takes the channel's id as a plain number, unlike subscribing, which takes a
    // `__CHANNEL__:` reference as text.
    const auto unsubscribed = post("unsubscribe_telemetry", R"({"channelId":7})");
    ASSERT_TRUE(unsubscribed);
    EXPECT_EQ(unsubscribed->body, "null");
}

class ServedInEnglish : public Served {
protected:
    // The language has to be set before Served::SetUp, which writes it into the configuration file
    // that the child reads.
    void SetUp() override {
        language = "en";
        Served::SetUp();
    }
};

// Repeats refusals from the German tests with the language switched, so a sentence that was left
// untranslated or fixed to one language shows up. Only the texts differ; the status is 422 for all
// rows.
TEST_F(ServedInEnglish, RejectionsAreTheEnglishSentences) {
    const auto rows = post("get_device_rows");
    ASSERT_TRUE(rows && rows->status == 200);
    const std::string keyboard = json::parse(rows->body)[0]["device"]["stableId"];
    const std::string plan =
        R"({"blockSizes":["small"],"patterns":["random"],"includeWrite":false,"writeConfirmed":false,"fileBytes":4096})";
    struct Case {
        std::string command;
        std::string args;
        std::string sentence;
    };
    const std::vector<Case> cases{
        {"get_device_details", R"({"deviceId":"nope"})", "The device is no longer connected."},
        {"create_device_group", R"({"name":""})", "A group needs a name."},
        {"history_forget_device", json{{"deviceId", keyboard}}.dump(),
         "This device is currently connected. As long as it is plugged in, Kalvera records it again immediately — "
         "unplug it first, then delete."},
        {"history_run_import", "{}", "History import is not available on this system."},
        {"power_history", R"({"fromMs":9,"toMs":1})", "The time range is empty."},
        {"traffic_history", R"({"fromMs":9,"toMs":1})", "The time range is empty."},
        {"capture_request_tier_c", "{}", "The helper process is missing from this installation."},
        {"diagnostics_set_state", R"({"findingId":1,"stateName":"Dismissed"})", "unknown state: Dismissed"},
        {"diagnostics_set_state", R"({"findingId":999,"stateName":"active"})", "Finding not found."},
        {"diagnostics_assistant_start", R"({"symptom":"slow"})", "unknown symptom: slow"},
        {"diagnostics_assistant_continue", R"({"performed":false})", "No flow is running."},
        {"benchmark_start", R"({"volume":"/kalvera-no-such-volume","plan":)" + plan + "}",
         "/kalvera-no-such-volume does not exist."},
    };
    for (const auto& c : cases) {
        const auto reply = post(c.command, c.args);
        ASSERT_TRUE(reply) << c.command;
        EXPECT_EQ(reply->status, 422) << c.command << " " << reply->body;
        EXPECT_EQ(json::parse(reply->body), c.sentence) << c.command;
    }
}

// ---- a device plugged in and pulled out from outside ----

// The program on a copy of the laptop fixture that the test rewrites.
class ServedOnAWritableFixture : public Served {
protected:
    // The shipped fixture is read before `fixture` is pointed at the copy. In the other order the
    // text would come from a file that does not exist yet, and the shipped file must stay
    // unchanged because other tests use it.
    void SetUp() override {
        original = read_file(fixture);
        fixture = dir.path() / "bus" / "laptop.json";
        kalvera::testing::write_file(fixture, original);
        Served::SetUp();
    }

    // Writes a sibling and renames it over the fixture, as a script would.
    void replace_fixture(const std::string& text) {
        // The new text is first written in full under a neighbouring name. A rename within one
        // folder replaces the target in a single step, so the running program sees the old file or
        // the new one but not half of either.
        kalvera::testing::write_file(fixture.string() + ".new", text);
        fs::rename(fixture.string() + ".new", fixture);
    }

    // The laptop fixture with the stick in its empty port HS02.
    std::string with_stick() const {
        json doc = json::parse(original);
        const json stick = json::parse(read_file(fs::path(KALVERA_TEST_DATA_DIR) / "fixtures" / "stick_on_hs02.json"));
        // Searches the tree depth first and returns true at the first port named `HS02`, which
        // stops the search so that the stick is plugged in only once. It is a std::function
        // because the lambda has to call itself by name.
        std::function<bool(json&)> plug = [&](json& entry) {
            // The default "" keeps entries without a name from raising an exception; they just do
            // not match, and the search goes on in their children.
            if (entry.value("name", "") == "HS02") {
                // Works also when the port has no `children` yet: the access creates a null value,
                // and push_back turns that into an array.
                entry["children"].push_back(stick);
                return true;
            }
            if (entry.contains("children")) {
                for (auto& child : entry["children"])
                    if (plug(child)) return true;
            }
            return false;
        };
        // Fails the test if the fixture no longer has the port. Otherwise the unchanged bus would
        // be written and the test would wait in vain for a device.
        EXPECT_TRUE(plug(doc["root"]));
        return doc.dump(2);
    }

    // Reads the stream until an event of `kind` about `name` comes.
    static bool event_arrives(Connection& stream, std::string_view kind, std::string_view name) {
        // Reads in steps of at most one second so that the 10 s deadline is looked at regularly,
        // even when the stream stays silent. Events read on the way are consumed, so a test has to
        // wait for events in the order in which they come.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto message = stream.next_event(1s);
            // A second without a message, or a frame that does not start with `data: `, is no
            // failure; the loop tries again until the deadline.
            if (!message || !message->starts_with("data: ")) continue;
            const json frame = json::parse(message->substr(6));
            // One frame can hold several events, so the whole list is searched and not only its
            // first entry.
            for (const auto& event : frame["events"]) {
                if (event["kind"] == kind && event["displayName"] == name) return true;
            }
        }
        return false;
    }

    // A failed call counts as 0 rows, a number the tests do not expect, so a poll with wait_until
    // simply tries again instead of stopping on a single failure.
    std::size_t device_rows() {
        const auto reply = post("get_device_rows");
        return reply && reply->status == 200 ? json::parse(reply->body).size() : 0;
    }

    std::string original;
};

TEST_F(ServedOnAWritableFixture, ARewrittenFixturePlugsAndUnplugsADeviceOnTheRunningProgram) {
    // Subscribed before the file is replaced, so the connect event cannot be sent before anyone
    // listens. The count of 3 fixes the starting point for the 4 below.
    auto stream = open_channel("subscribe_events");
    ASSERT_EQ(device_rows(), 3u);

    replace_fixture(with_stick());
    EXPECT_TRUE(event_arrives(*stream, "deviceConnected", "Flash Drive"));
    // The event and the table are two ways to learn of the device and need not change at the same
    // instant, so the table is polled even after the event has arrived.
    EXPECT_TRUE(wait_until([&] { return device_rows() == 4; }, 15s));

    // A file that cannot be read is ignored: the bus stays as it was. The
    // program logs when it has read the file and kept the bus.
    replace_fixture("{ \"root\": ");
    // Waiting for the log record is what gives the next check its meaning: 4 rows would also be
    // there if the program had not yet looked at the broken file.
    EXPECT_TRUE(wait_until(
        [&] { return read_file(dir.path() / "stdout.txt").find("Fixture nicht ladbar") != std::string::npos; }, 15s))
        << "the unreadable file is logged";
    EXPECT_EQ(device_rows(), 4u);

    // The original text has no stick in the port, so writing it back is the same as pulling the
    // stick out. It also shows that the program still follows the file after having rejected a
    // broken version.
    replace_fixture(original);
    EXPECT_TRUE(event_arrives(*stream, "deviceDisconnected", "Flash Drive"));
    EXPECT_TRUE(wait_until([&] { return device_rows() == 3; }, 15s));
}

// ---- the process: one instance, signals, version ----

// Another `kalvera` on the folders of `root`, with its output in `name`.out /
// `name`.err there; answers its process id. `env` is set last (an empty value
// unsets the variable).
pid_t launch(const fs::path& root, const std::string& name, std::vector<std::string> args, const fs::path& fixture,
             const std::vector<std::pair<std::string, std::string>>& env = {},
             const std::function<void()>& before_exec = {}) {
    // Returns at once with the child running, so the caller has to collect it through exit_of or
    // waitpid, or hand it to a Reaper. The output files are truncated on each launch: a second
    // launch under the same name in the same folder replaces the earlier output.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Runs in the child, before its environment and output are changed. The callers use it for
        // settings that survive execv: ignored signals, a lowered descriptor limit and a private
        // mount namespace. The test process itself keeps its own.
        if (before_exec) before_exec();
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("NO_COLOR", "1", 1);
        ::setenv("KALVERA_REGISTRY_FIXTURE", fixture.c_str(), 1);
        ::unsetenv("KALVERA_LOG");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Applied after the fixed settings, so a test can override them. A case can, for example,
        // give the child a DISPLAY although the lines above have just removed it.
        for (const auto& [key, value] : env) {
            if (value.empty()) {
                ::unsetenv(key.c_str());
            } else {
                ::setenv(key.c_str(), value.c_str(), 1);
            }
        }
        const int o = ::open((root / (name + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open((root / (name + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::string binary = KALVERA_BINARY;
        // The pointers lead into `binary` and into `args`, which was passed by value so that its
        // strings can be handed over as modifiable. Both live until execv replaces the process,
        // and the null pointer closes the list.
        std::vector<char*> argv{binary.data()};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// The exit code of `pid` (128 + the signal when one ended it), once it ends
// within `timeout`; with no time, whether it has ended already.
std::optional<int> exit_of(pid_t pid, std::chrono::milliseconds timeout) {
    // Looks at the process before looking at the clock, so a timeout of 0 still makes exactly one
    // check. A returned code means that the process has been collected: the pid must not be
    // signalled afterwards, and asking again would only run into the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// How often a text occurs in the daily log files of the folders of `root`.
std::size_t in_daily_logs(const fs::path& root, std::string_view text) {
    // Counts occurrences over all matching files together, so a run that crosses into a second
    // daily file is still counted in full. The names are filtered because the same folder also
    // holds the configuration, the lock and the instance note.
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(kalvera::testing::config_folder_in(root))) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("kalvera-") || !name.ends_with(".log")) continue;
        const std::string log = read_file(entry.path());
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    }
    return count;
}

// An observation without an end time is a device that is recorded as connected. The number is
// above zero while the program runs with devices and has to be 0 after an orderly end, which is
// how the signal tests use it.
long long open_observations(const fs::path& root) {
    return kalvera::testing::SqlReader(kalvera::testing::database_in(root))
        .count("SELECT count(*) FROM device_observations WHERE disconnected_at_ms IS NULL");
}

// The threads of `pid` that would take a quit signal themselves (the signal
// not blocked in them): the kernel may hand a process-wide signal to any of
// them, and there it would end the process by its default action.
std::vector<std::string> threads_taking_quit_signals(pid_t pid) {
    std::vector<std::string> taking;
    std::error_code error;
    // With the error code a process that has already ended gives no entries instead of an
    // exception, and the list then stays empty.
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        const std::string status = read_file(task.path() / "status");  // empty once the thread ended
        const auto at = status.find("SigBlk:");
        if (at == std::string::npos) continue;
        // Skips the 7 characters of `SigBlk:` and reads the mask as a hexadecimal number; the tab
        // in between is passed over by stoull.
        const unsigned long long blocked = std::stoull(status.substr(at + 7), nullptr, 16);
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
            // Signal n is bit n-1 of the mask: SIGHUP (1) is 0x1, SIGINT (2) is 0x2 and SIGTERM
            // (15) is 0x4000. A thread with all three blocked has at least 0x4003 and adds nothing
            // to the list.
            if ((blocked & (1ULL << (number - 1))) == 0) {
                std::string name = read_file(task.path() / "comm");
                if (name.ends_with('\n')) name.pop_back();
                taking.push_back(fmt::format("{} ({}) takes signal {}", name, task.path().filename().string(), number));
            }
        }
    }
    return taking;
}

TEST_F(Served, ReportsItsVersionInTheFirstRecordAndItsApplicationFacts) {
    // SetUp has already waited for the address, which comes after the start record, so the record
    // can be looked for without another wait.
    EXPECT_NE(read_file(dir.path() / "stdout.txt").find("Kalvera startet version=1.0.0"), std::string::npos);
    const auto reply = post("get_app_info");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->body)["version"], "1.0.0");
}

// Takes a picture of the first instance's files, tries three different second starts on the same
// folders, and compares. Each of them must end with 3 and point to the first instance, whichever
// way it was started.
TEST_F(Served, ASecondStartOnTheSameFoldersEndsAtOnceAndLeavesTheFirstUntouched) {
    // The devices are recorded some time after the address is out. Without this wait the number
    // kept below could still be 0, and the comparison at the end would show nothing.
    ASSERT_TRUE(wait_until([&] { return open_observations(dir.path()) > 0; }, 10s));
    const auto observations = open_observations(dir.path());
    const fs::path config = kalvera::testing::config_folder_in(dir.path());
    const std::string settings = read_file(config / "config.toml");
    // The time is kept besides the text, because a second start that wrote the same settings again
    // would leave equal text but a newer time.
    const auto settings_time = fs::last_write_time(config / "config.toml");
    const std::string note = read_file(config / "kalvera.instance");
    EXPECT_EQ(note, fmt::format("serve {} {}\n", pid_, port)) << "the note names the port once the address is out";
    EXPECT_EQ(read_file(config / "kalvera.lock"), "") << "the lock itself is never written";
    // One start record so far. Since the second starts would write to the same daily log, a count
    // of 2 at the end would show that one of them got too far.
    ASSERT_EQ(in_daily_logs(dir.path(), "Kalvera startet"), 1u);

    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases{
        {"the page for the browser", {"--serve"}},
        {"headless", {}},
        {"the page on a given port", {"--serve", "0", "--minimized"}},
    };
    for (const auto& c : cases) {
        const pid_t second = launch(dir.path(), "second", c.args, fixture);
        const auto code = exit_of(second, kStartBound);
        ASSERT_TRUE(code) << c.what;
        EXPECT_EQ(*code, 3) << c.what;
        const std::string said = read_file(dir.path() / "second.err");
        // The pid and the port in the sentence must be those of the running first instance, which
        // the second start can learn from the note checked above.
        EXPECT_NE(said.find(fmt::format("Kalvera läuft schon (pid {}) und zeigt die Oberfläche unter "
                                        "http://127.0.0.1:{}/; dieser Start endet und ändert nichts.",
                                        pid_, port)),
                  std::string::npos)
            << c.what << ": " << said;
        EXPECT_EQ(read_file(dir.path() / "second.out"), "") << c.what;
    }
    // Nothing of the first is touched: its configuration, its lock, its log.
    EXPECT_EQ(read_file(config / "config.toml"), settings);
    EXPECT_EQ(fs::last_write_time(config / "config.toml"), settings_time);
    EXPECT_EQ(read_file(config / "kalvera.instance"), note);
    // The refused starts say what they have to say on standard error only. The count shows that
    // they ended before opening the log they would share with the first.
    EXPECT_EQ(in_daily_logs(dir.path(), "Kalvera startet"), 1u);

    // The first runs on as before: it answers, and its observations are still open.
    const auto reply = post("ui_language");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, R"("de")");
    EXPECT_EQ(open_observations(dir.path()), observations);
}

// After a crash (SIGKILL) the dead instance's note is still there when two
// starts race for the lock: the one that does not get it names the one that
// did, never the dead process, and never as running without a window.
TEST_F(Served, AStartRacingAnotherAfterACrashNamesTheLiveInstance) {
    // Uses a folder of its own below the temporary one, because the instance from SetUp keeps
    // running on the outer folders and would win each race for their lock.
    const auto root = dir.path() / "race";
    fs::create_directories(root / "run");
    kalvera::testing::write_file(kalvera::testing::config_folder_in(root) / "config.toml",
                                 "[general]\nlanguage = \"de\"\n");
    const fs::path note = kalvera::testing::config_folder_in(root) / "kalvera.instance";
    // Still alive here. The variable names the process that the next round kills; at the end of
    // each round the winner of the race takes its place, so all five rounds begin with a note left
    // by a dead process.
    pid_t crashed = launch(root, "first", {"--serve"}, fixture);
    ASSERT_TRUE(wait_until([&] { return read_file(root / "first.out").find("Kalvera: http://") != std::string::npos; },
                           kStartBound))
        << read_file(root / "first.err");
    for (int round = 0; round < 5; ++round) {
        // The note has to name the current process before it is killed. Otherwise the file could
        // still hold an older pid, and the round would not test a note left by this crash.
        ASSERT_TRUE(wait_until([&] { return read_file(note).starts_with(fmt::format("serve {} ", crashed)); }, 20s))
            << round << ": " << read_file(note);
        ::kill(crashed, SIGKILL);
        ::waitpid(crashed, nullptr, 0);
        const pid_t one = launch(root, "one", {"--serve"}, fixture);
        const pid_t other = launch(root, "other", {"--serve"}, fixture);
        // The one that did not get the lock ends with its sentence; the other runs.
        std::optional<int> code_one;
        std::optional<int> code_other;
        // Polls both and stops when either ends, since which of them gets the lock is open. Each
        // code is stored when it is seen, because waitpid hands out the result of a process only
        // once.
        ASSERT_TRUE(wait_until(
            [&] {
                int status = 0;
                if (!code_one && ::waitpid(one, &status, WNOHANG) == one) code_one = WEXITSTATUS(status);
                if (!code_other && ::waitpid(other, &status, WNOHANG) == other) code_other = WEXITSTATUS(status);
                return code_one || code_other;
            },
            kStartBound))
            << round;
        // From here everything is told by roles instead of names: the one that ended is the loser,
        // whose sentence is read, and the other is the winner, whose pid must stand in it.
        const bool one_lost = code_one.has_value();
        const pid_t winner = one_lost ? other : one;
        const std::string said = read_file(root / (one_lost ? "one.err" : "other.err"));
        EXPECT_EQ(one_lost ? code_one : code_other, 3) << round << ": " << said;
        EXPECT_NE(said.find(fmt::format("Kalvera läuft schon (pid {})", winner)), std::string::npos)
            << round << ": " << said;
        EXPECT_EQ(said.find(fmt::format("pid {}", crashed)), std::string::npos) << round << ": " << said;
        EXPECT_EQ(said.find("ohne Fenster"), std::string::npos) << round << ": " << said;
        // The winner runs on and becomes the process that the next round kills; after the last
        // round it is ended below the loop.
        crashed = winner;
    }
    ::kill(crashed, SIGKILL);
    ::waitpid(crashed, nullptr, 0);
}

// ---- the quit signals at every moment ----

struct QuitSignal {
    int number;
    const char* name;
};
const std::vector<QuitSignal> kQuitSignals{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

// One program per quit signal, side by side, each on folders of its own in
// `dir`/`moment`-`signal`.
struct SignalledRun {
    QuitSignal signal;
    fs::path root;
    pid_t pid = -1;
    // Empty until wait_for_ends has run, and still empty for a program that had to be killed. The
    // tests' comparison with 0 then fails, so a hanging program cannot pass as ended in order.
    std::optional<int> code;

    std::string out() const { return read_file(root / "kalvera.out"); }
    std::string err() const { return read_file(root / "kalvera.err"); }
    std::string what() const { return fmt::format("{} {}\n{}{}", signal.name, root.filename().string(), out(), err()); }
};

// `fixture_in` is called once for each run, when its folder exists and before its program starts.
// It can therefore create the fixture inside that folder, as the test with the named pipe does, or
// simply return a shared path.
std::vector<SignalledRun> launch_one_per_signal(const fs::path& dir, const std::string& moment,
                                                const std::function<fs::path(const fs::path&)>& fixture_in) {
    std::vector<SignalledRun> runs;
    for (const auto& signal : kQuitSignals) {
        SignalledRun run{signal, dir / (moment + "-" + signal.name), -1, std::nullopt};
        fs::create_directories(run.root / "run");
        run.pid = launch(run.root, "kalvera", {"--serve"}, fixture_in(run.root));
        runs.push_back(std::move(run));
    }
    return runs;
}

// Waits for each program's end; one still running after `bound` is killed.
void wait_for_ends(std::vector<SignalledRun>& runs, std::chrono::milliseconds bound) {
    // The programs are waited for in turn, so the bound applies to each one separately. They run
    // side by side, though, so those further back have usually ended by the time it is their turn.
    for (auto& run : runs) {
        run.code = exit_of(run.pid, bound);
        if (!run.code) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, nullptr, 0);
        }
    }
}

// A program that is running (its address out, its observations open) ends in
// order on SIGTERM, SIGINT and SIGHUP alike, also when a second signal comes
// during its shutdown; one signalled while it starts ends with exit 0 too.
TEST_F(Served, EverySignalEndsTheProgramInOrderAtEveryMoment) {
    const auto laptop = [&](const fs::path&) { return fixture; };
    // `twice` is only meant together with `running`: the second signal has to arrive during the
    // shutdown of a program that had fully started.
    struct Moment {
        const char* what;
        bool running;  // signalled once the page is served and the bus recorded
        bool twice;    // a second signal once the first has been taken
    };
    const std::vector<Moment> moments{
        {"at-start-up", false, false},
        {"running", true, false},
        {"twice", true, true},
    };
    for (const auto& moment : moments) {
        auto runs = launch_one_per_signal(dir.path(), moment.what, laptop);
        for (auto& run : runs) {
            // The two branches decide where the signal hits. A running program has printed its
            // address and stored its open observations; one at start-up has only written its first
            // record and may be anywhere in its preparations.
            if (moment.running) {
                ASSERT_TRUE(wait_until(
                    [&] { return run.out().find("Kalvera: http://127.0.0.1:") != std::string::npos; }, kStartBound))
                    << run.what();
                ASSERT_TRUE(wait_until([&] { return open_observations(run.root) > 0; }, 20s)) << run.what();
            } else {
                ASSERT_TRUE(
                    wait_until([&] { return run.out().find("Kalvera startet") != std::string::npos; }, kStartBound))
                    << run.what();
            }
            // Libraries start threads of their own, some before main.
            EXPECT_EQ(threads_taking_quit_signals(run.pid), std::vector<std::string>{}) << run.what();
            ::kill(run.pid, run.signal.number);
        }
        if (moment.twice) {
            // The first signal must have been taken before the second is sent, or the two could
            // arrive in either order. The second also differs from the first: SIGTERM is followed
            // by SIGHUP, the other two by SIGTERM.
            for (auto& run : runs) {
                EXPECT_TRUE(wait_until(
                    [&] { return run.out().find("Signal empfangen — Kalvera wird beendet") != std::string::npos; },
                    20s))
                    << run.what();
                ::kill(run.pid, run.signal.number == SIGTERM ? SIGHUP : SIGTERM);
            }
        }
        wait_for_ends(runs, 30s);
        for (const auto& run : runs) {
            EXPECT_EQ(run.code, 0) << moment.what << " " << run.what();
            const std::string log = run.out();
            // The number must be that of the first signal, for example `signal=15` for SIGTERM,
            // also in the case where a different one followed during the shutdown.
            EXPECT_NE(log.find(fmt::format("Signal empfangen — Kalvera wird beendet signal={}", run.signal.number)),
                      std::string::npos)
                << moment.what << " " << run.what();
            // A program signalled during its start may not have opened the database or recorded
            // anything yet, so the checks below apply only to one that was running.
            if (!moment.running) continue;
            EXPECT_NE(log.find("Beobachtungen beendet, Datenbank geschlossen"), std::string::npos)
                << moment.what << " " << run.what();
            EXPECT_NE(log.find("INFO kalvera::main: Kalvera beendet"), std::string::npos)
                << moment.what << " " << run.what();
            EXPECT_EQ(open_observations(run.root), 0) << moment.what << " " << run.what();
            // SQLite keeps changes that are not yet in the main file in this write-ahead log. A
            // log that is gone or empty shows that everything was moved over and the database was
            // closed properly.
            const fs::path wal = kalvera::testing::database_in(run.root).string() + "-wal";
            EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << moment.what << " " << run.what();
        }
    }
}

// A fixture that is a named pipe nobody writes to: opening it waits forever.
// Each quit signal ends such a start within the start's bound, the sanitizer
// builds included.
TEST_F(Served, ASignalEndsAStartThatHangsOnItsRegistrySource) {
    // Each run gets its own pipe, created by the callback just before the launch. The callback
    // returns a path, so it can only use EXPECT for a failed mkfifo.
    auto runs = launch_one_per_signal(dir.path(), "hanging", [](const fs::path& root) {
        const fs::path pipe = root / "fixture.json";
        EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        return pipe;
    });
    for (auto& run : runs) {
        // The start record shows that the program is past its first steps; the address cannot be
        // waited for here, since a start that hangs on its fixture does not print one.
        ASSERT_TRUE(wait_until([&] { return run.out().find("Kalvera startet") != std::string::npos; }, kStartBound))
            << run.what();
        ::kill(run.pid, run.signal.number);
    }
    wait_for_ends(runs, kStartBound);
    for (const auto& run : runs) {
        EXPECT_EQ(run.code, 0) << run.what();
        // The record tells this way out from an orderly end. The exit code is 0 in both, so
        // without the sentence the test could not show that the bound of the start was what ended
        // the program.
        EXPECT_NE(run.out().find("Start nicht rechtzeitig beendet — Kalvera endet sofort"), std::string::npos)
            << run.what();
    }
}

// The programs a test started that still run when it ends (an assertion
// failed) are killed then; one already reaped is no child any more and is
// left alone.
struct Reaper {
    std::vector<pid_t> pids;
    Reaper() = default;
    // A copy would hold the same pids and signal them a second time, when the numbers may already
    // belong to other processes.
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
    ~Reaper() {
        for (const pid_t pid : pids) {
            // Only 0 means a child that still runs. Its own pid means that it had ended and has
            // just been collected; -1 means that it is no longer a child of this process. In both
            // of those cases the number must not be signalled.
            if (::waitpid(pid, nullptr, WNOHANG) != 0) continue;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The quit signals of `pid`'s process as /proc shows them: ignored, and
// blocked in its main thread.
struct SignalMasks {
    unsigned long long ignored = 0;
    unsigned long long blocked = 0;
};
// Works on text and not on a pid, so the same code reads the program's status from /proc and the
// lines that the opener script wrote down. A field that is missing counts as 0, so no signal is
// taken as ignored or blocked by mistake.
SignalMasks signal_masks(const std::string& status) {
    SignalMasks masks;
    const auto field = [&](std::string_view name) {
        const auto at = status.find(name);
        return at == std::string::npos ? 0ULL : std::stoull(status.substr(at + name.size()), nullptr, 16);
    };
    masks.ignored = field("SigIgn:");
    masks.blocked = field("SigBlk:");
    return masks;
}
// Follows the layout of the masks in /proc, where signal 1 is the lowest bit: SIGQUIT (3) gives
// 0x4.
constexpr unsigned long long bit_of(int number) { return 1ULL << (number - 1); }

// Started with quit signals ignored (`nohup` ignores SIGHUP; a shell script's
// background job SIGINT and SIGQUIT), the program leaves them ignored: such a
// signal neither ends it nor keeps it from answering, the programs it starts
// get them ignored too, and a signal it watches still ends it in order.
TEST(IgnoredSignals, ASignalIgnoredAtStartStaysIgnoredAndAWatchedOneStillEndsTheProgram) {
    // All cases are started first and examined afterwards, so their start-up times overlap. For
    // each one the ignored signals are sent while it runs, two commands show that it still
    // answers, and the watched signal then has to end it in order.
    kalvera::testing::TempDir dir;
    const fs::path laptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
    struct Case {
        const char* what;
        std::vector<int> ignored;  // at start, and sent while it runs
        int ending;                // sent last
    };
    Reaper reaper;
    const std::vector<Case> cases{
        {"nohup", {SIGHUP}, SIGTERM},
        {"nohup in a script's background", {SIGHUP, SIGINT, SIGQUIT}, SIGTERM},
        {"SIGTERM ignored", {SIGTERM}, SIGINT},
    };
    // `c` points into `cases`, which is constant and outlives the runs.
    struct Run {
        const Case* c;
        fs::path root;
        pid_t pid;
    };
    std::vector<Run> runs;
    for (const auto& c : cases) {
        const fs::path root = dir.path() / fmt::format("case{}", runs.size());
        fs::create_directories(root / "run");
        // The desktop's opener notes what it was started with, read with the
        // shell's own built-ins: while the shell starts another program it
        // blocks every signal for a moment, and a program it started could see
        // that passing mask instead of the one the shell was given.
        const fs::path bin = root / "bin";
        const std::string noted = (root / "opener.txt").string();
        // The script writes to a `.part` file and renames it at the end, so once opener.txt exists
        // it is complete and the test cannot read half a mask.
        kalvera::testing::write_file(bin / "xdg-open",
                                     "#!/bin/sh\nwhile read -r key value; do case \"$key\" in "
                                     "SigBlk:|SigIgn:) echo \"$key $value\";; esac; done "
                                     "< /proc/$$/status > '" +
                                         noted + ".part'\nmv '" + noted + ".part' '" + noted + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        const std::vector<int> ignored = c.ignored;
        // A signal set to SIG_IGN stays ignored across execv, whereas a handler would be reset.
        // This is how the program comes to start with the signals ignored, just as under nohup.
        runs.push_back({&c, root,
                        launch(root, "kalvera", {"--serve"}, laptop,
                               {{"PATH", bin.string() + ":" + (path != nullptr ? path : "")}}, [ignored] {
                                   for (const int number : ignored) ::signal(number, SIG_IGN);
                               })});
        reaper.pids.push_back(runs.back().pid);
    }
    for (const auto& run : runs) {
        const Case& c = *run.c;
        const std::regex address(R"(Kalvera: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32})\n)");
        std::smatch match;
        // Declared outside the poll because `match` points into it. The text has to outlive the
        // matches and may not change until port and token have been copied out of it further down.
        std::string out;
        ASSERT_TRUE(wait_until(
            [&] {
                out = read_file(run.root / "kalvera.out");
                return std::regex_search(out, match, address);
            },
            kStartBound))
            << c.what << "\n"
            << read_file(run.root / "kalvera.err");
        const auto port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
        const Headers headers{{"Host", fmt::format("127.0.0.1:{}", port)}, {"X-Kalvera-Token", match[2].str()}};

        // Read after the address is out, when the program has set up its signal handling, and
        // before the signals are sent. It shows that the program did not replace the inherited
        // setting.
        const auto masks = signal_masks(read_file(fmt::format("/proc/{}/status", run.pid)));
        for (const int number : c.ignored) {
            EXPECT_NE(masks.ignored & bit_of(number), 0U) << c.what << ": " << number << " still ignored";
            ::kill(run.pid, number);
        }
        // Still running, still answering; the programs it starts get the
        // signal ignored as it did, and none blocked.
        const auto info = bridge_test::exchange(port, "POST", "/ipc/get_app_info", headers, "{}");
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->status, 200) << c.what;
        const auto opened = bridge_test::exchange(port, "POST", "/ipc/open_config_folder", headers, "{}");
        ASSERT_TRUE(opened) << c.what;
        EXPECT_EQ(opened->status, 200) << c.what << " " << opened->body;
        // The file appears under this name only through the final rename, so its existence is
        // enough to read it.
        ASSERT_TRUE(wait_until([&] { return fs::exists(run.root / "opener.txt"); }, 20s)) << c.what;
        const auto child = signal_masks(read_file(run.root / "opener.txt"));
        for (const int number : c.ignored) EXPECT_NE(child.ignored & bit_of(number), 0U) << c.what << ": " << number;
        // Nothing may be blocked in the started program: a blocked quit signal would be inherited
        // and could not end it, even though the program that started it blocks these signals in
        // its own threads.
        EXPECT_EQ(child.blocked & (bit_of(SIGINT) | bit_of(SIGTERM) | bit_of(SIGHUP)), 0U) << c.what;
        // A timeout of 0 asks only whether the program has ended already. An empty answer means
        // that it survived the ignored signals.
        EXPECT_FALSE(exit_of(run.pid, 0ms)) << c.what;

        ::kill(run.pid, c.ending);
        const auto code = exit_of(run.pid, kStartBound);
        if (!code) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, nullptr, 0);
        }
        EXPECT_EQ(code, 0) << c.what;
        out = read_file(run.root / "kalvera.out");
        EXPECT_NE(out.find(fmt::format("Signal empfangen — Kalvera wird beendet signal={}", c.ending)),
                  std::string::npos)
            << c.what << "\n"
            << out;
        for (const int number : c.ignored) {
            // The newline at the end of the pattern matters: without it `signal=1` for SIGHUP
            // would also be found in `signal=15`, the record of the SIGTERM that ends the program.
            EXPECT_EQ(out.find(fmt::format("Signal empfangen — Kalvera wird beendet signal={}\n", number)),
                      std::string::npos)
                << c.what << "\n"
                << out;
        }
        EXPECT_NE(out.find("Beobachtungen beendet, Datenbank geschlossen"), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("INFO kalvera::main: Kalvera beendet"), std::string::npos) << c.what << "\n" << out;
    }
}

// A killed instance cannot remove its runtime file (its port and token): the
// next start does, and only that one; a file whose process runs stays.
TEST(RuntimeFiles, TheNextStartRemovesTheFileAKilledInstanceLeftBehind) {
    // Puts two files side by side in the runtime folder: one whose process has been killed and one
    // whose process runs. The next start has to tell them apart by the pid in the name.
    kalvera::testing::TempDir dir;
    const fs::path laptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
    fs::create_directories(dir.path() / "run");
    const fs::path folder = dir.path() / "run" / "org.kalvera.kalvera";
    const auto address_out = [&](const std::string& name) {
        return wait_until(
            [&] { return read_file(dir.path() / (name + ".out")).find("Kalvera: http://") != std::string::npos; },
            kStartBound);
    };
    Reaper reaper;
    const pid_t killed = launch(dir.path(), "killed", {"--serve"}, laptop);
    reaper.pids.push_back(killed);
    ASSERT_TRUE(address_out("killed")) << read_file(dir.path() / "killed.err");
    const fs::path left = folder / fmt::format("bridge-{}.json", killed);
    // The file has to exist before the kill, otherwise there would be nothing left behind and the
    // test would pass without showing anything.
    ASSERT_TRUE(wait_until([&] { return fs::exists(left); }, 20s));
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    ASSERT_TRUE(fs::exists(left)) << "nobody removed it";
    // The file of a process that runs (this test's) is not touched.
    const fs::path alive = folder / fmt::format("bridge-{}.json", ::getpid());
    // The pid of the test itself is sure to belong to a running process for as long as the check
    // lasts.
    kalvera::testing::write_file(alive, "{}\n");

    const pid_t next = launch(dir.path(), "next", {}, laptop);
    reaper.pids.push_back(next);
    // The record carries the full path up to the end of the line, so it confirms which file was
    // removed. Once it has appeared, both files can be checked without another wait.
    const std::string told = fmt::format("Laufzeitdatei einer beendeten Instanz entfernt file={}\n", left.string());
    ASSERT_TRUE(
        wait_until([&] { return read_file(dir.path() / "next.out").find(told) != std::string::npos; }, kStartBound))
        << read_file(dir.path() / "next.out");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(alive));
    ::kill(next, SIGTERM);
    EXPECT_EQ(exit_of(next, kStartBound), 0);
}

// The bridge alone may hold a thousand connections: the program raises the
// soft limit of open descriptors to the hard one and logs both at debug.
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOneAtStart) {
    kalvera::testing::TempDir dir;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The child is started with a soft limit of 256, so a hard limit at or below that leaves
    // nothing to raise, and an infinite one cannot be compared as the numbers used below.
    if (limit.rlim_max <= 256 || limit.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no hard limit to raise to";
    const rlim_t hard = limit.rlim_max;
    fs::create_directories(dir.path() / "run");
    const pid_t pid = launch(dir.path(), "kalvera", {"--serve"}, fs::path(KALVERA_FIXTURES_DIR) / "laptop.json",
                             {{"KALVERA_LOG", "info,kalvera::main=debug"}}, [hard] {
                                 // Only the soft limit is lowered, and only in the child. Raising
                                 // it again up to the hard limit needs no privileges, which is the
                                 // step the program is expected to take.
                                 const rlimit low{256, hard};
                                 ::setrlimit(RLIMIT_NOFILE, &low);
                             });
    ASSERT_TRUE(wait_until(
        [&] { return read_file(dir.path() / "kalvera.out").find("Kalvera: http://127.0.0.1:") != std::string::npos; },
        kStartBound))
        << read_file(dir.path() / "kalvera.err");
    const std::string limits = read_file(fmt::format("/proc/{}/limits", pid));
    // In this table the first number is the soft limit and the second the hard one; after the
    // start both must show the hard limit.
    const std::regex open_files(R"(Max open files\s+(\d+)\s+(\d+))");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(limits, match, open_files)) << limits;
    EXPECT_EQ(match[1].str(), std::to_string(hard)) << limits;
    EXPECT_EQ(match[2].str(), std::to_string(hard)) << limits;
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_of(pid, kStartBound), 0);
    EXPECT_NE(read_file(dir.path() / "kalvera.out")
                  .find(fmt::format("Grenze offener Dateien soft_before=256 soft={} hard={}", hard, hard)),
              std::string::npos)
        << read_file(dir.path() / "kalvera.out");
}

// ---- what a start says, in the UI language ----

// The environment of a start whose language only the configuration names.
const std::vector<std::pair<std::string, std::string>> kNoLanguageEnvironment{
    {"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", ""}};

// The error code makes a folder that does not exist count as one without a log. The hyphen in the
// prefix matters: `kalvera.lock` and `kalvera.instance` may lie there without being a log.
bool has_daily_log(const fs::path& root) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kalvera::testing::config_folder_in(root), ec)) {
        if (entry.path().filename().string().starts_with("kalvera-")) return true;
    }
    return false;
}

// A socket listening on a free port of 127.0.0.1 while it lives.
class BusyPort {
public:
    // The port in the address stays 0, so the system picks a free one, and getsockname then tells
    // which. If any step fails, port_ stays 0, and the test checks for that before using it.
    BusyPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~BusyPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and the second close could hit a file opened
    // in the meantime.
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// Each start that ends before it runs, in German and in English: its exit
// code, its one sentence, and nothing started (no log written).
TEST(StartSentences, EveryStartThatEndsAtOnceSaysWhyInTheConfiguredLanguage) {
    kalvera::testing::TempDir dir;
    const fs::path laptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
    // Has to live until the last case has run, since the port is taken only while this object
    // holds its socket.
    const BusyPort busy;
    ASSERT_NE(busy.port(), 0);
    // The expected exit codes form groups: 0 for the help, 2 for an argument that cannot be used,
    // 3 for a folder already in use and 1 for other reasons that keep the program from running.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string german;  // expected in standard error (or standard output for the help)
        std::string english;
        // False also demands that no daily log was written. True is for starts that fail later,
        // after the log has been opened.
        bool runs = false;  // gets as far as its log
        std::function<void(const fs::path& root)> prepare = {};
        bool missing_fixture = false;
        std::vector<std::pair<std::string, std::string>> env = {};
        bool one_line = false;  // standard error holds this sentence and nothing else
    };
    const std::vector<Case> cases{
        {"port too large",
         {"--serve", "99999"},
         2,
         "kalvera: --serve 99999: kein gültiger Port (0 bis 65535)\n",
         "kalvera: --serve 99999: not a valid port (0 to 65535)\n"},
        {"malformed port",
         {"--serve", "808O"},
         2,
         "kalvera: --serve 808O: kein gültiger Port (0 bis 65535)\n",
         "kalvera: --serve 808O: not a valid port (0 to 65535)\n"},
        // The help reads no configuration: it speaks the environment's language.
        {"help",
         {"--help"},
         0,
         "Usage: kalvera [--serve [PORT]] [--minimized] [--mock] [--help]\n",
         "Usage: kalvera [--serve [PORT]] [--minimized] [--mock] [--help]\n"},
        {"a missing fixture without a display",
         {},
         1,
         "kalvera: kein Bildschirm — ohne Fenster weiter; die Oberfläche im Browser: kalvera --serve\nkalvera: Die "
         "Fixture-Datei 'nope.json' gibt es nicht.\n",
         "kalvera: no display — running without a window; the page in a browser: kalvera --serve\nkalvera: The "
         "fixture file 'nope.json' does not exist.\n",
         true,
         {},
         true},
        {"a second start",
         {"--serve"},
         3,
         "und zeigt die Oberfläche unter http://127.0.0.1:4242/; dieser Start endet",
         "and serves the page at http://127.0.0.1:4242/; this start ends"},
        {"a folder where the lock belongs",
         {"--serve"},
         1,
         "kalvera.lock ist keine gewöhnliche Datei",
         "kalvera.lock is not a plain file",
         false,
         [](const fs::path& root) {
             // A folder with the name of the lock file makes it impossible to open the lock as a
             // file. It must still be a folder afterwards, so the start may not clear it away.
             fs::create_directories(kalvera::testing::config_folder_in(root) / "kalvera.lock");
         }},
        {"a display that cannot be reached",
         {},
         1,
         "kalvera: Der Bildschirm „:87“ ist nicht erreichbar, das Fenster kann nicht öffnen — die Oberfläche im "
         "Browser: kalvera --serve\n",
         "kalvera: The display \":87\" cannot be reached, so the window cannot open — the page in a browser: "
         "kalvera --serve\n",
         true,
         {},
         false,
         {{"DISPLAY", ":87"}},
         true},
        {"a port another program listens on",
         {"--serve", std::to_string(busy.port())},
         1,
         fmt::format("kalvera: Port {} auf 127.0.0.1 ist nicht verfügbar: ein anderes Programm belegt ihn.\n",
                     busy.port()),
         fmt::format("kalvera: Port {} on 127.0.0.1 is not available: another program is using it.\n", busy.port()),
         true,
         {},
         false,
         {},
         true},
    };
    for (const char* language : {"de", "en"}) {
        for (const auto& c : cases) {
            // Each pair of language and case gets its own folder, so no log or lock of an earlier
            // start can influence the check that nothing was started.
            const fs::path root = dir.path() / language / c.what;
            fs::create_directories(root / "run");
            const fs::path config = kalvera::testing::config_folder_in(root);
            kalvera::testing::write_file(config / "config.toml",
                                         std::string("[general]\nlanguage = \"") + language + "\"\n");
            if (c.prepare) c.prepare(root);
            // Holds the lock in the test process itself until this round ends. The program started
            // below therefore meets a live holder, without a second copy of the program being
            // needed.
            std::optional<kalvera::startup::InstanceLock> holder;
            if (std::string_view(c.what) == "a second start") {
                auto taken = kalvera::startup::InstanceLock::acquire(config, kalvera::startup::RunMode::Serve);
                ASSERT_TRUE(taken);
                // The note supplies the port in the expected sentence. Nothing has to listen on
                // 4242, since the second start only repeats what the note says.
                taken->note(kalvera::startup::RunMode::Serve, 4242);
                holder.emplace(std::move(*taken));
            }
            const fs::path fixture = c.missing_fixture ? root / "nope.json" : laptop;
            // The case's own variables come behind the common ones, and launch applies them in
            // order, so a DISPLAY given by a case wins over its removal for all starts.
            auto env = kNoLanguageEnvironment;
            env.insert(env.end(), c.env.begin(), c.env.end());
            const pid_t pid = launch(root, "kalvera", c.args, fixture, env);
            const auto code = exit_of(pid, kStartBound);
            if (!code) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            const std::string what = std::string(language) + ": " + c.what;
            EXPECT_EQ(code, c.code) << what << "\n" << read_file(root / "kalvera.err");
            // The help is the only case with exit code 0, and it is printed on standard output;
            // the reasons for a failed start are on standard error.
            const std::string said = read_file(root / (c.code == 0 ? "kalvera.out" : "kalvera.err"));
            const std::string& expected = std::string_view(language) == "de" ? c.german : c.english;
            EXPECT_NE(said.find(expected), std::string::npos) << what << "\n" << said;
            if (c.one_line) {
                EXPECT_EQ(said, expected) << what;
            }
            // A start that got as far as its log must give the real reason. These words would hint
            // that it blamed an invalid argument or setting instead.
            if (c.runs) {
                EXPECT_EQ(said.find("ungültig"), std::string::npos) << what << "\n" << said;
                EXPECT_EQ(said.find("invalid"), std::string::npos) << what << "\n" << said;
            } else {
                EXPECT_FALSE(has_daily_log(root)) << what << ": nothing started";
            }
            if (c.code == 2) {
                EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << what << ": one sentence";
            }
            // Only the case with the folder in place of the lock has a `prepare` step, so it can
            // serve as the condition for this check.
            if (c.prepare) {
                EXPECT_TRUE(fs::is_directory(config / "kalvera.lock")) << what << ": left as it was";
            }
        }
    }
}

// Launchers add arguments of their own (a process-serial number, a desktop
// file's %U, a file dropped on the icon): wherever they stand, the start goes
// on with the flags it knows, and names what it passed over in one line of
// the UI language.
TEST(LauncherArguments, TheStartGoesOnPastArgumentsItDoesNotKnow) {
    // Starts all cases first and looks at them afterwards. The unknown arguments stand before,
    // between and behind known flags, because each place could make the flags around them be
    // misread, for example as the port of `--serve`.
    kalvera::testing::TempDir dir;
    const fs::path laptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
    struct Case {
        const char* what;
        const char* language;
        std::vector<std::string> args;
        bool serves;        // prints the page's address
        std::string named;  // the line on standard error
    };
    Reaper reaper;
    const std::vector<Case> cases{
        {"process serial only",
         "de",
         {"-psn_0_1"},
         false,
         "kalvera: unbekanntes Argument übergangen: „-psn_0_1“ — kalvera --help zeigt, welche es gibt\n"},
        {"field code before serve",
         "en",
         {"%U", "--serve"},
         true,
         "kalvera: unknown argument ignored: \"%U\" — kalvera --help shows the ones there are\n"},
        {"a file between the flags",
         "de",
         {"--minimized", "/home/anna/USB Bericht.pdf", "--serve", "0"},
         true,
         "kalvera: unbekanntes Argument übergangen: „/home/anna/USB Bericht.pdf“ — kalvera --help zeigt, welche es "
         "gibt\n"},
        {"process serial after serve",
         "en",
         {"--serve", "-psn_0_12345", "--mock"},
         true,
         "kalvera: unknown argument ignored: \"-psn_0_12345\" — kalvera --help shows the ones there are\n"},
        {"several around mock",
         "de",
         {"--frobnicate", "--mock", "%U"},
         false,
         "kalvera: unbekannte Argumente übergangen: „--frobnicate“, „%U“ — kalvera --help zeigt, welche es gibt\n"},
    };
    struct Run {
        const Case* c;
        fs::path root;
        pid_t pid;
    };
    std::vector<Run> runs;
    for (const auto& c : cases) {
        const fs::path root = dir.path() / c.what;
        fs::create_directories(root / "run");
        kalvera::testing::write_file(kalvera::testing::config_folder_in(root) / "config.toml",
                                     std::string("[general]\nlanguage = \"") + c.language + "\"\n");
        runs.push_back({&c, root, launch(root, "kalvera", c.args, laptop, kNoLanguageEnvironment)});
        reaper.pids.push_back(runs.back().pid);
    }
    for (const auto& run : runs) {
        const Case& c = *run.c;
        // A start without `--serve` prints no address, so its start record is the sign that it
        // went on past the unknown arguments.
        const std::string ready = c.serves ? "Kalvera: http://127.0.0.1:" : "Kalvera startet";
        const bool started = wait_until(
            [&] {
                int status = 0;
                if (::waitpid(run.pid, &status, WNOHANG) == run.pid) return true;  // ended: seen below
                return read_file(run.root / "kalvera.out").find(ready) != std::string::npos;
            },
            kStartBound);
        ::kill(run.pid, SIGTERM);
        const auto code = exit_of(run.pid, kStartBound);
        if (!code) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, nullptr, 0);
        }
        const std::string err = read_file(run.root / "kalvera.err");
        const std::string out = read_file(run.root / "kalvera.out");
        EXPECT_TRUE(started) << c.what << "\n" << err;
        EXPECT_NE(out.find(ready), std::string::npos) << c.what << "\n" << err;
        // Asked only of the runs that had printed their address. The others are signalled right
        // after their start record and may still be in their start, where this record is not
        // certain.
        if (c.serves) {
            EXPECT_NE(out.find("Kalvera beendet"), std::string::npos) << c.what << "\n" << out;
        }
        EXPECT_EQ(code, 0) << c.what << "\n" << err;
        // The line about the arguments has to be the very first on standard error, ahead of the
        // one about the missing display.
        EXPECT_TRUE(err.starts_with(c.named)) << c.what << "\n" << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.serves ? 1 : 2)
            << c.what << ": the line, and without --serve the one that there is no display\n"
            << err;
    }
}

// A damaged config.toml names no language the start could take: the
// environment decides, and the recovery sentence comes in that language. A
// start with --minimized but without a window says nothing about a window.
TEST(StartSentences, TheRecoverySentenceOfADamagedConfigurationFollowsTheEnvironment) {
    // The same damaged file is used with two environments. Since only LANG differs between the
    // runs, a difference in the sentence can come only from there.
    kalvera::testing::TempDir dir;
    const fs::path laptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
    struct Case {
        const char* lang;
        const char* sentence;
    };
    const std::vector<Case> cases{{"de_DE.UTF-8", "config.toml ist nicht lesbar ("},
                                  {"C.UTF-8", "config.toml is not readable ("}};
    for (const auto& c : cases) {
        const fs::path root = dir.path() / c.lang;
        fs::create_directories(root / "run");
        // The missing bracket in the last line makes the whole file invalid. The readable `en`
        // above it is on purpose: with a German environment the sentence must still be German, so
        // no value may be taken from a damaged file.
        kalvera::testing::write_file(kalvera::testing::config_folder_in(root) / "config.toml",
                                     "[general]\nlanguage = \"en\"\n[logging\n");
        auto env = kNoLanguageEnvironment;
        // Relies on LANG being the first entry of kNoLanguageEnvironment; reordering that list
        // would make this line change another variable.
        env[0].second = c.lang;
        const pid_t pid = launch(root, "kalvera", {"--serve", "--minimized"}, laptop, env);
        ASSERT_TRUE(wait_until(
            [&] { return read_file(root / "kalvera.out").find("Kalvera: http://127.0.0.1:") != std::string::npos; },
            kStartBound))
            << read_file(root / "kalvera.err");
        ::kill(pid, SIGTERM);
        EXPECT_EQ(exit_of(pid, kStartBound), 0);
        const std::string log = read_file(root / "kalvera.out");
        EXPECT_NE(log.find(c.sentence), std::string::npos) << c.lang << "\n" << log;
        EXPECT_EQ(log.find("Start mit Fenster trotz --minimized"), std::string::npos) << log;
    }
}

// A config.toml the start cannot take never stops or ends it: a pipe in its
// place is read without waiting for a writer and left as it is; a header of
// 40 000 parts is refused before the parser and set aside. The start goes on
// with the defaults and says why, and the help reads no configuration.
TEST(StartSentences, AConfigurationTheStartCannotTakeNeitherStopsNorEndsIt) {
    kalvera::testing::TempDir dir;
    const fs::path laptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
    // 39,999 times `a.` and a last `a` make 40,000 parts in one table header, far above the 64
    // levels named in the expected sentence.
    std::string deep = "[";
    for (int i = 0; i < 39'999; ++i) deep += "a.";
    deep += "a]\n";
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> make;
        std::vector<std::string> said;
        bool set_aside;
    };
    const std::vector<Case> cases{
        {"a pipe",
         [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         {"config.toml could not be read (Invalid argument); the defaults are used."},
         false},
        {"a header of 40 000 parts",
         [&deep](const fs::path& file) { kalvera::testing::write_file(file, deep); },
         {"config.toml is not readable (nested deeper than 64 levels", "The file is now available as "},
         true},
    };
    // Like exit_of, but it also kills and collects a process that outstays the bound. The answer
    // is still empty then, so the comparison with 0 fails while no process is left behind.
    const auto ended = [](pid_t pid, std::chrono::milliseconds bound) {
        auto code = exit_of(pid, bound);
        if (!code) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return code;
    };
    for (const auto& c : cases) {
        const fs::path root = dir.path() / c.what;
        fs::create_directories(root / "run");
        const fs::path config = kalvera::testing::config_folder_in(root);
        // mkfifo does not create folders, so the configuration folder has to exist before `make`
        // runs.
        fs::create_directories(config);
        c.make(config / "config.toml");

        // The help runs on the same unusable file before the real start. If it opened the pipe and
        // waited for a writer, it would not end within the bound.
        const pid_t help = launch(root, "help", {"--help"}, laptop, kNoLanguageEnvironment);
        EXPECT_EQ(ended(help, kStartBound), 0) << c.what << "\n" << read_file(root / "help.err");
        EXPECT_TRUE(read_file(root / "help.out").starts_with("Usage: kalvera")) << c.what;

        const pid_t pid = launch(root, "kalvera", {"--serve"}, laptop, kNoLanguageEnvironment);
        std::optional<int> early;
        const auto serving = [&] {
            return read_file(root / "kalvera.out").find("Kalvera: http://127.0.0.1:") != std::string::npos;
        };
        // Stops on success or on an early end, so a program that fails at once does not use up the
        // whole wait. The code goes into `early` because exit_of collects the process and could
        // not report it a second time.
        wait_until([&] { return serving() || (early = exit_of(pid, 0ms)); }, kStartBound);
        EXPECT_TRUE(serving()) << c.what << ": the start went on\n" << read_file(root / "kalvera.err");
        // Only a program that has not been collected may still be signalled and waited for.
        if (!early) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(ended(pid, kStartBound), 0) << c.what;
        }
        const std::string log = read_file(root / "kalvera.out");
        for (const auto& sentence : c.said) EXPECT_NE(log.find(sentence), std::string::npos) << c.what << "\n" << log;
        if (c.set_aside) {
            // The file set aside must hold the original text byte for byte, so that a user can
            // repair it; the pipe, in contrast, has to stay in its place.
            EXPECT_EQ(read_file(config / "config.toml.bak"), deep) << c.what;
        } else {
            EXPECT_TRUE(fs::is_fifo(config / "config.toml")) << c.what << ": left as it is";
        }
    }
}

// No lock can be made in the configuration folder (read-only, or a path
// below a file): the lock beside the database still keeps a second program
// off the history. Of two starts one runs and the other ends as a second
// start. A read-only folder that holds for root too needs a mount namespace;
// where none can be made, that case is left out and says so.
TEST(SecondStart, WithoutALockInTheConfigurationFolderOnlyOneProgramWritesTheHistory) {
    // In each case a first program has to run although its configuration folder takes no lock, and
    // a second one on the same folders has to end with 3. What keeps the second out can then only
    // be a lock elsewhere.
    kalvera::testing::TempDir dir;
    const fs::path laptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
    // The exit code of a start whose folder could not be made read-only.
    constexpr int kNoReadOnlyFolder = 120;
    // `prepare` runs once in the test process and changes the folder on disk. `in_child` runs in
    // each started process, because a mount made in a private namespace is seen only there.
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> prepare;
        std::function<void(const fs::path& root)> in_child = {};
    };
    const std::vector<Case> cases{
        {"a configuration folder below a file",
         [](const fs::path& root) { kalvera::testing::write_file(root / "config", "not a folder"); }},
        {"a read-only configuration folder",
         [](const fs::path& root) {
             const fs::path config = kalvera::testing::config_folder_in(root);
             fs::create_directories(config);
             // For a normal user it is enough to take away the write permission; root ignores the
             // permission bits and gets the read-only mount below instead.
             if (::geteuid() != 0) fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec);
         },
         [](const fs::path& root) {
             if (::geteuid() != 0) return;
             // Root writes through permission bits: the folder is bound read-only
             // onto itself, seen so by this process alone.
             const std::string config = kalvera::testing::config_folder_in(root).string();
             // The order matters. A new namespace comes first, then its mounts are made private so
             // that nothing reaches the rest of the system. The folder is then bound onto itself,
             // and only the remount makes it read-only, because Linux ignores that flag on the
             // first bind. If any step fails, the child ends with the agreed code.
             if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount(config.c_str(), config.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 ::mount(nullptr, config.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                 ::_exit(kNoReadOnlyFolder);
             }
         }},
    };
    for (const auto& c : cases) {
        const fs::path root = dir.path() / c.what;
        fs::create_directories(root / "run");
        c.prepare(root);
        const auto in_child = [&] {
            if (c.in_child) c.in_child(root);
        };
        const pid_t first = launch(root, "first", {"--serve"}, laptop, kNoLanguageEnvironment, in_child);
        std::optional<int> early;
        // Ends either with the address or with the end of the process, since a child without a
        // usable namespace exits before the program is even started.
        ASSERT_TRUE(wait_until(
            [&] {
                early = exit_of(first, 0ms);
                return early || read_file(root / "first.out").find("Kalvera: http://") != std::string::npos;
            },
            kStartBound))
            << c.what << "\n"
            << read_file(root / "first.err");
        // Some environments forbid new mount namespaces. Leaving the loop round with a note keeps
        // the other case valid, whereas skipping the whole test would hide its result.
        if (early == kNoReadOnlyFolder) {
            std::cout << "[   NOTE   ] " << c.what << ": no mount namespace here, the case is left out\n";
            continue;
        }
        ASSERT_FALSE(early) << c.what << ": the first start runs\n" << read_file(root / "first.err");
        // The configuration folder really took no file.
        EXPECT_FALSE(fs::exists(kalvera::testing::config_folder_in(root) / "kalvera.lock")) << c.what;

        const pid_t second = launch(root, "second", {"--serve"}, laptop, kNoLanguageEnvironment, in_child);
        const auto code = exit_of(second, kStartBound);
        if (!code) {
            ::kill(second, SIGKILL);
            ::waitpid(second, nullptr, 0);
        }
        EXPECT_EQ(code, 3) << c.what << "\n" << read_file(root / "second.err");
        // No configuration can be read here and the environment names only `C.UTF-8`, so the
        // sentence is the English one. It has to name the first program's pid even though no note
        // could be written in the configuration folder.
        EXPECT_NE(read_file(root / "second.err").find(fmt::format("Kalvera is already running (pid {})", first)),
                  std::string::npos)
            << c.what << "\n"
            << read_file(root / "second.err");
        ::kill(first, SIGTERM);
        const auto first_code = exit_of(first, kStartBound);
        if (!first_code) {
            ::kill(first, SIGKILL);
            ::waitpid(first, nullptr, 0);
        }
        EXPECT_EQ(first_code, 0) << c.what;
    }
}

// The page asks for an update at every start; a build without an update
// address says so once a run, as information, never as a failure.
TEST_F(Served, ABuildWithoutAnUpdateAddressSaysSoOnceAsInformation) {
    // Each of the three calls is refused in the same way; what must not repeat is the record in
    // the log.
    for (int i = 0; i < 3; ++i) {
        const auto reply = post("update_check");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 422);
    }
    const std::string log = read_file(dir.path() / "stdout.txt");
    const std::string told = "INFO kalvera::update: Keine Update-Adresse in dieser Fassung";
    const auto first = log.find(told);
    EXPECT_NE(first, std::string::npos) << log;
    // Searches again from just behind the first hit, so a second record anywhere later in the log
    // is found.
    EXPECT_EQ(log.find(told, first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("Aktualisierung fehlgeschlagen"), std::string::npos) << log;
}

TEST_F(Served, WithoutAWindowNotificationsGoToTheLogAndTheTestSaysSo) {
    // Without a window there is no system notification to show, so the test command is refused
    // with a sentence that names the log as the place to look, instead of reporting a success
    // nobody sees.
    const auto reply = post("notify_send_test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_EQ(json::parse(reply->body),
              "Ohne Fenster (kalvera --serve) zeigt Kalvera keine Systemhinweise; sie stehen im Protokoll.");
}

TEST_F(Served, TheDefaultExportTargetIsTheUsersDocumentsFolder) {
    const std::string request =
        R"({"request":{"kind":"deviceList","format":"csv","scope":{"kind":"everything"},"options":)"
        R"({"maskSerials":false,"includeRawDescriptors":false,"locale":"de","timezoneOffsetMinutes":0}}})";
    // Any failure gives an empty path, whose parent equals none of the expected folders, so the
    // comparisons below also cover a failed call.
    const auto target = [&] {
        const auto reply = post("export_default_target", request);
        return reply && reply->status == 200 ? fs::path(json::parse(reply->body).get<std::string>()) : fs::path();
    };
    // No Documents folder: the temporary folder, where the first export can go.
    EXPECT_EQ(target().parent_path(), fs::temp_directory_path());
    // The folder the user's user-dirs.dirs names, once it exists.
    kalvera::testing::write_file(dir.path() / "config" / "user-dirs.dirs",
                                 "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // The file names a folder that does not exist yet, so the target must stay in the temporary
    // folder; a target there would fail at the first export.
    EXPECT_EQ(target().parent_path(), fs::temp_directory_path()) << "the named folder does not exist yet";
    fs::create_directories(dir.path() / "Dokumente");
    // SetUp has set HOME to the temporary folder, so `$HOME/Dokumente` is the folder just made.
    // The program is not restarted in between, which shows that it looks the folder up anew for
    // each call.
    EXPECT_EQ(target().parent_path(), dir.path() / "Dokumente");
}

}  // namespace serve_test_cases
}  // namespace
