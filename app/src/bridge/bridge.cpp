/*
 * Serves the embedded pages, runs commands and keeps event streams open for HTTP clients on
 * 127.0.0.1. Requests pass through one gate that checks host, origin and, for commands and
 * streams, the token, before they reach the dispatcher, a stream or the asset lookup. A command
 * blocks its worker thread until the reply arrives or shutdown cuts the wait short. A stream
 * blocks its worker too, sleeping until a sender queues an event and wakes it through a
 * descriptor. Token, port and routes are set before the listener thread starts, and shutdown joins
 * the threads before it clears the channels.
 */
#include "kalvera/bridge/bridge.hpp"

#include <brotli/decode.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "bridge/checks.hpp"
#include "bridge/http_server.hpp"
#include "bridge/log.hpp"
#include "bridge/runtime_file.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera::bridge {

namespace fs = std::filesystem;
using kalvera_i18n::UiLanguage;

namespace {

constexpr const char* kTokenHeader = "X-Kalvera-Token";
constexpr const char* kLoopbackHost = "127.0.0.1";
// A stream whose client reads slower than this much is queued for it is dropped.
constexpr std::size_t kMaxPendingChannelBytes = std::size_t{8} << 20;
// How often a waiting command checks whether the bridge is stopping.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(50);

// Channel numbers are unique for the whole process.
std::atomic<ChannelId> next_channel_id{1};

// Code 0 means that the failing call left no errno, so there is no system text to look up.
std::string os_text(int code) { return code == 0 ? std::string("?") : kalvera_platform::os::errno_text(code); }

// One open channel stream: the events waiting for its connection.
struct ChannelStream {
    // A failed eventfd leaves -1 here; open_channel tests for that before it registers the stream.
    explicit ChannelStream(ChannelId channel) : id(channel), wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ChannelStream(const ChannelStream&) = delete;
    ChannelStream& operator=(const ChannelStream&) = delete;
    ~ChannelStream() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // Adds one to the eventfd counter, which makes the descriptor readable for the poll in
    // stream_events. Several wakes before a drain merge into one. The result can be ignored: a
    // full counter refuses the write but is readable already.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof(one));
    }
    // One read sets the counter back to zero however many wakes came in. The descriptor is
    // non-blocking, so a read without a pending wake returns at once.
    void drain_wake() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake_fd, &count, sizeof(count));
    }

    const ChannelId id;
    const int wake_fd;
    // Guards events, pending_bytes and closed, which senders and the streaming worker share. The
    // flag announced needs no lock because only stream_events touches it.
    std::mutex mutex;
    std::deque<std::string> events;
    // Bytes queued since the worker last took the queue. Events already taken for writing no
    // longer count towards the limit that send enforces.
    std::size_t pending_bytes = 0;
    bool closed = false;
    bool announced = false;
};

// What a bridge worker waits on while the command layer works.
class PendingReply final : public ReplyTarget {
public:
    // The waiting worker is woken after the lock is released, so that it does
    // not wake only to block on the lock still held here.
    void deliver(CommandReply reply) override {
        {
            std::lock_guard lock(mutex_);
            // The first outcome wins: a second reply, or one that comes after abandon, is dropped.
            if (finished_) return;
            reply_ = std::move(reply);
            finished_ = true;
        }
        done_.notify_all();
    }
    void abandon() override {
        {
            std::lock_guard lock(mutex_);
            // Finishing without a reply makes wait return an empty optional. After a delivered
            // reply this changes nothing, since reply_ stays set.
            finished_ = true;
        }
        done_.notify_all();
    }
    // Callers of the bridge (a browser, a script) are not the window's page.
    [[nodiscard]] std::string_view client() const noexcept override { return "bridge"; }

