#include "bridge/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <cstdio>
#include <cstring>

#include "bridge/checks.hpp"
#include "bridge/log.hpp"
#include "kalvera_platform/os.hpp"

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

// The whole answer to a request refused before it reached the parser.
std::string_view refusal_text(int status) {
    switch (status) {
        case 431:
            return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        default:
            return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
}

// Answers a request refused before it reached the parser, and ends our side
// of the stream.
void send_refusal(int sock, int status) {
    const std::string_view answer = refusal_text(status);
    [[maybe_unused]] const auto sent = ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(sock, SHUT_WR);
}

// The most connections the system lets wait for accept(): a burst of them is
// not turned away to retry a second later.
int listen_backlog() {
    int most = SOMAXCONN;
    if (std::FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        int configured = 0;
        if (std::fscanf(file, "%d", &configured) == 1 && configured > most) most = configured;
        std::fclose(file);
    }
    return most;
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

// One connection's byte stream: the bytes the gate already received come
// first, then a small read buffer (the request parser reads header lines a
// byte at a time). Reading ends at the request's deadline, and on shutdown.
// A chunked body is passed on only as far as it is sound and not past its
// end: the library's own chunk reader would take a doubtful chunk and leave
// what follows it to be read as the next request.
class ConnectionStream final : public httplib::Stream {
public:
    // `head_bytes`: the length of the request's head at the start of `received`.
    ConnectionStream(int sock, int stop_fd, std::chrono::milliseconds read_time, int write_ms, std::string received,
                     std::size_t head_bytes, bool chunked)
        : sock_(sock),
          stop_fd_(stop_fd),
          read_time_(read_time),
          write_ms_(write_ms),
          buffer_(std::move(received)),
          head_left_(head_bytes),
          chunked_(chunked) {
        length_ = buffer_.size();
        if (buffer_.size() < kBufferBytes) buffer_.resize(kBufferBytes);
    }

    [[nodiscard]] bool buffered() const noexcept { return position_ < length_; }
    // The bytes read but not yet taken (the start of the next request).
    [[nodiscard]] std::string take_rest() {
        std::string rest = buffer_.substr(position_, length_ - position_);
        position_ = length_ = 0;
        return rest;
    }
    // The next request began at `start`: its head and body must be in by start + the read time.
    void begin_request(std::chrono::steady_clock::time_point start) { deadline_ = start + read_time_; }

    bool is_readable() const override { return buffered() || wait_socket(sock_, stop_fd_, POLLIN, left_ms()); }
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
            std::size_t n = std::min(size, length_ - position_);
            if (chunked_) {
                if (head_left_ > 0) {
                    n = std::min(n, head_left_);
                    head_left_ -= n;
                } else {
                    // Nothing past a refused chunk or the body's end.
                    n = body_.take(std::string_view(buffer_.data() + position_, n));
                    if (n == 0) return -1;
                }
            }
            std::memcpy(ptr, buffer_.data() + position_, n);
            position_ += n;
            return static_cast<ssize_t>(n);
        }
        const int left = left_ms();
        if (left <= 0 || !wait_socket(sock_, stop_fd_, POLLIN, left)) return -1;
        if (size >= kBufferBytes && !chunked_) return receive(ptr, size);
        const ssize_t n = receive(buffer_.data(), kBufferBytes);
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
    static constexpr std::size_t kBufferBytes = 4096;

    [[nodiscard]] bool stopping() const {
        pollfd p{stop_fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // What is left of the request's time, in milliseconds.
    [[nodiscard]] int left_ms() const {
        return to_poll_ms(std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()));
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
    std::chrono::milliseconds read_time_;
    int write_ms_;
    std::string buffer_;
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    std::size_t head_left_;
    bool chunked_;
    checks::ChunkedBody body_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + read_time_;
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

LoopbackServer::LoopbackServer(Timeouts timeouts, std::size_t max_workers, std::size_t max_waiting)
    : timeouts_(timeouts),
      max_waiting_(max_waiting == 0 ? 1 : max_waiting),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      gate_wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      workers_(max_workers) {
    gate_ = std::jthread([this] { run_gate(); });
}

LoopbackServer::~LoopbackServer() {
    begin_shutdown();
    join();
    const int listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET) ::close(listening);
    if (gate_wake_fd_ >= 0) ::close(gate_wake_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void LoopbackServer::begin_shutdown() {
    {
        // Under the gate's lock, so that a listener waiting for the gate sees it.
        std::lock_guard lock(gate_mutex_);
        stopping_.store(true, std::memory_order_release);
    }
    gate_took_.notify_all();
    if (stop_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof(one));
    }
    // Reading ends everywhere (idle keep-alive waits, slow clients); what is
    // being answered may still be written.
    std::lock_guard lock(sockets_mutex_);
    for (const int sock : sockets_) ::shutdown(sock, SHUT_RD);
}

void LoopbackServer::join() {
    if (gate_.joinable()) gate_.join();
    workers_.shutdown();
}

void LoopbackServer::run_listener() {
    const int listening = svr_sock_;
    if (listening == INVALID_SOCKET) return;
    const int backlog = listen_backlog();
    if (::listen(listening, backlog) != 0) {
        kLog.warn("Warteschlange der Loopback-Brücke nicht vergrößert",
                  {{"error", kalvera_platform::os::errno_text(errno)}});
    }
    // A client that gives up between poll() and accept() must not block the loop.
    ::fcntl(listening, F_SETFL, ::fcntl(listening, F_GETFL) | O_NONBLOCK);
    constexpr auto kFirstPause = std::chrono::milliseconds(10);
    constexpr auto kLongestPause = std::chrono::milliseconds(500);
    auto pause = kFirstPause;
    bool short_of_descriptors = false;
    while (!stopping()) {
        std::array<pollfd, 2> fds{pollfd{listening, POLLIN, 0}, pollfd{stop_fd_, POLLIN, 0}};
        const int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents != 0) break;
        {
            // While the gate is behind, clients wait in the backlog rather
            // than as newcomers that the next ones would push out before
            // their request is read; taken later, a client's request has
            // usually come along with it.
            std::unique_lock lock(gate_mutex_);
            gate_took_.wait(lock, [this] { return arriving_.size() < max_waiting_ || gate_closed_ || stopping(); });
        }
        const int sock = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock >= 0) {
            if (short_of_descriptors) {
                kLog.info("Loopback-Brücke nimmt wieder Verbindungen an");
                short_of_descriptors = false;
            }
            pause = kFirstPause;
            process_and_close_socket(sock);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO) {
            continue;
        }
        // Out of descriptors (or of memory for a socket): the client stays in
        // the backlog. The gate gives up a place of a connection that has
        // carried no authorised request, and the next try waits a moment
        // longer each time, so that the loop never spins.
        if (!short_of_descriptors) {
            kLog.warn("Loopback-Brücke kann keine Verbindung annehmen",
                      {{"error", kalvera_platform::os::errno_text(error)}});
            short_of_descriptors = true;
        }
        if (error == EMFILE || error == ENFILE) {
            places_wanted_.fetch_add(1, std::memory_order_relaxed);
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(gate_wake_fd_, &one, sizeof(one));
        }
        pollfd stop{stop_fd_, POLLIN, 0};
        if (::poll(&stop, 1, to_poll_ms(pause)) > 0) break;
        pause = std::min(pause * 2, kLongestPause);
    }
    const int closing = svr_sock_.exchange(INVALID_SOCKET);
    if (closing != INVALID_SOCKET) ::close(closing);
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

void LoopbackServer::close_socket(int sock) {
    // Unregistered before closing, so that shutdown never touches a reused descriptor.
    unregister_socket(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

void LoopbackServer::admit(Waiting connection) {
    const auto now = Clock::now();
    connection.deadline = now + (connection.closing ? kClosingWait : timeouts_.keep_alive);
    connection.started.reset();
    if (!connection.closing && !connection.received.empty()) {
        connection.started = now;
        connection.deadline = now + timeouts_.read;
        const auto head = checks::request_head(connection.received, kMaxHeadBytes);
        if (head.state == checks::RequestHead::State::Complete) {
            workers_.enqueue([this, c = std::move(connection)]() mutable { serve(std::move(c)); });
            return;
        }
        if (head.state == checks::RequestHead::State::Refused) {
            send_refusal(connection.sock, head.status);
            connection.closing = true;
            connection.received.clear();
            connection.deadline = now + kClosingWait;
        }
    }
    {
        std::lock_guard lock(gate_mutex_);
        if (!gate_closed_) {
            arriving_.push_back(std::move(connection));
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(gate_wake_fd_, &one, sizeof(one));
            return;
        }
    }
    close_socket(connection.sock);
}

void LoopbackServer::retire(int sock) {
    ::shutdown(sock, SHUT_WR);
    Waiting connection{};
    connection.sock = sock;
    connection.closing = true;
    admit(std::move(connection));
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
    if (!register_socket(sock)) {
        ::close(sock);
        return false;
    }
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // A response written in one piece waits no longer than the write time-out.
    const auto write_time = std::chrono::duration_cast<std::chrono::microseconds>(timeouts_.write);
    timeval send_limit{static_cast<time_t>(write_time.count() / 1'000'000),
                       static_cast<suseconds_t>(write_time.count() % 1'000'000)};
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof(send_limit));
    Waiting connection{};
    connection.sock = sock;
    // What the client sent along with its connection is read before the gate
    // judges it: a whole request goes to a worker at once.
    std::array<char, 16384> chunk{};
    const ssize_t got = ::recv(sock, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_socket(sock);
        return true;
    }
    if (got > 0) connection.received.assign(chunk.data(), static_cast<std::size_t>(got));
    admit(std::move(connection));
    return true;
}

bool LoopbackServer::give_up_place(std::vector<Waiting>& waiting, std::size_t settled) {
    const auto settled_end = waiting.begin() + static_cast<std::ptrdiff_t>(std::min(settled, waiting.size()));
    auto victim = settled_end;
    int lowest = kKeptRank;
    for (auto it = waiting.begin(); it != settled_end; ++it) {
        const int rank = place_rank(*it);
        if (rank < lowest) {
            lowest = rank;
            victim = it;
            if (rank == 0) break;
        }
    }
    if (victim == settled_end) return false;
    // What it sent since the gate last looked is read before it is judged: a
    // whole head goes to a worker, which frees the place as well.
    if (!victim->closing) {
        std::array<char, 16384> chunk{};
        const ssize_t got = ::recv(victim->sock, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got > 0) {
            victim->received.append(chunk.data(), static_cast<std::size_t>(got));
            if (checks::request_head(victim->received, kMaxHeadBytes).state == checks::RequestHead::State::Complete) {
                if (!victim->started) victim->started = Clock::now();
                workers_.enqueue([this, connection = std::move(*victim)]() mutable { serve(std::move(connection)); });
                waiting.erase(victim);
                return true;
            }
        }
    }
    close_socket(victim->sock);
    waiting.erase(victim);
    return true;
}

void LoopbackServer::run_gate() {
    ::pthread_setname_np(::pthread_self(), "kalvera-http-gate");
    std::vector<Waiting> waiting;
    std::vector<Waiting> arrived;
    std::vector<pollfd> fds;
    std::array<char, 16384> chunk{};
    const auto close_all = [&] {
        {
            std::lock_guard lock(gate_mutex_);
            gate_closed_ = true;
            arrived.swap(arriving_);
        }
        gate_took_.notify_all();
        for (const auto& w : arrived) close_socket(w.sock);
        for (const auto& w : waiting) close_socket(w.sock);
        waiting.clear();
    };
    while (true) {
        if (stopping()) return close_all();

        auto earliest = Clock::time_point::max();
        fds.clear();
        fds.push_back(pollfd{gate_wake_fd_, POLLIN, 0});
        fds.push_back(pollfd{stop_fd_, POLLIN, 0});
        for (const auto& w : waiting) {
            fds.push_back(pollfd{w.sock, POLLIN, 0});
            earliest = std::min(earliest, w.deadline);
        }
        const int timeout = earliest == Clock::time_point::max()
                                ? -1
                                : to_poll_ms(std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()));
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) return close_all();
        if (fds[1].revents != 0) return close_all();
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(gate_wake_fd_, &count, sizeof(count));
        }

        const auto now = Clock::now();
        std::vector<Waiting> kept;
        kept.reserve(waiting.size());
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& w = waiting[i];
            const short revents = n > 0 ? fds[i + 2].revents : short{0};
            if (revents != 0) {
                const ssize_t got = ::recv(w.sock, chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    kept.push_back(std::move(w));
                    continue;
                }
                if (got <= 0) {
                    close_socket(w.sock);
                    continue;
                }
                if (w.closing) {
                    w.dropped += static_cast<std::size_t>(got);
                    if (w.dropped >= kMostDroppedBytes) {
                        close_socket(w.sock);
                        continue;
                    }
                } else {
                    if (!w.started) {
                        w.started = now;
                        w.deadline = now + timeouts_.read;
                    }
                    w.received.append(chunk.data(), static_cast<std::size_t>(got));
                    const auto head = checks::request_head(w.received, kMaxHeadBytes);
                    if (head.state == checks::RequestHead::State::Complete) {
                        workers_.enqueue([this, connection = std::move(w)]() mutable { serve(std::move(connection)); });
                        continue;
                    }
                    if (head.state == checks::RequestHead::State::Refused) {
                        send_refusal(w.sock, head.status);
                        w.closing = true;
                        w.received = std::string();
                        w.deadline = now + kClosingWait;
                    }
                }
            }
            if (now >= w.deadline) {
                close_socket(w.sock);
                continue;
            }
            kept.push_back(std::move(w));
        }
        waiting.swap(kept);

        // The newcomers are judged only now that what the others sent has
        // been read: room is made among those that were here before, the
        // longest waiting first.
        {
            std::lock_guard lock(gate_mutex_);
            arrived.swap(arriving_);
        }
        gate_took_.notify_all();
        std::size_t settled = waiting.size();
        for (auto& w : arrived) {
            // A full gate makes room for a newcomer unless the newcomer is
            // itself only closing; one that has carried an authorised request
            // is never turned away.
            bool room = waiting.size() < max_waiting_;
            if (!room && !w.closing && give_up_place(waiting, settled)) {
                room = true;
                --settled;
            }
            if (!room && !w.authorised) {
                close_socket(w.sock);
                continue;
            }
            waiting.push_back(std::move(w));
        }
        arrived.clear();
        for (auto wanted = places_wanted_.exchange(0); wanted > 0 && give_up_place(waiting, settled); --wanted) {
            --settled;
        }
    }
}

