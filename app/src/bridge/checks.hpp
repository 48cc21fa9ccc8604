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
// How far the head of the request at the start of `bytes` has come, judged
// as the request parser reads it: lines end in CRLF, the head ends at the
// first empty line after the request line. One empty line before the request
// line is skipped. A line ending in a bare LF, a CR inside a line, a second
// empty line before the request line, or a head that has reached `max_bytes`
// without its end are refused at once.
struct RequestHead {
    enum class State { Incomplete, Complete, Refused };
    State state = State::Incomplete;
    // Where the request line begins (past a skipped empty line).
    std::size_t start = 0;
    // Complete: just past the empty line that ends the head.
    std::size_t end = 0;
    // Refused: the status to answer with (400, or 431 for an over-long head).
    int status = 0;
};
[[nodiscard]] RequestHead request_head(std::string_view bytes, std::size_t max_bytes) noexcept;
// The head (request line and header lines) has a header `name` (any case)
// whose value is empty or blank.
[[nodiscard]] bool has_empty_header(std::string_view head, std::string_view name) noexcept;
// Where a request's body ends, read from its head (request line, header
// lines, empty line) as received. Refused (to be answered with 400): a header line that is no
// `name: value` with a token name (whitespace before the colon, a folded line),
// a Content-Length that is not digits or that differs from another one,
// Transfer-Encoding other than exactly "chunked", given twice, or together with
// a Content-Length (RFC 9112). A length too large for 64 bits is the largest.
struct BodyFraming {
    enum class Kind { None, Length, Chunked, Refused };
    Kind kind = Kind::None;
    std::uint64_t length = 0;
};
[[nodiscard]] BodyFraming body_framing(std::string_view head) noexcept;
// Every header line of `head` (request line, header lines, empty line) has a
// value of visible characters, spaces and tabs only: a NUL or another control
// character in a value is refused (with 400) rather than cut or passed on.
[[nodiscard]] bool clean_field_values(std::string_view head) noexcept;
// Follows a chunked body as it arrives and decides where it ends, strictly,
// so that nothing after a doubtful chunk is ever read as a request: each
// size line is hexadecimal digits (no blank before them), optionally
// extensions after ';', and CRLF; each chunk's data is followed by CRLF; the
// last chunk ("0") by an empty line (no trailer fields). A bare LF, a blank
// before a size, data longer than its size: refused.
class ChunkedBody {
public:
    enum class State { Reading, Done, Refused };
    // Takes the next bytes of the stream; returns how many of them belong to
    // the body and are sound: all of them while it goes on, fewer where it
    // ended or was refused. Nothing more is taken after either.
    std::size_t take(std::string_view bytes) noexcept;
    [[nodiscard]] State state() const noexcept { return state_; }

private:
    enum class Step { Size, Extension, SizeEnd, Data, DataCr, DataLf, LastCr, LastLf };
    State state_ = State::Reading;
    Step step_ = Step::Size;
    std::uint64_t size_ = 0;
    bool digits_ = false;
};
// How many connections the gate may hold when the process may have
// `descriptor_limit` descriptors open and serves up to `workers` connections
// at once: well below the limit, leaving room for the workers' connections
// and streams and for the program's own files, at most `most`.
[[nodiscard]] std::size_t gate_capacity(std::uint64_t descriptor_limit, std::size_t workers, std::size_t most) noexcept;
// One server-sent event carrying `message`: a "data:" line per line of the
// text, then the blank line that ends the event.
[[nodiscard]] std::string event_data(std::string_view message);

}  // namespace kalvera::bridge::checks
