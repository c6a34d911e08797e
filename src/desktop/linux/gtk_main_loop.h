#pragma once

#include "desktop/shell.h"

namespace velloma::desktop {

// GLib's default main context; posting is safe from any thread and keeps the order.
class GtkMainLoop : public MainLoop {
  public:
    void post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
};

}  // namespace velloma::desktop
