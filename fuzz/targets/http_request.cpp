// Fuzz target: the loopback bridge's request reader, without a socket. The
// bytes are what a client sends on one connection: the bridge's gate decides
// from them when a request's head is complete (and whether it carries an empty
// Origin), the server library parses the request from them, and the handler
// applies the bridge's framing and body checks as it does for a command.
//
// Held to: a request the parser completes is one whose head the gate sees as
// complete (the gate never holds back a request until its time runs out);
// where the gate finds the head's end, that end is an empty line after the
// request line; whatever the bytes, the answer written is an HTTP/1.1 status
// line, and a body is never read past the bridge's limit.

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/checks.hpp"
#include "fuzz_check.hpp"

namespace {

namespace checks = kalvera::bridge::checks;

constexpr std::size_t kBodyLimit = 4096;

// One connection's bytes in memory; what is written goes to `out`.
class MemoryStream final : public httplib::Stream {
public:
    explicit MemoryStream(std::string_view in) : in_(in) {}

    bool is_readable() const override { return position_ < in_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, in_.size() - position_);
        std::memcpy(ptr, in_.data() + position_, n);
        position_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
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
        Get(any, plain);
        Post(any, plain);
        Post(any, with_body);
        Put(any, with_body);
        set_payload_max_length(kBodyLimit);
    }

    bool read(MemoryStream& stream) {
        bool closed = false;
        return process_request(stream, true, closed, nullptr);
    }

    int handled = 0;

private:
    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader) {
        ++handled;
        std::vector<std::string> lengths;
        const auto count = request.get_header_value_count("Content-Length");
        for (std::size_t i = 0; i < count; ++i) lengths.push_back(request.get_header_value("Content-Length", i));
        if (checks::ambiguous_framing(lengths, request.get_header_value_count("Transfer-Encoding"))) {
            // Two different lengths, or a length with chunks, never pass.
            FUZZ_REQUIRE(lengths.size() > 1 || request.has_header("Transfer-Encoding"));
            response.status = 400;
            return;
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

    const auto end = checks::request_head_end(bytes);
    if (end) {
        FUZZ_REQUIRE(*end > 0 && *end < bytes.size());
        FUZZ_REQUIRE(bytes[*end - 1] == '\n');
        FUZZ_REQUIRE(bytes[*end] == '\n' || bytes.substr(*end).starts_with("\r\n"));
        (void)checks::has_empty_header(bytes.substr(0, *end), "Origin");
    }

    Reader reader;
    MemoryStream stream(bytes);
    (void)reader.read(stream);
    if (reader.handled > 0) FUZZ_REQUIRE(end.has_value());
    if (!stream.out.empty()) FUZZ_REQUIRE(stream.out.starts_with("HTTP/1.1 "));
    return 0;
}
