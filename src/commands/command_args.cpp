/*
 * Argument readers shared by the command bodies. Each looks up a key in the call's arguments
 * object and wraps any problem in the "invalid args" text that names the key and the command.
 */
#include "commands/command_args.h"

#include <fmt/format.h>

#include "common/command_errors.h"
#include "records/records_json.h"

namespace velloma {

Result<const json::Value*> required_argument(const CommandCall& call, std::string_view key) {
    // Arguments that are not a JSON object, such as null or an array, are treated exactly like a
    // missing key.
    const json::Value* value = call.args.kind == json::Kind::Object ? call.args.find(key) : nullptr;
    if (value == nullptr) {
        return fail(invalid_args_text(key, call.name, missing_key_text(call.name, key)));
    }
    return value;
}

Result<std::string> string_argument(const CommandCall& call, std::string_view key) {
    auto value = required_argument(call, key);
    if (!value) {
        return fail(std::move(value.error()));
    }
    // A value of another JSON type, such as a number, gets invalid_type's description of what was
    // found against "a string" expected.
    if ((*value)->kind != json::Kind::String) {
        return fail(invalid_args_text(key, call.name, json::invalid_type(**value, "a string")));
    }
    return (*value)->text;
}

Result<std::string> path_argument(const CommandCall& call, std::string_view key) {
    auto value = required_argument(call, key);
    if (!value) {
        return fail(std::move(value.error()));
    }
    // required_argument's error is already fully formatted and is passed on as is; only
    // read_path's message needs the invalid-args wrapping.
    auto path = read_path(**value);
    if (!path) {
        return fail(invalid_args_text(key, call.name, path.error()));
    }
    return path;
}

// For example, ("compress_pdf", "CompressionState") gives "state `CompressionState` is not managed
// for command `compress_pdf`".
std::string state_not_managed_text(std::string_view command, std::string_view type_name) {
    return fmt::format("state `{}` is not managed for command `{}`", type_name, command);
}

}  // namespace velloma
