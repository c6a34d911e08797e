#pragma once

#include "desktop/permission_list.h"

namespace velloma::app {

// The plug-in commands the main window's local pages may call, and the scopes with them.
desktop::PermissionList main_window_permissions();
desktop::Scopes main_window_scopes();

}  // namespace velloma::app
