// The bridge's pieces without sockets: request checks, event text, channel
// arguments, replies and responders, the token and the runtime folder.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bridge/checks.hpp"
#include "bridge/runtime_file.hpp"
#include "kalvera/bridge/channels.hpp"
#include "kalvera/bridge/dispatcher.hpp"

namespace {
namespace bridge_parts_test_cases {

using namespace kalvera::bridge;

TEST(BridgeChecks, HostAndOrigin) {
    struct Case {
        std::string_view text;
        bool host;
        bool origin;
    };
    const Case cases[] = {
        {"127.0.0.1:8123", true, false},
        {"localhost:8123", true, false},
        {"http://127.0.0.1:8123", false, true},
        {"http://localhost:8123", false, true},
        {"127.0.0.1:81234", false, false},
        {"127.0.0.1:812", false, false},
        {"127.0.0.1", false, false},
        {"LOCALHOST:8123", false, false},
        {"evil.example:8123", false, false},
        {"127.0.0.1.evil.example:8123", false, false},
        {"http://127.0.0.1:8123/", false, false},
        {"https://127.0.0.1:8123", false, false},
        {"http://[::1]:8123", false, false},
        {"null", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checks::host_allowed(c.text, 8123), c.host) << c.text;
        EXPECT_EQ(checks::origin_allowed(c.text, 8123), c.origin) << c.text;
    }
    EXPECT_TRUE(checks::origin_allowed(std::nullopt, 8123));
}

TEST(BridgeChecks, TokenComparison) {
    EXPECT_TRUE(checks::same_token("00ff", "00ff"));
    EXPECT_FALSE(checks::same_token("00ff", "00fe"));
    EXPECT_FALSE(checks::same_token("00ff", "00ff0"));
    EXPECT_FALSE(checks::same_token("00ff", ""));
    EXPECT_FALSE(checks::same_token("00ff", "10ff"));
}

TEST(BridgeChecks, BrotliAcceptance) {
    const std::map<std::string_view, bool> cases = {
        {"br", true},
        {"gzip, deflate, br", true},
        {"BR", true},
        {"br;q=0.5", true},
        {"gzip, br ; q=1", true},
        {"", false},
        {"gzip", false},
        {"br;q=0", false},
        {"br;q=0.000", false},
        {"brotli", false},
        {"xbr", false},
        {"gzip;q=0, br;q=0.0", false},
        {"*", false},
    };
    for (const auto& [header, expected] : cases) EXPECT_EQ(checks::accepts_brotli(header), expected) << header;
}

TEST(BridgeChecks, CommandNamesAndArguments) {
    EXPECT_TRUE(checks::valid_command_name("get_device_rows"));
    EXPECT_TRUE(checks::valid_command_name("A9"));
    EXPECT_FALSE(checks::valid_command_name(""));
    EXPECT_FALSE(checks::valid_command_name("a-b"));
    EXPECT_FALSE(checks::valid_command_name("a/b"));
    EXPECT_FALSE(checks::valid_command_name("..%2f"));
    EXPECT_FALSE(checks::valid_command_name(std::string(65, 'a')));

    EXPECT_EQ(checks::argument_object(""), std::optional<std::string>("{}"));
    EXPECT_EQ(checks::argument_object(" \r\n"), std::optional<std::string>("{}"));
    EXPECT_EQ(checks::argument_object(" {\"a\":1} "), std::optional<std::string>("{\"a\":1}"));
    EXPECT_EQ(checks::argument_object("[]"), std::nullopt);
    EXPECT_EQ(checks::argument_object("null"), std::nullopt);
    EXPECT_EQ(checks::argument_object("{\"a\":1}x"), std::nullopt);
    EXPECT_EQ(checks::argument_object("{\"a\":\"\xff\"}"), std::nullopt);
}

TEST(BridgeChecks, EventText) {
    EXPECT_EQ(checks::event_data("{\"a\":1}"), "data: {\"a\":1}\n\n");
    EXPECT_EQ(checks::event_data(""), "data: \n\n");
    EXPECT_EQ(checks::event_data("{\n\"a\": 1\n}"), "data: {\ndata: \"a\": 1\ndata: }\n\n");
    EXPECT_EQ(checks::event_data("a\r\nb\rc\n"), "data: a\ndata: b\ndata: c\n\n");
}

TEST(ChannelArgument, ParsesOnlyTheExactForm) {
    EXPECT_EQ(parse_channel_argument("__CHANNEL__:0"), std::optional<ChannelId>(0));
    EXPECT_EQ(parse_channel_argument("__CHANNEL__:42"), std::optional<ChannelId>(42));
    EXPECT_EQ(parse_channel_argument("__CHANNEL__:4294967295"), std::optional<ChannelId>(4294967295u));
    for (const std::string_view bad : {"__CHANNEL__:", "__CHANNEL__:4294967296", "__CHANNEL__:-1", "__CHANNEL__:+1",
                                       "__CHANNEL__:1 ", "__channel__:1", "CHANNEL:1", "__CHANNEL__:0x10"}) {
        EXPECT_EQ(parse_channel_argument(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(channel_argument(17), "__CHANNEL__:17");
    EXPECT_EQ(parse_channel_argument(channel_argument(123456)), std::optional<ChannelId>(123456));
}

struct RecordingTarget final : ReplyTarget {
    std::vector<CommandReply> delivered;
    int abandoned = 0;
    void deliver(CommandReply reply) override { delivered.push_back(std::move(reply)); }
    void abandon() override { ++abandoned; }
};

TEST(Responder, AnswersOnceAndReportsAbandonment) {
    auto target = std::make_shared<RecordingTarget>();
    {
        Responder responder(target);
        responder.reject("Der \"Port\" fehlt.\n");
        responder.answer("1");  // too late
        EXPECT_FALSE(responder.pending());
    }
    ASSERT_EQ(target->delivered.size(), 1u);
    EXPECT_FALSE(target->delivered[0].ok);
    EXPECT_EQ(target->delivered[0].json, R"("Der \"Port\" fehlt.\n")");
    EXPECT_EQ(target->abandoned, 0);

    auto dropped = std::make_shared<RecordingTarget>();
    {
        Responder first(dropped);
        Responder moved = std::move(first);  // only the last holder counts
    }
    EXPECT_TRUE(dropped->delivered.empty());
    EXPECT_EQ(dropped->abandoned, 1);

    EXPECT_EQ(CommandReply::answer("").json, "null");
    EXPECT_TRUE(CommandReply::rejection_value("{\"kind\":\"x\"}").ok == false);
    // An invalid byte in a sentence still gives valid JSON.
    EXPECT_EQ(CommandReply::rejection("a\xff").json, "\"a\xEF\xBF\xBD\"");
}

TEST(BridgeToken, SixteenRandomBytesAsHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto token = make_token();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(BridgeRuntimeFolder, FromXdgWithFallback) {
    kalvera::config::FolderSources sources;
    std::map<std::string, std::string> env;
    sources.env = [&](const char* name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
    sources.account_home = [] { return std::optional<std::string>("/home/u"); };
    sources.temp_directory = "/tmp";
    env["XDG_RUNTIME_DIR"] = "/run/user/1000";
    EXPECT_EQ(runtime_directory(sources), std::filesystem::path("/run/user/1000/org.kalvera.kalvera"));
    env["XDG_RUNTIME_DIR"] = "relative/dir";
    const auto fallback = runtime_directory(sources);
    EXPECT_EQ(fallback.parent_path(), std::filesystem::path("/tmp"));
    EXPECT_EQ(fallback.filename().string(), "org.kalvera.kalvera-" + std::to_string(::geteuid()));
    env.erase("XDG_RUNTIME_DIR");
    EXPECT_EQ(runtime_directory(sources), fallback);
    EXPECT_EQ(runtime_file_text(8123, "ab", 77), "{\"port\":8123,\"token\":\"ab\",\"pid\":77}\n");
}

}  // namespace bridge_parts_test_cases
}  // namespace
