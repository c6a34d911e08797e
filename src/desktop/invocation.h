#pragma once

#include <functional>
#include <string>

#include "common/json_value.h"
#include "common/result.h"

namespace velloma::desktop {

// Success: the answer's JSON text; error: the plain text the page's promise rejects with.
// Called exactly once, from any thread.
using Responder = std::function<void(Result<std::string>)>;

// One call from the page: a command name, its JSON arguments and where the answer goes.
struct Invocation {
    std::string name;
    json::Value args;
    Responder respond;
};

// Argument readers for plug-in commands; errors are the framework's argument texts.
Result<std::string> string_arg(const Invocation& call, std::string_view key);
Result<std::string> optional_string_arg(const Invocation& call, std::string_view key);
// A string naming a file: refused when it holds a NUL, before anything touches the file.
Result<std::string> path_arg(const Invocation& call, std::string_view key);
// The member, or null when absent.
const json::Value& value_arg(const Invocation& call, std::string_view key);
// The command part of a "plugin:<name>|<command>" call name.
std::string_view command_part(std::string_view name);

}  // namespace velloma::desktop
