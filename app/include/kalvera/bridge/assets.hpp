#pragma once

// The page's files as a transport serves them: looked up by request path in
// the table the page's build produces.

#include <functional>
#include <optional>
#include <string_view>

namespace kalvera::bridge {

struct Asset {
    // The stored bytes; they stay valid for as long as the transport runs
    // (the table is static data of the program).
    std::string_view bytes;
    // The Content-Type of the decoded file, e.g. "text/javascript".
    std::string_view mime_type;
    // The stored bytes are one complete brotli stream of the file.
    bool brotli = false;
    // The Content-Security-Policy to send with the file; empty for none.
    std::string_view content_security_policy;
};

// The file for a request path such as "/index.html" or "/assets/x.js";
// nullopt when the table holds no such path. Called from worker threads.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

}  // namespace kalvera::bridge
