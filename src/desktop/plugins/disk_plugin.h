#pragma once

#include "desktop/plugin.h"

namespace velloma::desktop {

// Whether paths name something on disk ("plugin:disk|exists"), so the page can pick output
// names that replace nothing. It reads no file and lists no folder.
class DiskPlugin : public TablePlugin {
  public:
    DiskPlugin();
    std::string_view name() const override { return "disk"; }
};

}  // namespace velloma::desktop
