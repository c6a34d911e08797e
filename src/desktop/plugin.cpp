/*
 * Finds a TablePlugin's handler by name without building a string, and registering a name again
 * replaces its earlier handler.
 */
#include "desktop/plugin.h"

namespace velloma::desktop {

bool TablePlugin::invoke(std::string_view command, Invocation& call) {
    const auto found = commands_.find(command);
    if (found == commands_.end())
        return false;
    found->second(call);
    return true;
}

void TablePlugin::command(std::string name, Handler handler) {
    commands_.insert_or_assign(std::move(name), std::move(handler));
}

}  // namespace velloma::desktop
