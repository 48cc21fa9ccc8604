#pragma once

// The command layer: the ninety commands the page invokes by name. The
// handler matches the name, binds the arguments (and the application state),
// runs the body by its kind and answers exactly once through the responder:
// the JSON result, or a rejection with one sentence in the UI language.
//
// Synchronous bodies run one after another on the thread "kalvera-commands"
// (so their answers keep the order of the calls and no transport thread waits
// on them); asynchronous bodies run as tasks on the runtime's executor,
// blocking ones on its blocking pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kalvera/bridge/channels.hpp"
#include "kalvera/bridge/dispatcher.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera_platform/sync/latest_value.hpp"

namespace kalvera::state {
class AppState;
}

namespace kalvera::commands {

enum class Kind : std::uint8_t { Handler, Sync, Async, Blocking };

// What a command binds before its arguments: nothing, the application state
// (a call without one is refused before any argument is read), or the
// application handle (the body looks the state up itself).
enum class Binds : std::uint8_t { None, State, App };

struct CommandInfo {
    std::string_view name;
    Kind kind = Kind::Sync;
    Binds binds = Binds::State;
    // The argument keys the command is declared with; its body reads no other.
    std::span<const std::string_view> args;
};

// Every command, in the order of registration.
[[nodiscard]] std::span<const CommandInfo> command_table() noexcept;
// The entry of a name (exact, byte for byte); nullptr for an unknown one.
[[nodiscard]] const CommandInfo* find_command(std::string_view name) noexcept;

// Where push channels deliver; swapped out before the transport goes away so
// that a forwarding task never touches a transport that is gone.
class ChannelOutlet {
public:
    void attach(bridge::ChannelSink* sink);
    // Sends one message; false when no transport is attached or the channel is gone.
    bool send(bridge::ChannelId id, std::string message);

private:
    std::mutex mutex_;
    bridge::ChannelSink* sink_ = nullptr;
};

struct HandlerOptions {
    // Runs the asynchronous and blocking bodies and the forwarding tasks;
    // required (the handler throws std::logic_error without one).
    runtime::Runtime* runtime = nullptr;
    // Milliseconds since the epoch; the system clock when empty.
    std::function<std::int64_t()> clock;
};

class CommandHandler final : public bridge::Dispatcher {
public:
    // `state` may be null: commands that bind the state are then refused.
    CommandHandler(std::shared_ptr<state::AppState> state, HandlerOptions options);
    ~CommandHandler() override;  // ends the serial executor; queued calls are abandoned
    CommandHandler(const CommandHandler&) = delete;
    CommandHandler& operator=(const CommandHandler&) = delete;

    void invoke(std::string_view name, std::string arguments, bridge::Responder responder) override;

    // The transport that receives channel messages; nullptr detaches it.
    void attach_channels(bridge::ChannelSink* sink);

    // Whether the window is visible: snapshots are pushed only while it is.
    // True at start (a browser page over the bridge is shown while it runs).
    [[nodiscard]] kalvera_platform::sync::LatestValue<bool>& window_visible() noexcept;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kalvera::commands
