#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloma::platform {

// The one command-line string Windows hands a new process, built so that the C runtime's
// parsing (CommandLineToArgvW) gives back exactly the program and each argument: quoted where
// a value holds white space or quotes or is empty, with backslashes doubled only before a
// quote. The program is quoted without escapes, as the first word is parsed without them.
std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

}  // namespace velloma::platform
