/*
 * Builds the application's compiled-in configuration. build_context first checks the product
 * version and the main window label, then assembles one main window, an icon drawn in code, and
 * the permission list and scopes from main_window_permissions. analytics_settings separately turns
 * the build settings' endpoint text into key/value pairs. Of these functions only build_context
 * returns a Result, and it fails only on those two checks.
 */
#include "app/build_context.h"

#include <fmt/format.h>

#include <cmath>

#include "app/build_settings.h"
#include "app/main_window_permissions.h"

namespace velloma::app {

namespace {

// Accepts exactly three non-empty runs of digits separated by dots. "1.3.0" passes, while "1.3",
// "1..3", "1.3.0." and "v1.3.0" fail. Each dot closes a run, so parts counts the dots and the last
// run is checked after the loop.
bool is_semantic_version(std::string_view text) {
    int parts = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && digits > 0) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    return parts == 2 && digits > 0;
}

// Accepts a non-empty label made only of ASCII letters, digits and the characters - _ / :.
bool is_window_label(std::string_view label) {
    if (label.empty())
        return false;
    for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '/' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

// Splits "a=x;b=y" into (a,x) and (b,y). An item with no '=' or with an empty key is skipped
// silently, as is an empty item from ";;". A value may be empty and keeps any later '=' signs.
std::vector<std::pair<std::string, std::string>> parse_endpoints(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> endpoints;
    while (!text.empty()) {
        // find returns npos when no ';' is left, and min turns that into the end of the text.
        const std::size_t end = std::min(text.find(';'), text.size());
        const std::string_view item = text.substr(0, end);
        if (const std::size_t eq = item.find('='); eq != std::string_view::npos && eq > 0) {
            endpoints.emplace_back(std::string(item.substr(0, eq)),
                                   std::string(item.substr(eq + 1)));
        }
        // Drops the item and its ';'. On the last item end+1 exceeds the size, so min empties the
        // text and the loop ends.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return endpoints;
}

desktop::AnalyticsSettings analytics_settings() {
    return desktop::AnalyticsSettings{std::string(build_settings::analytics_key),
                                      parse_endpoints(build_settings::analytics_endpoints)};
}

desktop::WindowIcon default_window_icon() {
    desktop::WindowIcon icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // A filled disc in the brand red with a soft edge.
            const double distance = std::hypot(x + 0.5 - 8.0, y + 0.5 - 8.0);
            // Opacity falls from full to none over one pixel of distance from the centre: 6.5
            // gives 1.0, 7.0 gives 0.5 (alpha 128 after lround of 127.5), and 7.5 or more gives 0.
            // This gives the disc a soft edge.
            const double coverage = std::clamp(7.5 - distance, 0.0, 1.0);
            // Pixels are stored row by row, 16 per row, 4 bytes each in RGBA order.
            std::uint8_t* pixel = &icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4)];
            pixel[0] = 0xdc;
            pixel[1] = 0x26;
            pixel[2] = 0x26;
            pixel[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
        }
    }
    return icon;
}

Result<desktop::Context> build_context(desktop::AssetTable assets) {
    // Both texts are checked before anything is assembled, and each error message quotes the text
    // that did not parse.
    if (!is_semantic_version(product_version)) {
        return fail(fmt::format("invalid version `{}`", product_version));
    }
    if (!is_window_label(main_window_label)) {
        return fail(fmt::format("invalid window label `{}`", main_window_label));
    }
    // The minimum size is smaller than the initial 900 x 710, so the window opens resizable with
    // room to shrink.
    desktop::WindowConfig main_window{
        .label = std::string(main_window_label),
        .title = std::string(product_name),
        .page = "index.html",
        .width = 900,
        .height = 710,
        .min_width = 782,
        .min_height = 500,
        .resizable = true,
        .decorations = true,  // the setup hook takes them off; the page draws its own
        .centred = true,
        .focus = true,
        .file_drops = true,
    };
    return desktop::Context{
        .name = std::string(product_name),
        .version = std::string(product_version),
        .identifier = std::string(build_settings::identifier),
        .windows = {std::move(main_window)},
        .icon = default_window_icon(),
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon-win.ico"},
        .permissions = main_window_permissions(),
        .scopes = main_window_scopes(),
        .assets = assets,
    };
}

}  // namespace velloma::app
