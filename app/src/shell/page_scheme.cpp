/*
 * Answers the web view's requests under the page's scheme from the assets built into the program.
 * register_page_scheme installs serve_page_request on a context; a request then passes the method
 * check, the lookup and the decoding, and ends in a single finish call, with either an error or a
 * response. page_address and is_page_address work on the same origin constant and share no state
 * with the handler.
 */
#include "shell/page_scheme.hpp"

#include <optional>

#include "kalvera/assets/assets.hpp"

namespace kalvera::shell {

namespace {

void serve_page_request(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::string_view(method) != "GET") {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Only GET is served.");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto asset = assets::find(path != nullptr ? path : "/");
    std::optional<std::string> bytes;
    if (asset) {
        auto decoded = assets::decode(*asset);
        if (decoded) bytes = std::move(*decoded);
    }
    // An unknown path and an asset that does not decode both end here, as the same "not found"
    // error.
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path != nullptr ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(bytes->size());
    // The GBytes points into this string's buffer without copying it, so the string goes to the
    // heap and is deleted by the free function once the last reference to the bytes is gone. The
    // size is read above, before the move empties `bytes`.
    auto* owned = new std::string(std::move(*bytes));
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    const std::string mime(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header set replaces the response's own: the type goes in it too.
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Tested as a prefix, so that a type with parameters such as "text/html; charset=utf-8" gets
    // the policy too.
    if (std::string_view(mime).starts_with("text/html")) {
        const std::string csp(assets::content_security_policy());
        soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_page_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string page_address(std::string_view path) { return std::string(kPageOrigin) + std::string(path); }

bool is_page_address(std::string_view uri) {
    return uri.starts_with(kPageOrigin) && (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

}  // namespace kalvera::shell
