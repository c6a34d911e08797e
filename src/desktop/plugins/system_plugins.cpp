/*
 * Implements the dialog, opener and fs plugins and the error texts they share. Dialog commands
 * turn the page's options object into native dialog options through lenient readers that fall back
 * to empty values. They then answer from the dialog's callback, using a copy of call.respond.
 * Chosen paths pass through handed_over, which keeps the ones that can be sent as text and reports
 * the rest in an event. Opener and fs commands check the shell's scopes before acting. The fs
 * commands share one wrapper that reads the path and checks the scope, and three fs names are
 * registered only to refuse.
 */
#include "desktop/plugins/system_plugins.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/command_errors.h"
#include "common/json_writer.h"
#include "desktop/path_text.h"
#include "platform/utf8_path.h"

namespace velloma::desktop {

// Each text embeds the rejected path or address unchanged.
std::string forbidden_path_text(std::string_view path) {
    return fmt::format("forbidden path: {}", path);
}
std::string url_not_allowed_text(std::string_view url) {
    return fmt::format("Not allowed to open url {}", url);
}
std::string path_not_allowed_text(std::string_view path) {
    return fmt::format("Not allowed to open path {}", path);
}

namespace {

const json::Value& options_of(const Invocation& call) {
    return value_arg(call, "options");
}

// A missing key or a value of another type gives an empty text, so a wrong type becomes the
// default instead of an error.
std::string text_member(const json::Value& object, std::string_view key) {
    const json::Value* found = object.find(key);
    return found != nullptr && found->kind == json::Kind::String ? found->text : std::string();
}

// Only a JSON true counts; a missing key, a wrong type and false all give false.
bool bool_member(const json::Value& object, std::string_view key) {
    const json::Value* found = object.find(key);
    return found != nullptr && found->kind == json::Kind::Bool && found->boolean;
}

// A missing or non-array "filters" gives no filters. An item without a name gets an empty name,
// and non-string extensions are dropped, so {"name":"Images","extensions":["png",3]} becomes
// Images with ["png"].
std::vector<FileFilter> filters_of(const json::Value& options) {
    std::vector<FileFilter> filters;
    const json::Value* list = options.find("filters");
    if (list == nullptr || list->kind != json::Kind::Array)
        return filters;
    for (const json::Value& item : list->items) {
        FileFilter filter{text_member(item, "name"), {}};
        if (const json::Value* ext = item.find("extensions");
            ext && ext->kind == json::Kind::Array) {
            for (const json::Value& e : ext->items) {
                if (e.kind == json::Kind::String)
                    filter.extensions.push_back(e.text);
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

std::string path_answer(const std::optional<std::string>& path) {
    return path ? json::quote(*path) : std::string("null");
}

// The chosen paths that can cross as text; the others are named to the page in an event.
std::vector<std::string> handed_over(Shell& shell, std::vector<std::string> chosen) {
    // The result of emitting the event is ignored, so a failed emit does not change the answer.
    HandedPaths handed = split_unrepresentable(std::move(chosen));
    if (!handed.unreadable_names.empty()) {
        (void)shell.emit(unreadable_paths_event, unreadable_paths_payload(handed.unreadable_names));
    }
    return std::move(handed.paths);
}

}  // namespace

DialogPlugin::DialogPlugin() {
    command("open", [this](Invocation& call) {
        const json::Value& options = options_of(call);
        OpenDialogOptions open{text_member(options, "title"), bool_member(options, "multiple"),
                               bool_member(options, "directory"),
                               text_member(options, "defaultPath"), filters_of(options)};
        // Copied before open is moved into the dialog call.
        const bool many = open.multiple;
        shell().dialogs().open(
            std::move(open), [this, respond = call.respond, many](std::vector<std::string> chosen) {
                const std::vector<std::string> paths = handed_over(shell(), std::move(chosen));
                // The answer is null when nothing usable was chosen, including when every choice
                // was unrepresentable. Otherwise it is one string in single mode, or an array
                // (even of one path) when multiple is set.
                if (paths.empty())
                    return respond(std::string("null"));
                if (!many)
                    return respond(json::quote(paths.front()));
                json::Writer out;
                out.begin_array();
                for (const std::string& p : paths)
                    out.string(p);
                respond(std::move(out.end_array()).text());
            });
    });
    command("save", [this](Invocation& call) {
        const json::Value& options = options_of(call);
        SaveDialogOptions save{text_member(options, "title"), text_member(options, "defaultPath"),
                               filters_of(options)};
        shell().dialogs().save(
            std::move(save), [this, respond = call.respond](std::optional<std::string> chosen) {
                std::optional<std::string> path;
                if (chosen) {
                    // An unrepresentable choice answers null, just like a cancelled dialog.
                    std::vector<std::string> paths = handed_over(shell(), {std::move(*chosen)});
                    if (!paths.empty())
                        path = std::move(paths.front());
                }
                respond(path_answer(path));
            });
    });
    command("message", [this](Invocation& call) {
        auto message = string_arg(call, "message");
        if (!message)
            return call.respond(fail(message.error()));
        const std::string kind = text_member(call.args, "kind");
        // Any other kind, including a missing one, shows an info message. The command answers null
        // once the message is closed.
        const MessageKind message_kind = kind == "error"     ? MessageKind::Error
                                         : kind == "warning" ? MessageKind::Warning
                                                             : MessageKind::Info;
        shell().dialogs().message(*message, text_member(call.args, "title"), message_kind,
                                  [respond = call.respond] { respond(std::string("null")); });
    });
}

OpenerPlugin::OpenerPlugin() {
    command("open_url", [this](Invocation& call) {
        auto url = string_arg(call, "url");
        if (!url)
            return call.respond(fail(url.error()));
        // URLs are checked against opener_urls, and paths against opener_paths with an empty deny
        // list.
        if (!url_in_scope(shell().scopes().opener_urls, *url)) {
            return call.respond(fail(url_not_allowed_text(*url)));
        }
        Status opened = shell().opener().open_url(*url);
        call.respond(opened ? Result<std::string>("null") : fail(opened.error()));
    });
    command("open_path", [this](Invocation& call) {
        auto path = path_arg(call, "path");
        if (!path)
            return call.respond(fail(path.error()));
        if (!path_in_scope(shell().scopes().opener_paths, {}, *path)) {
            return call.respond(fail(path_not_allowed_text(*path)));
        }
        Status opened = shell().opener().open_path(*path);
        call.respond(opened ? Result<std::string>("null") : fail(opened.error()));
    });
    command("reveal_item_in_dir", [this](Invocation& call) {
        auto path = path_arg(call, "path");
        if (!path)
            return call.respond(fail(path.error()));
        Status shown = shell().opener().reveal_item_in_dir(*path);
        call.respond(shown ? Result<std::string>("null") : fail(shown.error()));
    });
}

FsPlugin::FsPlugin() {
    namespace fs = std::filesystem;
    // Every command checks the scope first; with the program's empty scope all are refused.
    const auto scoped = [this](std::string name,
                               std::function<Result<std::string>(const std::string&)> body) {
        // The order is the path argument, then the allow and deny check, then the body. An
        // out-of-scope path never reaches the body.
        command(std::move(name), [this, body = std::move(body)](Invocation& call) {
            auto path = path_arg(call, "path");
            if (!path)
                return call.respond(fail(path.error()));
            const Scopes& scopes = shell().scopes();
            if (!path_in_scope(scopes.fs_allow, scopes.fs_deny, *path)) {
                return call.respond(fail(forbidden_path_text(*path)));
            }
            call.respond(body(*path));
        });
    };
    scoped("exists", [](const std::string& path) -> Result<std::string> {
        std::error_code ec;
        // The error_code form is used, so a path that cannot be checked answers false instead of
        // failing.
        return fs::exists(platform::path_from_utf8(path), ec) ? "true" : "false";
    });
    scoped("read_text_file", [](const std::string& path) -> Result<std::string> {
        // Opened in binary mode and read whole, then sent as one quoted JSON string.
        std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
        if (!in)
            return fail(fmt::format("failed to open file at path: {}", path));
        return json::quote(std::string(std::istreambuf_iterator<char>(in), {}));
    });
    scoped("read_dir", [](const std::string& path) -> Result<std::string> {
        std::error_code ec;
        json::Writer out;
        out.begin_array();
        // A directory that cannot be opened sets ec and gives an empty loop, which the check after
        // the loop reports as a failure.
        for (const fs::directory_entry& entry :
             fs::directory_iterator(platform::path_from_utf8(path), ec)) {
            out.begin_object().key("name").string(
                platform::utf8_from_path(entry.path().filename()));
            out.key("isDirectory").boolean(entry.is_directory(ec));
            out.key("isFile").boolean(entry.is_regular_file(ec));
            out.key("isSymlink").boolean(entry.is_symlink(ec));
            out.end_object();
        }
        if (ec)
            return fail(fmt::format("failed to read directory at path: {}", path));
        return std::move(out.end_array()).text();
    });
    scoped("mkdir", [](const std::string& path) -> Result<std::string> {
        std::error_code ec;
        // Creates no missing parents. An existing directory reports no error and answers null.
        fs::create_directory(platform::path_from_utf8(path), ec);
        if (ec)
            return fail(fmt::format("failed to create directory at path: {}", path));
        return "null";
    });
    // read_file, read_text_file_lines and read_text_file_lines_next stay "not supported"
    // behind the same scope: the interface has no use for them.
    for (const char* name : {"read_file", "read_text_file_lines", "read_text_file_lines_next"}) {
        // Makes the same path and scope checks as the shared wrapper, so an out-of-scope path gets
        // the forbidden error rather than the not-supported one.
        command(name, [this](Invocation& call) {
            auto path = path_arg(call, "path");
            if (!path)
                return call.respond(fail(path.error()));
            const Scopes& scopes = shell().scopes();
            if (!path_in_scope(scopes.fs_allow, scopes.fs_deny, *path)) {
                return call.respond(fail(forbidden_path_text(*path)));
            }
            call.respond(fail(fmt::format("Command {} not supported", call.name)));
        });
    }
}

}  // namespace velloma::desktop
