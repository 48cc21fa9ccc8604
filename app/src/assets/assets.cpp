#include "kalvera/assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "assets/mime.hpp"
#include "assets/table.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera::assets {

namespace {

// Scripts, fonts and images only from the page's own origin; inline styles are
// allowed (the animation library sets style attributes); connections only to the
// origin and the IPC scheme. The desktop shell's IPC runs over a script-message
// handler, the bridge's over the page's own origin: both are covered by 'self' and ipc:.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc:; "
    "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

std::span<const Asset> all() noexcept { return {generated::kTable, generated::kTableSize}; }

std::optional<Asset> find(std::string_view request_target) noexcept {
    std::string_view path = request_target.substr(0, request_target.find_first_of("?#"));
    if (path == "/") path = "/index.html";
    const auto table = all();
    const auto it = std::lower_bound(table.begin(), table.end(), path,
                                     [](const Asset& a, std::string_view p) { return a.path < p; });
    if (it == table.end() || it->path != path) return std::nullopt;
    return *it;
}

std::string_view message(AssetError error) noexcept {
    switch (error) {
        case AssetError::Corrupt:
            return kalvera_i18n::pick("Eine eingebettete Datei der Oberfläche ist beschädigt.",
                                      "An embedded file of the interface is corrupt.");
    }
    return {};
}

std::expected<std::string, AssetError> decode(const Asset& asset) {
    if (!asset.brotli) return std::string(asset.bytes);
    std::string out(asset.decoded_size, '\0');
    std::size_t size = out.size();
    const auto result =
        BrotliDecoderDecompress(asset.bytes.size(), reinterpret_cast<const std::uint8_t*>(asset.bytes.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size) {
        return std::unexpected(AssetError::Corrupt);
    }
    return out;
}

std::string_view content_security_policy() noexcept { return kContentSecurityPolicy; }

std::string_view mime_type_for(std::string_view path) noexcept { return detail::mime_type_for(path); }

}  // namespace kalvera::assets
