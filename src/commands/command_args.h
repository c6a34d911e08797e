#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "common/json_value.h"
#include "common/result.h"

namespace velloma {

// Arguments are looked up by key in the call's arguments object; keys a body does not read
// are ignored. Failures answer the framework's argument errors.

// The value under `key`, or "invalid args `{key}` for command `{name}`: command {name}
// missing required key {key}".
Result<const json::Value*> required_argument(const CommandCall& call, std::string_view key);

// The value under `key`, which must be a JSON string.
Result<std::string> string_argument(const CommandCall& call, std::string_view key);

// The value under `key`, which must be a JSON string holding no NUL (read_path).
Result<std::string> path_argument(const CommandCall& call, std::string_view key);

// The managed state of type T, or the framework's error naming the command.
template <typename T>
Result<std::shared_ptr<T>> managed_state(const CommandCall& call, std::string_view type_name);

std::string state_not_managed_text(std::string_view command, std::string_view type_name);

template <typename T>
Result<std::shared_ptr<T>> managed_state(const CommandCall& call, std::string_view type_name) {
    std::shared_ptr<T> state = call.app ? call.app->state<T>() : nullptr;
    if (!state) {
        return fail(state_not_managed_text(call.name, type_name));
    }
    return state;
}

}  // namespace velloma
