#include "desktop/plugins/disk_plugin.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/command_errors.h"
#include "common/json_writer.h"

namespace velloma::desktop {

namespace {

// A dangling symbolic link counts as taken: writing through its name would still replace it.
bool taken(const std::string& path) {
    struct stat info {};
    // A path that cannot be looked at (no access) counts as taken too.
    return ::lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

DiskPlugin::DiskPlugin() {
    command("exists", [](Invocation& call) {
        const json::Value& paths = value_arg(call, "paths");
        if (paths.kind != json::Kind::Array) {
            return call.respond(fail(invalid_args_text("paths", command_part(call.name),
                                                       json::invalid_type(paths, "a sequence"))));
        }
        json::Writer out;
        out.begin_array();
        for (const json::Value& path : paths.items) {
            if (path.kind != json::Kind::String || path.text.empty() ||
                path.text.find('\0') != std::string::npos) {
                return call.respond(fail(invalid_args_text("paths", command_part(call.name),
                                                           "each path must be a non-empty text")));
            }
            out.boolean(taken(path.text));
        }
        call.respond(std::move(out.end_array()).text());
    });
}

}  // namespace velloma::desktop
