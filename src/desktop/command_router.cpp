/*
 * Routes page commands. Calls from pages that are not local are refused. A name starting with
 * "plugin:" is split into a plug-in and a command, checked against the permission list and handed
 * to the named plug-in. Any other name goes to the program's handler. A call that nobody takes
 * gets a not-found or not-supported error.
 */
#include "desktop/command_router.h"

#include <fmt/format.h>

namespace velloma::desktop {

std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

std::string command_not_supported_text(std::string_view command) {
    return fmt::format("Command {} not supported", command);
}

bool is_local_page(std::string_view uri) {
    if (!uri.starts_with(local_origin))
        return false;
    const std::string_view rest = uri.substr(local_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void PluginList::add(std::shared_ptr<Plugin> plugin) {
    // A plug-in with the same name is replaced in place, so the earlier position is kept.
    for (auto& present : plugins_) {
        if (present->name() == plugin->name()) {
            present = std::move(plugin);
            return;
        }
    }
    plugins_.push_back(std::move(plugin));
}

Plugin* PluginList::find(std::string_view name) const {
    for (const auto& plugin : plugins_) {
        if (plugin->name() == name)
            return plugin.get();
    }
    return nullptr;
}

void CommandRouter::route(Invocation call, bool local_page) const {
    if (!local_page) {
        call.respond(fail(acl_refusal_text(call.name)));
        return;
    }
    const std::string_view name = call.name;
    if (!name.starts_with("plugin:")) {
        // The name and responder are copied first, because the handler takes the call by
        // reference; the error text and the reply must still work if the handler has moved them
        // out.
        const std::string full = call.name;
        Responder respond = call.respond;
        if (!handler_ || !handler_(call))
            respond(fail(command_not_found_text(full)));
        return;
    }
    const std::string_view rest = name.substr(7);
    const std::size_t bar = rest.find('|');
    // Refuses "plugin:x", "plugin:|cmd" and "plugin:x|", because both parts must be non-empty.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
        call.respond(fail(command_not_found_text(name)));
        return;
    }
    const std::string_view plugin_name = rest.substr(0, bar);
    const std::string_view command = rest.substr(bar + 1);
    if (Status allowed = permissions_.check(plugin_name, command, true); !allowed) {
        call.respond(fail(allowed.error()));
        return;
    }
    Plugin* plugin = plugins_.find(plugin_name);
    const std::string full = call.name;
    Responder respond = call.respond;
    if (plugin == nullptr || !plugin->invoke(command, call)) {
        respond(fail(command_not_supported_text(full)));
    }
}

}  // namespace velloma::desktop
