#pragma once

// Push channels: the page opens a channel, passes it to a command as the text
// "__CHANNEL__:<n>", and the command layer then pushes JSON messages to
// channel n through a ChannelSink until the channel is gone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvera::bridge {

using ChannelId = std::uint32_t;

inline constexpr std::string_view kChannelArgumentPrefix = "__CHANNEL__:";

// The number of a channel argument: the prefix followed by decimal digits only
// that fit in 32 bits; nullopt for anything else.
[[nodiscard]] std::optional<ChannelId> parse_channel_argument(std::string_view text) noexcept;
// "__CHANNEL__:" followed by the number.
[[nodiscard]] std::string channel_argument(ChannelId id);

class ChannelSink {
public:
    virtual ~ChannelSink() = default;

    // Queues one message (compact JSON text) for channel `id` and returns at
    // once; messages of one channel arrive in the order they were sent. Answers
    // false when no open channel has that id: the message is dropped, and the
    // producer should stop sending to it. Safe from any thread.
    virtual bool send(ChannelId id, std::string message) = 0;
};

}  // namespace kalvera::bridge
