#pragma once

#include "desktop/shell.h"

namespace velloma::desktop {

// Default handlers through GIO; a folder is shown through the file manager's D-Bus interface.
class GioOpener : public SystemOpener {
  public:
    Status open_url(std::string_view url) override;
    Status open_path(std::string_view path) override;
    Status reveal_item_in_dir(std::string_view path) override;
};

}  // namespace velloma::desktop
