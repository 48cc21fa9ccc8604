#pragma once

// The loopback bridge: serves the page and the commands over HTTP on
// 127.0.0.1 to a browser on this machine (`kalvera --serve [PORT]`). The wire
// protocol is written down in app/src/bridge/PROTOCOL.md.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera/bridge/assets.hpp"
#include "kalvera/bridge/channels.hpp"
#include "kalvera/bridge/dispatcher.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera::bridge {

struct BridgeOptions {
    // 0: a free port chosen by the system.
    std::uint16_t port = 0;
    // Larger request bodies are refused with 413.
    std::size_t max_body_bytes = std::size_t{1} << 20;
    // A client that stalls this long while sending a request or taking a response is dropped.
    std::chrono::milliseconds read_timeout{5000};
    std::chrono::milliseconds write_timeout{5000};
    // An idle keep-alive connection is closed after this long.
    std::chrono::milliseconds keep_alive_timeout{5000};
    // A comment line is sent on an idle channel stream this often.
    std::chrono::milliseconds ping_interval{15000};
    // Channel streams open at the same time; more are refused with 503.
    std::size_t max_channels = 64;
    // Connections served at the same time (worker threads); kept well above
    // max_channels so that open streams never leave commands without a worker.
    std::size_t max_workers = 160;
    // A command still running when the bridge stops is given this long to
    // answer (a quit tells running work to end): its own answer goes to the
    // caller. One that has not answered by then is answered 503.
    std::chrono::milliseconds answer_at_stop{5000};
    // Where the runtime file goes; nullopt: the per-user runtime folder.
    std::optional<std::filesystem::path> runtime_directory;
    // Receives the one line with the URL and token; default: standard output.
    std::function<void(std::string_view line)> announce;
};

struct BridgeError {
    enum class Kind { Random, Bind, AlreadyStarted };
    Kind kind = Kind::Bind;
    int os_code = 0;
    std::uint16_t port = 0;

    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    [[nodiscard]] std::string message() const;
};

class Bridge final : public ChannelSink {
public:
    // The dispatcher must outlive the bridge.
    Bridge(Dispatcher& dispatcher, AssetLookup assets, BridgeOptions options = {});
    ~Bridge() override;  // stops
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Makes the token, binds 127.0.0.1, starts serving, prints the URL once and
    // writes the runtime file (a failure to write it is logged, not fatal).
    // A bridge starts once; a second call answers AlreadyStarted.
    [[nodiscard]] std::expected<void, BridgeError> start();
    // Ends every connection and channel stream, waits for the workers (and
    // for the commands still running, up to answer_at_stop) and removes the
    // runtime file. Idempotent; also called by the destructor.
    void stop();

    // Valid after a successful start().
    [[nodiscard]] std::uint16_t port() const noexcept;
    [[nodiscard]] const std::string& token() const noexcept;
    // "http://127.0.0.1:<port>/#token=<token>"
    [[nodiscard]] std::string url() const;
    // The runtime file written by start(); empty when none was written.
    [[nodiscard]] std::filesystem::path runtime_file() const;
    // Channel streams open now.
    [[nodiscard]] std::size_t open_channels() const;

    bool send(ChannelId id, std::string message) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalvera::bridge
