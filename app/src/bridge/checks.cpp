/*
 * Judges HTTP requests from their raw text and turns replies into event text, without doing any
 * input or output. request_head finds where a head begins and ends; has_empty_header, body_framing
 * and clean_field_values then work on that slice, skipping the request line by starting at its
 * line feed. body_framing settles how the body is delimited, and for a chunked one ChunkedBody
 * follows the bytes across calls; it is the one part that keeps state, and the rest depend on
 * their arguments alone. The head scanners need the head that request_head reported Complete,
 * because two of them do not stop at the empty line and would read body bytes as headers.
 */
#include "bridge/checks.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera::bridge::checks {

namespace {

// Peels prefix, host and colon off the front and compares what is left with the port in decimal.
// For port 8080 "localhost:8080" passes, while "localhost", "localhost:08080", "localhost:8080/"
// and "LOCALHOST:8080" all fail.
bool equals_with_port(std::string_view text, std::string_view prefix, std::string_view host, std::uint16_t port) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    if (!text.starts_with(host)) return false;
    text.remove_prefix(host.size());
    if (!text.starts_with(':')) return false;
    text.remove_prefix(1);
    const std::string digits = std::to_string(port);
    return text == digits;
}

using kalvera_i18n::text::trim_ascii_space;

// Folds only the ASCII letters, so the result does not depend on the locale; other bytes must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A quality value of zero: "0", "0.", "0.0", "0.00", "0.000".
bool zero_quality(std::string_view q) {
    if (q.empty() || q.front() != '0') return false;
    q.remove_prefix(1);
    if (q.empty()) return true;
    if (q.front() != '.') return false;
    q.remove_prefix(1);
    // "0." leaves nothing to loop over and so counts as zero; "0.001" stops at the 1 and does not.
    for (const char c : q) {
        if (c != '0') return false;
    }
    return true;
}

}  // namespace

bool host_allowed(std::string_view host, std::uint16_t port) noexcept {
    return equals_with_port(host, "", "127.0.0.1", port) || equals_with_port(host, "", "localhost", port);
}

bool origin_allowed(const std::optional<std::string_view>& origin, std::uint16_t port) noexcept {
    if (!origin) return true;
    return equals_with_port(*origin, "http://", "127.0.0.1", port) ||
           equals_with_port(*origin, "http://", "localhost", port);
}

bool same_token(std::string_view expected, std::string_view given) noexcept {
    if (expected.size() != given.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Differences are gathered with OR and looked at only after the loop. Returning at the
        // first unequal byte would let the time taken tell how much of the token was right.
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

// Walks the comma-separated items and, within one named "br", its parameters after each semicolon.
// "gzip, br;q=0" gives false, "gzip, br;q=0.5" gives true. The wildcard "*" does not count as
// "br".
bool accepts_brotli(std::string_view accept_encoding) noexcept {
    while (!accept_encoding.empty()) {
        const auto comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
        const auto semicolon = item.find(';');
        if (!iequals(trim_ascii_space(item.substr(0, semicolon)), "br")) continue;
        bool refused = false;
        std::string_view params = semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon + 1);
        while (!params.empty()) {
            const auto next = params.find(';');
            const std::string_view param = trim_ascii_space(params.substr(0, next));
            params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
            if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                // Assigned rather than accumulated, so the last q of an item decides. A q that is
                // not a plain zero, even a malformed one, does not refuse.
                refused = zero_quality(trim_ascii_space(param.substr(2)));
            }
        }
        // A refused "br" does not end the search: a later "br" item without a zero q still admits
        // it.
        if (!refused) return true;
    }
    return false;
}

bool valid_command_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> argument_object(std::string_view body) {
    // JSON's own white space: space, tab, line feed and carriage return. A
    // body of form feeds is no blank body but text that is not JSON.
    constexpr std::string_view kJsonWhiteSpace = " \t\n\r";
    const auto first = body.find_first_not_of(kJsonWhiteSpace);
    const std::string_view text = first == std::string_view::npos
                                      ? std::string_view{}
                                      : body.substr(first, body.find_last_not_of(kJsonWhiteSpace) - first + 1);
    if (text.empty()) return std::string("{}");
    // accept() takes any JSON value, so the leading brace is what limits this to objects: "[1]" is
    // valid JSON and still yields nullopt. accept() reports bad text by returning false, where
    // parse() would throw by default.
    if (text.front() != '{' || !nlohmann::json::accept(text)) return std::nullopt;
    return std::string(text);
}

