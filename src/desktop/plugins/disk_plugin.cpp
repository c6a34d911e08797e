#include "desktop/plugins/disk_plugin.h"

#include <filesystem>
#include <system_error>

#include "common/command_errors.h"
#include "common/json_writer.h"
#include "platform/utf8_path.h"

namespace velloma::desktop {

namespace {

// A dangling symbolic link counts as taken: writing through its name would still replace it.
bool taken(const std::string& path) {
    std::error_code error;
    // Only "no such entry" counts as free: a path that cannot be looked at (no access) counts
    // as taken too.
    return std::filesystem::symlink_status(platform::path_from_utf8(path), error).type() !=
           std::filesystem::file_type::not_found;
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
