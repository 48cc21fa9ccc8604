/*
 * Builds command replies as JSON text, sees that a pending call is either answered or abandoned,
 * and converts channel ids to and from their argument text. A Responder holds the target of one
 * call: reply() delivers to it, while destroying or overwriting the Responder abandons a target
 * still held.
 */
#include "kalvera/bridge/dispatcher.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "kalvera/bridge/channels.hpp"

namespace kalvera::bridge {

CommandReply CommandReply::answer(std::string json_text) {
    if (json_text.empty()) json_text = "null";
    return CommandReply{true, std::move(json_text)};
}

CommandReply CommandReply::rejection(std::string_view sentence) {
    // Bytes that are not valid UTF-8 are replaced; by default dump() would throw on them.
    return CommandReply{
        false, nlohmann::json(std::string(sentence)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

CommandReply CommandReply::rejection_value(std::string json_text) {
    if (json_text.empty()) json_text = "null";
    return CommandReply{false, std::move(json_text)};
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The call held so far gets no answer any more, so it is told before its target is
        // overwritten.
        if (target_) target_->abandon();
        target_ = std::move(other.target_);
    }
    return *this;
}

Responder::~Responder() {
    if (target_) target_->abandon();
}

void Responder::reply(CommandReply reply) {
    if (!target_) return;
    // Taken out before delivery, so a second reply does nothing and the destructor does not
    // abandon an answered call.
    auto target = std::move(target_);
    target->deliver(std::move(reply));
}

std::optional<ChannelId> parse_channel_argument(std::string_view text) noexcept {
    if (!text.starts_with(kChannelArgumentPrefix)) return std::nullopt;
    const std::string_view digits = text.substr(kChannelArgumentPrefix.size());
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    ChannelId id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Catches numbers too large for ChannelId.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

std::string channel_argument(ChannelId id) { return std::string(kChannelArgumentPrefix) + std::to_string(id); }

}  // namespace kalvera::bridge
