#include "desktop/navigation_guard.h"

#include "desktop/command_router.h"

namespace velloma::desktop {

NavigationVerdict navigation_verdict(std::string_view uri, bool new_window) {
    const bool external = uri.starts_with("http://") || uri.starts_with("https://") ||
                          uri.starts_with("mailto:") || uri.starts_with("tel:");
    if (external)
        return NavigationVerdict::OpenInBrowser;
    if (new_window)
        return NavigationVerdict::Refuse;
    if (is_local_page(uri) || uri == "about:blank" || uri == "about:srcdoc") {
        return NavigationVerdict::Load;
    }
    return NavigationVerdict::Refuse;
}

bool main_frame_may_show(std::string_view uri, bool interface_loaded) {
    return is_local_page(uri) || !interface_loaded;
}

}  // namespace velloma::desktop
