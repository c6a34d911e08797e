#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "desktop/shell.h"

namespace velloma::desktop {

// Native dialogs over the main window, shown without a nested main loop.
class GtkDialogs : public Dialogs {
  public:
    explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

    void open(OpenDialogOptions options,
              std::function<void(std::vector<std::string>)> done) override;
    void save(SaveDialogOptions options,
              std::function<void(std::optional<std::string>)> done) override;
    void message(std::string text, std::string title, MessageKind kind,
                 std::function<void()> done) override;

  private:
    std::function<GtkWindow*()> parent_;
};

}  // namespace velloma::desktop
