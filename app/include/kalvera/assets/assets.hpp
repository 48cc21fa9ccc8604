#pragma once

// The web front end, compiled into the program: every file of the page's build
// output, brotli-compressed at build time and keyed by its request path. Both
// transports (the desktop web view's URI scheme and the loopback bridge) answer
// page requests from this table, with the same types and security policy.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kalvera::assets {

struct Asset {
    std::string_view path;       // request path, with leading "/"
    std::string_view mime_type;  // the Content-Type value to answer with
    std::string_view bytes;      // the stored bytes (a complete brotli stream when `brotli`)
    std::size_t decoded_size = 0;
    bool brotli = true;
};

// Every embedded file, sorted by path.
[[nodiscard]] std::span<const Asset> all() noexcept;

// The file for a request target: the path up to any "?" or "#"; "/" answers the
// entry page "/index.html". Any other path that the table does not hold finds nothing.
[[nodiscard]] std::optional<Asset> find(std::string_view request_target) noexcept;

enum class AssetError { Corrupt };

// The German or English sentence for an error, in the current UI language.
[[nodiscard]] std::string_view message(AssetError error) noexcept;

// The decoded bytes of a file (the stored bytes when it is not compressed).
[[nodiscard]] std::expected<std::string, AssetError> decode(const Asset& asset);

// The Content-Security-Policy header value of every HTML page.
[[nodiscard]] std::string_view content_security_policy() noexcept;

// The Content-Type of a file name by its extension ("application/octet-stream" when unknown).
[[nodiscard]] std::string_view mime_type_for(std::string_view path) noexcept;

}  // namespace kalvera::assets
