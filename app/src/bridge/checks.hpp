#pragma once

// The bridge's request checks and small text forms, free of any socket so that
// they are tested on their own.

#include <cstdint>
#include <optional>
#include <span>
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
// Where the head of the request at the start of `bytes` ends: the offset of
// the empty line after its header lines (lines end in CRLF or LF), or nullopt
// while that line has not arrived.
[[nodiscard]] std::optional<std::size_t> request_head_end(std::string_view bytes) noexcept;
// The head (request line and header lines) has a header `name` (any case)
// whose value is empty or blank.
[[nodiscard]] bool has_empty_header(std::string_view head, std::string_view name) noexcept;
// Where a body ends must be beyond doubt (RFC 9112): the request's
// Content-Length values and how many Transfer-Encoding headers it has. Doubtful:
// Content-Length together with Transfer-Encoding, two different lengths, or
// Transfer-Encoding given more than once.
[[nodiscard]] bool ambiguous_framing(std::span<const std::string> content_lengths,
                                     std::size_t transfer_encodings) noexcept;
// One server-sent event carrying `message`: a "data:" line per line of the
// text, then the blank line that ends the event.
[[nodiscard]] std::string event_data(std::string_view message);

}  // namespace kalvera::bridge::checks
