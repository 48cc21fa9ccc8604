// The bridge's pieces without sockets: request checks (where a head ends, how
// a body is framed, header values, where a chunked body ends, the gate's size),
// event text, channel arguments, replies and responders, the token and the
// runtime folder, the sentences of a bridge that cannot start.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/checks.hpp"
#include "bridge/runtime_file.hpp"
#include "kalvera/bridge/bridge.hpp"
#include "kalvera/bridge/channels.hpp"
#include "kalvera/bridge/dispatcher.hpp"
#include "test_support.hpp"

namespace {
namespace bridge_parts_test_cases {

using namespace kalvera::bridge;
namespace fs = std::filesystem;

TEST(BridgeChecks, HostAndOrigin) {
    struct Case {
        std::string_view text;
        bool host;
        bool origin;
    };
    // The near misses rule out looser comparisons: "81234" and "812" a prefix match on the port,
    // "127.0.0.1.evil.example" a prefix match on the host, and the trailing slash a match that
    // ignores what follows the origin.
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
    // A request without an Origin header passes, unlike one whose Origin is empty or "null".
    EXPECT_TRUE(checks::origin_allowed(std::nullopt, 8123));
}

// The wrong tokens differ in the last place, in length and in the first place. "00ff0" begins with
// the whole right token, so a comparison that stops at the shorter length would fail here.
TEST(BridgeChecks, TokenComparison) {
    EXPECT_TRUE(checks::same_token("00ff", "00ff"));
    EXPECT_FALSE(checks::same_token("00ff", "00fe"));
    EXPECT_FALSE(checks::same_token("00ff", "00ff0"));
    EXPECT_FALSE(checks::same_token("00ff", ""));
    EXPECT_FALSE(checks::same_token("00ff", "10ff"));
}

TEST(BridgeChecks, BrotliAcceptance) {
    // The coding has to match as a whole word in any case, so "xbr" and "brotli" do not count. A q
    // of zero in any spelling means the client does not want it, and "*" alone is not taken as a
    // yes.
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
    // Letters, digits and underscores pass; the dash, slash, dot and percent sign in the names
    // below do not.
    EXPECT_TRUE(checks::valid_command_name("get_device_rows"));
    EXPECT_TRUE(checks::valid_command_name("A9"));
    EXPECT_FALSE(checks::valid_command_name(""));
    EXPECT_FALSE(checks::valid_command_name("a-b"));
    EXPECT_FALSE(checks::valid_command_name("a/b"));
    EXPECT_FALSE(checks::valid_command_name("..%2f"));
    // Length is limited too: the letter is a valid one, but 65 of them are refused.
    EXPECT_FALSE(checks::valid_command_name(std::string(65, 'a')));

    // A blank body stands for a command without arguments and becomes an empty object, so what
    // comes out is an object in either case.
    EXPECT_EQ(checks::argument_object(""), std::optional<std::string>("{}"));
    EXPECT_EQ(checks::argument_object(" \r\n"), std::optional<std::string>("{}"));
    // Only JSON's white space makes a body blank: a form feed or a vertical
    // tab is text that is not JSON, alone or around an object.
    EXPECT_EQ(checks::argument_object("\f\f"), std::nullopt);
    EXPECT_EQ(checks::argument_object("\v"), std::nullopt);
    EXPECT_EQ(checks::argument_object("\f{}"), std::nullopt);
    // White space around the object is cut off; the object's own text comes back unchanged.
    EXPECT_EQ(checks::argument_object(" {\"a\":1} "), std::optional<std::string>("{\"a\":1}"));
    // Valid JSON is not enough: an array or null is refused because arguments must be an object.
    EXPECT_EQ(checks::argument_object("[]"), std::nullopt);
    EXPECT_EQ(checks::argument_object("null"), std::nullopt);
    EXPECT_EQ(checks::argument_object("{\"a\":1}x"), std::nullopt);
    // The byte 0xff cannot occur in UTF-8, so a string holding it is refused even though its
    // quotes and braces are in order.
    EXPECT_EQ(checks::argument_object("{\"a\":\"\xff\"}"), std::nullopt);
}

// Where the gate sees a head end is where the parser does: a head it calls
// complete the parser finishes from those bytes, and anything the parser would
// read past (a bare LF, a head without an end) is refused at once.
TEST(BridgeChecks, RequestHeadEndsWhereTheParserSeesIt) {
    using State = checks::RequestHead::State;
    constexpr std::size_t kLimit = 64 * 1024;
    struct Case {
        const char* name;
        std::string bytes;
        State state;
        // The zeros are expectations too: an Incomplete case must report no start, end or status.
        std::size_t start = 0;
        std::size_t end = 0;
        int status = 0;
    };
    // 27 bytes: 16 for the request line, 9 for Host and 2 for the empty line, each with its CRLF.
    // The expected end is the index just past the empty line.
    const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    // Incomplete is kept for bytes that more input could still finish, such as a head cut after a
    // CR. A bare LF cannot be mended, so it gives 400 at once, and running past the limit gives
    // 431 even if an end follows. One empty line before the request is skipped, which moves start
    // to 2 and end from 27 to 29; a second one is refused with start still at 2.
    const std::vector<Case> cases = {
        {"whole head", head, State::Complete, 0, head.size()},
        {"whole head and the start of a body", head + "{}", State::Complete, 0, head.size()},
        {"nothing yet", "", State::Incomplete},
        {"part of the request line", "GET / HT", State::Incomplete},
        {"head without its empty line", "GET / HTTP/1.1\r\nHost: a\r\n", State::Incomplete},
        {"empty line cut after its CR", "GET / HTTP/1.1\r\nHost: a\r\n\r", State::Incomplete},
        {"one empty line before the request", "\r\n" + head, State::Complete, 2, head.size() + 2},
        {"a lone CR so far", "\r", State::Incomplete},
        {"two empty lines before the request", "\r\n\r\n" + head, State::Refused, 2, 0, 400},
        {"head ended by a bare LF", "GET / HTTP/1.1\r\nHost: a\r\n\n", State::Refused, 0, 0, 400},
        {"header line ended by a bare LF", "GET / HTTP/1.1\r\nHost: a\n\r\n", State::Refused, 0, 0, 400},
        {"request line ended by a bare LF", "GET / HTTP/1.1\nHost: a\r\n\r\n", State::Refused, 0, 0, 400},
        {"LF-only lines", "GET / HTTP/1.1\nHost: a\n\n", State::Refused, 0, 0, 400},
        {"empty line of a bare LF first", "\nGET / HTTP/1.1\r\n\r\n", State::Refused, 0, 0, 400},
        {"CR inside a line", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", State::Refused, 0, 0, 400},
        {"64 KiB without an end", "GET / HTTP/1.1\r\nX-Pad: " + std::string(kLimit, 'a'), State::Refused, 0, 0, 431},
        {"64 KiB of lines without an end",
         "GET / HTTP/1.1\r\n" + std::string(kLimit / 8, 'a').append("\r\n").append(std::string(kLimit, 'b')),
         State::Refused, 0, 0, 431},
        {"an end past 64 KiB", "GET / HTTP/1.1\r\nX-Pad: " + std::string(kLimit, 'a') + "\r\n\r\n", State::Refused, 0,
         0, 431},
    };
    for (const auto& c : cases) {
        const auto found = checks::request_head(c.bytes, kLimit);
        EXPECT_EQ(found.state, c.state) << c.name;
        EXPECT_EQ(found.start, c.start) << c.name;
        EXPECT_EQ(found.end, c.end) << c.name;
        EXPECT_EQ(found.status, c.status) << c.name;
    }
    // Just under the limit still ends normally.
    const std::string padded = "GET / HTTP/1.1\r\nX-Pad: " + std::string(kLimit - 27, 'a') + "\r\n\r\n";
    // The 27 bytes taken off are 16 for the request line, 7 for "X-Pad: " and 4 for the two CRLFs.
    // The head is therefore exactly kLimit bytes long, which shows that the limit itself is still
    // allowed. The assertion stops the test if that sum no longer holds.
    ASSERT_EQ(padded.size(), kLimit);
    EXPECT_EQ(checks::request_head(padded, kLimit).state, State::Complete);
}

// Decides from the raw head how the body is delimited. Whatever could be read in two ways is
// refused, since two readers that disagree about the end of a body would also disagree about where
// the next request begins.
TEST(BridgeChecks, BodyFramingFromTheHeadAsSent) {
    using Kind = checks::BodyFraming::Kind;
    struct Case {
        const char* name;
        std::string headers;
        Kind kind;
        // Stays 0 for every kind but Length, and the loop checks that as well.
        std::uint64_t length = 0;
    };
    // A length too big for 64 bits becomes the largest value instead of wrapping round to a small
    // one. The same length on two lines is accepted, but a comma list is refused even when its
    // numbers agree. "Content-Length: 0" is Length and not None. For Transfer-Encoding only a
    // single "chunked" passes, and never together with a length.
    const std::vector<Case> cases = {
        {"no body", "Host: a\r\n", Kind::None},
        {"a length", "Content-Length: 2\r\n", Kind::Length, 2},
        {"a length with spaces around", "Content-Length:  2 \r\n", Kind::Length, 2},
        {"the same length twice", "Content-Length: 2\r\ncontent-length: 2\r\n", Kind::Length, 2},
        {"length zero", "Content-Length: 0\r\n", Kind::Length, 0},
        {"a length beyond 64 bits", "Content-Length: 99999999999999999999999\r\n", Kind::Length,
         std::numeric_limits<std::uint64_t>::max()},
        {"chunked", "Transfer-Encoding: chunked\r\n", Kind::Chunked},
        {"chunked in capitals", "transfer-encoding: CHUNKED\r\n", Kind::Chunked},
        {"two different lengths", "Content-Length: 2\r\nContent-Length: 3\r\n", Kind::Refused},
        {"a list of lengths", "Content-Length: 2, 3\r\n", Kind::Refused},
        {"a list of equal lengths", "Content-Length: 2, 2\r\n", Kind::Refused},
        {"a hexadecimal length", "Content-Length: 0x2\r\n", Kind::Refused},
        {"a signed length", "Content-Length: +2\r\n", Kind::Refused},
        {"an encoded length", "Content-Length: %32\r\n", Kind::Refused},
        {"an empty length", "Content-Length:\r\n", Kind::Refused},
        {"space before the colon", "Content-Length : 2\r\n", Kind::Refused},
        {"tab before the colon", "Transfer-Encoding\t: chunked\r\n", Kind::Refused},
        {"a folded line", "X-A: b\r\n c\r\n", Kind::Refused},
        {"a line without a colon", "Content-Length 2\r\n", Kind::Refused},
        {"an empty name", ": 2\r\n", Kind::Refused},
        {"length and chunked", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", Kind::Refused},
        {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", Kind::Refused},
        {"chunked twice in one", "Transfer-Encoding: chunked, chunked\r\n", Kind::Refused},
        {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", Kind::Refused},
        {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", Kind::Refused},
        {"identity", "Transfer-Encoding: identity\r\n", Kind::Refused},
        {"an empty encoding", "Transfer-Encoding: \r\n", Kind::Refused},
    };
    for (const auto& c : cases) {
        // The cases hold header lines only; the request line and the closing empty line are added
        // here to make a whole head.
        const auto framing = checks::body_framing("POST /ipc/x HTTP/1.1\r\n" + c.headers + "\r\n");
        EXPECT_EQ(framing.kind, c.kind) << c.name;
        EXPECT_EQ(framing.length, c.length) << c.name;
    }
}

TEST(BridgeChecks, HeaderValuesWithControlCharactersAreRefused) {
    using namespace std::string_literals;
    // `headers` is a std::string because some cases contain a NUL. Their literals need the s
    // suffix: built from a plain literal, the string would end at the NUL and the case would test
    // nothing.
    struct Case {
        const char* name;
        std::string headers;
        bool clean;
    };
    // The tab is the one control character that passes, and bytes from 0x80 up are let through, as
    // in the UTF-8 case. DEL is refused although it lies above the printable range and not below
    // it.
    const std::vector<Case> cases = {
        {"plain values", "Host: a\r\nX-Kalvera-Token: 0123abcd\r\n", true},
        {"a tab and spaces inside", "X-A: b\tc  d\r\n", true},
        {"bytes beyond ASCII", "X-A: gr\xc3\xbc\xc3\x9f\r\n", true},
        {"a token followed by NUL", "X-Kalvera-Token: 0123abcd\0\r\n"s, false},
        {"NUL inside", "Host: 127.0.0.1\0:1\r\n"s, false},
        {"a control character", "X-A: b\x01\r\n", false},
        {"an escape", "X-A: \x1b[0m\r\n", false},
        {"DEL", "X-A: b\x7f\r\n", false},
        {"a vertical tab", "X-A: b\vc\r\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checks::clean_field_values("POST /ipc/x HTTP/1.1\r\n" + c.headers + "\r\n"), c.clean) << c.name;
    }
}

// Where a chunked body ends, taken whole and a byte at a time: what follows
// its end (the next request) is never taken.
TEST(BridgeChecks, ChunkedBodiesEndWhereTheyAreSoundOrAreRefused) {
    using namespace std::string_literals;
    using State = checks::ChunkedBody::State;
    // Stands for the next request on the same connection; it is put behind each body to show that
    // reading stops in time.
    const std::string next = "POST /ipc/echo HTTP/1.1\r\n";
    struct Case {
        const char* name;
        std::string body;
        State state;
    };
    // Sizes are bare hex digits: leading zeros and an extension after ";" are fine, but blanks,
    // signs and "0x" are not. With "1\r\n{}" the "}" stands where the CR must be, so the body is
    // refused. "10000000000000000" has 17 digits and equals 2 to the 64th, one more than 64 bits
    // can hold. Trailer fields are refused although HTTP allows them.
    const std::vector<Case> cases = {
        {"one chunk", "2\r\n{}\r\n0\r\n\r\n", State::Done},
        {"several chunks, hex sizes in either case", "1\r\n{\r\na\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n",
         State::Done},
        {"leading zeros", "0002\r\n{}\r\n000\r\n\r\n", State::Done},
        {"an extension", "2;name=value\r\n{}\r\n0\r\n\r\n", State::Done},
        {"no chunk at all", "0\r\n\r\n", State::Done},
        {"data longer than its size", "1\r\n{}\r\n0\r\n\r\n", State::Refused},
        {"data shorter than its size", "3\r\n{}\r\n0\r\n\r\n", State::Refused},
        {"a blank before the size", " 2\r\n{}\r\n0\r\n\r\n", State::Refused},
        {"a blank after the size", "2 \r\n{}\r\n0\r\n\r\n", State::Refused},
        {"a sign", "+2\r\n{}\r\n0\r\n\r\n", State::Refused},
        {"a 0x prefix", "0x2\r\n{}\r\n0\r\n\r\n", State::Refused},
        {"no size", "\r\n{}\r\n0\r\n\r\n", State::Refused},
        {"a bare-LF size line", "2\n{}\r\n0\r\n\r\n", State::Refused},
        {"bare-LF lines throughout", "2\n{}\n0\n\n", State::Refused},
        {"a bare LF after the data", "2\r\n{}\n0\r\n\r\n", State::Refused},
        {"a bare-LF end", "2\r\n{}\r\n0\r\n\n", State::Refused},
        {"a CR inside the size line", "2\r;\r\n{}\r\n0\r\n\r\n", State::Refused},
        {"NUL in an extension", "2;a\0\r\n{}\r\n0\r\n\r\n"s, State::Refused},
        {"a trailer field", "2\r\n{}\r\n0\r\nX-A: b\r\n\r\n", State::Refused},
        {"a size beyond 64 bits", "10000000000000000\r\n", State::Refused},
    };
    // Each body is read twice by separate objects. Both must reach the same state and take the
    // same number of bytes, so the result cannot depend on how the network splits the data.
    for (const auto& c : cases) {
        const std::string sent = c.body + next;
        checks::ChunkedBody whole;
        const std::size_t taken = whole.take(sent);
        EXPECT_EQ(whole.state(), c.state) << c.name;
        checks::ChunkedBody bytewise;
        std::size_t taken_bytewise = 0;
        // State has to survive between calls here, even between a CR and its LF. Once the body has
        // ended or been refused the remaining bytes add 0, which keeps the sum comparable.
        for (const char b : sent) taken_bytewise += bytewise.take(std::string_view(&b, 1));
        EXPECT_EQ(bytewise.state(), c.state) << c.name;
        EXPECT_EQ(taken_bytewise, taken) << c.name;
        // A sound body is taken to its last byte: "2\r\n{}\r\n0\r\n\r\n" gives 12. A refused one
        // stops before its end.
        if (c.state == State::Done) {
            EXPECT_EQ(taken, c.body.size()) << c.name;
        } else {
            EXPECT_LT(taken, c.body.size()) << c.name;
        }
        // Nothing more is taken after the end or a refusal.
        EXPECT_EQ(whole.take(next), 0u) << c.name;
    }
}

TEST(BridgeChecks, GateCapacityStaysWellBelowTheDescriptorLimit) {
    // The capacity is worked out from the descriptor limit, the number of workers and a ceiling.
    // The sums below leave room for the workers and for 256 more descriptors.
    constexpr std::size_t kWorkers = 160;
    constexpr std::size_t kMost = 1024;
    // The desktop session's usual soft limit: far fewer than 1024 places.
    const std::size_t at_1024 = checks::gate_capacity(1024, kWorkers, kMost);
    // With 160 workers and the 256 in reserve, the capacity has to stay under 608; the next line
    // keeps it from shrinking to something useless.
    EXPECT_LT(at_1024 + kWorkers + 256, 1024u);
    EXPECT_GT(at_1024, 100u);
    // Raised limits give the full gate, never more.
    EXPECT_EQ(checks::gate_capacity(4096, kWorkers, kMost), kMost);
    EXPECT_EQ(checks::gate_capacity(std::uint64_t{1} << 20, kWorkers, kMost), kMost);
    // The largest possible limit must give the ceiling as well, so the arithmetic may not overflow
    // on the way.
    EXPECT_EQ(checks::gate_capacity(std::numeric_limits<std::uint64_t>::max(), kWorkers, kMost), kMost);
    // A limit too small for the reserve still leaves a few places.
    EXPECT_EQ(checks::gate_capacity(64, kWorkers, kMost), 8u);
    // The stricter rule counts two descriptors for each worker: 2*160+256 = 576, so a limit of
    // 1024 leaves at most 448 places. The limit of 64 is left out because its minimum of 8 places
    // cannot meet this rule.
    for (const std::uint64_t limit : {1024u, 2048u, 4096u, 8192u}) {
        const std::size_t capacity = checks::gate_capacity(limit, kWorkers, kMost);
        EXPECT_LE(capacity + 2 * kWorkers + 256, limit) << limit;
    }
}

// In an event stream a line break ends a field and an empty line ends the event. Text of several
// lines therefore needs "data: " before each line, or part of it would be lost.
TEST(BridgeChecks, EventText) {
    EXPECT_EQ(checks::event_data("{\"a\":1}"), "data: {\"a\":1}\n\n");
    EXPECT_EQ(checks::event_data(""), "data: \n\n");
    EXPECT_EQ(checks::event_data("{\n\"a\": 1\n}"), "data: {\ndata: \"a\": 1\ndata: }\n\n");
    // CRLF, a lone CR and a lone LF each count as one line end, and the one that closes the text
    // adds no empty data line.
    EXPECT_EQ(checks::event_data("a\r\nb\rc\n"), "data: a\ndata: b\ndata: c\n\n");
}

TEST(ChannelArgument, ParsesOnlyTheExactForm) {
    EXPECT_EQ(parse_channel_argument("__CHANNEL__:0"), std::optional<ChannelId>(0));
    EXPECT_EQ(parse_channel_argument("__CHANNEL__:42"), std::optional<ChannelId>(42));
    // The largest 32-bit number is accepted; 4294967296 in the list below is one more and must be
    // refused, not wrapped to 0.
    EXPECT_EQ(parse_channel_argument("__CHANNEL__:4294967295"), std::optional<ChannelId>(4294967295u));
    // The prefix is compared with its case, and after it only decimal digits may follow up to the
    // very end, so a sign, a trailing blank or "0x10" is refused.
    for (const std::string_view bad : {"__CHANNEL__:", "__CHANNEL__:4294967296", "__CHANNEL__:-1", "__CHANNEL__:+1",
                                       "__CHANNEL__:1 ", "__channel__:1", "CHANNEL:1", "__CHANNEL__:0x10"}) {
        EXPECT_EQ(parse_channel_argument(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(channel_argument(17), "__CHANNEL__:17");
    // What channel_argument() writes, parse_channel_argument() must read back as the same number.
    EXPECT_EQ(parse_channel_argument(channel_argument(123456)), std::optional<ChannelId>(123456));
}

// Keeps every call instead of just the last, so a second delivery or a second abandonment would
// show up in the counts.
struct RecordingTarget final : ReplyTarget {
    std::vector<CommandReply> delivered;
    int abandoned = 0;
    void deliver(CommandReply reply) override { delivered.push_back(std::move(reply)); }
    void abandon() override { ++abandoned; }
};

TEST(Responder, AnswersOnceAndReportsAbandonment) {
    // The test holds its own share of the target, so it can look at the calls after the responder
    // is gone.
    auto target = std::make_shared<RecordingTarget>();
    {
        Responder responder(target);
        // Takes a plain sentence and turns it into a JSON string, which is why the quotes and the
        // line break are expected in escaped form below.
        responder.reject("Der \"Port\" fehlt.\n");
        responder.answer("1");  // too late
        EXPECT_FALSE(responder.pending());
    }
    // Has to be an assertion, because the next lines read element 0. A size of 1 also proves that
    // the late answer was dropped.
    ASSERT_EQ(target->delivered.size(), 1u);
    EXPECT_FALSE(target->delivered[0].ok);
    EXPECT_EQ(target->delivered[0].json, R"("Der \"Port\" fehlt.\n")");
    // A responder that has already replied must not report abandonment when it is destroyed.
    EXPECT_EQ(target->abandoned, 0);

    auto dropped = std::make_shared<RecordingTarget>();
    {
        // Two objects are destroyed at the end of this block, but the moved-from one has given up
        // its target. Otherwise the count would be 2.
        Responder first(dropped);
        Responder moved = std::move(first);  // only the last holder counts
    }
    EXPECT_TRUE(dropped->delivered.empty());
    EXPECT_EQ(dropped->abandoned, 1);

    // An empty answer becomes "null", so the reply is still valid JSON.
    EXPECT_EQ(CommandReply::answer("").json, "null");
    EXPECT_TRUE(CommandReply::rejection_value("{\"kind\":\"x\"}").ok == false);
    // An invalid byte in a sentence still gives valid JSON.
    EXPECT_EQ(CommandReply::rejection("a\xff").json, "\"a\xEF\xBF\xBD\"");
}

TEST(BridgeToken, SixteenRandomBytesAsHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto token = make_token();
        // Asserted because the token is optional and is dereferenced in the next lines.
        ASSERT_TRUE(token);
        // Two hex digits for each of the 16 bytes.
        EXPECT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*token);
    }
    // With 128 random bits a repeat among 64 tokens is practically impossible, so a smaller set
    // means the bytes are not random.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(BridgeRuntimeFolder, FromXdgWithFallback) {
    kalvera::config::FolderSources sources;
    std::map<std::string, std::string> env;
    // Looks into the local map instead of the real environment. The map is captured by reference,
    // so the changes to `env` below take effect without building `sources` again.
    sources.env = [&](const char* name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
    sources.account_home = [] { return std::optional<std::string>("/home/u"); };
    sources.temp_directory = "/tmp";
    env["XDG_RUNTIME_DIR"] = "/run/user/1000";
    EXPECT_EQ(runtime_directory(sources), std::filesystem::path("/run/user/1000/org.kalvera.kalvera"));
    // A relative path is treated as if the variable were not set, which the comparison after the
    // erase confirms.
    env["XDG_RUNTIME_DIR"] = "relative/dir";
    const auto fallback = runtime_directory(sources);
    EXPECT_EQ(fallback.parent_path(), std::filesystem::path("/tmp"));
    // The temporary folder is shared by all users, so the effective user id in the name keeps
    // their folders apart.
    EXPECT_EQ(fallback.filename().string(), "org.kalvera.kalvera-" + std::to_string(::geteuid()));
    env.erase("XDG_RUNTIME_DIR");
    EXPECT_EQ(runtime_directory(sources), fallback);
    EXPECT_EQ(runtime_file_text(8123, "ab", 77), "{\"port\":8123,\"token\":\"ab\",\"pid\":77}\n");
}

// What a killed instance left is removed; what belongs to a process that
// runs, or is no runtime file of ours, stays.
TEST(BridgeRuntimeFolder, OnlyTheFilesOfProcessesThatAreGoneAreRemoved) {
    kalvera::testing::TempDir dir;
    const fs::path folder = dir.path() / "org.kalvera.kalvera";
    fs::create_directories(folder);
    // A process that has ended and been reaped: its pid names nothing now.
    const pid_t gone = ::fork();
    // Uses _exit so that the child leaves without running the test program's exit handlers or
    // flushing its copied output buffers.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // A living process other than this one shows that the rule is whether the pid runs, not
    // whether it is our own.
    const pid_t parent = ::getppid();  // runs, and is not this process
    struct Case {
        std::string name;
        bool link = false;
        bool removed = false;
    };
    // Only the first file may go. The others either name a running process or miss the exact form:
    // a leading zero, something after ".json", another prefix, no digits, a letter, or a number
    // too large for a pid.
    const std::vector<Case> cases{
        {fmt::format("bridge-{}.json", gone), false, true},
        {fmt::format("bridge-{}.json", ::getpid())},
        {fmt::format("bridge-{}.json", parent)},
        {fmt::format("bridge-0{}.json", gone)},
        {fmt::format("bridge-{}.json.bak", gone)},
        {fmt::format("other-{}.json", gone)},
        {"bridge-.json"},
        {"bridge-x1.json"},
        {"bridge-99999999999999999999.json"},
    };
    // A link under a dead pid's name is not followed and not removed.
    const pid_t gone_too = ::fork();
    // The link gets a dead pid of its own, because the first one already names the ordinary file
    // that has to be removed.
    if (gone_too == 0) ::_exit(0);
    ::waitpid(gone_too, nullptr, 0);
    kalvera::testing::write_file(dir.path() / "precious", "keep");
    // By name and pid this entry would qualify for removal; being a link is the only thing that
    // keeps it.
    const fs::path link = folder / fmt::format("bridge-{}.json", gone_too);
    fs::create_symlink(dir.path() / "precious", link);
    for (const auto& c : cases) kalvera::testing::write_file(folder / c.name, "{}\n");

    const auto removed = remove_dead_runtime_files(folder);
    // The result lists the full paths of the files that were removed, and nothing else.
    EXPECT_EQ(removed, std::vector<fs::path>{folder / fmt::format("bridge-{}.json", gone)});
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    // Both halves matter: the link itself is still there, and the file it points to has kept its
    // content.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(kalvera::testing::read_file(dir.path() / "precious"), "keep");

    // A folder that is missing is not made; one behind a link is not read.
    EXPECT_TRUE(remove_dead_runtime_files(dir.path() / "missing").empty());
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    // Puts a removable file back. Without it the folder would hold nothing to remove, and the
    // empty result through the link would prove nothing.
    kalvera::testing::write_file(folder / fmt::format("bridge-{}.json", gone), "{}\n");
    fs::create_directory_symlink(folder, dir.path() / "linked");
    EXPECT_TRUE(remove_dead_runtime_files(dir.path() / "linked").empty());
    // The file is still there under its real path, so the call did not work through the link.
    EXPECT_TRUE(fs::exists(folder / fmt::format("bridge-{}.json", gone)));
}

// A port the bridge cannot have gets its reason in the UI language: the
// common ones in words, any other by the system's text in English and by its
// name in German; never an English text in the German sentence.
TEST(BridgeError, APortThatCannotBeHadGivesItsReasonInTheUiLanguage) {
    struct Case {
        int os_code;
        std::string german;
        std::string english;
    };
    // The first three codes have sentences of their own. ENOBUFS stands for the rest: German shows
    // the code's name, English the text from strerror, which is asked for at run time because its
    // wording belongs to the C library. Code 0 means no reason is known, so the sentence ends
    // after the port.
    const std::vector<Case> cases{
        {EADDRINUSE, "Port 8080 auf 127.0.0.1 ist nicht verfügbar: ein anderes Programm belegt ihn.",
         "Port 8080 on 127.0.0.1 is not available: another program is using it."},
        {EACCES,
         "Port 8080 auf 127.0.0.1 ist nicht verfügbar: dieser Benutzer darf ihn nicht belegen (Ports unter 1024 sind "
         "dem System vorbehalten).",
         "Port 8080 on 127.0.0.1 is not available: this user may not use it (ports below 1024 are reserved for the "
         "system)."},
        {EADDRNOTAVAIL, "Port 8080 auf 127.0.0.1 ist nicht verfügbar: dieser Rechner hat die Adresse 127.0.0.1 nicht.",
         "Port 8080 on 127.0.0.1 is not available: this computer does not have the address 127.0.0.1."},
        {ENOBUFS, "Port 8080 auf 127.0.0.1 ist nicht verfügbar (Systemfehler ENOBUFS).",
         fmt::format("Port 8080 on 127.0.0.1 is not available: {}.", std::strerror(ENOBUFS))},
        {0, "Port 8080 auf 127.0.0.1 ist nicht verfügbar.", "Port 8080 on 127.0.0.1 is not available."},
    };
    for (const auto& c : cases) {
        const BridgeError error{BridgeError::Kind::Bind, c.os_code, 8080};
        EXPECT_EQ(error.text(kalvera_i18n::UiLanguage::German), c.german) << c.os_code;
        EXPECT_EQ(error.text(kalvera_i18n::UiLanguage::English), c.english) << c.os_code;
        // Checks apart from the exact wording that the system's own text does not appear in the
        // German sentence; for code 0 this also keeps out the text strerror has for "no error".
        EXPECT_EQ(error.text(kalvera_i18n::UiLanguage::German).find(std::strerror(c.os_code)), std::string::npos)
            << c.os_code;
    }
}

}  // namespace bridge_parts_test_cases
}  // namespace
