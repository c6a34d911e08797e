#pragma once

#include "desktop/plugin.h"

namespace velloma::desktop {

inline constexpr std::string_view framework_version = "1.0.0";

// The application's identity ("plugin:app|...").
class AppPlugin : public TablePlugin {
  public:
    AppPlugin();
    std::string_view name() const override { return "app"; }
};

// Events the page sends to the page ("plugin:event|emit"); listening is done in the page.
class EventPlugin : public TablePlugin {
  public:
    EventPlugin();
    std::string_view name() const override { return "event"; }
};

// Pure path arithmetic on the page's texts ("plugin:path|...").
class PathPlugin : public TablePlugin {
  public:
    PathPlugin();
    std::string_view name() const override { return "path"; }
};

}  // namespace velloma::desktop
