#pragma once

// The application's link to the capture helper process. No helper exists in
// this edition: the link is created idle and only the stop commands touch it.
// Its two locks are plain mutexes, never nested; a poisoned one (a crash
// inside) makes the readers answer their empty values.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "kalvera_etw/pcap/parser.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/capability.hpp"

namespace kalvera::helper_client {

// Which tier the helper runs: the trace session (B) or packet capture (C).
enum class TierMode : std::uint8_t { TierB, TierC };

struct TierIdle {
    friend bool operator==(const TierIdle&, const TierIdle&) = default;
};
struct TierElevating {
    friend bool operator==(const TierElevating&, const TierElevating&) = default;
};
struct TierRunning {
    friend bool operator==(const TierRunning&, const TierRunning&) = default;
};
struct TierBlocked {
    kalvera_platform::types::capability::CapabilityBlocker reason;
    friend bool operator==(const TierBlocked&, const TierBlocked&) = default;
};
struct TierFailed {
    std::string message;
    friend bool operator==(const TierFailed&, const TierFailed&) = default;
};
// The state of a helper-run tier.
using TierBState = std::variant<TierIdle, TierElevating, TierRunning, TierBlocked, TierFailed>;

template <class Sink>
void write_json(Sink& sink, const TierBState& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    std::visit(
        [&](const auto& state) {
            using T = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<T, TierIdle>) {
                json::field(sink, "state", "idle");
            } else if constexpr (std::is_same_v<T, TierElevating>) {
                json::field(sink, "state", "elevating");
            } else if constexpr (std::is_same_v<T, TierRunning>) {
                json::field(sink, "state", "running");
            } else if constexpr (std::is_same_v<T, TierBlocked>) {
                json::field(sink, "state", "blocked");
                json::field(sink, "reason", state.reason);
            } else {
                json::field(sink, "state", "failed");
                json::field(sink, "message", state.message);
            }
        },
        value);
    sink.end_object();
}

class HelperLink {
public:
    HelperLink() = default;
    HelperLink(const HelperLink&) = delete;
    HelperLink& operator=(const HelperLink&) = delete;

    // The tier the helper runs; none when its lock is poisoned.
    [[nodiscard]] std::optional<TierMode> mode() const;
    // The state of the asked tier while the helper runs that tier; idle otherwise.
    [[nodiscard]] TierBState state_of(TierMode tier) const;
    // Sets the running flag from the state, then stores the state.
    void set_state(TierBState state);
    [[nodiscard]] kalvera_etw::pcap::parser::PcapStats pcap_stats() const;
    [[nodiscard]] std::optional<std::string> pcap_stopped() const;
    [[nodiscard]] bool running() const noexcept { return running_.load(); }

private:
    struct Inbox {
        TierBState state = TierIdle{};
        kalvera_etw::pcap::parser::PcapStream pcap;
        std::optional<std::string> pcap_stopped;
    };

    mutable std::mutex mode_mutex_;
    std::optional<TierMode> mode_;
    mutable std::mutex inbox_mutex_;
    Inbox inbox_;
    std::atomic<bool> running_{false};
};

}  // namespace kalvera::helper_client
