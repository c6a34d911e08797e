#pragma once

#include <string_view>

namespace velloma::desktop {

enum class NavigationVerdict { Load, OpenInBrowser, Refuse };

// Only local pages load in the window; web and mail addresses go to the system's handlers
// and everything else (files, other schemes) is refused. Blank and source-document frames
// stay, as they carry no content of their own.
NavigationVerdict navigation_verdict(std::string_view uri, bool new_window);

// Whether the main frame may go on showing a document it started loading. Once the interface
// has loaded, a blank (or any other) document would leave a window with no page, bridge or
// title bar, so only the interface itself may replace it.
bool main_frame_may_show(std::string_view uri, bool interface_loaded);

}  // namespace velloma::desktop
