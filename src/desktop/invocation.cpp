/*
 * Reads typed arguments from a call's JSON object and reports errors with the argument's key and
 * the command part of the call name.
 */
#include "desktop/invocation.h"

#include "common/command_errors.h"

namespace velloma::desktop {

std::string_view command_part(std::string_view name) {
    const std::size_t bar = name.find('|');
    // A name without '|' is returned whole, while "plugin:fs|read" gives "read".
    return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

const json::Value& value_arg(const Invocation& call, std::string_view key) {
    // A shared static default lets an absent key be answered by reference; it lives for the whole
    // program.
    static const json::Value null_value;
    const json::Value* found = call.args.find(key);
    return found != nullptr ? *found : null_value;
}

Result<std::string> string_arg(const Invocation& call, std::string_view key) {
    const json::Value* found = call.args.find(key);
    if (found == nullptr)
        return fail(missing_key_text(command_part(call.name), key));
    if (found->kind != json::Kind::String) {
        return fail(invalid_args_text(key, command_part(call.name),
                                      json::invalid_type(*found, "a string")));
    }
    return found->text;
}

Result<std::string> path_arg(const Invocation& call, std::string_view key) {
    auto text = string_arg(call, key);
    // A string with an embedded NUL is refused, since a C path would end early at that byte.
    if (text && text->find('\0') != std::string::npos) {
        return fail(invalid_args_text(key, command_part(call.name),
                                      json::invalid_value(*call.args.find(key), path_expected)));
    }
    return text;
}

Result<std::string> optional_string_arg(const Invocation& call, std::string_view key) {
    const json::Value& found = value_arg(call, key);
    // An absent key and an explicit null both read as an empty string.
    if (found.kind == json::Kind::Null)
        return std::string();
    if (found.kind != json::Kind::String) {
        return fail(
            invalid_args_text(key, command_part(call.name), json::invalid_type(found, "a string")));
    }
    return found.text;
}

}  // namespace velloma::desktop
