#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velloma::platform {

// Our path texts are UTF-8. On POSIX they are the path's bytes unchanged; on Windows they go
// through the one UTF-8 <-> UTF-16 conversion (invalid sequences and unpaired surrogates
// become U+FFFD), never through the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// Whether the character separates a path text's components: "/" on every system, "\" too on
// Windows (elsewhere it is an ordinary character of a file name).
bool is_path_separator(char c);

}  // namespace velloma::platform
