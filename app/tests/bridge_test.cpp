// The loopback bridge over real sockets on 127.0.0.1: access checks, commands,
// channel streams, assets, the runtime file, a full gate, running out of
// descriptors, and shutdown.

#include "kalvera/bridge/bridge.hpp"

#include <brotli/encode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "bridge/checks.hpp"
#include "bridge_client.hpp"
#include "kalvera_testing/log_capture.hpp"

namespace {
namespace bridge_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge_test::Connection;
using bridge_test::exchange;
using bridge_test::Headers;
using kalvera::bridge::Asset;
using kalvera::bridge::Bridge;
using kalvera::bridge::BridgeOptions;
using kalvera::bridge::ChannelId;
using kalvera::bridge::Responder;

// Answers by command name; records what it was asked.
class FakeDispatcher final : public kalvera::bridge::Dispatcher {
public:
    void invoke(std::string_view name, std::string arguments, Responder responder) override {
        {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(std::string(name), arguments);
        }
        if (name == "echo") {
            nlohmann::json answer{{"name", name}, {"args", nlohmann::json::parse(arguments)}};
            responder.answer(answer.dump());
        } else if (name == "nothing") {
            responder.answer("null");
        } else if (name == "refuse") {
            responder.reject("Das Gerät ist nicht mehr da.");
        } else if (name == "later") {
            std::thread([r = std::move(responder)]() mutable {
                std::this_thread::sleep_for(20ms);
                r.answer("[1,2,3]");
            }).detach();
        } else if (name == "drop") {
            // The responder goes out of scope unanswered.
        } else if (name == "hold") {
            std::unique_lock lock(mutex_);
            held_.push_back(std::move(responder));
        } else {
            responder.reject("Befehl " + std::string(name) + " nicht gefunden");
        }
    }

