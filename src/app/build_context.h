#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "desktop/application.h"
#include "desktop/asset_table.h"
#include "desktop/plugins/analytics_plugin.h"

namespace velloma::app {

inline constexpr std::string_view product_name = "Velloma";
inline constexpr std::string_view product_version = "1.3.0";
inline constexpr std::string_view main_window_label = "main";

// The whole compiled-in application configuration with the given asset table. Fails only
// when the compiled-in texts (version, window label) do not parse.
Result<desktop::Context> build_context(desktop::AssetTable assets);

// The analytics key and its regional endpoints from the build settings.
desktop::AnalyticsSettings analytics_settings();
std::vector<std::pair<std::string, std::string>> parse_endpoints(std::string_view text);

// 16 x 16 RGBA pixels of the round application icon.
desktop::WindowIcon default_window_icon();

}  // namespace velloma::app