    // The reply; nullopt when the invocation was abandoned, or when `stopping`
    // became true and the command did not answer within `grace` after that:
    // a command already running when the program quits is told to end (or
    // ends on its own), and its caller learns what it did, not a guess.
    template <class StopTest>
    std::optional<CommandReply> wait(StopTest stopping, std::chrono::milliseconds grace) {
        // Shutdown does not signal this condition variable, so the wait wakes every 50 ms to ask
        // stopping(). The deadline is fixed once, when the stop is first noticed: with a grace of
        // 200 ms the caller gives up roughly 200 to 250 ms later. finished_ is tested before the
        // deadline, so a reply that has arrived is still returned.
        std::unique_lock lock(mutex_);
        std::optional<std::chrono::steady_clock::time_point> give_up;
        while (!finished_) {
            if (!give_up && stopping()) give_up = std::chrono::steady_clock::now() + grace;
            if (give_up && std::chrono::steady_clock::now() >= *give_up) return std::nullopt;
            done_.wait_for(lock, kStopCheckInterval);
        }
        // Moves the reply out, so wait is meant to be called once for each object.
        return std::move(reply_);
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<CommandReply> reply_;
    bool finished_ = false;
};

// Decodes without knowing the final size, one 64 KiB chunk at a time. The whole input is offered
// from the start, so a decoder that asks for more input has met a truncated stream; the loop ends
// and the result is nullopt.
std::optional<std::string> decode_brotli(std::string_view stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::size_t available_in = stream.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder lowers available_out by what it wrote: with 60000 of 65536 bytes left, 5536
        // are appended.
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Success with input left over means that extra bytes follow the stream, which counts as
    // unreadable too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

// A header that must appear at most once; nullopt when absent, "" marks a repeat.
std::optional<std::string> single_header(const httplib::Request& request, const char* name, bool& repeated) {
    // A repeat is reported through `repeated`, while a value is still returned. Callers therefore
    // test the flag before they use the value.
    const auto count = request.get_header_value_count(name);
    repeated = count > 1;
    if (count == 0) return std::nullopt;
    return request.get_header_value(name);
}

// Ends the connection after this response (its client is told so).
void close_after_response(httplib::Response& response) {
    response.set_header("Connection", "close");
    // The header tells the client, the flag tells the server's side of the connection. Outside a
    // served connection there is no context, and only the header is set.
    if (ConnectionContext* connection = current_connection()) connection->close_after_response = true;
}

bool expects_body(const httplib::Request& request) {
    // The presence of either header counts, even "Content-Length: 0".
    return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

// The descriptors this process may have open (its soft limit).
std::uint64_t descriptor_limit() {
    rlimit limit{};
    // Falls back to 1024 when the limit cannot be read. An unlimited setting becomes the largest
    // 64-bit value, so that callers can calculate with it as a plain number.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit.rlim_cur;
}

}  // namespace

std::string BridgeError::text(UiLanguage lang) const {
    const bool de = lang == UiLanguage::German;
    // Only a bind failure leaves this switch; its wording then depends on os_code and names the
    // port.
    switch (kind) {
        case Kind::Random:
            return de ? fmt::format("Kein Zufallswert für das Zugangstoken: {}", os_text(os_code))
                      : fmt::format("No random value for the access token: {}", os_text(os_code));
        case Kind::AlreadyStarted:
            return de ? std::string("Die Loopback-Brücke läuft bereits.")
                      : std::string("The loopback bridge is already running.");
        case Kind::Bind:
            break;
    }
    // The common reasons in the UI language; any other by the system's own
    // text in English and by its name in German, never an English text
    // inside a German sentence.
    switch (os_code) {
        case EADDRINUSE:
            return de ? fmt::format("Port {} auf 127.0.0.1 ist nicht verfügbar: ein anderes Programm belegt ihn.", port)
                      : fmt::format("Port {} on 127.0.0.1 is not available: another program is using it.", port);
        case EACCES:
            return de ? fmt::format(
                            "Port {} auf 127.0.0.1 ist nicht verfügbar: dieser Benutzer darf ihn nicht "
                            "belegen (Ports unter 1024 sind dem System vorbehalten).",
                            port)
                      : fmt::format(
                            "Port {} on 127.0.0.1 is not available: this user may not use it (ports below "
                            "1024 are reserved for the system).",
                            port);
        case EADDRNOTAVAIL:
            return de ? fmt::format(
                            "Port {} auf 127.0.0.1 ist nicht verfügbar: dieser Rechner hat die Adresse "
                            "127.0.0.1 nicht.",
                            port)
                      : fmt::format(
                            "Port {} on 127.0.0.1 is not available: this computer does not have the address "
                            "127.0.0.1.",
                            port);
        default:
            break;
    }
    if (de) {
        // The lookup returns null for a number it does not know, and code 0 means that no reason
        // was recorded. Both give the sentence without a reason. For EINVAL the German text ends
        // in "(Systemfehler EINVAL)".
        const char* name = os_code != 0 ? ::strerrorname_np(os_code) : nullptr;
        return name != nullptr ? fmt::format("Port {} auf 127.0.0.1 ist nicht verfügbar (Systemfehler {}).", port, name)
                               : fmt::format("Port {} auf 127.0.0.1 ist nicht verfügbar.", port);
    }
    return os_code != 0 ? fmt::format("Port {} on 127.0.0.1 is not available: {}.", port, os_text(os_code))
                        : fmt::format("Port {} on 127.0.0.1 is not available.", port);
}

std::string BridgeError::message() const { return text(kalvera_i18n::language()); }

// The state shared by request handlers, senders and the owner. Token, port and server are set
// before the listener thread exists, so handlers read them without a lock; the channel map needs
// channels_mutex. Where both locks are held, channels_mutex is taken first and the stream's mutex
// second; keep that order to avoid a deadlock.
struct Bridge::Impl {
    Impl(Dispatcher& d, AssetLookup a, BridgeOptions o) : dispatcher(d), assets(std::move(a)), options(std::move(o)) {}

    // Held by reference, so the dispatcher must outlive the bridge.
    Dispatcher& dispatcher;
    AssetLookup assets;
    BridgeOptions options;

    std::string token;
    std::uint16_t port = 0;
    fs::path runtime_file;
    std::unique_ptr<LoopbackServer> server;
    // Declared after server so that it is destroyed, and thereby joined, first: the thread runs on
    // a reference to the server.
    std::jthread listener;
    bool started = false;
    bool stopped = false;

    mutable std::mutex channels_mutex;
    std::unordered_map<ChannelId, std::shared_ptr<ChannelStream>> channels;

    // False as long as no server has been created.
    [[nodiscard]] bool stopping() const { return server && server->stopping(); }

    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader);
    void run_command(std::string_view name, const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader* reader);
    void open_channel(httplib::Response& response);
    void serve_asset(const httplib::Request& request, httplib::Response& response);
    bool stream_events(ChannelStream& stream, httplib::DataSink& sink);
    void close_channel(ChannelId id);
    void install_routes();
};

// Each route ends in handle; the routes differ only in the reader they pass. A null reader means
// that there is no unread body to pull, and a set one lets run_command read the body under its own
// limit. The pattern ".*" leaves the choice by path to handle.
void Bridge::Impl::install_routes() {
    auto plain = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, nullptr);
    };
    auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) { handle(request, response, &reader); };
    // Requests without a body are decided before the library reads anything;
    // those with one reach the handlers below with the body still unread.
    server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (expects_body(request)) return httplib::Server::HandlerResponse::Unhandled;
        handle(request, response, nullptr);
        return httplib::Server::HandlerResponse::Handled;
    });
    // The library's own refusals (a request line or header it cannot parse, a
    // body it could not read) say that the connection ends with them; it does.
    server->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            // This handler also runs for error statuses that handle chose itself. Those have
            // `handled` set and have already decided whether the connection ends, so they are left
            // alone. Returning Unhandled keeps the response as it stands.
            const ConnectionContext* connection = current_connection();
            if (connection != nullptr && !connection->handled) close_after_response(response);
            return httplib::Server::HandlerResponse::Unhandled;
        }));
    const std::string any = ".*";
    server->Get(any, plain);
    server->Options(any, plain);
    server->Post(any, plain);
    server->Put(any, plain);
    server->Patch(any, plain);
    server->Delete(any, plain);
    server->Post(any, with_body);
    server->Put(any, with_body);
    server->Patch(any, with_body);
    server->Delete(any, with_body);
}

