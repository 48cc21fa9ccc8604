/*
 * Maps a path to a content type by comparing its ending with a fixed table, usable at compile time
 * and at run time, with a general binary type for an ending that is not listed.
 */
#pragma once

// Content types by file extension, shared by the lookup and the table generator.

#include <array>
#include <string_view>
#include <utility>

namespace kalvera::assets::detail {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kMimeTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".json", "application/json"},
    {".txt", "text/plain"},
}};

inline constexpr std::string_view kOctetStream = "application/octet-stream";

constexpr std::string_view mime_type_for(std::string_view path) noexcept {
    for (const auto& [extension, type] : kMimeTypes) {
        // The size test must come first, as the subtraction would wrap for a shorter path. Case
        // matters: "/a.js" matches, "/a.JS" does not.
        if (path.size() >= extension.size() && path.substr(path.size() - extension.size()) == extension) return type;
    }
    return kOctetStream;
}

}  // namespace kalvera::assets::detail
