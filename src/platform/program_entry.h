#pragma once

#include <string>
#include <vector>

namespace velloma::platform {

// The body of a command-line program, defined by the program. The system's entry point of
// platform/entry/ calls it with the arguments as UTF-8 texts, the program's own name first:
// on Windows from the UTF-16 command line, which the ANSI forms would narrow to the code page.
int program_main(std::vector<std::string> arguments);

}  // namespace velloma::platform