// Checks run from general to specific: Host and Origin (403), then the token for /ipc and /channel
// (401), then command name (404) and method (405). A caller without the token therefore cannot
// learn from the answer whether a command name is well formed.
void Bridge::Impl::handle(const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader* reader) {
    auto refuse = [&](int status) {
        response.status = status;
        // The unread body would otherwise be taken for the next request.
        if (reader != nullptr) close_after_response(response);
    };
    // Set before the first check, so that the error handler recognises even an early refusal as
    // made here.
    if (ConnectionContext* connection = current_connection()) connection->handled = true;
    // A body on a request that takes none (a GET) is never read: the
    // connection ends after the answer instead of parsing it as a request.
    if (reader == nullptr && expects_body(request)) close_after_response(response);

    bool repeated = false;
    const auto host = single_header(request, "Host", repeated);
    if (repeated || !host || !checks::host_allowed(*host, port)) return refuse(403);
    const auto origin = single_header(request, "Origin", repeated);
    ConnectionContext* connection = current_connection();
    if (repeated || (connection != nullptr && connection->empty_origin)) return refuse(403);
    // Keeps "no Origin header" apart from an empty value: absence reaches origin_allowed as
    // nullopt, and that function decides whether it will do.
    const std::optional<std::string_view> origin_view =
        origin ? std::optional<std::string_view>(*origin) : std::optional<std::string_view>();
    if (!checks::origin_allowed(origin_view, port)) return refuse(403);

    const std::string& path = request.path;
    const bool is_channel = path == "/channel";
    // "/ipc" alone belongs to the command area and needs the token; a path such as "/ipcx" does
    // not match and is looked up as an asset.
    const bool is_ipc = path == "/ipc" || path.starts_with("/ipc/");
    if (is_channel || is_ipc) {
        const auto given = single_header(request, kTokenHeader, repeated);
        if (repeated || !given || !checks::same_token(token, *given)) return refuse(401);
        if (connection != nullptr) connection->authorised = true;
        // Set once the token has matched, so it also covers the 404 and 405 answers below.
        response.set_header("Cache-Control", "no-store");
        if (is_channel) {
            if (request.method != "GET") {
                response.set_header("Allow", "GET");
                return refuse(405);
            }
            return open_channel(response);
        }
        // Skips the five characters of "/ipc/": "/ipc/update_check" gives "update_check", while
        // "/ipc" and "/ipc/" give an empty name.
        const std::string_view name = path.size() > 5 ? std::string_view(path).substr(5) : std::string_view{};
        if (!checks::valid_command_name(name)) return refuse(404);
        if (request.method != "POST") {
            response.set_header("Allow", "POST");
            return refuse(405);
        }
        return run_command(name, request, response, reader);
    }

    if (request.method != "GET" && request.method != "HEAD") {
        const std::string lookup_path = path == "/" ? std::string("/index.html") : path;
        // The lookup only picks the status: a path that exists gets 405 with the allowed methods,
        // an unknown one 404.
        if (assets && assets(lookup_path)) {
            response.set_header("Allow", "GET, HEAD");
            return refuse(405);
        }
        return refuse(404);
    }
    if (reader != nullptr) return refuse(400);
    serve_asset(request, response);
}

