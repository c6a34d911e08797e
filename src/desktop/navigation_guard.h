#pragma once

#include <string_view>

namespace velloma::desktop {

enum class NavigationVerdict { Load, OpenInBrowser, Refuse };

struct Navigation {
    std::string_view uri;
    bool new_window = false;
    // A link the user clicked (or chose by keyboard); frames, refreshes and scripts do not.
    bool user_clicked_link = false;
};

// Only local pages load in the window; web and mail addresses go to the system's handlers
// when the user clicked a link to them, and everything else (files, other schemes, addresses
// that a frame, a refresh or a script asks for) is refused. Blank and source-document frames
// stay, as they carry no content of their own.
NavigationVerdict navigation_verdict(const Navigation& navigation);

// Whether the main frame may go on showing a document it started loading. Once the interface
// has loaded, a blank (or any other) document would leave a window with no page, bridge or
// title bar, so only the interface itself may replace it.
bool main_frame_may_show(std::string_view uri, bool interface_loaded);

}  // namespace velloma::desktop
