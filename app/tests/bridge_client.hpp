/*
 * Builds request bytes, sends them to a loopback port and parses what comes back. Data runs one
 * way: request() makes the text, Connection::send() writes it, fill() is the one place that reads
 * the socket, and the parsers take from buffer_ what they have used, so surplus bytes wait there
 * for the next call. For an event stream read_reply() has to run first, because it strips the
 * head, and next_event() then goes on with the chunks. A reading call fixes its deadline once at
 * the start, so a peer that trickles bytes cannot stretch the wait.
 */
#pragma once

// A small HTTP/1.1 client over a plain socket for the bridge's tests: it
// sends exactly the bytes a test writes (forged Host, missing token, slow
// bodies) and reads replies and event streams with bounded waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bridge_test {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The lookup is exact, so `name` must be given in lower case.
    [[nodiscard]] bool has(const std::string& name) const { return headers.contains(name); }
    // A missing header and an empty one both give an empty string; has() tells them apart.
    [[nodiscard]] std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

inline std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Owns its socket: copying is deleted so that the descriptor is closed by one object only.
class Connection {
public:
    // Failure does not throw. If no socket could be made, fd_ is -1, connect() fails on it and
    // connected_ stays false, so callers check connected() before sending.
    explicit Connection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    [[nodiscard]] bool connected() const { return connected_; }
    // Resetting fd_ makes a second call harmless, so a test can hang up early and the destructor
    // still runs.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into a false result; without it SIGPIPE would end the test process.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One reply; nullopt when the connection closed or `timeout` passed first.
    std::optional<Reply> read_reply(std::chrono::milliseconds timeout = 15s, bool head = false) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t end = 0;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline)) return std::nullopt;
        }
        Reply reply;
        std::string head_text = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        std::size_t line_end = head_text.find("\r\n");
        const std::string status_line = head_text.substr(0, line_end);
        // "HTTP/1.1 200" is 12 characters: the code starts at index 9 and has three digits.
        if (status_line.size() < 12) return std::nullopt;
        reply.status = std::stoi(status_line.substr(9, 3));
        // line_end is the CRLF before the line to read. The head was cut before its last CRLF, so
        // the search gives npos at the final header, and a head without headers skips the loop.
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head_text.find("\r\n", start);
            const std::string line =
                head_text.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // When a header is repeated, the last value wins.
            reply.headers[lower(line.substr(0, colon))] = value;
        }
        // A HEAD reply may announce a Content-Length whose body never comes; waiting for it would
        // use up the deadline.
        if (head) return reply;
        if (lower(reply.header("transfer-encoding")) == "chunked") {
            chunked_ = true;
            if (reply.header("content-type").starts_with("text/event-stream"))
                return reply;  // read on with next_event()
            while (true) {
                auto chunk = next_chunk(deadline);
                if (!chunk) return std::nullopt;
                if (chunk->empty()) break;
                reply.body += *chunk;
            }
            return reply;
        }
        const std::size_t length = reply.has("content-length") ? std::stoul(reply.header("content-length")) : 0;
        while (buffer_.size() < length) {
            if (!fill(deadline)) return std::nullopt;
        }
        reply.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return reply;
    }

    // The next whole event of an event stream (its lines without the blank
    // line that ends it); nullopt when the stream ended or `timeout` passed.
    std::optional<std::string> next_event(std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t end = 0;
        while ((end = events_.find("\n\n")) == std::string::npos) {
            auto chunk = next_chunk(deadline);
            // An empty chunk is the regular end of the stream.
            if (!chunk || chunk->empty()) return std::nullopt;
            events_ += *chunk;
        }
        std::string event = events_.substr(0, end);
        events_.erase(0, end + 2);
        return event;
    }

    // True when the server closed the connection within `timeout`.
    bool closed_by_peer(std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Drops whatever was received, so only a close or the deadline ends the loop; unread
            // replies are lost.
            buffer_.clear();
            if (!fill(deadline)) return !timed_out_;
        }
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        timed_out_ = false;
        // The cast cuts fractions, so less than one millisecond left counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out_ = true;
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready <= 0) {
            timed_out_ = ready == 0;
            return false;
        }
        char data[16384];
        const ssize_t n = ::recv(fd_, data, sizeof(data), 0);
        if (n <= 0) return false;
        buffer_.append(data, static_cast<std::size_t>(n));
        return true;
    }

    // Waits for the whole chunk before taking it. For "5\r\nhello\r\n" line_end is 1 and size 5,
    // so 1+2+5+2 = 10 bytes are needed; 5 are returned from index 3 and all 10 erased.
    std::optional<std::string> next_chunk(std::chrono::steady_clock::time_point deadline) {
        std::size_t line_end = 0;
        while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
            if (!fill(deadline)) return std::nullopt;
        }
        const std::size_t size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
        while (buffer_.size() < line_end + 2 + size + 2) {
            if (!fill(deadline)) return std::nullopt;
        }
        std::string chunk = buffer_.substr(line_end + 2, size);
        buffer_.erase(0, line_end + 2 + size + 2);
        return chunk;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool chunked_ = false;
    bool timed_out_ = false;
    std::string buffer_;
    // Text already freed of its chunk framing but not yet returned, since chunks and events need
    // not share boundaries.
    std::string events_;
};

// The bytes of one request; Content-Length is added when a body is given.
inline std::string request(std::string_view method, std::string_view path, const Headers& headers,
                           std::string_view body = {}, bool with_length = true) {
    std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) text.append(name).append(": ").append(value).append("\r\n");
    // A POST without a body still says "Content-Length: 0". Passing false for with_length leaves
    // the framing to the headers the test wrote.
    if (with_length && (!body.empty() || method == "POST"))
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

// Sends one request on a fresh connection and reads its reply.
inline std::optional<Reply> exchange(std::uint16_t port, std::string_view method, std::string_view path,
                                     const Headers& headers, std::string_view body = {}) {
    // The connection closes on return, so an event stream yields its head only.
    Connection connection(port);
    if (!connection.connected() || !connection.send(request(method, path, headers, body))) return std::nullopt;
    return connection.read_reply(15s, method == "HEAD");
}

}  // namespace bridge_test
