/*
 * Checks the table of built page files against the build output on disk, and the rules for
 * finding, decoding and typing them. The tests share no state and can run in any order. Expected
 * bytes come straight from the directory KALVERA_UI_DIST, so that directory must still hold the
 * same build the table was made from when the tests run.
 */
#include "kalvera/assets/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#ifndef KALVERA_UI_DIST
#error "KALVERA_UI_DIST must name the page's build output"
#endif

namespace {
namespace assets_test_cases {

namespace assets = kalvera::assets;
namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so the result compares byte for byte. A file that
// can't be opened gives an empty string, which then shows up as a mismatch in the caller.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Assets, EntryPageIsThereAndDecodesToTheBuiltBytes) {
    const auto index = assets::find("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->mime_type, "text/html");
    EXPECT_TRUE(index->brotli);
    const auto decoded = assets::decode(*index);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, read(fs::path(KALVERA_UI_DIST) / "index.html"));
    EXPECT_NE(decoded->find("<div id=\"root\"></div>"), std::string::npos);
    // the entry page holds no inline script: every script comes from a file of the table
    EXPECT_EQ(decoded->find("<script>"), std::string::npos);
}

TEST(Assets, EveryBuiltFileIsInTheTableWithItsBytesAndType) {
    std::set<std::string> built;
    for (const auto& entry : fs::recursive_directory_iterator(KALVERA_UI_DIST)) {
        // Builds the same form as the table's paths: relative to the output directory, forward
        // slashes on every platform, one leading slash. So assets/a.js under the directory becomes
        // "/assets/a.js".
        if (entry.is_regular_file()) built.insert("/" + fs::relative(entry.path(), KALVERA_UI_DIST).generic_string());
    }
    std::set<std::string> table;
    std::set<std::string> extensions;
    for (const auto& asset : assets::all()) {
        table.insert(std::string(asset.path));
        const auto decoded = assets::decode(asset);
        ASSERT_TRUE(decoded.has_value()) << asset.path;
        // The leading slash has to go first: joining an absolute path with / would replace the
        // directory instead of extending it.
        EXPECT_EQ(*decoded, read(fs::path(KALVERA_UI_DIST) / std::string(asset.path.substr(1)))) << asset.path;
        EXPECT_EQ(asset.mime_type, assets::mime_type_for(asset.path)) << asset.path;
        EXPECT_NE(asset.mime_type, "application/octet-stream") << asset.path;
        extensions.insert(fs::path(std::string(asset.path)).extension().string());
    }
    // Equality catches both directions: a built file absent from the table, and a table entry
    // whose file is gone.
    EXPECT_EQ(table, built);
    // the page is a module script, a style sheet, fonts and the icon
    EXPECT_EQ(extensions, (std::set<std::string>{".css", ".html", ".js", ".svg", ".woff2"}));
}

TEST(Assets, LooksUpByExactPath) {
    struct Case {
        std::string_view target;
        std::string_view path;  // empty: not found
    };
    // A query or fragment is cut off before the lookup and "/" stands for the entry page. Nothing
    // else is normalised: case, a trailing slash, a missing leading slash and ".." all lead to no
    // match.
    const Case cases[] = {
        {"/", "/index.html"},
        {"/?x=1", "/index.html"},
        {"/index.html#token=ab", "/index.html"},
        {"/favicon.svg", "/favicon.svg"},
        {"/favicon.svg/", ""},
        {"/FAVICON.SVG", ""},
        {"favicon.svg", ""},
        {"/assets/", ""},
        {"/../index.html", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto found = assets::find(c.target);
        if (c.path.empty()) {
            EXPECT_FALSE(found.has_value()) << c.target;
        } else {
            // ASSERT leaves the test on failure, so neither the next line nor the favicon lookup
            // after the loop dereferences an empty result.
            ASSERT_TRUE(found.has_value()) << c.target;
            EXPECT_EQ(found->path, c.path);
        }
    }
    EXPECT_EQ(assets::find("/favicon.svg")->mime_type, "image/svg+xml");
}

TEST(Assets, TypesByExtension) {
    EXPECT_EQ(assets::mime_type_for("/assets/index-x.js"), "text/javascript");
    EXPECT_EQ(assets::mime_type_for("/assets/index-x.css"), "text/css");
    EXPECT_EQ(assets::mime_type_for("/a.woff2"), "font/woff2");
    EXPECT_EQ(assets::mime_type_for("/a.png"), "image/png");
    EXPECT_EQ(assets::mime_type_for("/a.map"), "application/octet-stream");
    // Without a dot, "js" is a name and not an extension, so it gets the fallback type.
    EXPECT_EQ(assets::mime_type_for("/js"), "application/octet-stream");
}

TEST(Assets, CorruptStreamIsAnErrorNotGarbage) {
    const auto index = *assets::find("/index.html");
    assets::Asset broken = index;
    std::string bytes(index.bytes);
    // XOR with a nonzero value is certain to change the byte; the stream is then also cut one byte
    // short.
    bytes[bytes.size() / 2] ^= 0x5A;
    bytes.resize(bytes.size() - 1);
    broken.bytes = bytes;
    EXPECT_EQ(assets::decode(broken), std::unexpected(assets::AssetError::Corrupt));
    assets::Asset wrong_size = index;
    // Here the stream is intact and only the recorded size is off by one, so decoding has to hold
    // its output against decoded_size.
    wrong_size.decoded_size += 1;
    EXPECT_FALSE(assets::decode(wrong_size).has_value());
    EXPECT_FALSE(assets::message(assets::AssetError::Corrupt).empty());
}

TEST(Assets, SecurityPolicy) {
    const std::string_view csp = assets::content_security_policy();
    EXPECT_TRUE(csp.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "));
    EXPECT_TRUE(csp.ends_with("object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'"));
    // With no script-src, browsers apply default-src 'self' to scripts, which blocks inline ones;
    // 'unsafe-inline' covers styles alone. The entry page test relies on the same rule.
    EXPECT_EQ(csp.find("script-src"), std::string_view::npos);
    EXPECT_EQ(csp.find("unsafe-eval"), std::string_view::npos);
}

}  // namespace assets_test_cases
}  // namespace
