#pragma once

#include <string>
#include <string_view>

namespace velloma {

// The framework's argument errors, answered before a command does any work.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message);
std::string missing_key_text(std::string_view command, std::string_view key);

}  // namespace velloma
