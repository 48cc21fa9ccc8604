// The program as a browser meets it: `kalvera --serve` in its own process on
// the laptop fixture, folders in a temporary directory, driven over HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_client.hpp"
#include "kalvera/commands/handler.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge_test::Connection;
using bridge_test::Headers;
using kalvera::testing::read_file;
using kalvera::testing::wait_until;
using json = nlohmann::json;

class Served : public ::testing::Test {
protected:
    // The registry fixture the program reads.
    fs::path fixture = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";

    void SetUp() override {
        kalvera::testing::write_file(kalvera::testing::config_folder_in(dir.path()) / "config.toml",
                                     "[general]\nlanguage = \"de\"\n");
        fs::create_directories(dir.path() / "run");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
            ::setenv("HOME", dir.path().c_str(), 1);
            ::setenv("NO_COLOR", "1", 1);
            ::setenv("KALVERA_REGISTRY_FIXTURE", fixture.c_str(), 1);
            ::unsetenv("KALVERA_LOG");
            const int o = ::open((dir.path() / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open((dir.path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::string binary = KALVERA_BINARY;
            std::string flag = "--serve";
            char* argv[] = {binary.data(), flag.data(), nullptr};
            ::execv(binary.c_str(), argv);
            ::_exit(127);
        }
        const std::regex line(R"(Kalvera: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))");
        std::smatch match;
        ASSERT_TRUE(wait_until(
            [&] {
                const std::string out = read_file(dir.path() / "stdout.txt");
                if (!std::regex_search(out, match, line)) return false;
                port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
                token = match[2].str();
                return true;
            },
            20s))
            << read_file(dir.path() / "stderr.txt");
    }

    void TearDown() override {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    Headers authorised() const { return {{"Host", host()}, {"X-Kalvera-Token", token}}; }

    std::optional<bridge_test::Reply> post(std::string_view command, std::string_view body = "{}",
                                           std::optional<Headers> headers = std::nullopt) {
        return bridge_test::exchange(port, "POST", "/ipc/" + std::string(command), headers.value_or(authorised()),
                                     body);
    }

    // Opens an event stream and subscribes `command` to it.
    std::unique_ptr<Connection> open_channel(std::string_view command) {
        auto stream = std::make_unique<Connection>(port);
        EXPECT_TRUE(stream->send(bridge_test::request("GET", "/channel", authorised())));
        const auto head = stream->read_reply();
        EXPECT_TRUE(head && head->status == 200);
        const auto opened = stream->next_event();
        EXPECT_TRUE(opened && opened->starts_with("event: open\ndata: "));
        if (!opened) return stream;
        const std::string channel = "__CHANNEL__:" + opened->substr(std::string_view("event: open\ndata: ").size());
        const auto reply = post(command, json{{"channel", channel}}.dump());
        EXPECT_TRUE(reply && reply->body == "null") << command;
        return stream;
    }

    kalvera::testing::TempDir dir;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::uint16_t port = 0;
    std::string token;
};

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
    const auto oversized = post("ui_language", R"({"x":")" + std::string(std::size_t{1} << 20, 'a') + R"("})");
    ASSERT_TRUE(oversized);
    EXPECT_EQ(oversized->status, 413);
    const auto page = bridge_test::exchange(port, "GET", "/", {{"Host", host()}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(page->header("content-type").starts_with("text/html"));
}

TEST_F(Served, CommandsAnswerOrRejectInTheUiLanguage) {
    auto reply = post("ui_language");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, R"("de")");
    reply = post("get_device_rows");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(json::parse(reply->body).size(), 3u);
    reply = post("Get_device_rows");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_EQ(json::parse(reply->body), "Command Get_device_rows not found");
    reply = post("assign_device_group", R"({"groupId":"1","deviceId":"x","member":true})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_NE(reply->body.find("`groupId`"), std::string::npos);
    reply = post("power_history", R"({"fromMs":10,"toMs":10,"unknown":1})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->body), "Der Zeitraum ist leer.");
    reply = post("get_config");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->body)["config"]["general"]["language"], "de");
    reply = post("export_capabilities");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_NE(json::parse(reply->body).get<std::string>().find("noch nicht gebaut"), std::string::npos);

    // Every registered name answers or rejects; none is dropped without an answer.
    for (const auto& info : kalvera::commands::command_table()) {
        if (info.name == "tray_toggle_pause" || info.name == "rescan_bus") continue;
        reply = post(info.name);
        ASSERT_TRUE(reply) << info.name;
        EXPECT_TRUE(reply->status == 200 || reply->status == 422) << info.name << " " << reply->status;
    }
}

TEST_F(Served, ChannelStreamsCarrySubscriptionsAndShutdownEndsThemPromptly) {
    Connection stream(port);
    ASSERT_TRUE(stream.send(bridge_test::request("GET", "/channel", authorised())));
    const auto head = stream.read_reply();
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200);
    const auto opened = stream.next_event();
    ASSERT_TRUE(opened && opened->starts_with("event: open\ndata: "));
    const std::string channel = "__CHANNEL__:" + opened->substr(std::string_view("event: open\ndata: ").size());
    for (const char* command : {"subscribe_events", "subscribe_snapshots"}) {
        const auto reply = post(command, json{{"channel", channel}}.dump());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "null") << command;
    }
    const auto rescanned = post("rescan_bus");
    ASSERT_TRUE(rescanned);
    EXPECT_EQ(rescanned->status, 200);
    // The rescan gives a new snapshot; it reaches the open stream.
    const auto message = stream.next_event(5s);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->starts_with("data: {\"seq\":")) << *message;

    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid_, SIGTERM);
    EXPECT_TRUE(stream.closed_by_peer(5s));
    ASSERT_EQ(wait_exit(10s), 0) << read_file(dir.path() / "stderr.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 6s);
    EXPECT_TRUE(fs::is_empty(dir.path() / "run" / "org.kalvera.kalvera")) << "the runtime file is removed";
}

TEST_F(Served, BenchmarkCommandsAnswerOnTheRealProgram) {
    // This machine's volumes: each line with the volume's facts, its device and
    // the verdict; the startup volume is never eligible.
    auto reply = post("benchmark_volumes");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    const auto volumes = nlohmann::ordered_json::parse(reply->body);
    ASSERT_TRUE(volumes.is_array());
    const std::vector<std::string> keys{"volume",     "label",      "isSystemDrive", "usbInstanceId", "diskNumber",
                                        "freeBytes",  "totalBytes", "readOnly",      "removable",     "deviceId",
                                        "deviceName", "eligible",   "reason"};
    bool root_listed = false;
    for (const auto& volume : volumes) {
        root_listed = root_listed || volume["volume"] == "/";
        std::vector<std::string> seen;
        for (const auto& [key, value] : volume.items()) seen.push_back(key);
        EXPECT_EQ(seen, keys) << volume.dump();
        EXPECT_EQ(volume["eligible"], !volume["isSystemDrive"].get<bool>() && !volume["usbInstanceId"].is_null());
        if (volume["volume"] == "/") {
            EXPECT_EQ(volume["label"], "Startvolume");
            EXPECT_EQ(volume["reason"], "Systemlaufwerk");
        }
    }

    const std::string idle =
        R"({"running":false,"preparing":false,"volume":null,"done":0,"total":0,"lastRun":null,"error":null})";
    reply = post("benchmark_state");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, idle);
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
    reply = post("benchmark_history", R"({"deviceId":"nobody","limit":5})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "[]");
}

// ---- a device plugged in and pulled out from outside ----

// The program on a copy of the laptop fixture that the test rewrites.
class ServedOnAWritableFixture : public Served {
protected:
    void SetUp() override {
        original = read_file(fixture);
        fixture = dir.path() / "bus" / "laptop.json";
        kalvera::testing::write_file(fixture, original);
        Served::SetUp();
    }

