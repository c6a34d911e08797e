#pragma once

#include <string_view>

namespace velloma::desktop {

enum class NavigationVerdict { Load, OpenInBrowser, Refuse };

// Only local pages load in the window; web and mail addresses go to the system's handlers
// and everything else (files, other schemes) is refused. Blank and source-document frames
// stay, as they carry no content of their own.
NavigationVerdict navigation_verdict(std::string_view uri, bool new_window);

}  // namespace velloma::desktop
