/*
 * Maps a request path of the custom scheme to an asset in the table. The path is percent-decoded
 * and normalised into a key. serve_asset then tries the key as it is, with ".html", as a folder's
 * "index.html" and finally as the page key, and returns the first one the table yields, with a
 * MIME type taken from that key's extension. A request fails only when even the page is absent.
 */
#include "desktop/asset_serving.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <utility>

namespace velloma::desktop {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::string_view page_key = "/index.html";

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" with fewer than two characters after it, or with a non-hex digit, is copied as
        // written: "%2D" gives "-", while "%zz" and a trailing "%2" stay as they are.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Decoding can yield any byte, including "/", so "a%2Fb" is split into two
                // components below.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string asset_key_for_path(std::string_view request_path) {
    if (!request_path.empty() && request_path.back() == '/')
        request_path.remove_suffix(1);
    const std::string decoded = percent_decode(request_path);
    std::string key;
    std::size_t start = 0;
    // The <= lets the component after the last slash be read; start moves past the end once end
    // reaches it. "/css//a.css/." becomes "/css/a.css".
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('/', start);
        if (end == std::string::npos)
            end = decoded.size();
        const std::string_view part = std::string_view(decoded).substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    // A path with no components, such as "" or "/", names the page.
    return key.empty() ? std::string(page_key) : key;
}

std::vector<std::string> asset_candidates(std::string_view key) {
    // For key "/about" the tries are "/about", "/about.html", "/about/index.html" and
    // "/index.html".
    return {std::string(key), fmt::format("{}.html", key), fmt::format("{}/index.html", key),
            std::string(page_key)};
}

std::string_view mime_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    // Matching is by suffix, and the first listed extension that ends the key wins. A key with
    // none of them gets the generic binary type.
    for (const auto& [extension, type] : types) {
        if (key.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    const std::string key = asset_key_for_path(request_path);
    for (const std::string& candidate : asset_candidates(key)) {
        // A candidate the table cannot return is skipped and the next one is tried.
        auto bytes = table.get(candidate);
        if (!bytes)
            continue;
#ifndef NDEBUG
        // Debug builds report when the page stands in for a missing key, but not when the page
        // itself was asked for.
        if (candidate == page_key && key != page_key) {
            fmt::print(stderr, "Asset `{}` not found; fallback to index.html\n", key);
        }
#endif
        // The type comes from the candidate that was found, so a fallback to the page is served as
        // text/html.
        return ServedAsset{candidate, std::move(*bytes), mime_type_for(candidate)};
    }
    // Reached only when no candidate, not even the page, is in the table.
    return fail(fmt::format("asset not found: {}", key));
}

}  // namespace velloma::desktop