bool LoopbackServer::next_head_arrives(int sock, std::string& received) const {
    const auto deadline = Clock::now() + kNextRequestWait;
    std::array<char, 16384> chunk{};
    auto state = checks::request_head(received, kMaxHeadBytes).state;
    while (state == checks::RequestHead::State::Incomplete) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !wait_socket(sock, stop_fd_, POLLIN, to_poll_ms(left))) return false;
        const ssize_t got = ::recv(sock, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // The end of the connection (or an error) is the gate's to see.
        if (got <= 0) return false;
        received.append(chunk.data(), static_cast<std::size_t>(got));
        state = checks::request_head(received, kMaxHeadBytes).state;
    }
    return state == checks::RequestHead::State::Complete;
}

void LoopbackServer::serve(Waiting connection) {
    const int sock = connection.sock;
    std::string received = std::move(connection.received);
    bool authorised = connection.authorised;
    auto started = connection.started.value_or(Clock::now());
    const auto hand_back = [&] {
        Waiting back{};
        back.sock = sock;
        back.received = std::move(received);
        back.authorised = authorised;
        admit(std::move(back));
    };
    while (true) {
        if (stopping()) return close_socket(sock);
        const auto head = checks::request_head(received, kMaxHeadBytes);
        if (head.state != checks::RequestHead::State::Complete) return hand_back();
        // The parser does not skip an empty line before the request line.
        received.erase(0, head.start);
        const std::string_view head_text = std::string_view(received).substr(0, head.end - head.start);
        // Where the body ends is decided here, from the head as it came, before
        // the parser (which reads past doubtful framing) sees it.
        // So is a value the parser would cut at a NUL or pass on with a control character.
        const auto framing = checks::body_framing(head_text);
        if (framing.kind == checks::BodyFraming::Kind::Refused || !checks::clean_field_values(head_text)) {
            send_refusal(sock, 400);
            return retire(sock);
        }
        ConnectionContext context{sock, false, checks::has_empty_header(head_text, "Origin"), authorised};
        tl_connection = &context;
        ConnectionStream stream(sock, stop_fd_, timeouts_.read, to_poll_ms(timeouts_.write), std::move(received),
                                head_text.size(), framing.kind == checks::BodyFraming::Kind::Chunked);
        stream.begin_request(started);
        bool connection_closed = false;
        const bool ok = process_request(stream, stopping(), connection_closed, hide_accept_encoding);
        tl_connection = nullptr;
        authorised = context.authorised;
        // A request the library refused on its own (a request line or header
        // line it cannot parse, a body it could not read) reached no handler:
        // where it ended is in doubt, so the connection ends with the answer.
        const bool close_after = context.close_after_response || !context.handled;
        if (!ok || connection_closed || close_after || stopping()) {
            if (close_after && !stopping()) return retire(sock);
            return close_socket(sock);
        }
        // A client that calls again at once keeps this worker; otherwise the
        // next request waits at the gate, with what of it was read already.
        received = stream.take_rest();
        started = Clock::now();
        if (!next_head_arrives(sock, received)) return hand_back();
    }
}

}  // namespace kalvera::bridge
