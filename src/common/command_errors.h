#pragma once

#include <string>
#include <string_view>

namespace velloma {

// The framework's argument errors, answered before a command does any work.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message);
std::string missing_key_text(std::string_view command, std::string_view key);

// What a path argument must be: a string holding no NUL, which the file system would take for
// its end and so open another file than the one named.
inline constexpr std::string_view path_expected = "a path without NUL characters";

}  // namespace velloma