// Reads the body within the limit, parses it into arguments and blocks this worker until the
// command has answered. The status tells the outcomes apart: 200 for success, 422 for a command
// that reports failure, 400 or 413 for a bad body, 503 or 500 for no reply.
void Bridge::Impl::run_command(std::string_view name, const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader* reader) {
    const std::size_t cap = options.max_body_bytes;
    std::string body;
    if (reader != nullptr) {
        auto close_after = [&] { close_after_response(response); };
        // A declared length above the limit is refused before a byte is read. A number too large
        // for size_t counts as too large as well (413), while text without a leading digit gives
        // 400. The body stays unread, so the connection has to end.
        if (request.has_header("Content-Length")) {
            const std::string length = request.get_header_value("Content-Length");
            std::size_t declared = 0;
            const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), declared);
            if (error != std::errc{} || end != length.data() + length.size() || declared > cap) {
                response.status = error == std::errc{} || error == std::errc::result_out_of_range ? 413 : 400;
                close_after();
                return;
            }
        }
        bool too_large = false;
        const bool read = (*reader)([&](const char* data, std::size_t length) {
            // Tested before appending, so the buffer stays within the limit even when chunked
            // transfer declares no length. With a limit of 10 and 8 bytes held, a piece of 3 is
            // refused (11 > 10). Returning false stops the reader.
            if (body.size() + length > cap) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (!read || too_large) {
            // The library has a payload limit of its own and may have set 413 already; that status
            // is kept. Other failed reads become 400.
            response.status = too_large || response.status == 413 ? 413 : 400;
            close_after();
            return;
        }
    } else {
        if (request.body.size() > cap) {
            response.status = 413;
            return;
        }
        body = request.body;
    }

    auto arguments = checks::argument_object(body);
    if (!arguments) {
        response.status = 400;
        return;
    }

    // Shared with the responder: a command that answers after wait has given up still finds a live
    // object, and its reply is simply discarded.
    auto pending = std::make_shared<PendingReply>();
    dispatcher.invoke(name, std::move(*arguments), Responder(pending));
    auto reply = pending->wait([this] { return stopping(); }, options.answer_at_stop);
    if (!reply) {
        // No reply has two causes: the stop ran out of grace (503), or the command layer abandoned
        // the invocation (500).
        response.status = stopping() ? 503 : 500;
        return;
    }
    response.status = reply->ok ? 200 : 422;
    // The answer is handed over, not copied: it can be large (a device list).
    response.body = std::move(reply->json);
    response.set_header("Content-Type", "application/json");
}

