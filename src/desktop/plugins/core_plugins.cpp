/*
 * Registers the command tables of three plugins: the application's identity, event emission and
 * path arithmetic. Each constructor adds named handlers with command(), and each handler reads its
 * arguments from the Invocation and answers once through call.respond, either with JSON text or
 * with a failure. Most path commands go through text_command, whose bodies return plain text that
 * the wrapper then quotes as a JSON string. Path texts are turned into std::filesystem paths with
 * platform::path_from_utf8 and back with utf8_from_path. Only is_absolute works on the disk's
 * context-free form; resolve alone reads the process's current directory.
 */
#include "desktop/plugins/core_plugins.h"

#include <filesystem>

#include "common/command_errors.h"
#include "common/json_writer.h"
#include "desktop/json_text.h"
#include "platform/utf8_path.h"

namespace velloma::desktop {

namespace {

namespace fs = std::filesystem;

// Reads an argument that must be a sequence of strings. The whole call fails on a non-array value
// or on the first non-string item, naming the key and the command, so no partial list is ever
// returned. An empty array gives an empty vector.
Result<std::vector<std::string>> string_list_arg(const Invocation& call, std::string_view key) {
    const json::Value& list = value_arg(call, key);
    if (list.kind != json::Kind::Array) {
        return fail(invalid_args_text(key, command_part(call.name),
                                      json::invalid_type(list, "a sequence")));
    }
    std::vector<std::string> out;
    for (const json::Value& item : list.items) {
        if (item.kind != json::Kind::String) {
            return fail(invalid_args_text(key, command_part(call.name),
                                          json::invalid_type(item, "a string")));
        }
        out.push_back(item.text);
    }
    return out;
}

// Text results of path arithmetic; an empty answer is an error where the page expects a part.
using PathBody = std::function<Result<std::string>(const Invocation&)>;

}  // namespace

// Every answer is JSON text: the three identity strings are quoted when each call runs,
// framework_version is the header constant, and bundle_type always answers the literal null.
AppPlugin::AppPlugin() {
    command("version",
            [this](Invocation& call) { call.respond(json::quote(shell().identity().version)); });
    command("name",
            [this](Invocation& call) { call.respond(json::quote(shell().identity().name)); });
    command("identifier",
            [this](Invocation& call) { call.respond(json::quote(shell().identity().identifier)); });
    command("framework_version",
            [](Invocation& call) { call.respond(json::quote(framework_version)); });
    command("bundle_type", [](Invocation& call) { call.respond(std::string("null")); });
}

EventPlugin::EventPlugin() {
    // The event name is required, but the payload is taken as whatever value_arg yields and turned
    // back into JSON text. Success answers null; a failed emit forwards the shell's error.
    const auto emit = [this](Invocation& call) {
        auto event = string_arg(call, "event");
        if (!event)
            return call.respond(fail(event.error()));
        const json::Value& payload = value_arg(call, "payload");
        Status sent = shell().emit(*event, to_json_text(payload));
        call.respond(sent ? Result<std::string>("null") : fail(sent.error()));
    };
    command("emit", emit);
    command("emit_to", emit);  // one window, one view: every target is the page itself
}

PathPlugin::PathPlugin() {
    // Success from a body is quoted with json::quote, and a failure is passed through unchanged.
    // The body is moved into the registered handler.
    const auto text_command = [this](std::string name, PathBody body) {
        command(std::move(name), [body = std::move(body)](Invocation& call) {
            auto answer = body(call);
            call.respond(answer ? Result<std::string>(json::quote(*answer)) : fail(answer.error()));
        });
    };
    // A path with no file name, such as "dir/" or "/", fails. The ext suffix is cut only when it
    // is non-empty and matches the end: "docs/report.txt" with ext ".txt" gives "report".
    text_command("basename", [](const Invocation& call) -> Result<std::string> {
        auto path = string_arg(call, "path");
        if (!path)
            return fail(path.error());
        std::string base = platform::utf8_from_path(platform::path_from_utf8(*path).filename());
        if (base.empty())
            return fail("Could not get the basename");
        auto ext = optional_string_arg(call, "ext");
        if (ext && !ext->empty() && base.ends_with(*ext))
            base.resize(base.size() - ext->size());
        return base;
    });
    text_command("dirname", [](const Invocation& call) -> Result<std::string> {
        auto path = string_arg(call, "path");
        if (!path)
            return fail(path.error());
        // "file.txt" has an empty parent and fails, while "/a/b" gives "/a".
        const fs::path parent = platform::path_from_utf8(*path).parent_path();
        if (parent.empty())
            return fail("Could not get the parent directory");
        return platform::utf8_from_path(parent);
    });
    text_command("extname", [](const Invocation& call) -> Result<std::string> {
        auto path = string_arg(call, "path");
        if (!path)
            return fail(path.error());
        // extension() keeps the dot, so a size below 2 means no extension or a bare ".".
        // "archive.tar.gz" gives ".gz", answered as "gz".
        const std::string ext =
            platform::utf8_from_path(platform::path_from_utf8(*path).extension());
        if (ext.size() < 2)
            return fail("Could not get the extension");
        return ext.substr(1);
    });
    text_command("join", [](const Invocation& call) -> Result<std::string> {
        auto parts = string_list_arg(call, "paths");
        if (!parts)
            return fail(parts.error());
        // operator/= drops everything before an absolute part: ["a", "/b", "c"] gives "/b/c". An
        // empty list answers an empty text.
        fs::path joined;
        for (const std::string& part : *parts)
            joined /= platform::path_from_utf8(part);
        return platform::utf8_from_path(joined);
    });
    text_command("normalize", [](const Invocation& call) -> Result<std::string> {
        auto path = string_arg(call, "path");
        if (!path)
            return fail(path.error());
        // Purely lexical, with no disk access: "a/./b/../c" gives "a/c".
        return platform::utf8_from_path(platform::path_from_utf8(*path).lexically_normal());
    });
    text_command("resolve", [](const Invocation& call) -> Result<std::string> {
        auto parts = string_list_arg(call, "paths");
        if (!parts)
            return fail(parts.error());
        // Starts from the process's current directory. An absolute part still replaces everything
        // before it, and the result is normalised lexically without following links.
        fs::path joined = fs::current_path();
        for (const std::string& part : *parts)
            joined /= platform::path_from_utf8(part);
        return platform::utf8_from_path(joined.lexically_normal());
    });
    // Registered directly rather than through text_command, because the answer is an unquoted JSON
    // boolean.
    command("is_absolute", [](Invocation& call) {
        auto path = string_arg(call, "path");
        if (!path)
            return call.respond(fail(path.error()));
        call.respond(std::string(platform::path_from_utf8(*path).is_absolute() ? "true" : "false"));
    });
}

}  // namespace velloma::desktop
