#pragma once

#include "desktop/plugin.h"

namespace velloma::desktop {

// Native open, save and message dialogs ("plugin:dialog|...").
class DialogPlugin : public TablePlugin {
  public:
    DialogPlugin();
    std::string_view name() const override { return "dialog"; }
};

// Addresses and paths handed to the system, within the opener's scopes.
class OpenerPlugin : public TablePlugin {
  public:
    OpenerPlugin();
    std::string_view name() const override { return "opener"; }
};

// File reads for the page, limited to its path scope (which allows nothing in this program).
class FsPlugin : public TablePlugin {
  public:
    FsPlugin();
    std::string_view name() const override { return "fs"; }
};

std::string forbidden_path_text(std::string_view path);
std::string url_not_allowed_text(std::string_view url);
std::string path_not_allowed_text(std::string_view path);

}  // namespace velloma::desktop