void Bridge::Impl::open_channel(httplib::Response& response) {
    std::shared_ptr<ChannelStream> stream;
    {
        // Count, check and insertion happen under one lock; otherwise two simultaneous requests
        // could both take the last free place.
        std::lock_guard lock(channels_mutex);
        if (stopping() || channels.size() >= options.max_channels) {
            response.status = 503;
            return;
        }
        // Relaxed order is enough because only the uniqueness of the number matters; the mutex
        // publishes the stream itself.
        stream = std::make_shared<ChannelStream>(next_channel_id.fetch_add(1, std::memory_order_relaxed));
        if (stream->wake_fd < 0) {
            response.status = 503;
            return;
        }
        channels.emplace(stream->id, stream);
    }
    response.status = 200;
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) { return stream_events(*stream, sink); },
        [this, id = stream->id](bool) { close_channel(id); });
}

// Each call does one piece of work: it sends the opening event, one batch or one ping, or it
// sleeps until there is something to send. True asks the library to call again; false ends the
// response, after which close_channel runs.
bool Bridge::Impl::stream_events(ChannelStream& stream, httplib::DataSink& sink) {
    if (!stream.announced) {
        stream.announced = true;
        // The first event gives the client its channel number, the id that send expects; for
        // channel 7 the data line is "data: 7".
        const std::string open = fmt::format("event: open\ndata: {}\n\n", stream.id);
        return sink.write(open.data(), open.size());
    }
    ConnectionContext* connection = current_connection();
    const int sock = connection != nullptr ? connection->socket : -1;
    // At least 1 ms: zero would make poll return at once and flood the client with pings, and a
    // negative value would wait without limit.
    const auto ping_ms = static_cast<int>(std::max<std::int64_t>(1, options.ping_interval.count()));
    while (true) {
        std::deque<std::string> batch;
        {
            std::lock_guard lock(stream.mutex);
            // Takes the whole queue in one step, so senders are not held up while a slow client is
            // written to. A closed stream ends only when the batch is empty.
            batch.swap(stream.events);
            stream.pending_bytes = 0;
            if (batch.empty() && stream.closed) return false;
        }
        if (!batch.empty()) {
            for (const auto& event : batch) {
                if (!sink.write(event.data(), event.size())) return false;
            }
            return true;
        }
        if (stopping()) return false;
        // Sleeps until a message, shutdown, the client going away, or the ping is due.
        std::array<pollfd, 3> fds{pollfd{stream.wake_fd, POLLIN, 0}, pollfd{server->stop_fd(), POLLIN, 0},
                                  pollfd{sock, POLLIN | POLLRDHUP, 0}};
        // Without a known socket only the first two descriptors are watched. A client that has
        // gone away then shows up when a write fails, at the latest on a later ping.
        const int n = ::poll(fds.data(), sock >= 0 ? 3 : 2, ping_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            static constexpr std::string_view ping = ": ping\n\n";
            return sink.write(ping.data(), ping.size());
        }
        if (fds[1].revents != 0) return false;
        // A stream's client sends nothing more: readable means it closed its end.
        if (sock >= 0 && fds[2].revents != 0) return false;
        // Draining comes before the queue is looked at again. An event pushed after that look
        // leaves a fresh wake behind, so the next poll returns at once and the event is not
        // missed.
        stream.drain_wake();
    }
}

