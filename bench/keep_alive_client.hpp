#pragma once

// The page's side of the loopback bridge, as lean as a client can be: one
// keep-alive connection over a plain socket, one command call after the other,
// every call timed. What the bridge benches measure is then the program's way
// from the socket to the command and back, not an HTTP library's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kalvera_bench {

class KeepAliveClient {
public:
    KeepAliveClient(std::uint16_t port, std::string_view token) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        token_ = token;
        buffer_.resize(1 << 16);
    }
    KeepAliveClient(const KeepAliveClient&) = delete;
    KeepAliveClient& operator=(const KeepAliveClient&) = delete;
    ~KeepAliveClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    [[nodiscard]] bool connected() const { return fd_ >= 0; }

    struct Answer {
        int status = 0;  // 0: the connection failed
        std::size_t body_bytes = 0;
    };

    // POST /ipc/<command> with `body`; reads the whole answer before it returns.
    Answer call(std::string_view command, std::string_view body) {
        request_.clear();
        fmt::format_to(std::back_inserter(request_),
                       "POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Kalvera-Token: {}\r\n"
                       "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                       command, port_, token_, body.size(), body);
        if (!send_all(request_)) return {};
        // The head.
        std::size_t head_end = std::string_view::npos;
        while ((head_end = std::string_view(buffer_.data(), length_).find("\r\n\r\n")) == std::string_view::npos) {
            if (!fill()) return {};
        }
        const std::string_view head(buffer_.data(), head_end);
        Answer answer;
        if (head.size() < 12 || !head.starts_with("HTTP/1.1 ")) return {};
        std::from_chars(head.data() + 9, head.data() + 12, answer.status);
        std::size_t length = 0;
        constexpr std::string_view kLength = "\r\ncontent-length:";
        for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
            const std::string_view line = head.substr(at, kLength.size());
            if (line.size() == kLength.size() &&
                std::equal(line.begin(), line.end(), kLength.begin(), [](char a, char b) { return lower(a) == b; })) {
                std::string_view value = head.substr(at + kLength.size());
                value = value.substr(0, value.find("\r\n"));
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                std::from_chars(value.data(), value.data() + value.size(), length);
                break;
            }
        }
        // The body: dropped as it comes, only counted.
        std::size_t have = length_ - (head_end + 4);
        while (have < length) {
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0) return {};
            have += static_cast<std::size_t>(n);
        }
        // A keep-alive client has no next answer before its next request.
        length_ = 0;
        answer.body_bytes = length;
        return answer;
    }

private:
    static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool fill() {
        if (length_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        const ssize_t n = ::recv(fd_, buffer_.data() + length_, buffer_.size() - length_, 0);
        if (n <= 0) return false;
        length_ += static_cast<std::size_t>(n);
        return true;
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string token_;
    std::string request_;
    std::vector<char> buffer_;
    std::size_t length_ = 0;
};

// The latencies of a run's calls: the 99th percentile in microseconds.
inline double p99_us(std::vector<double>& micros) {
    if (micros.empty()) return 0;
    const std::size_t at = std::min(micros.size() - 1, micros.size() * 99 / 100);
    std::nth_element(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(at), micros.end());
    return micros[at];
}

}  // namespace kalvera_bench
