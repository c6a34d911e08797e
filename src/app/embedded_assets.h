#pragma once

#include "desktop/asset_table.h"

namespace velloma::app {

// The built interface, generated into the build tree by scripts/embed-assets.mjs.
desktop::AssetTable embedded_assets();

}  // namespace velloma::app