// Runs when the response is released, and does nothing if the channel is already gone from the
// map. A sender that fetched the stream earlier still holds it, so closed is set to make its send
// return false.
void Bridge::Impl::close_channel(ChannelId id) {
    std::shared_ptr<ChannelStream> stream;
    {
        std::lock_guard lock(channels_mutex);
        const auto found = channels.find(id);
        if (found == channels.end()) return;
        stream = std::move(found->second);
        channels.erase(found);
    }
    std::lock_guard lock(stream->mutex);
    stream->closed = true;
    stream->events.clear();
}

// Compressed files go out as stored when the client accepts Brotli and are decoded anew for each
// other request.
void Bridge::Impl::serve_asset(const httplib::Request& request, httplib::Response& response) {
    const std::string lookup_path = request.path == "/" ? std::string("/index.html") : request.path;
    const auto asset = assets ? assets(lookup_path) : std::nullopt;
    if (!asset) {
        response.status = 404;
        return;
    }
    const std::string mime(asset->mime_type);
    if (!asset->content_security_policy.empty()) {
        response.set_header("Content-Security-Policy", std::string(asset->content_security_policy));
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-cache");
    if (asset->brotli) {
        // Set on both forms, so that a cache does not hand the compressed body to a client that
        // cannot read it.
        response.set_header("Vary", "Accept-Encoding");
        if (checks::accepts_brotli(request.get_header_value(kClientAcceptEncoding))) {
            response.set_header("Content-Encoding", "br");
            response.set_content(asset->bytes.data(), asset->bytes.size(), mime.c_str());
        } else {
            auto decoded = decode_brotli(asset->bytes);
            if (!decoded) {
                kLog.error("Eingebettete Datei nicht lesbar", {{"path", lookup_path}});
                response.status = 500;
                return;
            }
            response.set_content(*decoded, mime);
        }
    } else {
        response.set_content(asset->bytes.data(), asset->bytes.size(), mime.c_str());
    }
    response.status = 200;
}

Bridge::Bridge(Dispatcher& dispatcher, AssetLookup assets, BridgeOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, std::move(assets), std::move(options))) {}

Bridge::~Bridge() { stop(); }

// The order matters: token, server options and routes come first, then the port, then the thread
// that serves requests. A failure up to the bind leaves started false, so the call can be
// repeated. After success started stays true, even after stop, so a bridge object runs once.
std::expected<void, BridgeError> Bridge::start() {
    Impl& s = *impl_;
    if (s.started) return std::unexpected(BridgeError{BridgeError::Kind::AlreadyStarted, 0, s.port});
    auto token = make_token();
    if (!token) return std::unexpected(BridgeError{BridgeError::Kind::Random, token.error(), s.options.port});
    s.token = std::move(*token);

    // An open channel occupies a worker for as long as it lives. At least eight workers beyond the
    // channel limit keep commands and assets served: 32 channels give 40 workers or more.
    const std::size_t workers = std::max(s.options.max_workers, s.options.max_channels + 8);
    // Taken when the bridge starts, after the program has raised its own limit.
    const std::uint64_t descriptors = descriptor_limit();
    const std::size_t gate = checks::gate_capacity(descriptors, workers, LoopbackServer::kMaxWaiting);
    s.server = std::make_unique<LoopbackServer>(
        LoopbackServer::Timeouts{s.options.read_timeout, s.options.write_timeout, s.options.keep_alive_timeout},
        workers, gate);
    auto& server = *s.server;
    server.set_address_family(AF_INET);
    // The library's default would share the port with any other socket of this
    // user (SO_REUSEPORT); only the quick rebind after a restart is wanted.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(s.options.max_body_bytes);
    server.set_keep_alive_timeout(
        std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(s.options.keep_alive_timeout).count()));
    server.set_read_timeout(std::chrono::duration_cast<std::chrono::microseconds>(s.options.read_timeout));
    server.set_write_timeout(std::chrono::duration_cast<std::chrono::microseconds>(s.options.write_timeout));
    s.install_routes();

    // Cleared so that a bind that fails without setting errno reports 0, which the error text
    // shows as "no reason", and not a leftover from an earlier call.
    errno = 0;
    // Port 0 lets the system choose a free port; the real number is stored because host and origin
    // checks compare against it.
    if (s.options.port == 0) {
        const int bound = server.bind_to_any_port(kLoopbackHost);
        if (bound <= 0) return std::unexpected(BridgeError{BridgeError::Kind::Bind, errno, 0});
        s.port = static_cast<std::uint16_t>(bound);
    } else {
        if (!server.bind_to_port(kLoopbackHost, s.options.port)) {
            return std::unexpected(BridgeError{BridgeError::Kind::Bind, errno, s.options.port});
        }
        s.port = s.options.port;
    }

    s.listener = std::jthread([&server] {
        ::pthread_setname_np(::pthread_self(), "kalvera-bridge");
        server.run_listener();
    });
    s.started = true;

    const std::string line = fmt::format("Kalvera: {}", url());
    if (s.options.announce) {
        s.options.announce(line);
    } else {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    kLog.info("Loopback-Brücke bereit",
              {{"port", s.port}, {"gate_connections", gate}, {"descriptor_limit", descriptors}});

    const fs::path directory = s.options.runtime_directory ? *s.options.runtime_directory
                                                           : runtime_directory(config::FolderSources::from_system());
    // Written only now, when the port is known and served. A failure is logged and start still
    // succeeds, since the announced address is enough to connect.
    if (auto written = write_runtime_file(directory, s.port, s.token, ::getpid())) {
        s.runtime_file = std::move(*written);
    } else {
        kLog.warn("Laufzeitdatei der Loopback-Brücke nicht geschrieben",
                  {{"folder", directory.string()}, {"error", os_text(written.error())}});
    }
    return {};
}

