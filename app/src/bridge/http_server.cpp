#include "bridge/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kalvera::bridge {

namespace {

thread_local ConnectionContext* tl_connection = nullptr;

int to_poll_ms(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms < 0) return 0;
    if (ms > 1'000'000'000) return 1'000'000'000;
    return static_cast<int>(ms);
}

// Waits until `sock` is ready for `events` or `ms` passed; false on time-out,
// on shutdown (stop_fd readable) and on poll errors.
bool wait_socket(int sock, int stop_fd, short events, int ms) {
    std::array<pollfd, 2> fds{pollfd{sock, events, 0}, pollfd{stop_fd, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds.data(), fds.size(), ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (fds[1].revents != 0) return false;
        return fds[0].revents != 0;
    }
}

// After the answer to a refused request (an oversized body, a bad header):
// the client may still be sending what we will never read, and closing with
// unread input resets the connection, which can destroy the answer before the
// client has read it. So the answer is followed by our end of the stream, and
// what still comes is read and dropped for a short while (or until the stop).
void drain_before_close(int sock, int stop_fd) {
    constexpr int kLingerMs = 1000;
    constexpr std::size_t kMostBytes = std::size_t{16} << 20;
    ::shutdown(sock, SHUT_WR);
    std::array<char, 65536> scratch{};
    std::size_t dropped = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
    while (dropped < kMostBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_socket(sock, stop_fd, POLLIN, static_cast<int>(left.count()))) return;
        const ssize_t n = ::recv(sock, scratch.data(), scratch.size(), 0);
        if (n <= 0) return;
        dropped += static_cast<std::size_t>(n);
    }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                        : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0 || address.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) != nullptr) ip = text.data();
    port = ntohs(in->sin_port);
}

// One connection's byte stream with a small read buffer (the request parser
// reads header lines a byte at a time) and time-outs that also end on shutdown.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, int stop_fd, int read_ms, int write_ms)
        : sock_(sock), stop_fd_(stop_fd), read_ms_(read_ms), write_ms_(write_ms) {}

    [[nodiscard]] bool buffered() const noexcept { return position_ < length_; }

    bool is_readable() const override { return buffered() || wait_socket(sock_, stop_fd_, POLLIN, read_ms_); }
    // While the server shuts down, a response still goes out when the client
    // takes it at once (a pending command's 503), but nothing waits long for it.
    bool is_writable() const override {
        if (!stopping()) return wait_socket(sock_, stop_fd_, POLLOUT, write_ms_);
        pollfd p{sock_, POLLOUT, 0};
        return ::poll(&p, 1, std::min(write_ms_, kShutdownWriteMs)) > 0 && (p.revents & POLLOUT) != 0;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        if (buffered()) {
            const std::size_t n = std::min(size, length_ - position_);
            std::memcpy(ptr, buffer_.data() + position_, n);
            position_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!wait_socket(sock_, stop_fd_, POLLIN, read_ms_)) return -1;
        if (size >= buffer_.size()) return receive(ptr, size);
        const ssize_t n = receive(buffer_.data(), buffer_.size());
        if (n <= 0) return n;
        position_ = 0;
        length_ = static_cast<std::size_t>(n);
        return read(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        while (true) {
            const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    static constexpr int kShutdownWriteMs = 100;

    [[nodiscard]] bool stopping() const {
        pollfd p{stop_fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    ssize_t receive(char* ptr, std::size_t size) {
        while (true) {
            const ssize_t n = ::recv(sock_, ptr, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    int sock_;
    int stop_fd_;
    int read_ms_;
    int write_ms_;
    std::array<char, 4096> buffer_{};
    std::size_t position_ = 0;
    std::size_t length_ = 0;
};

// Keeps the client's Accept-Encoding away from the library (see kClientAcceptEncoding).
void hide_accept_encoding(httplib::Request& request) {
    request.headers.erase(kClientAcceptEncoding);
    const auto found = request.headers.find("Accept-Encoding");
    if (found == request.headers.end()) return;
    std::string value = found->second;
    request.headers.erase("Accept-Encoding");
    request.headers.emplace(kClientAcceptEncoding, std::move(value));
}

}  // namespace

ConnectionContext* current_connection() noexcept { return tl_connection; }

ElasticPool::~ElasticPool() { shutdown(); }

void ElasticPool::enqueue(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
}

void ElasticPool::shutdown() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        shutting_down_ = true;
        threads = std::move(threads_);
        threads_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

void ElasticPool::work() {
    ::pthread_setname_np(::pthread_self(), "kalvera-http");
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        wake_.wait(lock, [this] { return !jobs_.empty() || shutting_down_; });
        --idle_;
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

LoopbackServer::LoopbackServer(Timeouts timeouts)
    : timeouts_(timeouts), stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopbackServer::~LoopbackServer() {
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void LoopbackServer::begin_shutdown() {
    stopping_.store(true, std::memory_order_release);
    if (stop_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof(one));
    }
    // Reading ends everywhere (idle keep-alive waits, slow clients); what is
    // being answered may still be written.
    std::lock_guard lock(sockets_mutex_);
    for (const int sock : sockets_) ::shutdown(sock, SHUT_RD);
}

bool LoopbackServer::register_socket(int sock) {
    std::lock_guard lock(sockets_mutex_);
    if (stopping()) return false;
    sockets_.insert(sock);
    return true;
}

void LoopbackServer::unregister_socket(int sock) {
    std::lock_guard lock(sockets_mutex_);
    sockets_.erase(sock);
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
    if (!register_socket(sock)) {
        ::close(sock);
        return false;
    }
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

    ConnectionContext context{sock, false};
    tl_connection = &context;
    ConnectionStream stream(sock, stop_fd_, to_poll_ms(timeouts_.read), to_poll_ms(timeouts_.write));
    const int keep_alive_ms = to_poll_ms(timeouts_.keep_alive);
    bool ok = true;
    while (!stopping()) {
        if (!stream.buffered() && !wait_socket(sock, stop_fd_, POLLIN, keep_alive_ms)) break;
        bool connection_closed = false;
        context.close_after_response = false;
        ok = process_request(stream, stopping(), connection_closed, hide_accept_encoding);
        if (!ok || connection_closed || context.close_after_response) break;
    }
    tl_connection = nullptr;
    if (context.close_after_response && !stopping()) drain_before_close(sock, stop_fd_);

    // Unregistered before closing, so that shutdown never touches a reused descriptor.
    unregister_socket(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace kalvera::bridge