    std::vector<std::pair<std::string, std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void release_held() {
        std::lock_guard lock(mutex_);
        for (auto& r : held_) r.answer("true");
        held_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
    std::vector<Responder> held_;
};

std::string brotli(std::string_view text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

constexpr std::string_view kIndexHtml = "<!doctype html><html><body><div id=\"root\"></div></body></html>";
constexpr std::string_view kScript = "export const answer = 42; // a module script\n";
constexpr std::string_view kPolicy = "default-src 'self'; frame-ancestors 'none'";

// The page's files as the build's table would give them: compressed, and one stored plain.
struct FakeAssets {
    std::string index = brotli(kIndexHtml);
    std::string script = brotli(kScript);
    std::string icon = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

    std::optional<Asset> operator()(std::string_view path) const {
        if (path == "/index.html") return Asset{index, "text/html", true, kPolicy};
        if (path == "/assets/index-abc.js") return Asset{script, "text/javascript", true, {}};
        if (path == "/favicon.svg") return Asset{icon, "image/svg+xml", false, {}};
        return std::nullopt;
    }
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kalvera-bridge-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        bridge_.reset();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    BridgeOptions options() {
        BridgeOptions o;
        o.runtime_directory = scratch_ / "run";
        o.announce = [this](std::string_view line) { announced_.emplace_back(line); };
        return o;
    }

    void start(BridgeOptions o) {
        bridge_ = std::make_unique<Bridge>(dispatcher_, assets_, std::move(o));
        auto started = bridge_->start();
        ASSERT_TRUE(started.has_value()) << started.error().message();
    }
    void start() { start(options()); }

    std::string host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }
    Headers authorised() const { return {{"Host", host()}, {"X-Kalvera-Token", bridge_->token()}}; }

    std::optional<bridge_test::Reply> post(std::string_view command, std::string_view body = {}) {
        return exchange(bridge_->port(), "POST", "/ipc/" + std::string(command), authorised(), body);
    }

    // Opens a channel stream and reads its number from the first event.
    std::optional<ChannelId> open_channel(Connection& connection) {
        if (!connection.send(bridge_test::request("GET", "/channel", authorised()))) return std::nullopt;
        const auto reply = connection.read_reply();
        if (!reply || reply->status != 200) return std::nullopt;
        EXPECT_EQ(reply->header("content-type"), "text/event-stream");
        const auto first = connection.next_event();
        if (!first || !first->starts_with("event: open\ndata: ")) return std::nullopt;
        return static_cast<ChannelId>(std::stoul(first->substr(std::string_view("event: open\ndata: ").size())));
    }

    template <class Condition>
    static bool eventually(Condition condition) {
        for (int i = 0; i < 500; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    fs::path scratch_;
    FakeDispatcher dispatcher_;
    FakeAssets assets_;
    std::vector<std::string> announced_;
    std::unique_ptr<Bridge> bridge_;
};

TEST_F(BridgeTest, RefusesRequestsWithoutTheRightTokenHostOrOrigin) {
    start();
    const std::string port = std::to_string(bridge_->port());
    const std::string token = bridge_->token();
    std::string wrong = token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"right token", "POST", "/ipc/echo", {{"Host", host()}, {"X-Kalvera-Token", token}}, 200},
        {"localhost host", "POST", "/ipc/echo", {{"Host", "localhost:" + port}, {"X-Kalvera-Token", token}}, 200},
        {"own origin",
         "POST",
         "/ipc/echo",
         {{"Host", host()}, {"Origin", "http://127.0.0.1:" + port}, {"X-Kalvera-Token", token}},
         200},
        {"no token", "POST", "/ipc/echo", {{"Host", host()}}, 401},
        {"wrong token", "POST", "/ipc/echo", {{"Host", host()}, {"X-Kalvera-Token", wrong}}, 401},
        {"token prefix", "POST", "/ipc/echo", {{"Host", host()}, {"X-Kalvera-Token", token.substr(0, 16)}}, 401},
        {"token twice",
         "POST",
         "/ipc/echo",
         {{"Host", host()}, {"X-Kalvera-Token", wrong}, {"X-Kalvera-Token", token}},
         401},
        {"channel without token", "GET", "/channel", {{"Host", host()}}, 401},
        {"foreign host", "POST", "/ipc/echo", {{"Host", "evil.example:" + port}, {"X-Kalvera-Token", token}}, 403},
        {"host without port", "POST", "/ipc/echo", {{"Host", "127.0.0.1"}, {"X-Kalvera-Token", token}}, 403},
        {"host with other port", "POST", "/ipc/echo", {{"Host", "127.0.0.1:1"}, {"X-Kalvera-Token", token}}, 403},
        {"no host", "POST", "/ipc/echo", {{"X-Kalvera-Token", token}}, 403},
        {"foreign host for an asset", "GET", "/", {{"Host", "rebound.example:" + port}}, 403},
        {"foreign origin",
         "POST",
         "/ipc/echo",
         {{"Host", host()}, {"Origin", "http://evil.example"}, {"X-Kalvera-Token", token}},
         403},
        {"null origin", "POST", "/ipc/echo", {{"Host", host()}, {"Origin", "null"}, {"X-Kalvera-Token", token}}, 403},
        {"https origin",
         "GET",
         "/channel",
         {{"Host", host()}, {"Origin", "https://127.0.0.1:" + port}, {"X-Kalvera-Token", token}},
         403},
    };
    for (const auto& c : cases) {
        const auto reply = exchange(bridge_->port(), c.method, c.path, c.headers, c.method == "POST" ? "{}" : "");
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        if (c.status >= 400) {
            EXPECT_TRUE(reply->body.empty()) << c.name;
        }
        EXPECT_FALSE(reply->has("access-control-allow-origin")) << c.name;
    }
    // Refused requests never reached the command layer.
    EXPECT_EQ(dispatcher_.calls().size(), 3u);
}

TEST_F(BridgeTest, TokenIsRandomHexAndPrintedOnceWithTheUrl) {
    start();
    const std::string token = bridge_->token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_EQ(announced_.size(), 1u);
    EXPECT_NE(announced_[0].find("http://127.0.0.1:" + std::to_string(bridge_->port()) + "/#token=" + token),
              std::string::npos);

    Bridge other(dispatcher_, assets_, options());
    ASSERT_TRUE(other.start());
    EXPECT_NE(other.token(), token);
    EXPECT_NE(other.port(), bridge_->port());
}

TEST_F(BridgeTest, APortInUseIsAnErrorNotASharedListener) {
    start();
    BridgeOptions o = options();
    o.port = bridge_->port();
    Bridge second(dispatcher_, assets_, std::move(o));
    const auto started = second.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, kalvera::bridge::BridgeError::Kind::Bind);
    EXPECT_NE(started.error().text(kalvera_i18n::UiLanguage::English).find(std::to_string(bridge_->port())),
              std::string::npos);
    // The first keeps serving.
    const auto reply = post("nothing", "{}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST_F(BridgeTest, CommandsAnswerRejectAndCarryTheirArguments) {
    start();
    auto reply = post("echo", R"({"deviceIndex": 3, "channel": "__CHANNEL__:7"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), "application/json");
    const auto answer = nlohmann::json::parse(reply->body);
    EXPECT_EQ(answer["name"], "echo");
    EXPECT_EQ(answer["args"]["deviceIndex"], 3);
    EXPECT_EQ(answer["args"]["channel"], "__CHANNEL__:7");

    reply = post("echo");  // no body: the empty argument object
    ASSERT_TRUE(reply);
    EXPECT_EQ(nlohmann::json::parse(reply->body)["args"], nlohmann::json::object());

    reply = post("nothing", "{}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "null");

    reply = post("refuse", "{}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_EQ(nlohmann::json::parse(reply->body), "Das Gerät ist nicht mehr da.");

    reply = post("no_such_command", "{}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 422);
    EXPECT_EQ(nlohmann::json::parse(reply->body), "Befehl no_such_command nicht gefunden");

    reply = post("later", "{}");  // answered from another thread afterwards
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "[1,2,3]");

    reply = post("drop", "{}");  // dropped unanswered: the caller is not left waiting
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
}

TEST_F(BridgeTest, ACommandStillRunningDoesNotHoldUpOthers) {
    start();
    std::optional<bridge_test::Reply> held;
    std::thread holder([&] { held = post("hold", "{}"); });
    ASSERT_TRUE(eventually([&] { return dispatcher_.calls().size() == 1; }));
    for (int i = 0; i < 3; ++i) {
        const auto reply = post("echo", "{}");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    EXPECT_FALSE(held);
    dispatcher_.release_held();
    holder.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 200);
    EXPECT_EQ(held->body, "true");
}

TEST_F(BridgeTest, RefusesBodiesThatAreNoArgumentObject) {
    start();
    for (const std::string_view body : {"[1,2]", "\"text\"", "{\"a\":", "not json", "{} {}"}) {
        const auto reply = post("echo", body);
        ASSERT_TRUE(reply) << body;
        EXPECT_EQ(reply->status, 400) << body;
    }
    EXPECT_TRUE(dispatcher_.calls().empty());
}

TEST_F(BridgeTest, OversizedBodiesAreRefusedAndTheCapItselfPasses) {
    BridgeOptions o = options();
    o.max_body_bytes = 64 * 1024;
    start(std::move(o));
    // An object of exactly the cap passes.
    std::string at_cap = "{\"pad\":\"";
    at_cap += std::string(64 * 1024 - at_cap.size() - 2, 'x');
    at_cap += "\"}";
    ASSERT_EQ(at_cap.size(), 64u * 1024u);
    auto reply = post("nothing", at_cap);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);

    // One byte more, declared up front: refused before it is read, and the connection ends.
    Connection declared(bridge_->port());
    ASSERT_TRUE(declared.send(bridge_test::request("POST", "/ipc/nothing", authorised(), at_cap + " ")));
    reply = declared.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(declared.closed_by_peer());

    // A chunked body that grows past the cap.
    Connection chunked(bridge_->port());
    Headers headers = authorised();
    headers.emplace_back("Transfer-Encoding", "chunked");
    std::string body;
    for (int i = 0; i < 3; ++i) body += "8000\r\n" + std::string(0x8000, ' ') + "\r\n";
    body += "0\r\n\r\n";
    ASSERT_TRUE(chunked.send(bridge_test::request("POST", "/ipc/nothing", headers, body, false)));
    reply = chunked.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);

    // A body of many mebibytes declared: refused without waiting for it.
    Connection huge(bridge_->port());
    Headers big = authorised();
    big.emplace_back("Content-Length", "1073741824");
    ASSERT_TRUE(huge.send(bridge_test::request("POST", "/ipc/nothing", big, {}, false)));
    reply = huge.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_EQ(dispatcher_.calls().size(), 1u);
}

TEST_F(BridgeTest, UnknownPathsAndMethods) {
    start();
    struct Case {
        std::string method;
        std::string path;
        bool token;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET", "/nowhere", false, 404},
        {"GET", "/assets/missing.js", false, 404},
        {"POST", "/", false, 405},
        {"DELETE", "/favicon.svg", false, 405},
        {"POST", "/nowhere", false, 404},
        {"GET", "/ipc/echo", true, 405},
        {"PUT", "/ipc/echo", true, 405},
        {"POST", "/channel", true, 405},
        {"POST", "/ipc/", true, 404},
        {"POST", "/ipc", true, 404},
        {"POST", "/ipc/bad-name", true, 404},
        {"POST", "/ipc/a/b", true, 404},
        {"GET", "/ipc/echo", false, 401},
        {"OPTIONS", "/ipc/echo", false, 401},
    };
    for (const auto& c : cases) {
        const auto reply = exchange(bridge_->port(), c.method, c.path,
                                    c.token ? authorised() : Headers{{"Host", host()}}, c.method == "GET" ? "" : "{}");
        ASSERT_TRUE(reply) << c.method << " " << c.path;
        EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
    }
    EXPECT_TRUE(dispatcher_.calls().empty());
}

TEST_F(BridgeTest, KeepAliveConnectionServesRequestsInTurnAndEndsAfterARefusedBody) {
    start();
    Connection connection(bridge_->port());
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(connection.send(
            bridge_test::request("POST", "/ipc/echo", authorised(), "{\"i\":" + std::to_string(i) + "}")));
        const auto reply = connection.read_reply();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(nlohmann::json::parse(reply->body)["args"]["i"], i);
    }
    // Refused unread: the body must not be taken for the next request.
    const std::string smuggled = bridge_test::request("POST", "/ipc/echo", authorised(), "{}");
    ASSERT_TRUE(connection.send(bridge_test::request("POST", "/ipc/echo", {{"Host", host()}}, smuggled)));
    const auto reply = connection.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_peer());
    EXPECT_EQ(dispatcher_.calls().size(), 20u);
}

TEST_F(BridgeTest, ChannelMessagesReachTheirStreamAndClosedStreamsAreDropped) {
    start();
    Connection first(bridge_->port());
    Connection second(bridge_->port());
    const auto a = open_channel(first);
    const auto b = open_channel(second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(bridge_->open_channels(), 2u);

    EXPECT_TRUE(bridge_->send(*a, R"({"kind":"arrived","n":1})"));
    EXPECT_TRUE(bridge_->send(*b, R"({"kind":"other"})"));
    EXPECT_TRUE(bridge_->send(*a, "{\"text\":\"two\nlines\"}"));
    EXPECT_EQ(first.next_event(), std::optional<std::string>(R"(data: {"kind":"arrived","n":1})"));
    EXPECT_EQ(first.next_event(), std::optional<std::string>("data: {\"text\":\"two\ndata: lines\"}"));
    EXPECT_EQ(second.next_event(), std::optional<std::string>(R"(data: {"kind":"other"})"));

    // Unknown numbers are dropped.
    EXPECT_FALSE(bridge_->send(*a + *b + 1000, "{}"));

    // The page closes a stream: the bridge notices and drops the channel.
    first.close();
    ASSERT_TRUE(eventually([&] { return bridge_->open_channels() == 1; }));
    EXPECT_FALSE(bridge_->send(*a, "{}"));
    EXPECT_TRUE(bridge_->send(*b, "{\"still\":true}"));
    EXPECT_EQ(second.next_event(), std::optional<std::string>(R"(data: {"still":true})"));

    // A new stream never reuses a number.
    Connection third(bridge_->port());
    const auto c = open_channel(third);
    ASSERT_TRUE(c);
    EXPECT_NE(*c, *a);
    EXPECT_NE(*c, *b);
}

TEST_F(BridgeTest, IdleStreamsReceivePings) {
    BridgeOptions o = options();
    o.ping_interval = 50ms;
    start(std::move(o));
    Connection connection(bridge_->port());
    ASSERT_TRUE(open_channel(connection));
    EXPECT_EQ(connection.next_event(15s), std::optional<std::string>(": ping"));
}

TEST_F(BridgeTest, ManyOpenStreamsDoNotStarveCommands) {
    BridgeOptions o = options();
    o.max_channels = 48;
    start(std::move(o));
    std::vector<std::unique_ptr<Connection>> streams;
    std::vector<ChannelId> ids;
    for (int i = 0; i < 48; ++i) {
        streams.push_back(std::make_unique<Connection>(bridge_->port()));
        const auto id = open_channel(*streams.back());
        ASSERT_TRUE(id) << i;
        ids.push_back(*id);
    }
    // One more than allowed is refused rather than taking a worker forever.
    Connection extra(bridge_->port());
    ASSERT_TRUE(extra.send(bridge_test::request("GET", "/channel", authorised())));
    const auto refused = extra.read_reply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);

    // Commands still run, also several at once.
    constexpr int kCallers = 8;
    std::vector<std::thread> callers;
    callers.reserve(kCallers);
    std::atomic<int> answered{0};
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            const auto reply = post("echo", "{}");
            if (reply && reply->status == 200) ++answered;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered.load(), kCallers);
    // And every stream still gets its messages.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(bridge_->send(ids[i], std::to_string(i)));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(streams[i]->next_event(), std::optional<std::string>("data: " + std::to_string(i)));
    }
}

