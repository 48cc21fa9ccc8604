// Fuzz target: the loopback bridge's own checks of a request, without a socket.
// The HTTP parsing proper belongs to the server library; what the bridge then
// decides from the request's parts is fed here: the Host, Origin, token and
// Accept-Encoding headers, the command name taken from the path, the body
// handed on as the argument object, a channel argument, a message sent out as
// a server-sent event, and the body read as a chunked one.
//
// The input is a request in its text form ("POST /ipc/name", header lines,
// a blank line, the body), split here only far enough to reach those parts.
// Each check is held to what it promises, stated independently.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/checks.hpp"
#include "fuzz_check.hpp"
#include "kalvera/bridge/channels.hpp"

namespace {

namespace checks = kalvera::bridge::checks;
namespace bridge = kalvera::bridge;
using Json = nlohmann::json;

constexpr std::uint16_t kPort = 41234;
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

struct Request {
    std::string_view method;
    std::string_view path;
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    std::string_view body;
};

Request split(std::string_view text) {
    Request r;
    auto next_line = [&text]() {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    const std::string_view first = next_line();
    const auto blank = first.find(' ');
    r.method = first.substr(0, blank);
    if (blank != std::string_view::npos) r.path = first.substr(blank + 1, first.find(' ', blank + 1) - blank - 1);
    while (!text.empty()) {
        const std::string_view line = next_line();
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    r.body = text;
    return r;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void check_host_and_origin(std::string_view host, std::string_view origin) {
    for (const std::uint16_t port : {kPort, std::uint16_t{0}, std::numeric_limits<std::uint16_t>::max()}) {
        const std::string p = std::to_string(port);
        FUZZ_REQUIRE(checks::host_allowed(host, port) == (host == "127.0.0.1:" + p || host == "localhost:" + p));
        FUZZ_REQUIRE(checks::origin_allowed(origin, port) ==
                     (origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p));
    }
}

void check_token(std::string_view given) {
    FUZZ_REQUIRE(checks::same_token(kToken, given) == (given == kToken));
    FUZZ_REQUIRE(checks::same_token(given, given));
}

void check_accept_encoding(std::string_view header) {
    const bool accepted = checks::accepts_brotli(header);
    // A plain "br" item admits it whatever came before.
    FUZZ_REQUIRE(checks::accepts_brotli(std::string(header) + ",br"));
    // Without the letters "br" anywhere nothing admits it.
    std::string lower(header);
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.find("br") == std::string::npos) FUZZ_REQUIRE(!accepted);
    // A refusal with q=0 after it takes nothing back from an earlier item.
    if (accepted) FUZZ_REQUIRE(checks::accepts_brotli(std::string(header) + ", br;q=0"));
}

void check_command_name(std::string_view path) {
    // The bridge takes the name after "/ipc/".
    if (!path.starts_with("/ipc/")) return;
    const std::string_view name = path.substr(5);
    bool plain = !name.empty() && name.size() <= 64;
    for (const char c : name) plain = plain && is_name_char(c);
    FUZZ_REQUIRE(checks::valid_command_name(name) == plain);
}

void check_channel_argument(std::string_view text) {
    const auto id = bridge::parse_channel_argument(text);
    const bool prefixed = text.starts_with(bridge::kChannelArgumentPrefix);
    const std::string_view digits = prefixed ? text.substr(bridge::kChannelArgumentPrefix.size()) : std::string_view{};
    bool all_digits = !digits.empty();
    for (const char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (!id) {
        // Refused: not the prefix and digits, or a number beyond 32 bits.
        if (prefixed && all_digits) {
            std::string_view significant = digits;
            while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
            FUZZ_REQUIRE(significant.size() >= 10);
        }
        return;
    }
    FUZZ_REQUIRE(prefixed && all_digits);
    const std::string written = bridge::channel_argument(*id);
    FUZZ_REQUIRE(bridge::parse_channel_argument(written) == id);
    if (digits.size() == 1 || digits.front() != '0') FUZZ_REQUIRE(written == text);
}

void check_argument_object(std::string_view body) {
    const auto argument = checks::argument_object(body);
    const Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    bool blank = true;
    for (const char c : body) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    // "{}" for a blank body, the body's object for one JSON object, else nothing.
    if (blank) {
        FUZZ_REQUIRE(argument == std::optional<std::string>("{}"));
        return;
    }
    FUZZ_REQUIRE(argument.has_value() == (!parsed.is_discarded() && parsed.is_object()));
    if (!argument) return;
    const Json again = Json::parse(*argument, nullptr, false);
    FUZZ_REQUIRE(!again.is_discarded() && again == parsed);
    // A channel travels as a text member of the argument.
    for (const auto& [key, value] : again.items()) {
        if (value.is_string()) check_channel_argument(value.get_ref<const std::string&>());
    }
}

// One server-sent event: "data:" lines that give the message back (line
// breaks of any kind as "\n", a last one dropped) and one blank line that
// ends it; nothing in the message can end the event early or start another.
void check_event(std::string_view message) {
    const std::string event = checks::event_data(message);
    FUZZ_REQUIRE(event.ends_with("\n\n"));
    FUZZ_REQUIRE(event.find("\n\n") == event.size() - 2);
    FUZZ_REQUIRE(event.find('\r') == std::string::npos);
    std::string data;
    std::size_t pos = 0;
    bool first = true;
    while (pos < event.size() - 1) {
        const auto end = event.find('\n', pos);
        const std::string_view line = std::string_view(event).substr(pos, end - pos);
        FUZZ_REQUIRE(line.starts_with("data: "));
        if (!first) data += '\n';
        data += line.substr(6);
        first = false;
        pos = end + 1;
    }
    std::string expected;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r') {
            expected += '\n';
            if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
        } else {
            expected += message[i];
        }
    }
    if (expected.ends_with('\n')) expected.pop_back();
    FUZZ_REQUIRE_EQ_TEXT(data, expected);
}

// Where a sound chunked body at the start of `text` ends, found the plain way
// (whole lines, then the data); nullopt when there is none.
std::optional<std::size_t> sound_chunked_length(std::string_view text) {
    std::size_t pos = 0;
    while (true) {
        const auto eol = text.find("\r\n", pos);
        if (eol == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(pos, eol - pos);
        const auto semicolon = line.find(';');
        std::string_view digits = line.substr(0, semicolon);
        if (digits.empty()) return std::nullopt;
        for (const char c : line.substr(digits.size())) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
        }
        std::uint64_t size = 0;
        for (const char c : digits) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (digits.size() > 15) return std::nullopt;
        for (const char c : digits)
            size = size * 16 + static_cast<std::uint64_t>(std::isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        pos = eol + 2;
        if (size == 0) return text.substr(pos).starts_with("\r\n") ? std::optional(pos + 2) : std::nullopt;
        if (text.size() - pos < size + 2 || text.substr(pos + size, 2) != "\r\n") return std::nullopt;
        pos += size + 2;
    }
}

// The strict chunk reader ends a body exactly where the plain reading does,
// whether it gets the bytes at once or in two pieces, and takes nothing after.
void check_chunked_body(std::string_view body, std::size_t cut) {
    using State = checks::ChunkedBody::State;
    checks::ChunkedBody whole;
    const std::size_t taken = whole.take(body);
    FUZZ_REQUIRE(taken <= body.size());
    FUZZ_REQUIRE(whole.state() == State::Reading ? taken == body.size() : true);
    checks::ChunkedBody pieces;
    cut = std::min(cut, body.size());
    std::size_t taken_in_pieces = pieces.take(body.substr(0, cut));
    if (taken_in_pieces == cut) taken_in_pieces += pieces.take(body.substr(cut));
    FUZZ_REQUIRE(pieces.state() == whole.state() && taken_in_pieces == taken);
    if (whole.state() != State::Reading) FUZZ_REQUIRE(whole.take(body) == 0);
    const auto sound = sound_chunked_length(body);
    FUZZ_REQUIRE(sound.has_value() == (whole.state() == State::Done));
    if (sound) FUZZ_REQUIRE(*sound == taken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Request request = split(fuzz::as_text(data, size));
    std::string_view host, origin;
    for (const auto& [name, value] : request.headers) {
        if (name == "Host") host = value;
        if (name == "Origin") origin = value;
        if (name == "X-Kalvera-Token") check_token(value);
        if (name == "Accept-Encoding") check_accept_encoding(value);
    }
    check_host_and_origin(host, origin);
    FUZZ_REQUIRE(checks::origin_allowed(std::nullopt, kPort));
    check_command_name(request.path);
    check_argument_object(request.body);
    check_channel_argument(request.body);
    check_event(request.body);
    check_chunked_body(request.body, size == 0 ? 0 : data[0]);
    return 0;
}
