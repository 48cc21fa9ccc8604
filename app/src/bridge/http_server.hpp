#pragma once

// cpp-httplib's server with the connection loop of our own: every connection's
// socket is known, so that shutdown ends idle keep-alive waits, slow clients
// and open streams at once; and a worker pool that grows with the number of
// connections up to a bound, so that long-lived streams never hold every
// worker. Only the bridge's sources include this header (and httplib).

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kalvera::bridge {

// The request header under which the client's Accept-Encoding is kept: the
// library would otherwise compress responses on its own, also those that are
// brotli streams already.
inline constexpr const char* kClientAcceptEncoding = "X-Kalvera-Client-Accept-Encoding";

// The connection served on the calling worker thread.
struct ConnectionContext {
    int socket = -1;
    // Set by a handler that refused a request without reading its body: the
    // connection is closed after the response instead of reading the rest as
    // the next request.
    bool close_after_response = false;
};
// Null outside a connection's worker.
[[nodiscard]] ConnectionContext* current_connection() noexcept;

// Threads made on demand up to `max_threads`; idle ones wait for the next job.
class ElasticPool final : public httplib::TaskQueue {
public:
    explicit ElasticPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}
    ~ElasticPool() override;

    void enqueue(std::function<void()> job) override;
    // Runs what is queued, then joins every thread.
    void shutdown() override;

private:
    void work();

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::jthread> threads_;
    std::size_t idle_ = 0;
    bool shutting_down_ = false;
};

class LoopbackServer final : public httplib::Server {
public:
    struct Timeouts {
        std::chrono::milliseconds read{5000};
        std::chrono::milliseconds write{5000};
        std::chrono::milliseconds keep_alive{5000};
    };

    explicit LoopbackServer(Timeouts timeouts);
    ~LoopbackServer() override;

    // Wakes every wait of every connection and shuts their sockets down; new
    // connections are closed at once. Call before stop().
    void begin_shutdown();
    [[nodiscard]] bool stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }
    // Readable once begin_shutdown() ran; for the poll sets of long waits.
    [[nodiscard]] int stop_fd() const noexcept { return stop_fd_; }

private:
    bool process_and_close_socket(socket_t sock) override;
    bool register_socket(int sock);
    void unregister_socket(int sock);

    const Timeouts timeouts_;
    int stop_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex sockets_mutex_;
    std::set<int> sockets_;
};

}  // namespace kalvera::bridge