TEST_F(BridgeTest, SlowClientsWithoutAWholeRequestDoNotHoldTheWorkers) {
    BridgeOptions o = options();
    o.max_workers = 16;
    o.max_channels = 4;  // 16 workers in all
    // Long enough that a worker waiting on a slow client would hold it for the whole test.
    o.read_timeout = 30s;
    o.keep_alive_timeout = 30s;
    start(std::move(o));
    // More connections than workers, each with a request that never ends:
    // nothing sent, part of a request line, a head without its end.
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 16 + 5; ++i) {
        slow.push_back(std::make_unique<Connection>(bridge_->port()));
        ASSERT_TRUE(slow.back()->connected()) << i;
        const std::string partial = i % 3 == 0   ? std::string()
                                    : i % 3 == 1 ? std::string("P")
                                                 : "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\n";
        if (!partial.empty()) {
            ASSERT_TRUE(slow.back()->send(partial)) << i;
        }
    }
    // The page's command on a new connection answers at once.
    Connection page(bridge_->port());
    ASSERT_TRUE(page.send(bridge_test::request("POST", "/ipc/echo", authorised(), "{}")));
    const auto reply = page.read_reply(1s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // And again on the same connection (the keep-alive wait holds no worker either).
    ASSERT_TRUE(page.send(bridge_test::request("POST", "/ipc/nothing", authorised(), "{}")));
    const auto again = page.read_reply(1s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST_F(BridgeTest, ARequestsHeadAndBodyShareOneDeadline) {
    BridgeOptions o = options();
    o.read_timeout = 1s;
    start(std::move(o));
    struct Case {
        const char* name;
        std::string sent_at_once;
        std::string dribbled;
    };
    const std::string head_start = "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\n";
    const std::vector<Case> cases = {
        // A byte every 100 ms keeps any per-receive time-out from running out.
        {"head", head_start, "X-Pad: " + std::string(100, 'a') + "\r\n\r\n{}"},
        {"body", head_start + "X-Kalvera-Token: " + bridge_->token() + "\r\nContent-Length: 200\r\n\r\n",
         "{\"pad\":\"" + std::string(188, 'b') + "\"}"},
    };
    for (const auto& c : cases) {
        Connection connection(bridge_->port());
        ASSERT_TRUE(connection.send(c.sent_at_once)) << c.name;
        // The server ends the connection long before the dribble is through (10 s);
        // a send then fails once the reset has come back.
        bool ended = false;
        for (const char byte : c.dribbled) {
            if (!connection.send(std::string_view(&byte, 1))) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(100ms);  // the client's pace, not a wait for the server
        }
        EXPECT_TRUE(ended) << c.name;
    }
    EXPECT_TRUE(dispatcher_.calls().empty());
}

// Each answered at once: the read time-out of 30 s would show a wait.
TEST_F(BridgeTest, RequestsWithDoubtfulFramingOrAnEmptyOriginAreRefused) {
    BridgeOptions o = options();
    o.read_timeout = 30s;
    start(std::move(o));
    const std::string token = bridge_->token();
    struct Case {
        const char* name;
        std::string extra_headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"one length", "Content-Length: 2\r\n", 200},
        {"the same length twice", "Content-Length: 2\r\nContent-Length: 2\r\n", 200},
        {"two different lengths", "Content-Length: 2\r\nContent-Length: 3\r\n", 400},
        {"length and chunked", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", 400},
        {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", 400},
        {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", 400},
        {"chunked twice in one header", "Transfer-Encoding: chunked, chunked\r\n", 400},
        {"identity", "Transfer-Encoding: identity\r\n", 400},
        {"a list of lengths", "Content-Length: 2, 3\r\n", 400},
        {"a hexadecimal length", "Content-Length: 0x2\r\n", 400},
        {"space before the colon", "Content-Length : 2\r\n", 400},
        {"empty origin", "Content-Length: 2\r\nOrigin:\r\n", 403},
        {"blank origin", "Content-Length: 2\r\nOrigin:   \r\n", 403},
        {"empty origin in lower case", "Content-Length: 2\r\norigin: \r\n", 403},
    };
    for (const auto& c : cases) {
        Connection connection(bridge_->port());
        ASSERT_TRUE(connection.send("POST /ipc/nothing HTTP/1.1\r\nHost: " + host() + "\r\nX-Kalvera-Token: " + token +
                                    "\r\n" + c.extra_headers + "\r\n{}"))
            << c.name;
        const auto reply = connection.read_reply();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        if (c.status != 200) {
            EXPECT_TRUE(connection.closed_by_peer()) << c.name;
        }
    }
    EXPECT_EQ(dispatcher_.calls().size(), 2u);
}

// Whatever refuses a request whose end is in doubt (the request parser, the
// chunk reader, a control character in a header) ends its connection: the
// bytes after it, here a valid authorised command, are never read as a
// request of their own.
TEST_F(BridgeTest, ARefusedRequestEndsItsConnectionAndWhatFollowsIsNeverAnswered) {
    using namespace std::string_literals;
    start();
    const std::string token = bridge_->token();
    const std::string smuggled = bridge_test::request("POST", "/ipc/echo", authorised(), "{\"smuggled\":1}");
    // The smuggled request as the body of the refused one.
    const std::string as_body = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
    const std::string headers = "Host: " + host() + "\r\nX-Kalvera-Token: " + token + "\r\n";
    const std::string chunked = "POST /ipc/echo HTTP/1.1\r\n" + headers + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string sent;  // the smuggled request follows
        int status;
    };
    const std::vector<Case> cases = {
        {"a long target", "POST /ipc/echo?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + headers + as_body, 414},
        {"a long header line",
         "POST /ipc/echo HTTP/1.1\r\n" + headers + "X-Pad: " + std::string(9000, 'a') + "\r\n" + as_body, 400},
        {"no version", "POST /ipc/echo\r\n" + headers + as_body, 400},
        {"HTTP/1.2", "POST /ipc/echo HTTP/1.2\r\n" + headers + as_body, 400},
        {"a lower-case method", "post /ipc/echo HTTP/1.1\r\n" + headers + as_body, 400},
        {"a tab in the request line", "POST\t/ipc/echo HTTP/1.1\r\n" + headers + as_body, 400},
        {"data longer than its chunk size", chunked + "1\r\n{}\r\n0\r\n\r\n", 400},
        {"data after the chunk's end", chunked + "2\r\n{} \r\n0\r\n\r\n", 400},
        {"a blank before the chunk size", chunked + " 2\r\n{}\r\n0\r\n\r\n", 400},
        {"bare-LF chunk lines", chunked + "2\n{}\n0\n\n", 400},
        {"a chunked body on a GET (never read)",
         "GET / HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{}\r\n0\r\n\r\n", 200},
        {"a token followed by NUL",
         "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nX-Kalvera-Token: " + token +
             "\0\r\nContent-Length: 2\r\n\r\n{}"s,
         400},
        {"a control character in a value",
         "POST /ipc/echo HTTP/1.1\r\n" + headers +
             "X-Note: a\x01"
             "b\r\nContent-Length: 2\r\n\r\n{}",
         400},
    };
    for (const auto& c : cases) {
        Connection connection(bridge_->port());
        ASSERT_TRUE(connection.send(c.sent + smuggled)) << c.name;
        const auto reply = connection.read_reply();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->header("connection"), "close") << c.name;
        EXPECT_FALSE(connection.read_reply()) << c.name << ": the smuggled request was answered";
        EXPECT_TRUE(connection.closed_by_peer()) << c.name;
    }
    for (const auto& [name, arguments] : dispatcher_.calls()) {
        EXPECT_EQ(arguments.find("smuggled"), std::string::npos) << name << " " << arguments;
    }
    // A sound chunked body still leaves the connection for the next request.
    Connection connection(bridge_->port());
    ASSERT_TRUE(connection.send(chunked + "1\r\n{\r\n1\r\n}\r\n0\r\n\r\n" + smuggled));
    for (const int request : {1, 2}) {
        const auto reply = connection.read_reply();
        ASSERT_TRUE(reply) << request;
        EXPECT_EQ(reply->status, 200) << request;
    }
}

// Sets the process's soft descriptor limit for a while (the bridge takes its
// gate's size from it when it starts); the old limit comes back at the end.
class SoftDescriptorLimit {
public:
    explicit SoftDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        applied_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
    SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;
    ~SoftDescriptorLimit() { restore(); }
    [[nodiscard]] bool applied() const { return applied_; }
    void restore() {
        if (applied_) ::setrlimit(RLIMIT_NOFILE, &saved_);
        applied_ = false;
    }

private:
    rlimit saved_{};
    bool applied_ = false;
};

// A hostile local process holds the gate full (each connection silent, or
// one byte of a request each): the gate gives up such connections for new
// ones, and keeps the page's keep-alive connection that carried an authorised
// request, also when it comes back to the gate while the gate is full.
TEST_F(BridgeTest, AFullGateKeepsThePagesConnectionAndLetsNewCommandsIn) {
    constexpr rlim_t kLimit = 700;
    constexpr std::size_t kWorkers = 16;
    constexpr std::size_t kOverflow = 32;
    const std::size_t capacity = kalvera::bridge::checks::gate_capacity(kLimit, kWorkers, 1024);
    struct Case {
        const char* name;
        std::string sent;
    };
    const std::vector<Case> cases = {{"silent connections", ""}, {"one byte each", "P"}};
    for (const auto& c : cases) {
        BridgeOptions o = options();
        o.max_workers = kWorkers;
        o.max_channels = 4;
        // Only a full gate may close a connection here.
        o.read_timeout = 60s;
        o.keep_alive_timeout = 60s;
        {
            SoftDescriptorLimit limit(kLimit);
            ASSERT_TRUE(limit.applied());
            start(std::move(o));
        }
        Connection page(bridge_->port());
        const auto page_command = [&](int n) {
            const std::string body = "{\"n\":" + std::to_string(n) + "}";
            if (!page.send(bridge_test::request("POST", "/ipc/echo", authorised(), body))) return false;
            const auto reply = page.read_reply();
            return reply && reply->status == 200 && reply->body.find(body) != std::string::npos;
        };
        ASSERT_TRUE(page_command(1)) << c.name;

        // Every place taken, and then some: connections of the crowd make room.
        std::vector<std::unique_ptr<Connection>> crowd;
        std::size_t closed = 0;
        const auto crowd_arrives = [&](std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                crowd.push_back(std::make_unique<Connection>(bridge_->port()));
                if (!crowd.back()->connected()) return false;
                if (!c.sent.empty() && !crowd.back()->send(c.sent)) return false;
            }
            return true;
        };
        // Closed ones are dropped from the crowd as they are seen.
        const auto crowd_closed = [&](std::size_t at_least) {
            return eventually([&] {
                std::erase_if(crowd, [&](const auto& connection) {
                    if (!connection->closed_by_peer(2ms)) return false;
                    ++closed;
                    return true;
                });
                return closed >= at_least;
            });
        };
        ASSERT_TRUE(crowd_arrives(capacity + kOverflow)) << c.name;
        ASSERT_TRUE(crowd_closed(kOverflow)) << c.name;
        // A new authorised request is served while the gate is full.
        const auto fresh = post("echo", "{\"n\":2}");
        ASSERT_TRUE(fresh) << c.name;
        EXPECT_EQ(fresh->status, 200) << c.name;
        // The page's connection waited at the full gate all along.
        EXPECT_TRUE(page_command(3)) << c.name;
        // It went back to the gate after that answer; the gate fills up again.
        ASSERT_TRUE(crowd_arrives(kOverflow + 2)) << c.name;
        ASSERT_TRUE(crowd_closed(2 * kOverflow)) << c.name;
        EXPECT_TRUE(page_command(4)) << c.name;
        crowd.clear();
        bridge_.reset();
    }
}

// A flood of connections that each sent one byte holds the gate full: a new
// connection whose request comes only after the gate has taken it in is
// still answered, as the longest waiting connections give up their places.
TEST_F(BridgeTest, AFullGateGivesUpTheLongestWaitingAndNeverTheNewcomer) {
    constexpr rlim_t kLimit = 700;
    constexpr std::size_t kWorkers = 16;
    constexpr std::size_t kOverflow = 32;
    constexpr std::size_t kLater = 8;
    const std::size_t capacity = kalvera::bridge::checks::gate_capacity(kLimit, kWorkers, 1024);
    BridgeOptions o = options();
    o.max_workers = kWorkers;
    o.max_channels = 4;
    // Only a full gate may close a connection here.
    o.read_timeout = 60s;
    o.keep_alive_timeout = 60s;
    {
        SoftDescriptorLimit limit(kLimit);
        ASSERT_TRUE(limit.applied());
        start(std::move(o));
    }
    std::vector<std::unique_ptr<Connection>> crowd;
    std::size_t closed = 0;
    const auto crowd_arrives = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            crowd.push_back(std::make_unique<Connection>(bridge_->port()));
            if (!crowd.back()->connected() || !crowd.back()->send("P")) return false;
        }
        return true;
    };
    const auto crowd_closed = [&](std::size_t at_least) {
        return eventually([&] {
            std::erase_if(crowd, [&](const auto& connection) {
                if (!connection->closed_by_peer(2ms)) return false;
                ++closed;
                return true;
            });
            return closed >= at_least;
        });
    };
    ASSERT_TRUE(crowd_arrives(capacity + kOverflow));
    ASSERT_TRUE(crowd_closed(kOverflow));
    const std::size_t oldest_left = closed;

    // The newcomer is taken in before it sends anything: a command on a later
    // connection is answered only once the gate has seen every earlier one.
    Connection newcomer(bridge_->port());
    ASSERT_TRUE(newcomer.connected());
    const auto probe = post("echo", "{\"probe\":1}");
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->status, 200);
    // More of the flood arrives; the gate makes room among those that came before.
    ASSERT_TRUE(crowd_arrives(kLater));
    EXPECT_TRUE(crowd_closed(oldest_left + kLater));

    ASSERT_TRUE(newcomer.send(bridge_test::request("POST", "/ipc/echo", authorised(), "{\"n\":1}")));
    const auto reply = newcomer.read_reply();
    ASSERT_TRUE(reply) << "the newcomer was closed";
    EXPECT_EQ(reply->status, 200);
    crowd.clear();
    bridge_.reset();
}

