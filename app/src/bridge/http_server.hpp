#pragma once

// cpp-httplib's server with the connection loop of our own: every connection's
// socket is known, so that shutdown ends idle keep-alive waits, slow clients
// and open streams at once. A connection takes a worker only once the head of
// a request has fully arrived: until then (a new connection, an idle
// keep-alive one, a client that sends a byte now and then) one gate thread
// collects its bytes for all of them, so slow clients cannot hold the workers
// that the page's commands need. When the gate is full, a new connection takes
// the place of the one that has waited longest there without sending a whole
// head (refused ones first); the one just accepted never gives up its place,
// and a connection that has carried an authorised request keeps it. A worker that has answered waits a few
// milliseconds for the same connection's next request before handing the
// connection back: calls one after another stay on one thread. The workers grow with demand up to a bound,
// so that long-lived streams never hold every worker. Only the bridge's
// sources include this header (and httplib).

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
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
    // The request's head carries an Origin header with an empty value (which
    // the header parser drops, so that the request would pass as one without).
    bool empty_origin = false;
    // Set by a handler once a request carried the access token: the
    // connection keeps its place at a full gate.
    bool authorised = false;
    // Set when a handler took the request up; a request answered by the
    // library alone (refused while parsing or reading) ends its connection.
    bool handled = false;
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
        // A request's head and body together, from its first byte.
        std::chrono::milliseconds read{5000};
        std::chrono::milliseconds write{5000};
        std::chrono::milliseconds keep_alive{5000};
    };

    // `max_waiting`: most connections the gate holds at once.
    LoopbackServer(Timeouts timeouts, std::size_t max_workers, std::size_t max_waiting);
    ~LoopbackServer() override;

    // After bind_to_port() or bind_to_any_port(): listens with the system's
    // largest backlog and takes connections until begin_shutdown(); closes the
    // listening socket before it returns. When the process is out of
    // descriptors, the waiting client stays in the backlog while the gate gives
    // up a place, and taking is retried after a pause that grows. While the
    // gate has as many newcomers still to take in as it holds, nothing more
    // is taken.
    void run_listener();
    // Wakes every wait of every connection and shuts their sockets down; new
    // connections are closed at once.
    void begin_shutdown();
    [[nodiscard]] bool stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }
    // Readable once begin_shutdown() ran; for the poll sets of long waits.
    [[nodiscard]] int stop_fd() const noexcept { return stop_fd_; }
    // After begin_shutdown() and the listener's return: waits for the gate and every worker.
    void join();

    // The gate's default and largest size.
    static constexpr std::size_t kMaxWaiting = 1024;
    // A head that grows to this without ending is refused at the gate (431).
    static constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;
    // After a response, the worker waits this long for the head of the
    // connection's next request before it hands the connection to the gate.
    static constexpr std::chrono::milliseconds kNextRequestWait{5};
    // A refused connection's answer is followed by our end of the stream; what
    // the client still sends is read and dropped this long (closing with
    // unread input would reset the connection and could destroy the answer).
    static constexpr std::chrono::milliseconds kClosingWait{1000};

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        int sock = -1;
        std::string received;
        Clock::time_point deadline;
        // The first byte of the request arrived at this time.
        std::optional<Clock::time_point> started;
        // It has carried an authorised request.
        bool authorised = false;
        // Refused and answered: what still comes is dropped until the deadline.
        bool closing = false;
        std::size_t dropped = 0;
    };

    // Which connection gives up its place first when the gate is full: the
    // lowest rank, within one the longest waiting (the gate keeps them in the
    // order they came). Whether a connection has sent a byte yet does not
    // count: a page's request may be on its way just then. kKeptRank never
    // gives up its place.
    static constexpr int kKeptRank = 2;
    static int place_rank(const Waiting& w) noexcept {
        if (w.closing) return 0;
        return w.authorised ? kKeptRank : 1;
    }
    // A refused connection is closed once it has sent this much more.
    static constexpr std::size_t kMostDroppedBytes = std::size_t{16} << 20;

    bool process_and_close_socket(socket_t sock) override;
    // Frees the place of the connection of the lowest rank among the first
    // `settled` (closing it, or handing it to a worker when what it sent
    // meanwhile completes a head); false when every one of them is kept.
    bool give_up_place(std::vector<Waiting>& waiting, std::size_t settled);
    bool register_socket(int sock);
    void unregister_socket(int sock);
    void close_socket(int sock);
    // Hands a connection to the gate, which waits for its next request's head;
    // `received` holds bytes of it read already.
    void admit(Waiting connection);
    // The connection's answer went out: it ends at the gate (see kClosingWait).
    void retire(int sock);
    void run_gate();
    void serve(Waiting connection);
    // Reads into `received` until it holds the head of a request, for at most
    // kNextRequestWait; false when the head is not complete by then.
    bool next_head_arrives(int sock, std::string& received) const;

    const Timeouts timeouts_;
    const std::size_t max_waiting_;
    int stop_fd_ = -1;
    int gate_wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    // Places the gate is asked to give up (the process ran out of descriptors).
    std::atomic<std::size_t> places_wanted_{0};
    std::mutex sockets_mutex_;
    std::set<int> sockets_;
    std::mutex gate_mutex_;
    std::vector<Waiting> arriving_;
    bool gate_closed_ = false;
    // The gate took in what had arrived: the listener, which waits while as
    // many as the gate holds are still to be taken in, goes on.
    std::condition_variable gate_took_;
    ElasticPool workers_;
    std::jthread gate_;
};

}  // namespace kalvera::bridge