// Keeps nothing between calls: the caller passes all bytes received so far, and the scan starts
// over each time. For "GET / HTTP/1.1" followed by two CRLFs the first line feed is at 15, the
// next line starts at 16, its line feed is at 17, and end becomes 18.
RequestHead request_head(std::string_view bytes, std::size_t max_bytes) noexcept {
    RequestHead head;
    const auto refuse = [&head](int status) {
        head.state = RequestHead::State::Refused;
        head.status = status;
        return head;
    };
    // One empty line before the request line is skipped; more are refused.
    if (bytes.starts_with("\r\n")) head.start = 2;
    std::size_t line = head.start;
    while (true) {
        const std::size_t newline = bytes.find('\n', line);
        const std::size_t line_end = newline == std::string_view::npos ? bytes.size() : newline;
        // A CR is only ever the first half of a line end.
        const std::size_t cr = bytes.find('\r', line);
        // A CR directly before the line feed passes, and so does one that is the last byte
        // received, because its line feed may still be on the way. Any earlier CR in the line is
        // refused.
        if (cr != std::string_view::npos && cr + 1 < line_end) return refuse(400);
        if (newline == std::string_view::npos) {
            // With max_bytes already here and the line unfinished, the head can no longer end
            // within the limit.
            if (bytes.size() >= max_bytes) return refuse(431);
            return head;
        }
        // The first test catches a line that is a lone LF. It also has to come first, since at
        // index 0 the second would read before the start of the text.
        if (newline == line || bytes[newline - 1] != '\r') return refuse(400);
        // A head of exactly max_bytes is still accepted.
        if (newline + 1 > max_bytes) return refuse(431);
        // The CR was checked above, so a line feed one past the line's start means an empty line.
        // As the first line it stands where the request line should be and is refused; later it
        // ends the head.
        if (newline == line + 1) {
            if (line == head.start) return refuse(400);
            head.state = RequestHead::State::Complete;
            head.end = newline + 1;
            return head;
        }
        line = newline + 1;
    }
}

bool has_empty_header(std::string_view head, std::string_view name) noexcept {
    std::size_t line = head.find('\n');
    while (line != std::string_view::npos) {
        ++line;
        const std::size_t next = head.find('\n', line);
        std::string_view text =
            head.substr(line, next == std::string_view::npos ? std::string_view::npos : next - line);
        line = next;
        const std::size_t colon = text.find(':');
        // The name must reach right up to the colon, so "Origin : x" does not match "Origin". The
        // head's closing empty line has no colon and is passed over.
        if (colon == std::string_view::npos || !iequals(text.substr(0, colon), name)) continue;
        if (trim_ascii_space(text.substr(colon + 1)).empty()) return true;
    }
    return false;
}

namespace {

bool header_name_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The view leaves out the literal's terminating NUL, so a NUL byte is not found here and is
    // refused as a name character.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// HTTP's optional white space around a field value: spaces and tabs only,
// narrower than the house's ASCII trim on purpose, so that a framing header
// is read exactly as HTTP defines it.
std::string_view trim_optional_white_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// 1*DIGIT; a value too large for 64 bits becomes the largest.
std::optional<std::uint64_t> decimal_length(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    bool overflow = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product itself could wrap. With value
        // 1844674407370955161, digit 5 still fits and gives exactly the 64-bit maximum; digit 6
        // lowers the bound to 1844674407370955160 and sets overflow. The loop then runs on so that
        // a later non-digit still makes the text invalid.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    return overflow ? std::numeric_limits<std::uint64_t>::max() : value;
}

}  // namespace

BodyFraming body_framing(std::string_view head) noexcept {
    BodyFraming framing;
    const auto refuse = [&framing] {
        framing.kind = BodyFraming::Kind::Refused;
        return framing;
    };
    std::optional<std::uint64_t> length;
    std::size_t encodings = 0;
    std::size_t line = head.find('\n');
    while (line != std::string_view::npos && line + 1 < head.size()) {
        ++line;
        const std::size_t next = head.find('\n', line);
        std::string_view text =
            head.substr(line, next == std::string_view::npos ? std::string_view::npos : next - line);
        line = next;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.empty()) break;
        const std::size_t colon = text.find(':');
        // A folded line, which begins with a blank, is refused either here for want of a colon or
        // by the name check below, as a blank is no name character.
        if (colon == 0 || colon == std::string_view::npos) return refuse();
        const std::string_view name = text.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), header_name_char)) return refuse();
        const std::string_view value = trim_optional_white_space(text.substr(colon + 1));
        if (iequals(name, "Content-Length")) {
            const auto given = decimal_length(value);
            // Repeated lengths are compared as numbers, so two headers of 5 pass, while 5 and 6
            // are refused. A list such as "5, 5" in one header fails as not being digits.
            if (!given || (length && *length != *given)) return refuse();
            length = given;
        } else if (iequals(name, "Transfer-Encoding")) {
            if (++encodings > 1 || !iequals(value, "chunked")) return refuse();
        }
    }
    // The two headers would give the body two different ends, and choosing one could leave body
    // bytes to be read as the next request.
    if (length && encodings > 0) return refuse();
    if (encodings > 0) {
        framing.kind = BodyFraming::Kind::Chunked;
    } else if (length) {
        framing.kind = BodyFraming::Kind::Length;
        framing.length = *length;
    }
    return framing;
}

bool clean_field_values(std::string_view head) noexcept {
    std::size_t line = head.find('\n');
    while (line != std::string_view::npos && line + 1 < head.size()) {
        ++line;
        const std::size_t next = head.find('\n', line);
        std::string_view text =
            head.substr(line, next == std::string_view::npos ? std::string_view::npos : next - line);
        line = next;
        // Only the line's own CR is removed; left in place it would count as a control character
        // and refuse every request.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        for (const char c : text.substr(colon + 1)) {
            // Where char is signed, bytes from 0x80 up are negative and would fall below 0x20; the
            // cast lets UTF-8 text through.
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
        }
    }
    return true;
}

