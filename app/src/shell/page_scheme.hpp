#pragma once

// The URI scheme "kalvera" that serves the embedded page to the web view, and
// the test whether an address belongs to it.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace kalvera::shell {

inline constexpr std::string_view kPageScheme = "kalvera";
inline constexpr std::string_view kPageOrigin = "kalvera://app";

// Serves the embedded assets under the scheme in `context` (GET only), as a
// secure, CORS-enabled scheme.
void register_page_scheme(WebKitWebContext* context);

// The address of an asset path ("/index.html") under the page's origin.
[[nodiscard]] std::string page_address(std::string_view path);

// True for the page's origin itself and every address below it.
[[nodiscard]] bool is_page_address(std::string_view uri);

}  // namespace kalvera::shell
