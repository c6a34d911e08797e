#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/compression_state.h"
#include "common/json_value.h"
#include "common/result.h"

namespace velloma {

// Answers a call exactly once: success carries the answer's JSON text, an error the plain
// text the page's promise rejects with.
using Responder = std::function<void(Result<std::string>)>;

struct CommandCall {
    std::string name;
    json::Value args;  // the arguments object
    std::shared_ptr<AppHandle> app;
    Responder respond;
};

// Handles one call of the program's own commands. True: handled, answered now or later by a
// task. False: the name is not a command; the call is left unanswered and the framework
// answers "Command {} not found". Never waits for a command to finish.
bool invoke_handler(CommandCall& call);

// The framework's answer to a name that invoke_handler did not handle.
std::string command_not_found_text(std::string_view name);

// Answers the call and drops its responder, so a second answer cannot happen.
void answer(CommandCall& call, Result<std::string> result);

}  // namespace velloma
