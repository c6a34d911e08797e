/*
 * Builds the texts of the two argument errors the command framework answers before a command runs.
 */
#include "common/command_errors.h"

#include <fmt/format.h>

namespace velloma {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

}  // namespace velloma