    // Writes a sibling and renames it over the fixture, as a script would.
    void replace_fixture(const std::string& text) {
        kalvera::testing::write_file(fixture.string() + ".new", text);
        fs::rename(fixture.string() + ".new", fixture);
    }

    // The laptop fixture with the stick in its empty port HS02.
    std::string with_stick() const {
        json doc = json::parse(original);
        const json stick = json::parse(read_file(fs::path(KALVERA_TEST_DATA_DIR) / "fixtures" / "stick_on_hs02.json"));
        std::function<bool(json&)> plug = [&](json& entry) {
            if (entry.value("name", "") == "HS02") {
                entry["children"].push_back(stick);
                return true;
            }
            if (entry.contains("children")) {
                for (auto& child : entry["children"])
                    if (plug(child)) return true;
            }
            return false;
        };
        EXPECT_TRUE(plug(doc["root"]));
        return doc.dump(2);
    }

    // Reads the stream until an event of `kind` about `name` comes.
    static bool event_arrives(Connection& stream, std::string_view kind, std::string_view name) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto message = stream.next_event(1s);
            if (!message || !message->starts_with("data: ")) continue;
            const json frame = json::parse(message->substr(6));
            for (const auto& event : frame["events"]) {
                if (event["kind"] == kind && event["displayName"] == name) return true;
            }
        }
        return false;
    }

    std::size_t device_rows() {
        const auto reply = post("get_device_rows");
        return reply && reply->status == 200 ? json::parse(reply->body).size() : 0;
    }

    std::string original;
};

TEST_F(ServedOnAWritableFixture, ARewrittenFixturePlugsAndUnplugsADeviceOnTheRunningProgram) {
    auto stream = open_channel("subscribe_events");
    ASSERT_EQ(device_rows(), 3u);

    replace_fixture(with_stick());
    EXPECT_TRUE(event_arrives(*stream, "deviceConnected", "Flash Drive"));
    EXPECT_TRUE(wait_until([&] { return device_rows() == 4; }, 5s));

    // A file that cannot be read is ignored: the bus stays as it was.
    replace_fixture("{ \"root\": ");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(device_rows(), 4u);
    EXPECT_TRUE(wait_until(
        [&] { return read_file(dir.path() / "stdout.txt").find("Fixture nicht ladbar") != std::string::npos; }, 5s))
        << "the unreadable file is logged";

    replace_fixture(original);
    EXPECT_TRUE(event_arrives(*stream, "deviceDisconnected", "Flash Drive"));
    EXPECT_TRUE(wait_until([&] { return device_rows() == 3; }, 5s));
}

}  // namespace
