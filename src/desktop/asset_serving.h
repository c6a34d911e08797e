#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/asset_table.h"

namespace velloma::desktop {

struct ServedAsset {
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::string_view mime_type;
};

// "%2D" becomes "-"; a malformed escape stays as written.
std::string percent_decode(std::string_view text);

// The table key a request path names: one trailing "/" removed, escapes decoded, empty and
// "." components dropped, "/" in front; an empty path names "/index.html".
std::string asset_key_for_path(std::string_view request_path);

// The keys tried in turn: the key, then with ".html", then with "/index.html", then the page.
std::vector<std::string> asset_candidates(std::string_view key);

std::string_view mime_type_for(std::string_view key);

// Serves one request of the custom scheme from the table. A body that does not decode counts
// as missing; every unknown path receives the page itself.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace velloma::desktop
