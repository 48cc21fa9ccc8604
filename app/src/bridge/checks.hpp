#pragma once

// The bridge's request checks and small text forms, free of any socket so that
// they are tested on their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvera::bridge::checks {

// The Host header names this listener: "127.0.0.1:<port>" or "localhost:<port>", exactly.
[[nodiscard]] bool host_allowed(std::string_view host, std::uint16_t port) noexcept;
// The Origin header, when sent, is the bridge's own: "http://127.0.0.1:<port>"
// or "http://localhost:<port>", exactly. No header passes.
[[nodiscard]] bool origin_allowed(const std::optional<std::string_view>& origin, std::uint16_t port) noexcept;
// Compares two tokens in time that depends only on their lengths.
[[nodiscard]] bool same_token(std::string_view expected, std::string_view given) noexcept;
// The Accept-Encoding header admits "br" (present, not with q=0).
[[nodiscard]] bool accepts_brotli(std::string_view accept_encoding) noexcept;
// A command name as the table writes them: 1 to 64 of [A-Za-z0-9_].
[[nodiscard]] bool valid_command_name(std::string_view name) noexcept;
// The argument text handed to the dispatcher: "{}" for an empty (or blank)
// body, the body itself when it is one JSON object, else nullopt.
[[nodiscard]] std::optional<std::string> argument_object(std::string_view body);
// One server-sent event carrying `message`: a "data:" line per line of the
// text, then the blank line that ends the event.
[[nodiscard]] std::string event_data(std::string_view message);

}  // namespace kalvera::bridge::checks