// When the process runs out of descriptors, a waiting client stays in the
// listen queue while the gate gives up a connection that never spoke; the
// page's request is then answered, and the listener goes on.
TEST_F(BridgeTest, OutOfDescriptorsTheGateMakesRoomAndTheListenerGoesOn) {
    BridgeOptions o = options();
    o.keep_alive_timeout = 60s;
    start(std::move(o));
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<Connection>(bridge_->port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    // Each of them at the gate: a request on a further connection comes back
    // only after every connection before it was taken. That connection stays
    // open, so that no descriptor of the bridge is freed behind the test's back.
    Connection warm(bridge_->port());
    ASSERT_TRUE(warm.send(bridge_test::request("POST", "/ipc/nothing", authorised(), "{}")));
    ASSERT_TRUE(warm.read_reply());
    // Every free descriptor below the new limit filled, but for one: the client's.
    std::vector<int> fillers;
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    while (true) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd > highest) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    {
        SoftDescriptorLimit limit(static_cast<rlim_t>(highest) + 2);
        ASSERT_TRUE(limit.applied());
        Connection page(bridge_->port());
        ASSERT_TRUE(page.connected());
        ASSERT_TRUE(page.send(bridge_test::request("POST", "/ipc/echo", authorised(), "{\"n\":3}")));
        const auto reply = page.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        // The room was made by the oldest silent connection.
        EXPECT_TRUE(silent.front()->closed_by_peer());
    }
    for (const int fd : fillers) ::close(fd);
    // And with descriptors back, connections are taken as before.
    const auto after = post("echo", "{\"n\":4}");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// Where a head ends is decided once, as the parser reads it: what it would
// read past is answered at once (long before the read time-out of 30 s here).
TEST_F(BridgeTest, HeadsThatEndInDoubtAreAnsweredAtOnce) {
    BridgeOptions o = options();
    o.read_timeout = 30s;
    start(std::move(o));
    const std::string start_line = "POST /ipc/echo HTTP/1.1\r\nHost: " + host() +
                                   "\r\nX-Kalvera-Token: " + bridge_->token() + "\r\nContent-Length: 2\r\n";
    struct Case {
        const char* name;
        std::string sent;
        int status;
    };
    const std::vector<Case> cases = {
        {"bare-LF end", start_line + "\n{}", 400},
        {"LF-only lines", "POST /ipc/echo HTTP/1.1\nHost: " + host() + "\nContent-Length: 2\n\n{}", 400},
        {"bare-LF end without a token", "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\n", 400},
        {"64 KiB without an end", "GET / HTTP/1.1\r\nX-Pad: " + std::string(std::size_t{64} << 10, 'a'), 431},
        {"one empty line before the request", "\r\n" + start_line + "\r\n{}", 200},
        {"two empty lines before the request", "\r\n\r\n" + start_line + "\r\n{}", 400},
    };
    for (const auto& c : cases) {
        Connection connection(bridge_->port());
        ASSERT_TRUE(connection.send(c.sent)) << c.name;
        const auto reply = connection.read_reply(10s);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        if (c.status != 200) {
            EXPECT_TRUE(connection.closed_by_peer(10s)) << c.name;
        }
    }
    EXPECT_EQ(dispatcher_.calls().size(), 1u);
}

TEST_F(BridgeTest, StopIsPromptWithOpenStreamsIdleConnectionsSlowClientsAndPendingCommands) {
    BridgeOptions o = options();
    // Far longer than the stop may take: a stop that waited for any of them would show.
    o.read_timeout = 30s;
    o.write_timeout = 30s;
    o.keep_alive_timeout = 30s;
    o.ping_interval = 30s;
    // A command that never answers is given up this soon.
    o.answer_at_stop = 200ms;
    start(std::move(o));

    std::vector<std::unique_ptr<Connection>> streams;
    for (int i = 0; i < 10; ++i) {
        streams.push_back(std::make_unique<Connection>(bridge_->port()));
        ASSERT_TRUE(open_channel(*streams.back()));
    }
    Connection idle(bridge_->port());  // a finished request, then nothing
    ASSERT_TRUE(idle.send(bridge_test::request("POST", "/ipc/nothing", authorised(), "{}")));
    ASSERT_TRUE(idle.read_reply());
    Connection silent(bridge_->port());  // connected, never sends
    Connection slow(bridge_->port());    // half a request
    ASSERT_TRUE(slow.send("POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 100\r\n"));
    std::optional<bridge_test::Reply> held_reply;
    std::thread holder([&] { held_reply = post("hold", "{}"); });  // the command layer never answers
    ASSERT_TRUE(eventually([&] { return dispatcher_.calls().size() == 2; }));
    const fs::path runtime_file = bridge_->runtime_file();
    ASSERT_TRUE(fs::exists(runtime_file));

    const auto began = std::chrono::steady_clock::now();
    bridge_->stop();
    const auto took = std::chrono::steady_clock::now() - began;
    holder.join();
    EXPECT_LT(took, 2s);
    ASSERT_TRUE(held_reply);
    EXPECT_EQ(held_reply->status, 503);
    for (auto& stream : streams) EXPECT_FALSE(stream->next_event(1s));
    EXPECT_FALSE(fs::exists(runtime_file));
    EXPECT_EQ(bridge_->open_channels(), 0u);
    dispatcher_.release_held();  // a late answer goes nowhere
    bridge_->stop();             // twice is harmless
}

TEST_F(BridgeTest, ACommandRunningWhenTheBridgeStopsIsAnsweredWithItsOwnAnswer) {
    BridgeOptions o = options();
    o.answer_at_stop = 60s;  // far beyond the test: the answer comes first
    start(std::move(o));
    Connection stream(bridge_->port());
    ASSERT_TRUE(open_channel(stream));
    std::optional<bridge_test::Reply> held_reply;
    std::thread holder([&] { held_reply = post("hold", "{}"); });
    ASSERT_TRUE(eventually([&] { return dispatcher_.calls().size() == 1; }));

    std::thread stopper([&] { bridge_->stop(); });
    // The stop has begun once it ends the open stream; the command is still running.
    EXPECT_FALSE(stream.next_event(30s));
    dispatcher_.release_held();
    stopper.join();
    holder.join();
    ASSERT_TRUE(held_reply);
    EXPECT_EQ(held_reply->status, 200);
    EXPECT_EQ(held_reply->body, "true");
}

TEST_F(BridgeTest, RuntimeFileIsPrivateHoldsPortTokenPidAndGoesAtStop) {
    start();
    const fs::path file = bridge_->runtime_file();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path(), scratch_ / "run");
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(file);
    const auto content = nlohmann::json::parse(in);
    EXPECT_EQ(content["port"], bridge_->port());
    EXPECT_EQ(content["token"], bridge_->token());
    EXPECT_EQ(content["pid"], ::getpid());
    bridge_->stop();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(BridgeTest, RuntimeFolderThatIsALinkIsNotUsed) {
    const fs::path elsewhere = scratch_ / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, scratch_ / "run");
    start();
    EXPECT_TRUE(bridge_->runtime_file().empty());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // The bridge serves all the same.
    const auto reply = post("nothing", "{}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// The bridge's records carry a target of their own, so that a filter such
// as KALVERA_LOG=kalvera::bridge=debug reaches them and nothing else.
TEST_F(BridgeTest, ItsRecordsCarryTheBridgesOwnTarget) {
    kalvera_testing::LogCapture log;
    start();
    bridge_->stop();
    for (const char* message : {"Loopback-Brücke bereit", "Loopback-Brücke beendet"}) {
        const auto records = log.entries_with(message);
        ASSERT_EQ(records.size(), 1u) << message << "\n" << log.text();
        EXPECT_EQ(records[0].target, "kalvera::bridge") << message;
    }
}

TEST_F(BridgeTest, AssetsWithTypesPolicyAndBrotliNegotiation) {
    start();
    const Headers plain{{"Host", host()}};
    Headers brotli_ok = plain;
    brotli_ok.emplace_back("Accept-Encoding", "gzip, deflate, br");
    Headers gzip_only = plain;
    gzip_only.emplace_back("Accept-Encoding", "gzip, deflate");
    Headers br_refused = plain;
    br_refused.emplace_back("Accept-Encoding", "br;q=0, gzip");

    auto reply = exchange(bridge_->port(), "GET", "/", gzip_only);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, kIndexHtml);
    EXPECT_EQ(reply->header("content-type"), "text/html");
    EXPECT_EQ(reply->header("content-security-policy"), kPolicy);
    EXPECT_FALSE(reply->has("content-encoding"));
    EXPECT_FALSE(reply->has("access-control-allow-origin"));

    reply = exchange(bridge_->port(), "GET", "/index.html", brotli_ok);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("content-encoding"), "br");
    EXPECT_EQ(reply->body, assets_.index);
    EXPECT_EQ(reply->header("vary"), "Accept-Encoding");

    reply = exchange(bridge_->port(), "GET", "/assets/index-abc.js", br_refused);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("content-type"), "text/javascript");
    EXPECT_EQ(reply->body, kScript);
    EXPECT_FALSE(reply->has("content-encoding"));
    EXPECT_FALSE(reply->has("content-security-policy"));

    reply = exchange(bridge_->port(), "GET", "/favicon.svg?v=1", brotli_ok);  // stored plain
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("content-type"), "image/svg+xml");
    EXPECT_EQ(reply->body, assets_.icon);
    EXPECT_FALSE(reply->has("content-encoding"));

    // HEAD gives the headers only: the same connection then carries the next request.
    Connection connection(bridge_->port());
    ASSERT_TRUE(connection.send(bridge_test::request("HEAD", "/assets/index-abc.js", plain)));
    reply = connection.read_reply(5s, true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-length"), std::to_string(kScript.size()));
    ASSERT_TRUE(connection.send(bridge_test::request("GET", "/favicon.svg", plain)));
    reply = connection.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, assets_.icon);
}

}  // namespace bridge_test_cases
}  // namespace
