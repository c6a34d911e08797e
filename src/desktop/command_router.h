#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/invocation.h"
#include "desktop/permission_list.h"
#include "desktop/plugin.h"

namespace velloma::desktop {

// The program's one command handler: true when it took the call (answered now or later).
using CommandHandler = std::function<bool(Invocation&)>;

std::string command_not_found_text(std::string_view command);
std::string command_not_supported_text(std::string_view command);

// The only origin whose pages may call commands.
inline constexpr std::string_view local_origin = "app://localhost";
// True for an address on the local origin ("app://localhost", then "/" or the end).
bool is_local_page(std::string_view uri);

// Plug-ins in registration order; a later one of the same name replaces the earlier one.
class PluginList {
  public:
    void add(std::shared_ptr<Plugin> plugin);
    Plugin* find(std::string_view name) const;
    const std::vector<std::shared_ptr<Plugin>>& all() const { return plugins_; }

  private:
    std::vector<std::shared_ptr<Plugin>> plugins_;
};

// Sends each call of a page to its plug-in, after the permission check, or to the program's
// handler. Calls from anything but a local page are refused outright.
class CommandRouter {
  public:
    CommandRouter(const PermissionList& permissions, const PluginList& plugins,
                  CommandHandler handler)
        : permissions_(permissions), plugins_(plugins), handler_(std::move(handler)) {}

    void route(Invocation call, bool local_page) const;

  private:
    const PermissionList& permissions_;
    const PluginList& plugins_;
    CommandHandler handler_;
};

}  // namespace velloma::desktop
