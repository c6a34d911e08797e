#pragma once

#include "desktop/plugin.h"

namespace velloma::desktop {

// Window calls of the page, by window label ("plugin:window|...").
class WindowPlugin : public TablePlugin {
  public:
    WindowPlugin();
    std::string_view name() const override { return "window"; }

  private:
    using WindowBody = std::function<Result<std::string>(WindowControl&)>;
    void on_window(std::string command, WindowBody body);
};

// Web-view queries ("plugin:webview|..."); each window holds one web view of its label.
class WebviewPlugin : public TablePlugin {
  public:
    WebviewPlugin();
    std::string_view name() const override { return "webview"; }
};

}  // namespace velloma::desktop
