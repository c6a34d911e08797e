/*
 * Tests the embedded web assets. An AssetTable stores compressed bodies under path keys with a
 * hashed slot table for lookup, and get decodes one entry. serve_asset normalises and
 * percent-decodes a request path, tries fallback keys, then reads the body it finds. Each decoded
 * body is compared with the uncompressed fixture file on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/asset_serving.h"

namespace velloma::testing {
desktop::AssetTable fixture_assets();
}

namespace velloma::desktop {
namespace {

// Keys start with '/', so each one is appended straight after the assets directory; a file that
// cannot be opened reads as an empty vector.
std::vector<std::uint8_t> fixture_file(std::string_view key) {
    std::ifstream in(
        std::string(VELLOMA_SOURCE_DIR) + "/tests/desktop/fixtures/assets" + std::string(key),
        std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssetServing, RequestPathsReachTheirFileOrThePage) {
    const AssetTable table = testing::fixture_assets();
    // Duplicate slashes collapse and escapes are decoded before the lookup. A path that still
    // misses after the .html and /index.html tries falls back to the page, which covers a trailing
    // lone '%' and a case mismatch.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-T3st.js", "/assets/index-T3st.js"},
        {"/assets/index-T3st.js/", "/assets/index-T3st.js"},  // one trailing slash dropped
        {"/assets//index-T3st.js", "/assets/index-T3st.js"},
        {"/velloma%2Dicon.png", "/velloma-icon.png"},  // escapes decoded before the lookup
        {"/velloma%2dicon.png", "/velloma-icon.png"},
        {"/page", "/page.html"},        // then with ".html"
        {"/docs", "/docs/index.html"},  // then with "/index.html"
        {"/docs/", "/docs/index.html"},
        {"/no/such/file.js", "/index.html"},   // finally the page itself
        {"/VELLOMA-ICON.PNG", "/index.html"},  // keys match case-sensitively
        {"/velloma-icon.png%", "/index.html"},
    };
    for (const auto& [request, key] : cases) {
        auto served = serve_asset(table, request);
        ASSERT_TRUE(served) << request;
        EXPECT_EQ(served->key, key) << request;
        EXPECT_EQ(served->bytes, fixture_file(key)) << request;
    }
}

// Every entry must decode to its recorded size and its fixture bytes, and find must return that
// very entry by address; a near-miss key or the empty key gives null.
TEST(AssetServing, EveryStoredBodyDecodesToItsFile) {
    const AssetTable table = testing::fixture_assets();
    ASSERT_EQ(table.entries().size(), 5u);
    for (const AssetEntry& entry : table.entries()) {
        auto bytes = table.get(entry.key);
        ASSERT_TRUE(bytes) << entry.key;
        EXPECT_EQ(bytes->size(), entry.decoded_size);
        EXPECT_EQ(*bytes, fixture_file(entry.key)) << entry.key;
        EXPECT_EQ(table.find(entry.key), &entry);
    }
    EXPECT_EQ(table.find("/index.htm"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
}

TEST(AssetServing, ContentTypesFollowTheExtension) {
    EXPECT_EQ(mime_type_for("/index.html"), "text/html");
    EXPECT_EQ(mime_type_for("/assets/index-D9LW4YtT.js"), "text/javascript");
    EXPECT_EQ(mime_type_for("/assets/index-BLC06zo_.css"), "text/css");
    EXPECT_EQ(mime_type_for("/assets/fonts/Velloma-Logo.woff2"), "font/woff2");
    EXPECT_EQ(mime_type_for("/velloma-logo.png"), "image/png");
    EXPECT_EQ(mime_type_for("/data.bin"), "application/octet-stream");
}

TEST(AssetServing, ACorruptBodyCountsAsMissing) {
    // One entry per table, so every key hashes to slot 0.
    static constexpr std::uint16_t slots[] = {0};
    static constexpr std::uint32_t displacements[] = {0};
    // The compressed page is copied into a string that outlives the local fixture table, since the
    // truncated entry views into it.
    const std::string good = [] {
        const AssetTable fixture = testing::fixture_assets();
        return std::string(fixture.find("/index.html")->body);
    }();
    // Twenty bytes of the real body cannot decode to the 193 recorded, so get fails and
    // serve_asset reports the key it tried instead of serving part of a page.
    const AssetEntry truncated[] = {{"/index.html", std::string_view(good).substr(0, 20), 193}};
    const AssetTable broken(truncated, slots, displacements, 7);
    EXPECT_FALSE(broken.get("/index.html"));
    auto served = serve_asset(broken, "/");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), "asset not found: /index.html");

    // Bytes that are not a compressed stream at all fail in the same way.
    static const AssetEntry garbage[] = {{"/index.html", "not brotli at all", 17}};
    EXPECT_FALSE(AssetTable(garbage, slots, displacements, 7).get("/index.html"));
}

TEST(AssetServing, MalformedEscapesStayAsWritten) {
    // A '%' without two hex digits after it is kept as written, and "." segments, raw or escaped,
    // are dropped from the key.
    EXPECT_EQ(percent_decode("a%2Db"), "a-b");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%20%"), " %");
    EXPECT_EQ(asset_key_for_path("/./a/%2e/b"), "/a/b");
}

}  // namespace
}  // namespace velloma::desktop
