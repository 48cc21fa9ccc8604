// Fuzz target: the loopback bridge's request reader, without a socket. The
// bytes are what a client sends on one connection: the bridge's gate decides
// from them when a request's head is complete (and whether it carries an empty
// Origin), the bridge reads the body's framing from that head, the server
// library parses the request from them, and the handler applies the bridge's
// body checks as it does for a command.
//
// Held to, in both directions: a request the parser completes is one whose
// head the gate sees as complete or refuses (the gate never holds back a
// request until its time runs out); and a head the gate calls complete is one
// the parser finishes from those bytes alone, answering or handing it on
// without waiting for more. Where the gate finds the head's end, that end is
// an empty line after the request line. Framing the bridge lets pass is
// framing the parser reads the same way (one length, or chunks alone).
// Whatever the bytes, the answer written is an HTTP/1.1 status line, and a
// body is never read past the bridge's limit.

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/checks.hpp"
#include "fuzz_check.hpp"

namespace {

namespace checks = kalvera::bridge::checks;

constexpr std::size_t kBodyLimit = 4096;
// Smaller than the bridge's, so that the fuzzer reaches it.
constexpr std::size_t kHeadLimit = 8192;

// One connection's bytes in memory; what is written goes to `out`.
class MemoryStream final : public httplib::Stream {
public:
    explicit MemoryStream(std::string_view in) : in_(in) {}

    bool is_readable() const override { return position_ < in_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        // A read at the end: the reader wanted more than was there.
        if (position_ == in_.size() && size > 0) starved = true;
        const std::size_t n = std::min(size, in_.size() - position_);
        std::memcpy(ptr, in_.data() + position_, n);
        position_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (out.empty()) starved_before_answer = starved;
        out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 41234;
    }
    socket_t socket() const override { return -1; }

    std::string out;
    bool starved = false;
    bool starved_before_answer = false;

private:
    std::string_view in_;
    std::size_t position_ = 0;
};

class Reader final : public httplib::Server {
public:
    Reader() {
        auto plain = [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response, nullptr);
        };
        auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) { handle(request, response, &reader); };
        const std::string any = ".*";
        // As the bridge does: a request without a body is handled before the
        // library reads anything.
        set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding")) {
                return HandlerResponse::Unhandled;
            }
            handle(request, response, nullptr);
            return HandlerResponse::Handled;
        });
        Get(any, plain);
        Options(any, plain);
        Post(any, with_body);
        Put(any, with_body);
        Patch(any, with_body);
        Delete(any, with_body);
        set_payload_max_length(kBodyLimit);
    }

    bool read(MemoryStream& stream) {
        bool closed = false;
        stream_ = &stream;
        return process_request(stream, true, closed, nullptr);
    }

    int handled = 0;
    // The stream had run dry when the handler was reached.
    bool starved_before_handler = false;
    // The framing the bridge read from the raw head; nullopt: not checked.
    std::optional<checks::BodyFraming> framing;

private:
    MemoryStream* stream_ = nullptr;

    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader) {
        if (handled++ == 0 && stream_ != nullptr) starved_before_handler = stream_->starved;
        if (framing) {
            // What the bridge lets pass, the parser reads the same way.
            FUZZ_REQUIRE(framing->kind != checks::BodyFraming::Kind::Refused);
            const auto lengths = request.get_header_value_count("Content-Length");
            const auto encodings = request.get_header_value_count("Transfer-Encoding");
            FUZZ_REQUIRE(encodings <= 1 && (lengths == 0 || encodings == 0));
            if (framing->kind == checks::BodyFraming::Kind::Chunked) {
                FUZZ_REQUIRE(encodings == 1);
            }
            // The same number (leading zeros aside; a length beyond 64 bits is refused later anyway).
            if (framing->kind == checks::BodyFraming::Kind::Length &&
                framing->length != std::numeric_limits<std::uint64_t>::max()) {
                for (std::size_t i = 0; i < lengths; ++i) {
                    std::string value = request.get_header_value("Content-Length", i);
                    value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
                    FUZZ_REQUIRE(value == std::to_string(framing->length));
                }
            }
        }
        std::string body;
        if (reader != nullptr) {
            bool too_large = false;
            (*reader)([&](const char* data, std::size_t length) {
                if (body.size() + length > kBodyLimit) {
                    too_large = true;
                    return false;
                }
                body.append(data, length);
                return true;
            });
            FUZZ_REQUIRE(body.size() <= kBodyLimit);
            if (too_large) {
                response.status = 413;
                return;
            }
        } else {
            body = request.body;
        }
        const auto arguments = checks::argument_object(body);
        response.status = arguments ? 200 : 400;
        if (arguments) response.set_content(*arguments, "application/json");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using State = checks::RequestHead::State;

    const auto head = checks::request_head(bytes, kHeadLimit);
    FUZZ_REQUIRE(head.start == 0 || (head.start == 2 && bytes.starts_with("\r\n")));
    if (head.state == State::Refused) FUZZ_REQUIRE(head.status == 400 || head.status == 431);
    if (head.state == State::Complete) {
        FUZZ_REQUIRE(head.end >= head.start + 5 && head.end <= bytes.size() && head.end <= kHeadLimit);
        FUZZ_REQUIRE(bytes.substr(head.end - 4, 4) == "\r\n\r\n");
        const std::string_view head_text = bytes.substr(head.start, head.end - head.start);
        (void)checks::has_empty_header(head_text, "Origin");
        const auto framing = checks::body_framing(head_text);

        // The parser finishes this head from its own bytes: a request
        // without a body is answered, or handed to its handler, without one
        // more read.
        if (framing.kind != checks::BodyFraming::Kind::Refused) {
            Reader reader;
            reader.framing = framing;
            MemoryStream stream(head_text);
            (void)reader.read(stream);
            const bool no_body = framing.kind == checks::BodyFraming::Kind::None ||
                                 (framing.kind == checks::BodyFraming::Kind::Length && framing.length == 0);
            FUZZ_REQUIRE(reader.handled > 0 || !stream.out.empty());
            if (reader.handled > 0) FUZZ_REQUIRE(!reader.starved_before_handler);
            if (no_body) FUZZ_REQUIRE(!stream.starved);
            if (reader.handled == 0) FUZZ_REQUIRE(!stream.starved_before_answer);
        }
    }

    // And the other way: the parser, given everything, completes no request
    // that the gate still waits for.
    Reader reader;
    MemoryStream stream(bytes.substr(head.start));
    (void)reader.read(stream);
    if (reader.handled > 0) FUZZ_REQUIRE(head.state != State::Incomplete);
    if (!stream.out.empty()) FUZZ_REQUIRE(stream.out.starts_with("HTTP/1.1 "));
    return 0;
}
