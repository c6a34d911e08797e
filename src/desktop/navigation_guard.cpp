/*
 * External schemes are judged before the new-window test and only by whether the user clicked. A
 * clicked https link that asks for a new window therefore still goes to the browser, and an
 * unclicked one is refused.
 */
#include "desktop/navigation_guard.h"

#include "desktop/command_router.h"

namespace velloma::desktop {

NavigationVerdict navigation_verdict(const Navigation& navigation) {
    const std::string_view uri = navigation.uri;
    const bool external = uri.starts_with("http://") || uri.starts_with("https://") ||
                          uri.starts_with("mailto:") || uri.starts_with("tel:");
    if (external)
        return navigation.user_clicked_link ? NavigationVerdict::OpenInBrowser
                                            : NavigationVerdict::Refuse;
    if (navigation.new_window)
        return NavigationVerdict::Refuse;
    if (is_local_page(uri) || uri == "about:blank" || uri == "about:srcdoc") {
        return NavigationVerdict::Load;
    }
    return NavigationVerdict::Refuse;
}

// Before the interface has loaded, any document may show, so the first load is never cut short.
bool main_frame_may_show(std::string_view uri, bool interface_loaded) {
    return is_local_page(uri) || !interface_loaded;
}

}  // namespace velloma::desktop