// A small state machine whose step_, size_ and digits_ survive between calls, so the stream may be
// split at any byte. For "5", CRLF, "hello", CRLF, "0", CRLF, CRLF it takes 15 bytes and is Done;
// whatever follows is left to the caller.
std::size_t ChunkedBody::take(std::string_view bytes) noexcept {
    std::size_t taken = 0;
    const auto refuse = [&] {
        state_ = State::Refused;
        // The offending byte is not counted, so the caller gets just the sound bytes before it.
        return taken;
    };
    while (taken < bytes.size() && state_ == State::Reading) {
        const char c = bytes[taken];
        switch (step_) {
            case Step::Size: {
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                if (digit >= 0) {
                    // Sizes beyond 2^60 are no body anyone sends.
                    if (size_ > (std::uint64_t{1} << 56)) return refuse();
                    // The check above keeps this at 2^60 + 15 or less, so it cannot wrap. "1a"
                    // gives 1, then 1 * 16 + 10 = 26.
                    size_ = size_ * 16 + static_cast<std::uint64_t>(digit);
                    // Without this flag a size line with no digits would pass as size 0 and be
                    // taken for the last chunk.
                    digits_ = true;
                } else if (digits_ && c == ';') {
                    step_ = Step::Extension;
                } else if (digits_ && c == '\r') {
                    step_ = Step::SizeEnd;
                } else {
                    return refuse();
                }
                ++taken;
                break;
            }
            case Step::Extension: {
                const auto byte = static_cast<unsigned char>(c);
                if (c == '\r') {
                    step_ = Step::SizeEnd;
                } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
                    return refuse();
                }
                ++taken;
                break;
            }
            case Step::SizeEnd:
                if (c != '\n') return refuse();
                // After a zero size only an empty line may follow, so a trailer field is refused
                // at LastCr.
                step_ = size_ == 0 ? Step::LastCr : Step::Data;
                ++taken;
                break;
            case Step::Data: {
                // At least one byte is taken, since size_ is not zero in this step and the loop
                // has input left. The minimum is formed in 64 bits and fits size_t, as it is no
                // larger than the input.
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size_, bytes.size() - taken));
                size_ -= n;
                taken += n;
                if (size_ == 0) step_ = Step::DataCr;
                break;
            }
            case Step::DataCr:
                if (c != '\r') return refuse();
                step_ = Step::DataLf;
                ++taken;
                break;
            case Step::DataLf:
                if (c != '\n') return refuse();
                step_ = Step::Size;
                // size_ has already been counted down to 0 by the data, so only the flag needs
                // resetting before the next size line.
                digits_ = false;
                ++taken;
                break;
            case Step::LastCr:
                if (c != '\r') return refuse();
                step_ = Step::LastLf;
                ++taken;
                break;
            case Step::LastLf:
                if (c != '\n') return refuse();
                state_ = State::Done;
                ++taken;
                break;
        }
    }
    return taken;
}

// With a limit of 1024 and 64 workers, 256 + 128 = 384 are reserved, 640 are left, and the result
// is 320 unless `most` is lower.
std::size_t gate_capacity(std::uint64_t descriptor_limit, std::size_t workers, std::size_t most) noexcept {
    // The program's own descriptors: database, watches, pipes, log files, libraries.
    constexpr std::uint64_t kOwnDescriptors = 256;
    constexpr std::size_t kFewest = 8;
    // Each worker holds a connection and may hold a stream's wake-up descriptor.
    const std::uint64_t reserved = kOwnDescriptors + 2 * std::uint64_t{workers};
    // The comparison guards the unsigned subtraction, which would wrap to a huge number when the
    // limit is below the reserve.
    const std::uint64_t left = descriptor_limit > reserved ? descriptor_limit - reserved : 0;
    // Half of what is left, so that connections accepted in a burst and files
    // opened meanwhile still fit.
    const std::uint64_t capacity = std::min<std::uint64_t>(left / 2, most);
    // The floor of 8 holds even when nothing is left, but it never exceeds `most`: with `most` at
    // 4 the result is 4.
    return static_cast<std::size_t>(std::max<std::uint64_t>(capacity, std::min<std::size_t>(kFewest, most)));
}

std::string event_data(std::string_view message) {
    std::string out;
    out.reserve(message.size() + 16);
    std::size_t start = 0;
    while (true) {
        // CR, LF and CRLF all end a line in an event stream, so each must start a new "data:"
        // line; otherwise the text after it would be read as a field of its own.
        const auto end = message.find_first_of("\r\n", start);
        out += "data: ";
        out += message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
        if (message[end] == '\r' && start < message.size() && message[start] == '\n') ++start;
        // A line end at the very end of the message adds no empty "data:" line, so "a" with and
        // without it gives the same event. An empty message still gets one "data:" line.
        if (start == message.size()) break;
    }
    out += '\n';
    return out;
}

}  // namespace kalvera::bridge::checks