// Does nothing before a successful start or on a second call, so the destructor can call it
// freely. The flags are plain bools: start and stop must not run on two threads at once.
void Bridge::stop() {
    Impl& s = *impl_;
    if (!s.started || s.stopped) return;
    s.stopped = true;
    // From here stopping() is true, which ends waiting commands and streams. Both joins must come
    // before the clean-up, because handlers use this object's state until their threads are done.
    s.server->begin_shutdown();
    if (s.listener.joinable()) s.listener.join();
    s.server->join();
    {
        std::lock_guard lock(s.channels_mutex);
        for (auto& [id, stream] : s.channels) {
            std::lock_guard stream_lock(stream->mutex);
            // Tells a sender that still holds the stream that nobody will read its events.
            stream->closed = true;
        }
        s.channels.clear();
    }
    if (!s.runtime_file.empty()) {
        std::error_code ignored;
        fs::remove(s.runtime_file, ignored);
        s.runtime_file.clear();
    }
    kLog.info("Loopback-Brücke beendet");
}

std::uint16_t Bridge::port() const noexcept { return impl_->port; }
const std::string& Bridge::token() const noexcept { return impl_->token; }
std::string Bridge::url() const {
    // The token sits in the fragment, which browsers do not send with a request; commands and
    // streams have to pass it in the token header.
    return fmt::format("http://{}:{}/#token={}", kLoopbackHost, impl_->port, impl_->token);
}
fs::path Bridge::runtime_file() const { return impl_->runtime_file; }

std::size_t Bridge::open_channels() const {
    std::lock_guard lock(impl_->channels_mutex);
    return impl_->channels.size();
}

// True means that the event was queued, not that the client received it. False means that the
// channel is unknown, closed, or was given up in this call. The text is formatted outside both
// locks, so a long message does not delay other senders.
bool Bridge::send(ChannelId id, std::string message) {
    std::shared_ptr<ChannelStream> stream;
    {
        std::lock_guard lock(impl_->channels_mutex);
        const auto found = impl_->channels.find(id);
        if (found == impl_->channels.end()) return false;
        stream = found->second;
    }
    std::string event = checks::event_data(message);
    {
        std::lock_guard lock(stream->mutex);
        if (stream->closed) return false;
        // The limit is 8388608 bytes: with 8388600 queued, an event of 20 bytes exceeds it. A
        // single event above the limit closes the channel even when the queue is empty.
        if (stream->pending_bytes + event.size() > kMaxPendingChannelBytes) {
            // The client has stopped reading: the channel is given up.
            stream->closed = true;
            stream->events.clear();
            // Wakes the worker so that it finds the stream closed and empty and ends the response,
            // which then removes the channel from the map.
            stream->wake();
            return false;
        }
        stream->pending_bytes += event.size();
        stream->events.push_back(std::move(event));
    }
    stream->wake();
    return true;
}

}  // namespace kalvera::bridge
